/*
 * Copies wide strings into task memory or a fixed buffer, taking null text as empty.
 */
#include "framework/strings.h"

#include <objbase.h>
#include <cwchar>

namespace velmiro {

LPWSTR DuplicateTaskString(LPCWSTR text) {
    if (!text) text = L"";
    size_t length = wcslen(text) + 1;
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(length * sizeof(WCHAR)));
    if (copy) wmemcpy(copy, text, length);
    return copy;
}

void CopyTruncated(WCHAR* buffer, size_t capacity, LPCWSTR text) {
    if (capacity == 0) return;
    size_t i = 0;
    // Stopping at i + 1 keeps room for the terminator: capacity 4 turns "abcdef" into "abc".
    for (; text && text[i] && i + 1 < capacity; ++i) buffer[i] = text[i];
    buffer[i] = L'\0';
}

}  // namespace velmiro
