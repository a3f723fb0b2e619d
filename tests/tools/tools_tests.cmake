# velmiro-record under Wine, as users run it: against the built module, which the tests
# register with regsvr32 and remove again. Registration changes what every device enumeration
# sees, the tests show the test card and put the cursor at a place of their own, and they set
# the machine-wide settings key aside and back.
velmiro_windows_test(recorder_tests
    SOURCES tests/tools/recorder_test.cpp
    LIBRARIES test_support avifil32
    MACHINE_SCREEN LOCK machine_desktop machine_settings_key machine_registration)
target_compile_definitions(recorder_tests PRIVATE
    VELMIRO_MODULE_PATH="$<TARGET_FILE:Velmiro>"
    VELMIRO_RECORD_PATH="$<TARGET_FILE:velmiro-record>")
add_dependencies(recorder_tests Velmiro velmiro-record)

# The arithmetic of the tools' reports, compiled from the tools' own sources.
velmiro_windows_test(tools_timing_tests
    SOURCES tests/tools/timing_test.cpp
        tools/record/frame_timing.cpp
        bench/statistics.cpp)
