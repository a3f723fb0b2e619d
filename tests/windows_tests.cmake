# Windows test programs. Each runs under Wine through CMAKE_CROSSCOMPILING_EMULATOR on the
# virtual screens that scripts/test prepares.
#
# velmiro_windows_test(target SOURCES ... [LIBRARIES ...] [LARGE_SCREEN | MACHINE_SCREEN]
#                      [LOCK name...] [RUNTIME_CHECK])
#   LARGE_SCREEN runs the program on the 1920x1080 screen and labels its tests large_screen.
#   MACHINE_SCREEN runs it on the screen of the tests that change what every program of a
#   prefix sees: the machine-wide settings key, which every new filter reads, and the module's
#   registration, which every device enumeration lists. That screen's prefix is theirs alone, so
#   the other tests run beside them; among themselves they take the locks below. Its tests are
#   labelled machine_screen and stand on the default screen's runtime checks (the same Wine, a
#   screen of the same size).
#   LOCK names CTest resource locks: "desktop" (on the default screen) or "machine_desktop" for
#   tests that paint the screen or move the cursor, "machine_settings_key" for tests that write
#   the settings key, "machine_registration" for tests that register or remove the module.
#   RUNTIME_CHECK marks the program's tests as the checks of the runtime itself (Wine, its
#   screen, registry and DirectShow components): they set up the CTest fixture of their screen
#   and architecture, which every other test of that screen requires. A broken runtime then shows
#   as failed setup tests, and CTest runs none of the tests that stand on it.
#
# Every program's main is the test main (tests/support/test_main.cpp): GoogleTest under the test
# watch, which ends a test that outlives its bound with a report of the hang and exit code 124.
function(velmiro_windows_test target)
    cmake_parse_arguments(T "LARGE_SCREEN;MACHINE_SCREEN;RUNTIME_CHECK" "" "SOURCES;LIBRARIES;LOCK"
        ${ARGN})
    add_executable(${target} ${T_SOURCES})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
    target_link_libraries(${target} PRIVATE ${T_LIBRARIES} test_main)
    set(props LABELS windows)
    set(runtime ${VELMIRO_ARCH}_runtime_default_screen)
    if(T_LARGE_SCREEN)
        set(props LABELS large_screen ENVIRONMENT VELMIRO_SCREEN=large)
        set(runtime ${VELMIRO_ARCH}_runtime_large_screen)
    elseif(T_MACHINE_SCREEN)
        set(props LABELS machine_screen ENVIRONMENT VELMIRO_SCREEN=machine)
    endif()
    if(T_RUNTIME_CHECK)
        list(APPEND props FIXTURES_SETUP ${runtime})
    else()
        list(APPEND props FIXTURES_REQUIRED ${runtime})
    endif()
    gtest_discover_tests(${target}
        TEST_PREFIX "${VELMIRO_ARCH}."
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        PROPERTIES ${props})
    if(T_LOCK)
        # The locks are a list, which PROPERTIES above would split into names and values: they
        # are set on the listed tests (${target}_TESTS) by a script that CTest reads after the
        # list.
        set(locks_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_locks.cmake)
        file(WRITE ${locks_file}
            "set_tests_properties(\${${target}_TESTS} PROPERTIES RESOURCE_LOCK \"${T_LOCK}\")\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${locks_file})
    endif()
endfunction()

# The test main, the test watch and the step watchdogs, and the walk of the threads' stacks
# (dbghelp) for the report of a hang.
add_library(test_main STATIC
    tests/support/test_main.cpp
    tests/support/thread_stacks.cpp
    tests/support/watchdog.cpp
)
target_include_directories(test_main PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(test_main PUBLIC GTest::gtest dbghelp)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(VELMIRO_ARCH x86_64)
else()
    set(VELMIRO_ARCH i686)
endif()

set(windows_libs ole32 oleaut32 uuid strmiids user32 gdi32 advapi32 winmm)

velmiro_windows_test(runtime_tests
    SOURCES tests/runtime/runtime_test.cpp
    LIBRARIES ${windows_libs}
    LOCK desktop
    RUNTIME_CHECK)
velmiro_windows_test(runtime_large_screen_tests
    SOURCES tests/runtime/large_screen_test.cpp
    LIBRARIES ${windows_libs}
    LARGE_SCREEN
    RUNTIME_CHECK)

add_library(test_support STATIC
    tests/support/capture.cpp
    tests/support/fake_sample.cpp
    tests/support/fakes.cpp
    tests/support/graph.cpp
    tests/support/registry.cpp
    tests/support/process.cpp
    tests/support/regsvr32.cpp
    tests/support/test_card.cpp
    tests/support/test_renderer.cpp
)
target_link_libraries(test_support PUBLIC velmiro_core GTest::gtest)

# The support's own faults: the fake sample's guard, the stand-ins' interfaces, the watchdog.
velmiro_windows_test(support_tests
    SOURCES tests/support/support_test.cpp tests/support/resources.cpp
        tests/support/templates.cpp
    LIBRARIES test_support)

velmiro_windows_test(framework_tests
    SOURCES tests/framework/framework_test.cpp tests/framework/pattern_source.cpp
    LIBRARIES test_support)

velmiro_windows_test(capture_filter_tests
    SOURCES tests/filter/capture_filter_test.cpp tests/support/templates.cpp
    LIBRARIES test_support)
velmiro_windows_test(stream_config_tests
    SOURCES tests/filter/stream_config_test.cpp tests/support/templates.cpp
    LIBRARIES test_support)
velmiro_windows_test(reconfigure_tests
    SOURCES tests/filter/reconfigure_test.cpp tests/support/templates.cpp
    LIBRARIES test_support)
velmiro_windows_test(capture_frame_tests
    SOURCES tests/capture/capture_frame_test.cpp tests/support/templates.cpp
    LIBRARIES test_support
    LOCK desktop)
# Several filters of one process attaching to the interactive desktop, their lives overlapping.
velmiro_windows_test(desktop_attach_tests
    SOURCES tests/capture/desktop_attach_test.cpp tests/support/resources.cpp
        tests/support/templates.cpp
    LIBRARIES test_support)
velmiro_windows_test(capture_large_screen_tests
    SOURCES tests/capture/capture_large_screen_test.cpp tests/support/templates.cpp
    LIBRARIES test_support
    LARGE_SCREEN LOCK large_desktop)

velmiro_windows_test(settings_store_tests
    SOURCES tests/settings/settings_store_test.cpp tests/support/templates.cpp
    LIBRARIES test_support
    MACHINE_SCREEN LOCK machine_settings_key)

# Against the built module itself, as applications load it. Registration changes what every
# device enumeration sees.
velmiro_windows_test(registration_tests
    SOURCES tests/module/registration_test.cpp
    LIBRARIES ${VELMIRO_SYSTEM_LIBS}
    MACHINE_SCREEN LOCK machine_registration)
target_compile_definitions(registration_tests PRIVATE VELMIRO_MODULE_PATH="$<TARGET_FILE:Velmiro>")
add_dependencies(registration_tests Velmiro)
target_sources(registration_tests PRIVATE module/guids.cpp tests/support/process.cpp
    tests/support/regsvr32.cpp)

if(VELMIRO_ARCH STREQUAL x86_64)
    # scripts/wine-exec itself, which runs every Windows test program: exit status, output, the
    # GoogleTest summary, and its return when a child of the program outlives it.
    add_test(NAME scripts.wine_exec
        COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/wine_exec_test.sh
            ${CMAKE_SOURCE_DIR}/scripts/wine-exec)
    set_tests_properties(scripts.wine_exec PROPERTIES
        LABELS windows FIXTURES_REQUIRED x86_64_runtime_default_screen)
    # What scripts/test runs once more after a failed run, and why, on CTest's logs of a
    # made-up run.
    add_test(NAME scripts.retries
        COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/retries_test.sh
            ${CMAKE_SOURCE_DIR}/scripts/lib/retries.sh)

    # The module checks read both modules that scripts/build makes.
    set(VELMIRO_I686_TREE ${CMAKE_SOURCE_DIR}/build-i686 CACHE PATH "The i686 build tree")
    add_test(NAME module.exports_and_imports
        COMMAND sh ${CMAKE_SOURCE_DIR}/tests/module/check_module.sh
            x86_64-w64-mingw32-objdump $<TARGET_FILE:Velmiro>
            i686-w64-mingw32-objdump ${VELMIRO_I686_TREE}/Velmiro.ax)

    # One CTest run covers every tree: the native tests, the fuzzer's short run and the i686
    # Windows tests (32-bit programs in the same 64-bit prefix) join this tree's tests.
    set(VELMIRO_NATIVE_TREE ${CMAKE_SOURCE_DIR}/build-native CACHE PATH "The native build tree")
    set(VELMIRO_FUZZ_TREE ${CMAKE_SOURCE_DIR}/build-fuzz CACHE PATH "The fuzzer's build tree")
    file(WRITE ${CMAKE_BINARY_DIR}/other-trees.cmake
        "foreach(tree \"${VELMIRO_NATIVE_TREE}\" \"${VELMIRO_FUZZ_TREE}\" \"${VELMIRO_I686_TREE}\")\n"
        "    if(EXISTS \"\${tree}/CTestTestfile.cmake\")\n"
        "        subdirs(\"\${tree}\")\n"
        "    endif()\n"
        "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/other-trees.cmake)
endif()
