# The Debian package: scripts/package.sh builds it (cpack -G DEB).
#
#   /usr/lib/vst3/Merrow.vst3, /usr/lib/lv2/Merrow.lv2     the plug-ins
#   /usr/bin/Merrow, /usr/bin/merrow-render                the Standalone and the tool
#   /usr/share/doc/merrow/                                 the manual, copyright, changelog
#   /usr/share/man/man1/Merrow.1.gz, merrow-render.1.gz    manual pages, made here
#   /usr/share/applications, icons/hicolor/scalable/apps, metainfo
#                                                          the Standalone's menu entry
#
# Depends: what dpkg-shlibdeps finds the binaries linked against, plus the
# libraries the web view opens at run time (no binary links them, so shlibdeps
# can't see them). Only the "merrow" install component goes in: the
# framework's own install rules (its build tools and CMake files) stay out.
# The package has no maintainer scripts: it writes nothing outside these
# folders, and the manual a user installs from the panel lives in their home.
#
# The binaries are stripped as they are installed (CPack strips only what
# install(TARGETS) installs, and the plug-in bundles are folders).

set(_merrow_component merrow)
set(_merrow_linux "${CMAKE_SOURCE_DIR}/resources/linux")
set(_merrow_app_id com.fenworth.merrow)

# ---------------------------------------------------------------------------
# Files made at build time: the manual pages (merrow-render's from its --help,
# the Standalone's from docs/man/Merrow.1.md) and the compressed changelog.
find_program(MERROW_HELP2MAN help2man)
find_program(MERROW_PANDOC pandoc)
find_program(MERROW_GZIP gzip)
set(_merrow_pkg_dir "${CMAKE_BINARY_DIR}/package-files")
set(_merrow_package_files
    "${_merrow_pkg_dir}/Merrow.1.gz" "${_merrow_pkg_dir}/changelog.gz")
add_custom_command(OUTPUT "${_merrow_pkg_dir}/Merrow.1.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_merrow_pkg_dir}"
    COMMAND "${MERROW_PANDOC}" --standalone --to man
            --metadata "footer=Merrow ${PROJECT_VERSION}" --metadata "date="
            -o "${_merrow_pkg_dir}/Merrow.1" "${CMAKE_SOURCE_DIR}/docs/man/Merrow.1.md"
    COMMAND "${MERROW_GZIP}" -9nf "${_merrow_pkg_dir}/Merrow.1"
    DEPENDS "${CMAKE_SOURCE_DIR}/docs/man/Merrow.1.md"
    VERBATIM)
add_custom_command(OUTPUT "${_merrow_pkg_dir}/changelog.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_merrow_pkg_dir}"
    COMMAND ${CMAKE_COMMAND} -E copy "${_merrow_linux}/changelog" "${_merrow_pkg_dir}/changelog"
    COMMAND "${MERROW_GZIP}" -9nf "${_merrow_pkg_dir}/changelog"
    DEPENDS "${_merrow_linux}/changelog"
    VERBATIM)
if(TARGET merrow-render)
    list(APPEND _merrow_package_files "${_merrow_pkg_dir}/merrow-render.1.gz")
    add_custom_command(OUTPUT "${_merrow_pkg_dir}/merrow-render.1.gz"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${_merrow_pkg_dir}"
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 LC_ALL=C.UTF-8
                "${MERROW_HELP2MAN}" --no-info --section 1 --version-string "${PROJECT_VERSION}"
                --name "render audio through the Merrow equaliser"
                --include "${CMAKE_SOURCE_DIR}/docs/man/merrow-render.h2m"
                --output "${_merrow_pkg_dir}/merrow-render.1" "$<TARGET_FILE:merrow-render>"
        COMMAND "${MERROW_GZIP}" -9nf "${_merrow_pkg_dir}/merrow-render.1"
        DEPENDS merrow-render "${CMAKE_SOURCE_DIR}/docs/man/merrow-render.h2m"
        VERBATIM)
endif()
add_custom_target(merrow_package_files DEPENDS ${_merrow_package_files})

# ---------------------------------------------------------------------------
install(DIRECTORY "${MERROW_VST3_ARTEFACT}" DESTINATION lib/vst3
        USE_SOURCE_PERMISSIONS COMPONENT ${_merrow_component})
install(DIRECTORY "${MERROW_LV2_ARTEFACT}" DESTINATION lib/lv2
        USE_SOURCE_PERMISSIONS COMPONENT ${_merrow_component})
install(PROGRAMS "$<TARGET_FILE:Merrow_Standalone>" DESTINATION bin COMPONENT ${_merrow_component})
if(TARGET merrow-render)
    install(PROGRAMS "$<TARGET_FILE:merrow-render>" DESTINATION bin COMPONENT ${_merrow_component})
endif()
install(FILES "${CMAKE_SOURCE_DIR}/resources/Merrow User Manual.pdf" "${_merrow_linux}/copyright"
              "${_merrow_pkg_dir}/changelog.gz"
        DESTINATION share/doc/merrow COMPONENT ${_merrow_component})
install(FILES "${_merrow_pkg_dir}/Merrow.1.gz" DESTINATION share/man/man1 COMPONENT ${_merrow_component})
if(TARGET merrow-render)
    install(FILES "${_merrow_pkg_dir}/merrow-render.1.gz" DESTINATION share/man/man1 COMPONENT ${_merrow_component})
endif()
install(FILES "${_merrow_linux}/${_merrow_app_id}.desktop" DESTINATION share/applications COMPONENT ${_merrow_component})
install(FILES "${_merrow_linux}/${_merrow_app_id}.svg" DESTINATION share/icons/hicolor/scalable/apps
        COMPONENT ${_merrow_component})
install(FILES "${_merrow_linux}/${_merrow_app_id}.metainfo.xml" DESTINATION share/metainfo COMPONENT ${_merrow_component})

# Strip as Debian's own packages do: shared objects down to what linking
# needs, programs of their symbol tables; no comment or note sections.
find_program(MERROW_STRIP NAMES strip REQUIRED)
install(CODE "
    set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(GLOB_RECURSE _merrow_modules \"\${_root}/lib/vst3/Merrow.vst3/*.so\" \"\${_root}/lib/lv2/Merrow.lv2/*.so\")
    foreach(_f IN LISTS _merrow_modules)
        execute_process(COMMAND \"${MERROW_STRIP}\" --remove-section=.comment --remove-section=.note --strip-unneeded \"\${_f}\"
                        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    foreach(_f \"\${_root}/bin/Merrow\" \"\${_root}/bin/merrow-render\")
        if(EXISTS \"\${_f}\")
            execute_process(COMMAND \"${MERROW_STRIP}\" --remove-section=.comment --remove-section=.note \"\${_f}\"
                            COMMAND_ERROR_IS_FATAL ANY)
        endif()
    endforeach()
    # Modules are loaded, not run.
    foreach(_f IN LISTS _merrow_modules)
        file(CHMOD \"\${_f}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endforeach()
" COMPONENT ${_merrow_component})

set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${_merrow_component};/")
set(CPACK_PACKAGE_NAME merrow)
set(CPACK_PACKAGE_VENDOR FENWORTH)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Baxandall-style stereo equaliser (VST3, LV2, Standalone)")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A reserved, never-routed domain (RFC 2606) until the project has a list.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MERROW_MAINTAINER} <${MERROW_MAINTAINER_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; CPack indents these lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Merrow shapes the overall tonal balance of a mix, a bus or a master with\nbroad shelf-and-bell curves tuned to a musical key, with level matching,\nan analyser and ASSIST. This package holds the VST3 and LV2 plug-ins, the\nStandalone application and the command-line tool merrow-render.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libwebkit2gtk-4.1-0, libgtk-3-0")
include(CPack)
