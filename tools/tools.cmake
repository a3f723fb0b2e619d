# The tools that ship with the module: velmiro-record, a DirectShow client that talks to the
# registered module through COM only, and velmiro-testcard, the picture scripts/run records.

add_executable(velmiro-record
    ${CMAKE_SOURCE_DIR}/tools/record/capture_graph.cpp
    ${CMAKE_SOURCE_DIR}/tools/record/console.cpp
    ${CMAKE_SOURCE_DIR}/tools/record/devices.cpp
    ${CMAKE_SOURCE_DIR}/tools/record/frame_queue.cpp
    ${CMAKE_SOURCE_DIR}/tools/record/frame_timing.cpp
    ${CMAKE_SOURCE_DIR}/tools/record/main.cpp
    ${CMAKE_SOURCE_DIR}/tools/record/media_files.cpp
    ${CMAKE_SOURCE_DIR}/tools/record/module_check.cpp
    ${CMAKE_SOURCE_DIR}/tools/record/options.cpp
    ${CMAKE_SOURCE_DIR}/tools/record/recording.cpp
    ${CMAKE_SOURCE_DIR}/tools/record/watchdog.cpp
    # The identifiers of the public header, defined once.
    ${CMAKE_SOURCE_DIR}/tools/record/guids.cpp
)
target_include_directories(velmiro-record PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
# wmain takes the arguments as the system passed them, in UTF-16.
target_link_options(velmiro-record PRIVATE -municode)
target_link_libraries(velmiro-record PRIVATE ole32 oleaut32 uuid strmiids avifil32 user32 gdi32)

add_executable(velmiro-testcard ${CMAKE_SOURCE_DIR}/tools/testcard/testcard.cpp)
target_include_directories(velmiro-testcard PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(velmiro-testcard PRIVATE -municode)
target_link_libraries(velmiro-testcard PRIVATE user32 gdi32)

# velmiro-settings, the "Velmiro Settings" program of the Start menu: a COM client of the
# registered module that shows its property page in a window of its own, with a live preview
# and the region picked on the screen, and copies what the page saved into the other registry
# view. velmiro_settings_program(target [VERSION x.y.z]) makes one; VERSION is for the
# upgrade tests' older build only.
function(velmiro_settings_program target)
    cmake_parse_arguments(S "" "VERSION;OUTPUT_DIRECTORY" "" ${ARGN})
    if(NOT S_VERSION)
        set(S_VERSION ${PROJECT_VERSION})
    endif()
    set(VELMIRO_MANIFEST_VERSION ${S_VERSION}.0)
    set(VELMIRO_MANIFEST_FILE ${CMAKE_BINARY_DIR}/version/${target}.manifest)
    configure_file(${CMAKE_SOURCE_DIR}/tools/settings/velmiro-settings.manifest.in
        ${VELMIRO_MANIFEST_FILE} @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/tools/settings/velmiro-settings.rc.in
        ${CMAKE_BINARY_DIR}/version/${target}-manifest.rc @ONLY)
    add_executable(${target} WIN32
        ${CMAKE_SOURCE_DIR}/tools/settings/main.cpp
        ${CMAKE_SOURCE_DIR}/tools/settings/preview.cpp
        ${CMAKE_SOURCE_DIR}/tools/settings/screen_picker.cpp
        ${CMAKE_SOURCE_DIR}/tools/settings/settings_key.cpp
        ${CMAKE_SOURCE_DIR}/tools/settings/settings_window.cpp
        ${CMAKE_SOURCE_DIR}/tools/settings/settings_window.rc
        ${CMAKE_SOURCE_DIR}/tools/record/guids.cpp
        ${CMAKE_BINARY_DIR}/version/${target}-manifest.rc)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME velmiro-settings)
    if(S_OUTPUT_DIRECTORY)
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${S_OUTPUT_DIRECTORY})
    endif()
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
    target_link_options(${target} PRIVATE -municode)
    target_link_libraries(${target} PRIVATE ole32 oleaut32 uuid strmiids user32 gdi32 advapi32
        comctl32 shell32)
    velmiro_version_resource(${target} VERSION ${S_VERSION}
        DESCRIPTION "Velmiro Settings: the capture region and frame rate for all applications")
endfunction()

velmiro_settings_program(velmiro-settings)
velmiro_version_resource(velmiro-record
    DESCRIPTION "Velmiro recorder: records a video capture device to an AVI file")
