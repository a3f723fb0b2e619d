// Registering the built module the way users do: Wine's regsvr32 (the 32-bit one under
// syswow64 for a 32-bit test program, as GetSystemDirectory names it there).
#pragma once

#include <windows.h>

#include <string>

namespace test {

// A Unix path as Wine sees it: drive Z: is the root of the file system.
std::wstring WindowsPath(const std::string& unixPath);

// Runs regsvr32 /s with the arguments and returns its exit code; 0xFFFFFFFF when it cannot be
// started, 0xFFFFFFFE when it does not end within a minute.
DWORD RunRegsvr32(const std::wstring& arguments);

}  // namespace test
