# Tests of what we ship: the version resources, velmiro-settings, and (in the x86_64 tree,
# which reads both trees' files) the setup program and the zip's scripts, each in Wine
# prefixes of their own.

# GetFileVersionInfo on the built modules and programs, their --version and the settings
# program's manifest.
velmiro_windows_test(version_tests
    SOURCES tests/install/version_test.cpp tests/support/process.cpp tests/support/regsvr32.cpp
    LIBRARIES version)
target_compile_definitions(version_tests PRIVATE
    VELMIRO_EXPECTED_VERSION="${PROJECT_VERSION}"
    VELMIRO_MODULE_PATH="$<TARGET_FILE:Velmiro>"
    VELMIRO_SETTINGS_PATH="$<TARGET_FILE:velmiro-settings>"
    VELMIRO_RECORD_PATH="$<TARGET_FILE:velmiro-record>")
add_dependencies(version_tests Velmiro velmiro-settings velmiro-record)

# velmiro-settings driven as a user drives it, with real input through xdotool, against the
# built module registered with regsvr32. It writes the machine-wide settings key in both views,
# changes the registration, shows its window on the screen and moves the pointer.
find_program(VELMIRO_XDOTOOL xdotool REQUIRED)
velmiro_windows_test(settings_tool_tests
    SOURCES tests/install/settings_tool_test.cpp tests/support/process.cpp
        tests/support/regsvr32.cpp
    MACHINE_SCREEN LOCK machine_desktop machine_settings_key machine_registration)
target_compile_definitions(settings_tool_tests PRIVATE
    VELMIRO_MODULE_PATH="$<TARGET_FILE:Velmiro>"
    VELMIRO_SETTINGS_PATH="$<TARGET_FILE:velmiro-settings>"
    VELMIRO_XDOTOOL_PATH="${VELMIRO_XDOTOOL}")
add_dependencies(settings_tool_tests Velmiro velmiro-settings)

# The older build that the upgrade test installs first: the same module and programs, stamped
# 0.9.0, in stamped-0.9.0/.
set(old_version 0.9.0)
set(old_dir ${CMAKE_BINARY_DIR}/stamped-${old_version})
add_library(Velmiro-${old_version} MODULE module/module.cpp ui/velmiro.rc)
set_target_properties(Velmiro-${old_version} PROPERTIES
    PREFIX "" SUFFIX ".ax" OUTPUT_NAME Velmiro LIBRARY_OUTPUT_DIRECTORY ${old_dir})
target_include_directories(Velmiro-${old_version} PRIVATE
    ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_options(Velmiro-${old_version} PRIVATE ${CMAKE_SOURCE_DIR}/module/Velmiro.def)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(Velmiro-${old_version} PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup)
endif()
target_link_libraries(Velmiro-${old_version} PRIVATE velmiro_core)
velmiro_version_resource(Velmiro-${old_version} VERSION ${old_version}
    DESCRIPTION "Velmiro screen-capture video source (DirectShow filter)")

velmiro_settings_program(velmiro-settings-${old_version}
    VERSION ${old_version} OUTPUT_DIRECTORY ${old_dir})

get_target_property(record_sources velmiro-record SOURCES)
list(FILTER record_sources EXCLUDE REGEX "\\.rc$")
add_executable(velmiro-record-${old_version} ${record_sources})
set_target_properties(velmiro-record-${old_version} PROPERTIES
    OUTPUT_NAME velmiro-record RUNTIME_OUTPUT_DIRECTORY ${old_dir})
target_include_directories(velmiro-record-${old_version} PRIVATE
    ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_options(velmiro-record-${old_version} PRIVATE -municode)
target_link_libraries(velmiro-record-${old_version} PRIVATE
    ole32 oleaut32 uuid strmiids avifil32 user32 gdi32)
velmiro_version_resource(velmiro-record-${old_version} VERSION ${old_version}
    DESCRIPTION "Velmiro recorder: records a video capture device to an AVI file")

# A module that passes the setup's check but whose DllRegisterServer fails, in
# unregistrable/Velmiro.ax, for the package whose x86 registration fails after the files are
# replaced.
add_library(velmiro-unregistrable MODULE
    tests/install/unregistrable_module.cpp tools/record/guids.cpp)
set_target_properties(velmiro-unregistrable PROPERTIES
    PREFIX "" SUFFIX ".ax" OUTPUT_NAME Velmiro
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/unregistrable)
target_include_directories(velmiro-unregistrable PRIVATE
    ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_options(velmiro-unregistrable PRIVATE ${CMAKE_SOURCE_DIR}/module/Velmiro.def)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(velmiro-unregistrable PRIVATE
        -Wl,--kill-at -Wl,--enable-stdcall-fixup)
endif()
target_link_libraries(velmiro-unregistrable PRIVATE uuid)

# A regsvr32 that notes its bitness and arguments before it registers, which the fresh install
# test puts in the prefix's place of both regsvr32s.
add_executable(velmiro-regsvr32-probe tests/install/regsvr32_probe.cpp)
target_link_options(velmiro-regsvr32-probe PRIVATE -municode)
target_link_libraries(velmiro-regsvr32-probe PRIVATE ole32)

# Prints the version and machine of every file in the folders it is given, through
# GetFileVersionInfo, for the installer tests' checks of what is installed; the
# tests run the i686 one, which runs in 32-bit prefixes too.
add_executable(velmiro-file-versions tests/install/file_versions.cpp)
target_include_directories(velmiro-file-versions PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(velmiro-file-versions PRIVATE -municode)
target_link_libraries(velmiro-file-versions PRIVATE version)

if(NOT VELMIRO_ARCH STREQUAL x86_64)
    return()
endif()

# The packages the installer tests install, made by scripts/lib/make-package from both trees:
# this version, the older build, and one whose x86 module cannot be registered.
set(install_test_dir ${CMAKE_BINARY_DIR}/install-tests)
add_test(NAME install.packages
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/make_test_packages.sh
        ${install_test_dir} ${PROJECT_VERSION} ${old_version}
        ${CMAKE_BINARY_DIR} ${VELMIRO_I686_TREE})
set_tests_properties(install.packages PROPERTIES
    FIXTURES_SETUP install_packages LABELS install)

# Each runs in Wine prefixes and on a virtual screen of its own.
foreach(scenario fresh upgrade inuse win32 zip)
    add_test(NAME install.${scenario}
        COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/${scenario}.sh)
    set_tests_properties(install.${scenario} PROPERTIES
        FIXTURES_REQUIRED install_packages
        LABELS install
        TIMEOUT 600
        ENVIRONMENT "VELMIRO_INSTALL_TESTS=${install_test_dir};VELMIRO_VERSION=${PROJECT_VERSION};VELMIRO_OLD_VERSION=${old_version};VELMIRO_X64_TREE=${CMAKE_BINARY_DIR};VELMIRO_X86_TREE=${VELMIRO_I686_TREE};VELMIRO_FILE_VERSIONS=${VELMIRO_I686_TREE}/velmiro-file-versions.exe;VELMIRO_REGSVR32_PROBES=${CMAKE_BINARY_DIR}/velmiro-regsvr32-probe.exe:${VELMIRO_I686_TREE}/velmiro-regsvr32-probe.exe")
endforeach()

# The restart prompts of the setup script, read from makensis's preprocessed script.
add_test(NAME install.restart_prompt
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/restart_prompt.sh)
set_tests_properties(install.restart_prompt PROPERTIES LABELS install)
