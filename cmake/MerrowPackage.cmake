# The Debian package: scripts/package.sh builds it (cpack -G DEB).
#
#   /usr/lib/vst3/Merrow.vst3, /usr/lib/lv2/Merrow.lv2     the plug-ins
#   /usr/bin/Merrow, /usr/bin/merrow-render                the Standalone and the tool
#   /usr/share/FENWORTH/Documentation/Merrow User Manual.pdf
#
# Depends: what dpkg-shlibdeps finds the binaries linked against, plus the
# libraries the web view opens at run time (no binary links them, so shlibdeps
# can't see them). Only the "merrow" install component goes in: the
# framework's own install rules (its build tools and CMake files) stay out.
# The package has no maintainer scripts: it writes nothing outside these
# folders, and the manual a user installs from the panel lives in their home.

set(_merrow_component merrow)
install(DIRECTORY "${MERROW_VST3_ARTEFACT}" DESTINATION lib/vst3
        USE_SOURCE_PERMISSIONS COMPONENT ${_merrow_component})
install(DIRECTORY "${MERROW_LV2_ARTEFACT}" DESTINATION lib/lv2
        USE_SOURCE_PERMISSIONS COMPONENT ${_merrow_component})
install(PROGRAMS "$<TARGET_FILE:Merrow_Standalone>" DESTINATION bin COMPONENT ${_merrow_component})
if(TARGET merrow-render)
    install(PROGRAMS "$<TARGET_FILE:merrow-render>" DESTINATION bin COMPONENT ${_merrow_component})
endif()
install(FILES "${CMAKE_SOURCE_DIR}/resources/Merrow User Manual.pdf"
        DESTINATION share/FENWORTH/Documentation COMPONENT ${_merrow_component})

set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${_merrow_component};/")
set(CPACK_PACKAGE_NAME merrow)
set(CPACK_PACKAGE_VENDOR FENWORTH)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Baxandall-style stereo equaliser (VST3, LV2, Standalone)")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "FENWORTH")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The summary line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; CPack indents these lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Merrow shapes the overall tonal balance of a mix, a bus or a master with\nbroad shelf-and-bell curves tuned to a musical key, with level matching,\nan analyser and ASSIST. This package holds the VST3 and LV2 plug-ins, the\nStandalone application and the command-line tool merrow-render.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libwebkit2gtk-4.1-0, libgtk-3-0")
include(CPack)
