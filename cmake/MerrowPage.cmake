# Builds the panel page (ui/page, React + Vite) into one self-contained HTML
# file, ui/page/dist/index.html, which the resources then embed. The npm
# packages come from the committed lockfile; scripts/bootstrap.sh installs
# them, after which this step needs no network.

option(MERROW_BUILD_PAGE "Build the panel page with npm (otherwise embed the stand-in page)" ON)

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
else()
    message(STATUS "Merrow: the panel page is not built here; the stand-in page is embedded")
    add_custom_target(merrow_page)
endif()
