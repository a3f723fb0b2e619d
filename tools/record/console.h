// Console output and error reporting of velmiro-record: text goes out as UTF-8, a failure is a
// sentence with the HRESULT behind it, in hex, by name where the recorder knows the name, and
// with the system's message for it.
#pragma once

#include <windows.h>

#include <string>

namespace record {

// Writes text to standard output or standard error and flushes it.
void Out(const std::wstring& text);
void Err(const std::wstring& text);

// The text of a printf format and its arguments, however long it comes out.
std::wstring Format(const wchar_t* format, ...);

// "0x80040200 VFW_E_INVALIDMEDIATYPE: The specified media type is invalid." The system's message
// when it has one (the system's own table, then DirectShow's in quartz.dll), else a short text
// of the recorder's own; the name for the codes a recorder meets.
std::wstring DescribeHresult(HRESULT hr);

// A runtime failure: what went wrong, as a sentence without its final full stop, and the result
// that said so. main() prints it and exits with code 1.
struct Failure {
    std::wstring what;
    HRESULT hr;
};

[[noreturn]] void Fail(std::wstring what, HRESULT hr);
// Fails with the sentence when hr is a failure code; returns hr otherwise.
HRESULT Check(HRESULT hr, const std::wstring& what);

// The sentence main() prints for a failure.
std::wstring FailureMessage(const Failure& failure);

}  // namespace record
