# Compiler warnings for this project's own sources: the framework's
# recommended set (juce::juce_recommended_warning_flags, GCC's list, which
# clang also reads) with one change. The framework's module sources compiled
# into a target keep their own flags.
#
# -Wfloat-equal is left out: exact comparisons of floating-point values are
# deliberate here (a value snapped to its stored target, switches at exactly
# 0 or 1, a table made for exactly this coefficient, bit-identity checks).
set(MERROW_WARNING_FLAGS
    -Wall -Wextra -Wpedantic -Wstrict-aliasing -Wuninitialized -Wunused-parameter
    -Wsign-compare -Wsign-conversion -Wunreachable-code -Wcast-align
    -Wno-implicit-fallthrough $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized> -Wno-ignored-qualifiers -Wno-multichar
    -Wswitch-enum -Wredundant-decls -Wno-strict-overflow -Wshadow -Wmissing-field-initializers
    $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual -Wreorder -Wzero-as-null-pointer-constant>)

# Adds the flags to those sources of TARGET that live in this project's
# folders (not the framework's, not generated ones).
function(merrow_own_warnings target)
    get_target_property(_sources ${target} SOURCES)
    get_target_property(_dir ${target} SOURCE_DIR)
    set(_own "")
    foreach(_source IN LISTS _sources)
        cmake_path(ABSOLUTE_PATH _source BASE_DIRECTORY "${_dir}" NORMALIZE OUTPUT_VARIABLE _path)
        if(_path MATCHES "^${CMAKE_SOURCE_DIR}/(plugin|ui|analysis|assist|link|dsp|text|tools)/")
            list(APPEND _own "${_path}")
        endif()
    endforeach()
    if(_own)
        set_property(SOURCE ${_own} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${MERROW_WARNING_FLAGS})
    endif()
endfunction()
