# The factory presets in the LV2 bundle: after the bundle's Turtle files are
# written (and tidied), merrow-lv2-presets writes presets.ttl from the preset
# table (plugin/Presets.cpp) with the values of the bundle's control ports,
# and points the manifest's preset entries at it. (In a sanitizer build the
# tool runs instrumented; what the framework keeps until exit is no leak of
# this step.)

add_executable(merrow-lv2-presets tools/presets/WriteLv2Presets.cpp)
merrow_own_warnings(merrow-lv2-presets)
target_link_libraries(merrow-lv2-presets PRIVATE merrow_host)
add_dependencies(Merrow_LV2 merrow-lv2-presets)
add_custom_command(TARGET Merrow_LV2 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:merrow-lv2-presets> "$<TARGET_FILE_DIR:Merrow_LV2>" "urn:fenworth:merrow"
    VERBATIM)
