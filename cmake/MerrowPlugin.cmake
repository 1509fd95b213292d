# The plug-in, its shared code, and the framework library that the tools and
# test hosts use to load the built binaries the way a DAW does.

set(MERROW_FORMATS VST3 LV2 Standalone)
if(APPLE)
    set(MERROW_FORMATS AU VST3 Standalone)
endif()

juce_add_plugin(Merrow
    COMPANY_NAME "FENWORTH"
    COMPANY_COPYRIGHT "FENWORTH"
    PRODUCT_NAME "Merrow"
    BUNDLE_ID "com.fenworth.merrow"
    PLUGIN_MANUFACTURER_CODE Fnwh
    PLUGIN_CODE Mrwq
    AU_EXPORT_PREFIX MerrowAU
    AU_MAIN_TYPE kAudioUnitType_Effect
    VST3_CATEGORIES Fx EQ
    LV2URI "urn:fenworth:merrow"
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    NEEDS_WEB_BROWSER TRUE
    NEEDS_CURL FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    FORMATS ${MERROW_FORMATS})

file(GLOB MERROW_CORE_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/plugin/*.cpp
    ${CMAKE_SOURCE_DIR}/analysis/*.cpp
    ${CMAKE_SOURCE_DIR}/assist/*.cpp
    ${CMAKE_SOURCE_DIR}/link/*.cpp
    ${CMAKE_SOURCE_DIR}/ui/*.cpp)
target_sources(Merrow PRIVATE ${MERROW_CORE_SOURCES})
set_source_files_properties(${MERROW_CORE_SOURCES} PROPERTIES COMPILE_OPTIONS "${MERROW_FP_FLAGS}")
merrow_own_warnings(Merrow)

target_include_directories(Merrow PUBLIC ${CMAKE_SOURCE_DIR})

target_compile_definitions(Merrow PUBLIC
    JUCE_WEB_BROWSER=1
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JucePlugin_LV2URI="urn:fenworth:merrow")

find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

# The framework's FFT (the analyser tap and the ASSIST scope) runs on FFTW's
# single-precision library instead of its portable fallback. The static
# archive is linked in, so the built plug-ins, the standalone program and the
# tools need no FFTW at run time; its symbols stay inside each binary (not
# exported), so a host that loads its own FFTW keeps it and ours stays ours.
# FFTW is GPL (docs/performance.md, "Licences").
find_library(MERROW_FFTW3F_STATIC NAMES libfftw3f.a)
if(NOT MERROW_FFTW3F_STATIC)
    message(FATAL_ERROR "FFTW's static single-precision library (libfftw3f.a) not found: "
                        "run scripts/bootstrap.sh (Debian package libfftw3-dev)")
endif()
# The switch is the framework's own; only its dsp module reads it.
set_property(SOURCE "${MERROW_JUCE_DIR}/modules/juce_dsp/juce_dsp.cpp"
    APPEND PROPERTY COMPILE_DEFINITIONS JUCE_DSP_USE_STATIC_FFTW=1)
target_link_libraries(Merrow PUBLIC ${MERROW_FFTW3F_STATIC})
target_link_options(Merrow INTERFACE "LINKER:--exclude-libs,libfftw3f.a")

target_link_libraries(Merrow
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
        juce::juce_gui_extra
    PUBLIC
        merrow_dsp
        ZLIB::ZLIB PNG::PNG JPEG::JPEG
        juce::juce_recommended_config_flags)

include(${CMAKE_CURRENT_LIST_DIR}/MerrowPage.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/MerrowResources.cmake)
if(TARGET merrow_select_page)
    add_dependencies(merrow_select_page merrow_page)
endif()

get_target_property(MERROW_VST3_ARTEFACT Merrow_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property(MERROW_LV2_ARTEFACT Merrow_LV2 JUCE_PLUGIN_ARTEFACT_FILE)

# Let the test binaries link the shared code directly: the framework modules
# are compiled once, into this library.
target_compile_definitions(Merrow INTERFACE $<TARGET_PROPERTY:Merrow,COMPILE_DEFINITIONS>)
target_include_directories(Merrow INTERFACE $<TARGET_PROPERTY:Merrow,INCLUDE_DIRECTORIES>)

# The LV2 manifest step runs the plug-in, editor included; the web view needs
# an X display. scripts/build.sh provides one (Xvfb) on headless machines.
# Afterwards the generated Turtle is tidied so that it validates
# (fix-lv2-ttl.py, next to this file: a build step, not a user command).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The maintainer and licence the bundle names (lv2info shows them).
set(MERROW_MAINTAINER "FENWORTH")
set(MERROW_MAINTAINER_EMAIL "packaging@fenworth.invalid")
set(MERROW_HOMEPAGE "https://fenworth.example/merrow")
set(MERROW_LICENSE_URI "https://spdx.org/licenses/AGPL-3.0-or-later")
add_custom_command(TARGET Merrow_LV2 POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/fix-lv2-ttl.py
            "$<TARGET_FILE_DIR:Merrow_LV2>" "urn:fenworth:merrow"
            --maintainer "${MERROW_MAINTAINER}" --email "${MERROW_MAINTAINER_EMAIL}"
            --homepage "${MERROW_HOMEPAGE}" --license "${MERROW_LICENSE_URI}"
    VERBATIM)

# ---------------------------------------------------------------------------
# Hosting library for tools/ and the hosted tests: loads VST3 and LV2 plug-ins.
add_library(merrow_host STATIC tools/host/HostSupport.cpp plugin/Parameters.cpp plugin/Presets.cpp)
merrow_own_warnings(merrow_host)
target_link_libraries(merrow_host
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
        juce::juce_gui_extra
    PUBLIC
        ZLIB::ZLIB PNG::PNG JPEG::JPEG
        juce::juce_recommended_config_flags)
target_compile_definitions(merrow_host PUBLIC
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_WEB_BROWSER=1
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_STANDALONE_APPLICATION=1
    JUCE_MODAL_LOOPS_PERMITTED=1)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MERROW_FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(MERROW_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
target_link_libraries(merrow_host PUBLIC PkgConfig::MERROW_FLAC PkgConfig::MERROW_WEBKIT)
# The framework's dsp module is compiled here from the same source file as in
# the plug-in, with the same FFTW switch: the tools' spectrum readings run on
# the plug-in's engine.
target_link_libraries(merrow_host PUBLIC ${MERROW_FFTW3F_STATIC})
target_compile_definitions(merrow_host INTERFACE $<TARGET_PROPERTY:merrow_host,COMPILE_DEFINITIONS>)
target_include_directories(merrow_host INTERFACE $<TARGET_PROPERTY:merrow_host,INCLUDE_DIRECTORIES>)
target_include_directories(merrow_host PUBLIC ${CMAKE_SOURCE_DIR})

# Under UndefinedBehaviorSanitizer, the function-type check is left out of two
# third-party places; all other code keeps it:
#  - the LV2 libraries bundled with the framework (serd, sord, lilv; C code)
#    call their callbacks through function pointers of another type, at every
#    LV2 load;
#  - the framework's LV2 host (compiled into the test and tool host library
#    only) calls a plug-in's lv2ui_descriptor through a pointer whose return
#    type lacks the const of the LV2 header's declaration.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*undefined")
    set_source_files_properties(
        "${MERROW_JUCE_DIR}/modules/juce_audio_processors/juce_audio_processors_lv2_libs.cpp"
        PROPERTIES COMPILE_OPTIONS "-fno-sanitize=function")
    set_source_files_properties(
        "${MERROW_JUCE_DIR}/modules/juce_audio_processors/juce_audio_processors.cpp"
        PROPERTIES COMPILE_OPTIONS "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,merrow_host>:-fno-sanitize=function>")
endif()

# Under ThreadSanitizer the programs carry the sanitizer's static runtime and
# export its symbols; the plug-in modules leave those symbols to the program
# that loads them (the framework links modules with --no-undefined).
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    foreach(_merrow_module IN ITEMS Merrow_VST3 Merrow_LV2)
        if(TARGET ${_merrow_module})
            target_link_options(${_merrow_module} PRIVATE "-Wl,-z,undefs")
        endif()
    endforeach()
endif()
