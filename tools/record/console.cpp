#include "tools/record/console.h"

#define NO_DSHOW_STRSAFE
#include <dshow.h>
#include <vfw.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace record {
namespace {

void Write(FILE* stream, const std::wstring& text) {
    if (text.empty()) return;
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

struct KnownResult {
    HRESULT hr;
    const wchar_t* name;
    const wchar_t* text;  // used when the system has no message for the code
};

// The results a recorder meets, from COM, DirectShow, AVIFile and the file system.
const KnownResult kKnownResults[] = {
    {E_FAIL, L"E_FAIL", L"Unspecified error."},
    {E_INVALIDARG, L"E_INVALIDARG", L"One or more arguments are invalid."},
    {E_NOTIMPL, L"E_NOTIMPL", L"Not implemented."},
    {E_NOINTERFACE, L"E_NOINTERFACE", L"No such interface supported."},
    {E_POINTER, L"E_POINTER", L"Invalid pointer."},
    {E_OUTOFMEMORY, L"E_OUTOFMEMORY", L"Not enough memory."},
    {E_UNEXPECTED, L"E_UNEXPECTED", L"Catastrophic failure."},
    {E_ACCESSDENIED, L"E_ACCESSDENIED", L"Access is denied."},
    {REGDB_E_CLASSNOTREG, L"REGDB_E_CLASSNOTREG", L"Class not registered."},
    {CLASS_E_CLASSNOTAVAILABLE, L"CLASS_E_CLASSNOTAVAILABLE",
     L"The class is not available from this module."},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"ERROR_FILE_NOT_FOUND",
     L"The system cannot find the file specified."},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"ERROR_PATH_NOT_FOUND",
     L"The system cannot find the path specified."},
    {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), L"ERROR_ACCESS_DENIED", L"Access is denied."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_NAME), L"ERROR_INVALID_NAME",
     L"The file name, directory name, or volume label syntax is incorrect."},
    {HRESULT_FROM_WIN32(ERROR_DISK_FULL), L"ERROR_DISK_FULL",
     L"There is not enough space on the disk."},
    {HRESULT_FROM_WIN32(ERROR_TIMEOUT), L"ERROR_TIMEOUT",
     L"This operation returned because the timeout period expired."},
    {VFW_E_INVALIDMEDIATYPE, L"VFW_E_INVALIDMEDIATYPE", L"The specified media type is invalid."},
    {VFW_E_NOT_STOPPED, L"VFW_E_NOT_STOPPED",
     L"The operation could not be performed because the filter is not stopped."},
    {VFW_E_NOT_FOUND, L"VFW_E_NOT_FOUND", L"An object or name was not found."},
    {VFW_E_CANNOT_CONNECT, L"VFW_E_CANNOT_CONNECT",
     L"No combination of intermediate filters could be found to make the connection."},
    {VFW_E_CANNOT_RENDER, L"VFW_E_CANNOT_RENDER",
     L"No combination of filters could be found to render the stream."},
    {VFW_E_NO_ACCEPTABLE_TYPES, L"VFW_E_NO_ACCEPTABLE_TYPES",
     L"There is no common media type between these pins."},
    {VFW_E_TYPE_NOT_ACCEPTED, L"VFW_E_TYPE_NOT_ACCEPTED",
     L"This pin cannot use the supplied media type."},
    {VFW_E_NOT_CONNECTED, L"VFW_E_NOT_CONNECTED",
     L"The operation cannot be performed because the pins are not connected."},
    {VFW_E_ALREADY_CONNECTED, L"VFW_E_ALREADY_CONNECTED", L"The pin is already connected."},
    {VFW_E_NO_INTERFACE, L"VFW_E_NO_INTERFACE",
     L"The filter does not support the requested interface."},
    {VFW_E_RUNTIME_ERROR, L"VFW_E_RUNTIME_ERROR", L"A run-time error occurred."},
    {AVIERR_UNSUPPORTED, L"AVIERR_UNSUPPORTED", L"The AVI operation is not supported."},
    {AVIERR_BADFORMAT, L"AVIERR_BADFORMAT", L"The AVI format is not valid."},
    {AVIERR_MEMORY, L"AVIERR_MEMORY", L"Not enough memory for the AVI operation."},
    {AVIERR_BADPARAM, L"AVIERR_BADPARAM", L"A parameter of the AVI call is not valid."},
    {AVIERR_FILEWRITE, L"AVIERR_FILEWRITE", L"A disk error occurred while writing the file."},
    {AVIERR_FILEOPEN, L"AVIERR_FILEOPEN", L"A disk error occurred while opening the file."},
    {AVIERR_READONLY, L"AVIERR_READONLY", L"The file is read-only."},
};

std::wstring Trimmed(std::wstring text) {
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return text;
}

std::wstring MessageFrom(DWORD source, HMODULE module, HRESULT hr) {
    LPWSTR buffer = nullptr;
    const DWORD length = FormatMessageW(
        source | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, module,
        static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text;
    if (length && buffer) text = Trimmed(std::wstring(buffer, length));
    if (buffer) LocalFree(buffer);
    return text;
}

std::wstring SystemMessage(HRESULT hr) {
    std::wstring text = MessageFrom(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, hr);
    if (!text.empty()) return text;
    // DirectShow's messages live in quartz.dll's message table.
    if (HMODULE quartz = LoadLibraryExW(L"quartz.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
        text = MessageFrom(FORMAT_MESSAGE_FROM_HMODULE, quartz, hr);
        FreeLibrary(quartz);
    }
    return text;
}

}  // namespace

void Out(const std::wstring& text) { Write(stdout, text); }
void Err(const std::wstring& text) { Write(stderr, text); }

std::wstring DescribeHresult(HRESULT hr) {
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    std::wstring description = code;
    const KnownResult* known = nullptr;
    for (const KnownResult& k : kKnownResults) {
        if (k.hr == hr) known = &k;
    }
    if (known) description += std::wstring(L" ") + known->name;
    std::wstring text = SystemMessage(hr);
    if (text.empty() && known) text = known->text;
    if (text.empty()) text = L"The system has no message for this code.";
    return description + L": " + text;
}

void Fail(std::wstring what, HRESULT hr) { throw Failure{std::move(what), hr}; }

HRESULT Check(HRESULT hr, const std::wstring& what) {
    if (FAILED(hr)) Fail(what, hr);
    return hr;
}

std::wstring FailureMessage(const Failure& failure) {
    return L"velmiro-record: " + failure.what + L". Error " + DescribeHresult(failure.hr) + L"\n";
}

}  // namespace record
