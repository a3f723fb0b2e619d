# The native tree: the platform-free code and its tests, built with the host compiler.
add_executable(native_tests
    tests/native/smoke_test.cpp
)
target_link_libraries(native_tests PRIVATE velmiro_rules GTest::gtest_main)
gtest_discover_tests(native_tests TEST_PREFIX "native." DISCOVERY_MODE PRE_TEST)
