# Cross toolchain for the module and the Windows test programs, for the MinGW-w64 target named
# by VELMIRO_TARGET: x86_64-w64-mingw32 (the 64-bit build, the default) or i686-w64-mingw32
# (the 32-bit build), for example
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw.cmake \
#         -DVELMIRO_TARGET=i686-w64-mingw32
#
# Debian ships the MinGW-w64 compilers in two thread models. We use the "posix" one on purpose:
# GCC 12's "win32" model has no std::thread, std::mutex or std::condition_variable, which the
# tests and tools use to drive the filter from several threads. The posix model needs
# winpthread; every target links it statically (-static in cmake/windows.cmake), so the module
# still imports system DLLs only.
if(NOT VELMIRO_TARGET)
    set(VELMIRO_TARGET x86_64-w64-mingw32)
endif()
# CMake's own test projects read this file again; they get the target through this list.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMIRO_TARGET)
if(VELMIRO_TARGET STREQUAL x86_64-w64-mingw32)
    set(CMAKE_SYSTEM_PROCESSOR x86_64)
elseif(VELMIRO_TARGET STREQUAL i686-w64-mingw32)
    set(CMAKE_SYSTEM_PROCESSOR i686)
else()
    message(FATAL_ERROR "VELMIRO_TARGET is '${VELMIRO_TARGET}': give x86_64-w64-mingw32 or "
        "i686-w64-mingw32")
endif()
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VELMIRO_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMIRO_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMIRO_TARGET}-windres)
set(CMAKE_OBJDUMP ${VELMIRO_TARGET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${VELMIRO_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Windows programs built here run under Wine through this wrapper, which picks the prefix and
# virtual screen that scripts/test prepared.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-exec)
