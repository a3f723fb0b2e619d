/*
 * A media sample whose state a test can read back: the setters store into public fields and the
 * getters answer from them. The constructor picks heap memory or guarded pages and fills the
 * buffer with one known byte, which Untouched later looks for. Check Valid before using a guarded
 * sample.
 */
#include "tests/support/fake_sample.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace test {

FakeSample::FakeSample(long size, Memory memory) : size_(size) {
    const size_t bytes = static_cast<size_t>(size);
    if (memory == Memory::kHeap) {
        heap_.assign(bytes, kFill);
        data_ = heap_.data();
        return;
    }
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const size_t page = system.dwPageSize;
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes need 8192, so data_ starts 3192
    // bytes in and byte 5000 is the first of the inaccessible page.
    const size_t readable = (bytes + page - 1) / page * page;
    pages_ = static_cast<BYTE*>(
        VirtualAlloc(nullptr, readable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    // Leaves data_ null for Valid to report; the destructor still frees any pages that were
    // reserved.
    if (!pages_ || !VirtualProtect(pages_ + readable, page, PAGE_NOACCESS, &old)) return;
    data_ = pages_ + readable - bytes;
    std::memset(data_, kFill, bytes);
}

FakeSample::~FakeSample() {
    if (pages_) VirtualFree(pages_, 0, MEM_RELEASE);
}

bool FakeSample::Untouched() const {
    return std::all_of(data_, data_ + size_, [](BYTE b) { return b == kFill; });
}

STDMETHODIMP FakeSample::GetPointer(BYTE** data) {
    if (throwOnGetPointer) throw std::runtime_error("sample buffer unavailable");
    *data = data_;
    return S_OK;
}

STDMETHODIMP FakeSample::GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) {
    if (!timeSet) return VFW_E_SAMPLE_TIME_NOT_SET;
    *s = start;
    *e = stop;
    return S_OK;
}

STDMETHODIMP FakeSample::SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) {
    // A null start marks the time as unset but keeps the old start value, and a null end likewise
    // leaves stop alone.
    timeSet = s != nullptr;
    if (s) start = *s;
    if (e) stop = *e;
    return S_OK;
}

STDMETHODIMP FakeSample::SetSyncPoint(BOOL value) {
    syncPoint = value != FALSE;
    return S_OK;
}

STDMETHODIMP FakeSample::SetActualDataLength(long length) {
    // Recorded even when refused, so actualLength can lie outside the buffer.
    actualLength = length;
    return length >= 0 && length <= size_ ? S_OK : VFW_E_BUFFER_OVERFLOW;
}

STDMETHODIMP FakeSample::GetMediaType(AM_MEDIA_TYPE** type) {
    *type = nullptr;
    return S_FALSE;
}

}  // namespace test
