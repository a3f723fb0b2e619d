/*
 * Turns Unix paths into Wine ones and runs the system directory's regsvr32, waiting for its exit
 * code.
 */
#include "tests/support/regsvr32.h"

#include "tests/support/process.h"

namespace test {

std::wstring WindowsPath(const std::string& unixPath) {
    std::wstring path = L"Z:";
    // "/tmp/a.ax" becomes "Z:\tmp\a.ax": the leading slash supplies the root's backslash, so the
    // path has to be absolute.
    for (char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return path;
}

DWORD RunRegsvr32(const std::wstring& arguments) {
    WCHAR system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const ChildProcess regsvr32 =
        StartProcess(L"\"" + std::wstring(system) + L"\\regsvr32.exe\" /s " + arguments);
    if (!regsvr32) return 0xFFFFFFFF;
    DWORD code = 0xFFFFFFFE;
    if (WaitForSingleObject(regsvr32.process.get(), 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(regsvr32.process.get(), &code);
    }
    return code;
}

}  // namespace test
