/*
 * Copies, compares and frees media types together with the two things they own, the format block
 * and the pUnk reference. The class is built on the free functions: assignment clears the old
 * contents and then calls CopyMediaType, and destruction calls FreeMediaType. Format blocks come
 * from CoTaskMemAlloc and go back through CoTaskMemFree, so a block made by the class or by the
 * functions is freed the same way.
 */
#include "framework/media_type.h"

#include <cstring>

namespace velmiro {

CMediaType::CMediaType() : AM_MEDIA_TYPE{} {
    bFixedSizeSamples = TRUE;
    lSampleSize = 1;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& other) : AM_MEDIA_TYPE{} { Assign(other); }

CMediaType::CMediaType(const CMediaType& other) : AM_MEDIA_TYPE{} { Assign(other); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
    // Assign frees this object's block before it reads other, so copying a type onto itself would
    // lose the format.
    if (&other != this) Assign(other);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& other) {
    return *this = static_cast<const AM_MEDIA_TYPE&>(other);
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

bool CMediaType::Assign(const AM_MEDIA_TYPE& other) {
    // CopyMediaType overwrites both pointers without freeing them, so the old block and reference
    // must go first.
    Clear();
    return SUCCEEDED(CopyMediaType(this, &other));
}

void CMediaType::Clear() {
    FreeMediaType(*this);
    static_cast<AM_MEDIA_TYPE&>(*this) = AM_MEDIA_TYPE{};
}

bool CMediaType::operator==(const CMediaType& other) const {
    return majortype == other.majortype && subtype == other.subtype &&
           formattype == other.formattype && cbFormat == other.cbFormat &&
           (cbFormat == 0 ||
            (pbFormat && other.pbFormat && std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0));
}

bool CMediaType::IsPartiallySpecified() const {
    return majortype == kGuidNull || formattype == kGuidNull;
}

bool CMediaType::MatchesPartial(const CMediaType& partial) const {
    if (partial.majortype != kGuidNull && partial.majortype != majortype) return false;
    if (partial.subtype != kGuidNull && partial.subtype != subtype) return false;
    if (partial.formattype != kGuidNull) {
        if (partial.formattype != formattype || partial.cbFormat != cbFormat) return false;
        if (cbFormat && std::memcmp(partial.pbFormat, pbFormat, cbFormat) != 0) return false;
    }
    return true;
}

bool CMediaType::SetFormat(const BYTE* format, ULONG length) {
    BYTE* block = AllocFormatBuffer(length);
    // A null block is a failure only when bytes were asked for; length 0 just removes the format.
    if (!block && length) return false;
    if (length) std::memcpy(block, format, length);
    return true;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    // The old block goes before the new one is allocated, so a failed allocation leaves no format.
    ResetFormatBuffer();
    if (length == 0) return nullptr;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return nullptr;
    std::memset(block, 0, length);
    pbFormat = block;
    cbFormat = length;
    return block;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat) CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    *target = *source;
    // The structure copy brought over the source's pointer; it is dropped so that two types never
    // own one block.
    target->pbFormat = nullptr;
    target->cbFormat = 0;
    if (source->cbFormat && source->pbFormat) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (!target->pbFormat) {
            // No reference has been taken yet, and a later FreeMediaType would release one that is
            // not ours.
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
        target->cbFormat = source->cbFormat;
    }
    if (target->pUnk) target->pUnk->AddRef();
    return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& type) {
    if (type.pbFormat) CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk) type.pUnk->Release();
    type.pUnk = nullptr;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!type) return nullptr;
    if (FAILED(CopyMediaType(type, source))) {
        // The failed copy left no block or reference behind, so only the structure is freed.
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

}  // namespace velmiro
