# The recorder's platform-free parts, built with the host compiler from the tools' own sources.
add_executable(native_tools_tests
    tests/tools/recorder_options_test.cpp
    tests/tools/take_window_test.cpp
    tools/record/frame_timing.cpp
    tools/record/options.cpp
)
target_include_directories(native_tools_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(native_tools_tests PRIVATE GTest::gtest_main Threads::Threads)
gtest_discover_tests(native_tools_tests TEST_PREFIX "native." DISCOVERY_MODE PRE_TEST)
