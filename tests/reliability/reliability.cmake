# Reliability under load and hostile input: long runs that must leave the process as they found
# it, settings changed from a second thread while frames stream, and calls with null, extreme and
# malformed arguments. Each program samples what the process holds with tests/support/resources.
add_library(reliability_support STATIC tests/support/resources.cpp)
target_link_libraries(reliability_support PUBLIC test_support)

# A real graph run, stopped and reconfigured many times. CI runs the counts below; scripts/soak
# sets VELMIRO_SOAK_CYCLES and VELMIRO_SOAK_RECONFIGURATIONS to the full ones.
velmiro_windows_test(reliability_soak_tests
    SOURCES tests/reliability/soak_test.cpp tests/support/templates.cpp
    LIBRARIES reliability_support)

# The settings interface, the parameter string and SetFormat from a second thread while the
# worker thread streams.
velmiro_windows_test(reliability_concurrency_tests
    SOURCES tests/reliability/concurrency_test.cpp tests/support/templates.cpp
    LIBRARIES reliability_support)

# Stops, starts and releases made on the streaming thread itself, from inside a delivery.
velmiro_windows_test(reliability_streaming_thread_tests
    SOURCES tests/reliability/streaming_thread_test.cpp tests/support/templates.cpp
    LIBRARIES reliability_support)

# Null out-pointers on every interface of the filter, its pin, its enumerators, the class objects
# and the property page; extreme format proposals followed by captures into guarded buffers.
velmiro_windows_test(reliability_hostile_input_tests
    SOURCES tests/reliability/hostile_input_test.cpp tests/support/templates.cpp
    LIBRARIES reliability_support)

# Stored settings values of every registry type and size. They write the machine-wide settings
# key, which every new filter reads.
velmiro_windows_test(reliability_stored_value_tests
    SOURCES tests/reliability/stored_value_test.cpp tests/support/templates.cpp
    LIBRARIES reliability_support
    MACHINE_SCREEN LOCK machine_settings_key)
