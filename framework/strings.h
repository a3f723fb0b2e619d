// Small helpers for the wide strings that DirectShow hands around.
#pragma once

#include <windows.h>

namespace velmiro {

// A copy of text in COM task memory, or null when out of memory.
LPWSTR DuplicateTaskString(LPCWSTR text);
// Copies text into a fixed buffer of capacity characters, truncating, always terminated.
void CopyTruncated(WCHAR* buffer, size_t capacity, LPCWSTR text);

}  // namespace velmiro
