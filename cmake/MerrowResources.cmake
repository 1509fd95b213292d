# Resources compiled into the plug-in (the panel page and the manual).
#
# The page is the single-file build of ui/page (ui/page/dist/index.html) when
# this build makes it (MERROW_PANEL_PAGE, see MerrowPage.cmake), otherwise the
# small stand-in resources/minimal-embed.html, which only a Debug build may
# embed. A panel page that should be there and is not fails the build. The
# chosen file is copied to "Merrow embed.html" in the build tree, which gives
# the resource its name (Merrow_embed_html).
#
# The same file runs in script mode (cmake -P) to make that copy.

if(CMAKE_SCRIPT_MODE_FILE)
    # cmake -DPAGE=<built page, or empty for the stand-in> -DFALLBACK=<stand-in> -DOUT=<copy> -P MerrowResources.cmake
    if(PAGE)
        if(NOT EXISTS "${PAGE}")
            message(FATAL_ERROR "The panel page ${PAGE} was not built")
        endif()
        set(_merrow_page "${PAGE}")
    else()
        set(_merrow_page "${FALLBACK}")
    endif()
    get_filename_component(_merrow_out_dir "${OUT}" DIRECTORY)
    file(MAKE_DIRECTORY "${_merrow_out_dir}")
    # copy_if_different keeps the copy's time stamp when nothing changed, so the
    # binary data is only regenerated when the page itself changed.
    execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${_merrow_page}" "${OUT}"
                    RESULT_VARIABLE _merrow_copy_result)
    if(NOT _merrow_copy_result EQUAL 0)
        message(FATAL_ERROR "Could not copy the panel page ${_merrow_page} to ${OUT}")
    endif()
    return()
endif()

set(MERROW_PAGE_BUILT "${CMAKE_SOURCE_DIR}/ui/page/dist/index.html")
set(MERROW_PAGE_FALLBACK "${CMAKE_SOURCE_DIR}/resources/minimal-embed.html")
set(MERROW_PAGE_EMBED "${CMAKE_BINARY_DIR}/resources/Merrow embed.html")
set(MERROW_MANUAL_PDF "${CMAKE_SOURCE_DIR}/resources/Merrow User Manual.pdf")

if(MERROW_PANEL_PAGE)
    set(_merrow_page_arg "${MERROW_PAGE_BUILT}")
else()
    set(_merrow_page_arg "")
endif()

add_custom_target(merrow_select_page
    COMMAND "${CMAKE_COMMAND}"
            "-DPAGE=${_merrow_page_arg}"
            "-DFALLBACK=${MERROW_PAGE_FALLBACK}"
            "-DOUT=${MERROW_PAGE_EMBED}"
            -P "${CMAKE_CURRENT_LIST_FILE}"
    BYPRODUCTS "${MERROW_PAGE_EMBED}"
    COMMENT "Choosing the panel page to embed"
    VERBATIM)

juce_add_binary_data(MerrowResources
    NAMESPACE BinaryData
    HEADER_NAME BinaryData.h
    SOURCES
        "${MERROW_PAGE_EMBED}"
        "${MERROW_MANUAL_PDF}")

add_dependencies(MerrowResources merrow_select_page)

target_link_libraries(Merrow PUBLIC MerrowResources)
