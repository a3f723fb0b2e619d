/*
 * Writes wide text as UTF-8 to the standard streams and turns HRESULTs into sentences. Check
 * passes a success code through and sends a failure to Fail, which throws it as a Failure.
 * FailureMessage then builds the printed line from that Failure, taking the code's description
 * from DescribeHresult. The description joins the hex value, a name from a constant table and a
 * message looked up in the system, then in quartz.dll, then in the table. No state is kept between
 * calls, and quartz.dll is loaded and freed within one lookup.
 */
#include "tools/record/console.h"

#define NO_DSHOW_STRSAFE
#include <dshow.h>
#include <vfw.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace record {
namespace {

// Converts in two passes, the first only measuring. Empty text returns early because
// WideCharToMultiByte treats a source length of 0 as an error.
void Write(FILE* stream, const std::wstring& text) {
    if (text.empty()) return;
    // The explicit source length keeps the terminator out of the count and carries embedded nulls
    // through. The size is in bytes, not characters: a single U+00E9 needs 2.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    // A redirected stream is buffered, so without the flush text could be lost if the process
    // ended abruptly, or come out of order with the other stream.
    std::fflush(stream);
}

struct KnownResult {
    HRESULT hr;
    const wchar_t* name;
    const wchar_t* text;  // used when the system has no message for the code
};

// The results a recorder meets, from COM, DirectShow, AVIFile and the file system, each by the
// name of its constant.
#define VELMIRO_RESULT(code, text) \
    { code, L"" #code, text }
// The table stores the converted HRESULT but the name of the plain Win32 code:
// ERROR_FILE_NOT_FOUND is 2 and is matched as 0x80070002. The # operator takes the argument
// unexpanded, which keeps the constant's name instead of its number.
#define VELMIRO_WIN32_RESULT(code, text) \
    { HRESULT_FROM_WIN32(code), L"" #code, text }
const KnownResult kKnownResults[] = {
    VELMIRO_RESULT(E_FAIL, L"Unspecified error."),
    VELMIRO_RESULT(E_INVALIDARG, L"One or more arguments are invalid."),
    VELMIRO_RESULT(E_NOTIMPL, L"Not implemented."),
    VELMIRO_RESULT(E_NOINTERFACE, L"No such interface supported."),
    VELMIRO_RESULT(E_POINTER, L"Invalid pointer."),
    VELMIRO_RESULT(E_OUTOFMEMORY, L"Not enough memory."),
    VELMIRO_RESULT(E_UNEXPECTED, L"Catastrophic failure."),
    VELMIRO_RESULT(E_ACCESSDENIED, L"Access is denied."),
    VELMIRO_RESULT(REGDB_E_CLASSNOTREG, L"Class not registered."),
    VELMIRO_RESULT(CLASS_E_CLASSNOTAVAILABLE, L"The class is not available from this module."),
    VELMIRO_WIN32_RESULT(ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified."),
    VELMIRO_WIN32_RESULT(ERROR_PATH_NOT_FOUND, L"The system cannot find the path specified."),
    VELMIRO_WIN32_RESULT(ERROR_ACCESS_DENIED, L"Access is denied."),
    VELMIRO_WIN32_RESULT(ERROR_INVALID_NAME,
                         L"The file name, directory name, or volume label syntax is incorrect."),
    VELMIRO_WIN32_RESULT(ERROR_DISK_FULL, L"There is not enough space on the disk."),
    VELMIRO_WIN32_RESULT(ERROR_TIMEOUT,
                         L"This operation returned because the timeout period expired."),
    VELMIRO_RESULT(VFW_E_INVALIDMEDIATYPE, L"The specified media type is invalid."),
    VELMIRO_RESULT(VFW_E_NOT_STOPPED,
                   L"The operation could not be performed because the filter is not stopped."),
    VELMIRO_RESULT(VFW_E_NOT_FOUND, L"An object or name was not found."),
    VELMIRO_RESULT(
        VFW_E_CANNOT_CONNECT,
        L"No combination of intermediate filters could be found to make the connection."),
    VELMIRO_RESULT(VFW_E_CANNOT_RENDER,
                   L"No combination of filters could be found to render the stream."),
    VELMIRO_RESULT(VFW_E_NO_ACCEPTABLE_TYPES, L"There is no common media type between these pins."),
    VELMIRO_RESULT(VFW_E_TYPE_NOT_ACCEPTED, L"This pin cannot use the supplied media type."),
    VELMIRO_RESULT(VFW_E_NOT_CONNECTED,
                   L"The operation cannot be performed because the pins are not connected."),
    VELMIRO_RESULT(VFW_E_ALREADY_CONNECTED, L"The pin is already connected."),
    VELMIRO_RESULT(VFW_E_NO_INTERFACE, L"The filter does not support the requested interface."),
    VELMIRO_RESULT(VFW_E_RUNTIME_ERROR, L"A run-time error occurred."),
    VELMIRO_RESULT(AVIERR_UNSUPPORTED, L"The AVI operation is not supported."),
    VELMIRO_RESULT(AVIERR_BADFORMAT, L"The AVI format is not valid."),
    VELMIRO_RESULT(AVIERR_MEMORY, L"Not enough memory for the AVI operation."),
    VELMIRO_RESULT(AVIERR_BADPARAM, L"A parameter of the AVI call is not valid."),
    VELMIRO_RESULT(AVIERR_FILEWRITE, L"A disk error occurred while writing the file."),
    VELMIRO_RESULT(AVIERR_FILEOPEN, L"A disk error occurred while opening the file."),
    VELMIRO_RESULT(AVIERR_READONLY, L"The file is read-only."),
};
#undef VELMIRO_WIN32_RESULT
#undef VELMIRO_RESULT

// System messages usually end in a line break, which would split the line that DescribeHresult
// builds. Only the end is trimmed; breaks inside the text stay.
std::wstring Trimmed(std::wstring text) {
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return text;
}

// Looks the code up in one message table and returns an empty string when it has no entry, which
// SystemMessage takes as the sign to try the next source.
std::wstring MessageFrom(DWORD source, HMODULE module, HRESULT hr) {
    LPWSTR buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to memory of its own, hence the cast of
    // &buffer and the LocalFree below. IGNORE_INSERTS is needed because no arguments are passed: a
    // message containing %1 would otherwise ask for one.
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
        // Loading as a data file gives access to the message table without running the DLL's code.
        // The text is already a copy when the library is freed.
        text = MessageFrom(FORMAT_MESSAGE_FROM_HMODULE, quartz, hr);
        FreeLibrary(quartz);
    }
    return text;
}

}  // namespace

void Out(const std::wstring& text) { Write(stdout, text); }
void Err(const std::wstring& text) { Write(stderr, text); }

std::wstring Format(const wchar_t* format, ...) {
    std::vector<wchar_t> buffer(512);
    for (;;) {
        va_list args;
        // The list is started again on each round because vswprintf consumes it.
        va_start(args, format);
        const int length = std::vswprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        // vswprintf answers a negative length when the text does not fit.
        if (length >= 0) return std::wstring(buffer.data(), static_cast<size_t>(length));
        // A negative length can also mean a conversion error, which no larger buffer cures, so the
        // doubling ends at 65536. Room for the terminator counts too: 512 characters do not fit
        // the first buffer and take the one of 1024.
        if (buffer.size() >= 65536) return std::wstring(buffer.data());
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring DescribeHresult(HRESULT hr) {
    std::wstring description = Format(L"0x%08lX", static_cast<unsigned long>(hr));
    const KnownResult* known = nullptr;
    for (const KnownResult& k : kKnownResults) {
        // The search runs on after a match, so the last of several equal codes gives the name.
        // E_ACCESSDENIED and the converted ERROR_ACCESS_DENIED are both 0x80070005, which is
        // therefore reported as ERROR_ACCESS_DENIED.
        if (k.hr == hr) known = &k;
    }
    if (known) description += std::wstring(L" ") + known->name;
    std::wstring text = SystemMessage(hr);
    // The table's text stands in only when both message tables had nothing; the name is added
    // either way.
    if (text.empty() && known) text = known->text;
    if (text.empty()) text = L"The system has no message for this code.";
    return description + L": " + text;
}

void Fail(std::wstring what, HRESULT hr) { throw Failure{std::move(what), hr}; }

// Success codes other than S_OK come back to the caller, so that it can tell S_FALSE apart, as
// VideoCaptureDevices does for an empty category.
HRESULT Check(HRESULT hr, const std::wstring& what) {
    if (FAILED(hr)) Fail(what, hr);
    return hr;
}

std::wstring FailureMessage(const Failure& failure) {
    return L"velmiro-record: " + failure.what + L". Error " + DescribeHresult(failure.hr) + L"\n";
}

}  // namespace record
