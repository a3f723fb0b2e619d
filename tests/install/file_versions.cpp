// velmiro-file-versions FOLDER...: prints one line for every file in the folders (not their
// subfolders), "VERSION MACHINE NAME", as the system reads them: VERSION is the ProductVersion
// string of the file's version resource (GetFileVersionInfo) or "-" when it has none; MACHINE
// is x64 or x86 for a program or module, "-" otherwise. The installer tests check installed
// files with it. Exit code 0, or 1 when a folder cannot be read.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/scoped_handle.h"

namespace {

std::wstring ProductVersion(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return L"-";
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return L"-";
    wchar_t* text = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                        reinterpret_cast<void**>(&text), &length) ||
        length == 0) {
        return L"-";
    }
    return text;
}

// The machine field of the file's PE header.
std::wstring Machine(const std::wstring& path) {
    const velmiro::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return L"-";
    std::vector<BYTE> head(4096);
    DWORD got = 0;
    ReadFile(file.get(), head.data(), static_cast<DWORD>(head.size()), &got, nullptr);
    if (got < sizeof(IMAGE_DOS_HEADER)) return L"-";
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head.data());
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 ||
        static_cast<DWORD>(dos->e_lfanew) + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER) > got) {
        return L"-";
    }
    const BYTE* nt = head.data() + dos->e_lfanew;
    if (*reinterpret_cast<const DWORD*>(nt) != IMAGE_NT_SIGNATURE) return L"-";
    const auto* header = reinterpret_cast<const IMAGE_FILE_HEADER*>(nt + sizeof(DWORD));
    switch (header->Machine) {
        case IMAGE_FILE_MACHINE_AMD64:
            return L"x64";
        case IMAGE_FILE_MACHINE_I386:
            return L"x86";
        default:
            return L"-";
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int result = 0;
    for (int i = 1; i < argc; ++i) {
        const std::wstring folder = argv[i];
        WIN32_FIND_DATAW found{};
        HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) {
            std::fwprintf(stderr, L"velmiro-file-versions: cannot read %ls\n", folder.c_str());
            result = 1;
            continue;
        }
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            const std::wstring path = folder + L"\\" + found.cFileName;
            std::wprintf(L"%ls %ls %ls\n", ProductVersion(path).c_str(), Machine(path).c_str(),
                         found.cFileName);
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    return result;
}
