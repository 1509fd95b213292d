# Builds the panel page (ui/page, React + Vite) into one self-contained HTML
# file, ui/page/dist/index.html, which the resources then embed. The npm
# packages come from the committed lockfile; scripts/bootstrap.sh installs
# them, after which this step needs no network.

option(MERROW_BUILD_PAGE "Build the panel page with npm (otherwise, in a Debug build only, embed the stand-in page)" ON)

set(MERROW_PAGE_DIR "${CMAKE_SOURCE_DIR}/ui/page")
find_program(MERROW_NPM npm)

if(MERROW_BUILD_PAGE AND MERROW_NPM AND EXISTS "${MERROW_PAGE_DIR}/package-lock.json")
    file(GLOB_RECURSE MERROW_PAGE_SOURCES CONFIGURE_DEPENDS
        "${MERROW_PAGE_DIR}/src/*"
        "${MERROW_PAGE_DIR}/public/*")
    list(APPEND MERROW_PAGE_SOURCES
        "${MERROW_PAGE_DIR}/index.html"
        "${MERROW_PAGE_DIR}/vite.config.js"
        "${MERROW_PAGE_DIR}/package.json"
        "${MERROW_PAGE_DIR}/package-lock.json")

    add_custom_command(
        OUTPUT "${MERROW_PAGE_DIR}/dist/index.html"
        COMMAND sh -c "[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error"
        COMMAND "${MERROW_NPM}" run build --silent
        WORKING_DIRECTORY "${MERROW_PAGE_DIR}"
        DEPENDS ${MERROW_PAGE_SOURCES}
        COMMENT "Building the panel page"
        VERBATIM)
    add_custom_target(merrow_page DEPENDS "${MERROW_PAGE_DIR}/dist/index.html")
    set(MERROW_PANEL_PAGE ON)
else()
    # The stand-in page is a plain table of values for working on the native
    # side without npm; no user may ever get it.
    if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
        message(FATAL_ERROR "Merrow: a ${CMAKE_BUILD_TYPE} build needs the panel page, which is built with npm "
                            "(npm found: '${MERROW_NPM}', MERROW_BUILD_PAGE=${MERROW_BUILD_PAGE}). Install Node.js "
                            "and npm (scripts/bootstrap.sh), or configure a Debug build to embed the stand-in page.")
    endif()
    message(WARNING "Merrow: the panel page is not built here; the stand-in page is embedded (never ship this build)")
    add_custom_target(merrow_page)
    set(MERROW_PANEL_PAGE OFF)
endif()
