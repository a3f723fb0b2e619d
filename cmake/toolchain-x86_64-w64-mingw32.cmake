# Cross toolchain for the 64-bit module and the Windows test programs.
#
# Debian ships the MinGW-w64 compilers in two thread models. We use the "posix" one on purpose:
# GCC 12's "win32" model has no std::thread, std::mutex or std::condition_variable, which the
# tests and tools use to drive the filter from several threads. The posix model needs
# winpthread; every target links it statically (see VELMIRO_STATIC_RUNTIME in the root
# CMakeLists.txt), so the module still imports system DLLs only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELMIRO_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VELMIRO_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMIRO_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMIRO_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${VELMIRO_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${VELMIRO_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Windows programs built here run under Wine through this wrapper, which picks the prefix and
# virtual screen that scripts/test prepared.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-exec)
