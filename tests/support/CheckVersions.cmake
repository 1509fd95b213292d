# The version written outside the build agrees with the one the build carries:
# project(VERSION) in CMakeLists.txt for Merrow, cmake/juce-version for JUCE.
# The plug-in takes its version from the build; these files can't, so this
# test names each one that differs.
#
#   cmake -DROOT=<source dir> -DVERSION=<project version>
#         -DJUCE_PACKAGE_VERSION=<cmake/juce-version> -P CheckVersions.cmake

set(_failures "")

# expect(FILE REGEX EXPECTED): the first match of REGEX in FILE, group 1, is EXPECTED.
function(expect file regex expected)
    file(READ "${ROOT}/${file}" _text)
    string(REGEX MATCH "${regex}" _match "${_text}")
    if(NOT _match)
        set(_failures "${_failures}\n  ${file}: nothing matches ${regex}" PARENT_SCOPE)
    elseif(NOT CMAKE_MATCH_1 STREQUAL expected)
        set(_failures "${_failures}\n  ${file}: ${CMAKE_MATCH_1}, not ${expected}" PARENT_SCOPE)
    endif()
endfunction()

# expect_json(FILE EXPECTED KEY [KEY KEY]): the string at that member of the
# JSON in FILE is EXPECTED. A key may be "" (the lockfile's root package).
function(expect_json file expected)
    file(READ "${ROOT}/${file}" _text)
    if(ARGC EQUAL 3)
        string(JSON _value ERROR_VARIABLE _error GET "${_text}" "${ARGV2}")
        set(_path "${ARGV2}")
    else()
        string(JSON _value ERROR_VARIABLE _error GET "${_text}" "${ARGV2}" "${ARGV3}" "${ARGV4}")
        set(_path "${ARGV2}[\"${ARGV3}\"].${ARGV4}")
    endif()
    if(_error)
        set(_failures "${_failures}\n  ${file}: ${_error}" PARENT_SCOPE)
    elseif(NOT _value STREQUAL expected)
        set(_failures "${_failures}\n  ${file} (${_path}): ${_value}, not ${expected}" PARENT_SCOPE)
    endif()
endfunction()

expect_json(ui/page/package.json "${VERSION}" version)
expect_json(ui/page/package-lock.json "${VERSION}" version)
expect_json(ui/page/package-lock.json "${VERSION}" packages "" version)
expect(docs/manual/manual.html "class=\"edition\">[^<]*version ([0-9]+\\.[0-9]+\\.[0-9]+)" "${VERSION}")
expect(resources/linux/changelog "^merrow \\(([^)]+)\\)" "${VERSION}")
expect(resources/linux/com.fenworth.merrow.metainfo.xml "<release version=\"([^\"]+)\"" "${VERSION}")
expect(README.md "merrow_([0-9]+\\.[0-9]+\\.[0-9]+)_amd64\\.deb" "${VERSION}")

string(REGEX REPLACE "\\+.*" "" JUCE_VERSION "${JUCE_PACKAGE_VERSION}")
expect(resources/linux/copyright "JUCE framework ([0-9]+\\.[0-9]+\\.[0-9]+)" "${JUCE_VERSION}")
expect(resources/linux/copyright "source package juce ([^ ,)]+)" "${JUCE_PACKAGE_VERSION}")
expect(README.md "JUCE ([0-9]+\\.[0-9]+\\.[0-9]+)" "${JUCE_VERSION}")

if(_failures)
    message(FATAL_ERROR "Versions that differ from the build's (Merrow ${VERSION}, JUCE ${JUCE_PACKAGE_VERSION}):${_failures}")
endif()
message(STATUS "Merrow ${VERSION} and JUCE ${JUCE_PACKAGE_VERSION} everywhere")
