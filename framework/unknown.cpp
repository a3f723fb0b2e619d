/*
 * Counts references per object and, in three module-wide counters, live objects, server locks and
 * windows. Construction and destruction move the object count, and NonDelegatingRelease triggers
 * that destruction at zero. The module-wide counters change only through interlocked calls, so
 * callers need no lock.
 */
#include "framework/unknown.h"

namespace velmiro {
namespace {
volatile LONG g_objects = 0;
volatile LONG g_locks = 0;
volatile LONG g_windows = 0;
}  // namespace

CUnknown::CUnknown(LPCWSTR, LPUNKNOWN outer)
    : m_pUnknown(outer ? outer
                       : reinterpret_cast<LPUNKNOWN>(static_cast<INonDelegatingUnknown*>(this))) {
    InterlockedIncrement(&g_objects);
}

CUnknown::~CUnknown() { InterlockedDecrement(&g_objects); }

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
        // Answers with the non-delegating side, not the owner, so GetInterface's AddRef lands on
        // this object's own count even when aggregated.
        return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<INonDelegatingUnknown*>(this)),
                            ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
    LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0) {
        // Guard against a second delete should the destructor hand out and release a
        // reference to this object.
        m_cRef = 1;
        delete this;
        return 0;
    }
    // Uses the local result: another thread may have deleted the object by now.
    return static_cast<ULONG>(count);
}

// Exchanging 0 for 0 leaves the value unchanged, which makes this an atomic read.
LONG CUnknown::ObjectCount() { return InterlockedCompareExchange(&g_objects, 0, 0); }

LONG CUnknown::LockCount() { return InterlockedCompareExchange(&g_locks, 0, 0); }

void CUnknown::Lock(bool lock) {
    if (lock) {
        InterlockedIncrement(&g_locks);
        return;
    }
    // Decremented only from a count above 0, whatever other threads do meanwhile.
    LONG count = InterlockedCompareExchange(&g_locks, 0, 0);
    while (count > 0) {
        // If count is 2 and another thread unlocks first, seen is 1, nothing is stored, and the
        // next pass tries 1 to 0.
        const LONG seen = InterlockedCompareExchange(&g_locks, count - 1, count);
        if (seen == count) return;
        count = seen;
    }
}

LONG CUnknown::WindowCount() { return InterlockedCompareExchange(&g_windows, 0, 0); }

void CUnknown::CountWindow(bool created) {
    if (created) {
        InterlockedIncrement(&g_windows);
    } else {
        InterlockedDecrement(&g_windows);
    }
}

HRESULT GetInterface(LPUNKNOWN unknown, void** ppv) {
    *ppv = unknown;
    unknown->AddRef();
    return S_OK;
}

}  // namespace velmiro
