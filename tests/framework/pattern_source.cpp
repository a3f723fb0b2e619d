/*
 * Implements a source filter whose frames a test can predict byte for byte. CreateInstance builds
 * the filter, whose constructor adds the "Out" stream. That stream offers a single media type,
 * sizes its buffer to one frame and then produces numbered frames in FillBuffer. Tests steer it
 * through the stream's public fields, which the streaming code reads on each call.
 */
#include "tests/framework/pattern_source.h"

#include "framework/class_factory.h"

#include <cstring>
#include <new>

using velmiro::CAutoLock;
using velmiro::CMediaType;

namespace test {

// A row takes 32 * 3 = 96 bytes, already a multiple of four, so kPatternBytes (1536) needs no row
// padding.
CMediaType PatternMediaType() {
    CMediaType type;
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.formattype = FORMAT_VideoInfo;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = kPatternBytes;
    auto* info =
        reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    // In 100 ns units: 40 ms, or 25 frames per second. FillBuffer's time stamps use the same step
    // and must change with it.
    info->AvgTimePerFrame = 400000;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = kPatternWidth;
    info->bmiHeader.biHeight = kPatternHeight;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 24;
    info->bmiHeader.biCompression = BI_RGB;
    info->bmiHeader.biSizeImage = kPatternBytes;
    return type;
}

velmiro::CUnknown* PatternSource::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* filter = new (std::nothrow) PatternSource(outer, phr);
    // Covers failed allocation only; the constructor reports its own failures through phr while
    // the pointer is non-null.
    if (!filter) *phr = E_OUTOFMEMORY;
    return filter;
}

PatternSource::PatternSource(LPUNKNOWN outer, HRESULT* phr)
    : CSource(L"Pattern source", outer, CLSID_PatternSource) {
    CAutoLock lock(&m_cStateLock);
    stream_ = new (std::nothrow) PatternStream(phr, this, L"Out");
    if (!stream_) *phr = E_OUTOFMEMORY;
}

PatternSource::~PatternSource() { DeletePins(); }

void PatternSource::EndAfter(int frames, HRESULT result) {
    // Stored before the count, so that on a first call FillBuffer cannot reach the limit with the
    // old result.
    stream_->endResult = result;
    stream_->endAfter = frames;
}

HRESULT PatternSource::AddExtraPin() {
    HRESULT hr = S_OK;
    extra_ = new (std::nothrow) PatternStream(&hr, this, L"Extra");
    return extra_ ? hr : E_OUTOFMEMORY;
}

void PatternSource::RemoveExtraPin() {
    delete extra_;
    extra_ = nullptr;
}

PatternStream::PatternStream(HRESULT* phr, PatternSource* filter, LPCWSTR name)
    : CSourceStream(L"Pattern stream", phr, filter, name) {
    m_mt = PatternMediaType();
}

HRESULT PatternStream::CheckMediaType(const CMediaType* type) {
    CAutoLock lock(m_pLock);
    return *type == m_mt ? S_OK : E_INVALIDARG;
}

HRESULT PatternStream::GetMediaType(int position, CMediaType* type) {
    CAutoLock lock(m_pLock);
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    // Only position 0 gets here, so an injected failure leaves the answers for other positions
    // unchanged.
    if (FAILED(mediaTypeFailure)) return mediaTypeFailure;
    *type = m_mt;
    return S_OK;
}

HRESULT PatternStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    request->cbBuffer = kPatternBytes;
    request->cBuffers = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may settle on other values than requested, and a smaller buffer could not hold
    // a frame.
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

HRESULT PatternStream::OnThreadCreate() {
    InterlockedIncrement(&threadsCreated);
    return threadCreateResult;
}

HRESULT PatternStream::FillBuffer(IMediaSample* sample) {
    LONG frame = filled;
    // With EndAfter(3, S_FALSE), frames 0, 1 and 2 are filled and the fourth call returns S_FALSE.
    if (endAfter >= 0 && frame >= endAfter && endResult != S_OK) return endResult;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < kPatternBytes) return E_FAIL;
    for (LONG i = 0; i < kPatternBytes; ++i) data[i] = static_cast<BYTE>((frame + i) & 0xFF);
    sample->SetActualDataLength(kPatternBytes);
    // The LL suffix forces 64-bit arithmetic; a 32-bit product would overflow from frame 5369 on.
    REFERENCE_TIME start = frame * 400000LL, stop = start + 400000LL;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    // Counted only once the frame is complete, so a failed call leaves the number for the next
    // one.
    InterlockedIncrement(&filled);
    // Keep the test's CPU use modest: a frame every few milliseconds is plenty.
    Sleep(2);
    return S_OK;
}

}  // namespace test

// The templates of this test program: the class factory serves the pattern source.
velmiro::CFactoryTemplate g_Templates[] = {
    {L"Pattern source", &test::CLSID_PatternSource, test::PatternSource::CreateInstance, nullptr,
     nullptr},
};
// Must equal the number of entries in g_Templates.
int g_cTemplates = 1;
