# velmiro-bench: the frame path's cost against the bare platform calls, and pacing through a
# real graph. It links the module's code to reach the pin directly. scripts/bench runs it for
# the figures; CTest runs it briefly on the large screen only to show that it works (it asserts
# no timing).
add_executable(velmiro-bench
    ${CMAKE_SOURCE_DIR}/bench/frame_cost.cpp
    ${CMAKE_SOURCE_DIR}/bench/main.cpp
    ${CMAKE_SOURCE_DIR}/bench/pacing.cpp
    ${CMAKE_SOURCE_DIR}/bench/statistics.cpp
)
target_include_directories(velmiro-bench PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_options(velmiro-bench PRIVATE -municode)
target_link_libraries(velmiro-bench PRIVATE velmiro_core)

add_test(NAME ${VELMIRO_ARCH}.bench.quick COMMAND velmiro-bench --quick)
set_tests_properties(${VELMIRO_ARCH}.bench.quick PROPERTIES
    LABELS large_screen
    ENVIRONMENT VELMIRO_SCREEN=large
    RESOURCE_LOCK large_desktop
    TIMEOUT 300)
