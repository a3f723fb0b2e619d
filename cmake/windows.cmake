# The Windows trees: the module, the Windows test programs and the tools.
enable_language(RC)
include(${CMAKE_SOURCE_DIR}/cmake/version.cmake)

# The module must import system DLLs only: the C++ runtime, libgcc and winpthread go in
# statically, into the module and into every program.
add_link_options(-static)
# Debug information in DWARF 4, the newest that Wine's dbghelp reads: a test program's report of
# a hang then names the functions its threads stand in.
add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-gdwarf-4>)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0601)

set(VELMIRO_SYSTEM_LIBS strmiids uuid ole32 oleaut32 user32 gdi32 advapi32 winmm comctl32)

# Our own DirectShow framework layer, in place of the platform's base classes.
add_library(velmiro_framework STATIC
    framework/base_filter.cpp
    framework/base_pin.cpp
    framework/class_factory.cpp
    framework/critical_section.cpp
    framework/enum_media_types.cpp
    framework/enum_pins.cpp
    framework/media_type.cpp
    framework/property_page.cpp
    framework/source.cpp
    framework/strings.cpp
    framework/unknown.cpp
    framework/worker_thread.cpp
)
target_include_directories(velmiro_framework PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
# Checks that every thread takes the framework's locks in the order of their ranks (and waits
# for no worker thread under the state lock): scripts/build turns them on for the trees the
# tests run from; a release is built without them.
option(VELMIRO_LOCK_ORDER_CHECKS "Report locks taken out of their order" OFF)
if(VELMIRO_LOCK_ORDER_CHECKS)
    target_compile_definitions(velmiro_framework PRIVATE VELMIRO_LOCK_ORDER_CHECKS)
endif()
target_link_libraries(velmiro_framework PUBLIC ${VELMIRO_SYSTEM_LIBS})

# Everything of the module but its entry points and resources, so that the test programs can
# link the same code and reach inside it.
add_library(velmiro_core STATIC
    capture/desktop_attach.cpp
    capture/frame_grabber.cpp
    capture/gdi.cpp
    capture/timer_service.cpp
    filter/capture_filter.cpp
    module/guids.cpp
    module/registration.cpp
    pin/capture_pin.cpp
    settings/settings_store.cpp
)
target_link_libraries(velmiro_core PUBLIC velmiro_framework velmiro_rules)

add_library(Velmiro MODULE
    module/module.cpp
    ui/velmiro.rc
)
set_target_properties(Velmiro PROPERTIES
    PREFIX ""
    SUFFIX ".ax"
    OUTPUT_NAME Velmiro
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
)
target_include_directories(Velmiro PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_options(Velmiro PRIVATE ${CMAKE_SOURCE_DIR}/module/Velmiro.def)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # The exports are named without their stdcall decoration (DllGetClassObject, not
    # DllGetClassObject@12), as COM and regsvr32 look them up.
    target_link_options(Velmiro PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup)
endif()
target_link_libraries(Velmiro PRIVATE velmiro_core)
velmiro_version_resource(Velmiro DESCRIPTION "Velmiro screen-capture video source (DirectShow filter)")

include(${CMAKE_SOURCE_DIR}/ui/ui.cmake)
include(${CMAKE_SOURCE_DIR}/tests/windows_tests.cmake)
include(${CMAKE_SOURCE_DIR}/tests/ui/ui_tests.cmake)
include(${CMAKE_SOURCE_DIR}/tools/tools.cmake)
include(${CMAKE_SOURCE_DIR}/bench/bench.cmake)
include(${CMAKE_SOURCE_DIR}/tests/tools/tools_tests.cmake)
include(${CMAKE_SOURCE_DIR}/tests/reliability/reliability.cmake)
include(${CMAKE_SOURCE_DIR}/tests/install/install_tests.cmake)
