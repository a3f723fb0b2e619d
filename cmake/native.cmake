# The native trees: the platform-free code and its tests, built with the host compiler, and
# (with VELMIRO_FUZZ) the fuzzer of the parameter-string parsing, built with clang.
find_package(Threads REQUIRED)
option(VELMIRO_FUZZ "Build the libFuzzer targets (clang only) instead of the unit tests" OFF)

if(NOT VELMIRO_FUZZ)

# The platform-free tests sit with the other tests of their subsystem, beside the Windows ones.
add_executable(native_tests
    tests/capture/capture_settings_test.cpp
    tests/capture/frame_pacing_test.cpp
    tests/capture/millisecond_clock_test.cpp
    tests/filter/parameter_string_test.cpp
    tests/settings/registry_value_test.cpp
)
target_link_libraries(native_tests PRIVATE velmiro_rules GTest::gtest_main Threads::Threads)
gtest_discover_tests(native_tests TEST_PREFIX "native." DISCOVERY_MODE PRE_TEST)
include(${CMAKE_SOURCE_DIR}/tests/tools/native_tests.cmake)
endif()

# A libFuzzer target over the parameter string parsing, for runs by hand with clang:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
#         -DVELMIRO_FUZZ=ON
#   cmake --build build-fuzz --target parameter_string_fuzz
#   ./build-fuzz/parameter_string_fuzz tests/fuzz/corpus/parameter_string
# The parser is compiled into the target itself so that it carries the fuzzer's coverage
# instrumentation and the sanitizers.
if(VELMIRO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "VELMIRO_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    set(VELMIRO_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    add_executable(parameter_string_fuzz
        tests/fuzz/parameter_string_fuzz.cpp
        filter/parameter_string.cpp
    )
    target_include_directories(parameter_string_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(parameter_string_fuzz PRIVATE -g ${VELMIRO_FUZZ_FLAGS})
    target_link_options(parameter_string_fuzz PRIVATE ${VELMIRO_FUZZ_FLAGS})

    # A short run over the kept corpus; what it finds new goes into the tree, not the corpus.
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-found)
    add_test(NAME fuzz.parameter_string
        COMMAND parameter_string_fuzz -max_total_time=20 -print_final_stats=1
            ${CMAKE_BINARY_DIR}/fuzz-found ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/parameter_string)
endif()
