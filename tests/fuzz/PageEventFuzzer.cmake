# The page event fuzzer (PageEventFuzzer.cpp), built like the state fuzzer:
# included from tests/fuzz/CMakeLists.txt, which sets MERROW_FUZZ_FLAGS and
# MERROW_FUZZ_SANITIZERS and instruments the shared code.
add_executable(merrow_page_fuzzer ${CMAKE_CURRENT_LIST_DIR}/PageEventFuzzer.cpp)
target_link_libraries(merrow_page_fuzzer PRIVATE Merrow)
target_compile_options(merrow_page_fuzzer PRIVATE ${MERROW_FUZZ_FLAGS})
target_link_options(merrow_page_fuzzer PRIVATE -fsanitize=fuzzer,${MERROW_FUZZ_SANITIZERS})
set_target_properties(merrow_page_fuzzer PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/fuzz")
