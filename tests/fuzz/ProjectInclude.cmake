# Used by scripts/fuzz.sh (as CMAKE_PROJECT_INCLUDE) only while the top-level
# CMakeLists.txt doesn't add tests/fuzz itself: once the top-level directory has
# been processed, and every target exists, it reads tests/fuzz/CMakeLists.txt.
# (A deferred call may not add a subdirectory, but it may include a file.)

function(merrow_fuzz_add_targets)
    if(NOT TARGET merrow_state_fuzzer)
        include("${CMAKE_SOURCE_DIR}/tests/fuzz/CMakeLists.txt")
    endif()
endfunction()

# Included after every project() call, the framework's own among them.
if(PROJECT_NAME STREQUAL "Merrow" AND CMAKE_CURRENT_SOURCE_DIR STREQUAL CMAKE_SOURCE_DIR)
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL merrow_fuzz_add_targets)
endif()
