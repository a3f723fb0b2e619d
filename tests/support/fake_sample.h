// FakeSample: an IMediaSample over a buffer of its own, as an allocator would hand it to a
// pin, recording what the pin sets. Its buffer either sits on the heap or ends exactly where an
// inaccessible page begins, so that one byte written past its end is an access violation at
// once instead of a quiet corruption. It needs only the platform's headers (no test framework),
// for any program that drives a pin directly. One thread at a time.
#pragma once

#include "framework/platform.h"

#include <vector>

#include "tests/support/com.h"

namespace test {

class FakeSample final : public StackObject<IMediaSample> {
public:
    enum class Memory {
        kHeap,
        // Ends at a PAGE_NOACCESS page.
        kGuarded,
    };
    // What every byte of a new buffer holds.
    static constexpr BYTE kFill = 0xAB;

    explicit FakeSample(long size, Memory memory = Memory::kHeap);
    ~FakeSample();
    FakeSample(const FakeSample&) = delete;
    FakeSample& operator=(const FakeSample&) = delete;

    // False when the guarded pages could not be had.
    bool Valid() const { return data_ != nullptr; }
    // Whether every byte of the buffer still holds kFill.
    bool Untouched() const;

    STDMETHODIMP GetPointer(BYTE** data) override;
    STDMETHODIMP_(long) GetSize() override { return size_; }
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP IsSyncPoint() override { return syncPoint ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL value) override;
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP_(long) GetActualDataLength() override { return actualLength; }
    // VFW_E_BUFFER_OVERFLOW for a length outside the buffer, as an allocator's sample answers.
    STDMETHODIMP SetActualDataLength(long length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

    // GetPointer throws instead, to drive a capture's failure path.
    bool throwOnGetPointer = false;
    bool timeSet = false;
    REFERENCE_TIME start = -1, stop = -1;
    bool syncPoint = false;
    long actualLength = -1;

private:
    const long size_;
    std::vector<BYTE> heap_;
    // The guarded pages' reservation, or null.
    BYTE* pages_ = nullptr;
    BYTE* data_ = nullptr;
};

}  // namespace test
