// A test-only source filter built on the framework layer: one output pin "Out" carrying
// 32x16 RGB24 video whose every byte of frame n is (n + offset) & 0xFF. What FillBuffer answers
// after a given number of frames is configurable, and further pins can be added and removed.
#pragma once

#include "framework/source.h"

namespace test {

// {6C1E2D4A-8B9F-4E31-A5D7-2F0C9B8E7A61}
inline constexpr CLSID CLSID_PatternSource = {
    0x6c1e2d4a, 0x8b9f, 0x4e31, {0xa5, 0xd7, 0x2f, 0x0c, 0x9b, 0x8e, 0x7a, 0x61}};

constexpr LONG kPatternWidth = 32;
constexpr LONG kPatternHeight = 16;
constexpr LONG kPatternBytes = kPatternWidth * 3 * kPatternHeight;

// The one type the pattern pin offers and accepts.
velmiro::CMediaType PatternMediaType();

class PatternStream;

class PatternSource : public velmiro::CSource {
public:
    static velmiro::CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    PatternStream* Stream() { return stream_; }
    // What FillBuffer answers once it has filled `frames` frames (S_OK: never stop).
    void EndAfter(int frames, HRESULT result);
    HRESULT AddExtraPin();
    void RemoveExtraPin();

private:
    PatternSource(LPUNKNOWN outer, HRESULT* phr);
    ~PatternSource() override;

    PatternStream* stream_ = nullptr;
    PatternStream* extra_ = nullptr;
};

class PatternStream : public velmiro::CSourceStream {
public:
    PatternStream(HRESULT* phr, PatternSource* filter, LPCWSTR name);

    HRESULT CheckMediaType(const velmiro::CMediaType* type) override;
    HRESULT GetMediaType(int position, velmiro::CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT FillBuffer(IMediaSample* sample) override;

    volatile LONG endAfter = -1;
    volatile HRESULT endResult = S_OK;
    volatile LONG filled = 0;
    volatile LONG threadsCreated = 0;
    // What the worker thread's start answers.
    volatile HRESULT threadCreateResult = S_OK;
    // A failure GetMediaType answers for the pin's type, as a pin does that cannot copy it.
    volatile HRESULT mediaTypeFailure = S_OK;

protected:
    HRESULT OnThreadCreate() override;
};

}  // namespace test
