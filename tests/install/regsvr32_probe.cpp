// A stand-in for regsvr32.exe in the installer tests' prefixes, built for both bitnesses and
// copied over the prefix's System32 and SysWOW64 regsvr32. It does what regsvr32 does for the
// setup (loads the module and calls DllRegisterServer, or DllUnregisterServer with /u; /s is
// silent anyway) and appends one line to C:\velmiro-regsvr32-calls.txt first: its own bitness
// and its arguments. A module handed to the regsvr32 of the other bitness cannot load; the
// line says which one the setup started.
//
// Exit codes as regsvr32's: 0 done, 3 the module cannot be loaded, 4 the entry point is
// missing, 5 the entry point failed.
#include <windows.h>
#include <ole2.h>

#include <cwchar>
#include <string>

namespace {

#ifdef _WIN64
constexpr wchar_t kBitness[] = L"x64";
#else
constexpr wchar_t kBitness[] = L"x86";
#endif

void AppendLine(const std::wstring& line) {
    HANDLE file = CreateFileW(L"C:\\velmiro-regsvr32-calls.txt", FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::string utf8(static_cast<size_t>(line.size()) * 3 + 2, '\0');
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), utf8.data(),
                            static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(static_cast<size_t>(length));
    utf8 += "\r\n";
    DWORD written = 0;
    WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bool unregister = false;
    std::wstring module;
    std::wstring line = kBitness;
    for (int i = 1; i < argc; ++i) {
        line += L" ";
        line += argv[i];
        if (_wcsicmp(argv[i], L"/u") == 0) {
            unregister = true;
        } else if (argv[i][0] != L'/') {
            module = argv[i];
        }
    }
    AppendLine(line);
    if (module.empty()) return 3;

    OleInitialize(nullptr);
    int result = 0;
    HMODULE loaded = LoadLibraryExW(module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loaded) {
        result = 3;
    } else {
        using Entry = HRESULT(STDAPICALLTYPE*)();
        const auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(
            GetProcAddress(loaded, unregister ? "DllUnregisterServer" : "DllRegisterServer")));
        if (!entry) {
            result = 4;
        } else if (FAILED(entry())) {
            result = 5;
        }
        FreeLibrary(loaded);
    }
    OleUninitialize();
    return result;
}
