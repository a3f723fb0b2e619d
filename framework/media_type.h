// CMediaType, an AM_MEDIA_TYPE that owns its format block and its pUnk reference, and the free
// functions that copy, create and free media types in COM task memory. Not thread-safe: each
// value belongs to whoever holds it.
#pragma once

#include "framework/platform.h"

namespace velmiro {

class CMediaType : public AM_MEDIA_TYPE {
public:
    // An empty, unspecified type (all GUIDs null, no format block).
    CMediaType();
    // Deep copies. A copy whose format block cannot be allocated is left without a format
    // (cbFormat 0); IsValid() then reports false.
    CMediaType(const AM_MEDIA_TYPE& other);
    CMediaType(const CMediaType& other);
    CMediaType& operator=(const AM_MEDIA_TYPE& other);
    CMediaType& operator=(const CMediaType& other);
    ~CMediaType();

    // Equal major type, subtype, format type, format length and format bytes; lSampleSize,
    // bFixedSizeSamples and bTemporalCompression are not compared.
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    bool IsValid() const { return majortype != kGuidNull; }
    // True when the major type or the format type is left open (GUID_NULL).
    bool IsPartiallySpecified() const;
    // True when every GUID that partial specifies is ours too, and, where it names a format
    // type, the format blocks are equal.
    bool MatchesPartial(const CMediaType& partial) const;

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Replaces the format block with a copy of the given bytes; false when out of memory.
    bool SetFormat(const BYTE* format, ULONG length);
    // Replaces the format block with a zeroed one of the given length; null when out of memory.
    BYTE* AllocFormatBuffer(ULONG length);
    void ResetFormatBuffer();

private:
    void Clear();
    bool Assign(const AM_MEDIA_TYPE& other);
};

// Copies source into target, which must hold no format block of its own; the format block is
// allocated with CoTaskMemAlloc and pUnk gains a reference. E_OUTOFMEMORY leaves target without
// a format.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// Frees the format block and releases pUnk, leaving the structure itself in place.
void FreeMediaType(AM_MEDIA_TYPE& type);
// A copy of source in task memory, structure and format block; null when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Frees a type made by CreateMediaType (or any task-memory AM_MEDIA_TYPE); null is ignored.
void DeleteMediaType(AM_MEDIA_TYPE* type);

}  // namespace velmiro
