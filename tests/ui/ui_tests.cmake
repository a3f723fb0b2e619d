# The property page's test programs. Both show the page on the screen. The apply tests also
# write the machine-wide settings key, which every new filter reads: they run on the machine
# screen.
set(page_test_sources
    tests/ui/page_host.cpp
    tests/support/templates.cpp
    # The programs are the module instance the page loads its dialog and title from.
    ui/velmiro.rc
)

velmiro_windows_test(property_page_tests
    SOURCES tests/ui/property_page_test.cpp ${page_test_sources}
    LIBRARIES test_support
    LOCK desktop)

velmiro_windows_test(property_page_apply_tests
    SOURCES tests/ui/property_page_apply_test.cpp ${page_test_sources}
    LIBRARIES test_support
    MACHINE_SCREEN LOCK machine_desktop machine_settings_key)
