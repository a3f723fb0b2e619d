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
target_link_options(velmiro-testcard PRIVATE -municode)
target_link_libraries(velmiro-testcard PRIVATE user32 gdi32)
