#include "framework/worker_thread.h"

namespace velmiro {
namespace {

volatile LONG g_liveThreads = 0;

// A reference on the module whose code this is, or null.
HMODULE ReferenceThisModule(LPCWSTR address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, address, &module)) {
        return nullptr;
    }
    return module;
}

}  // namespace

CCritSec CAMThread::s_lifeLock(LockRank::kWorkerLife);

CAMThread::CAMThread()
    : m_EventEnd(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_EventGone(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}

// The worker is gone by now, or this is the worker itself destroying its object as its last
// act: either way nothing here waits, and the thread's handle may go.
CAMThread::~CAMThread() = default;

LONG CAMThread::LiveThreads() { return InterlockedCompareExchange(&g_liveThreads, 0, 0); }

CAMThread::Life CAMThread::CurrentLife() const {
    CAutoLock lock(&s_lifeLock);
    return m_Life;
}

bool CAMThread::IsWorkerThread() const {
    const DWORD id = m_ThreadId;
    return id != 0 && GetCurrentThreadId() == id;
}

bool CAMThread::Start() {
    if (!m_EventEnd || !m_EventGone) return false;
    {
        CAutoLock lock(&s_lifeLock);
        if (m_Life != Life::kGone) return false;
        m_Life = Life::kStarting;
        ResetEvent(m_EventEnd.get());
        ResetEvent(m_EventGone.get());
    }
    const HMODULE module = ReferenceThisModule(reinterpret_cast<LPCWSTR>(&CAMThread::Begin));
    InterlockedIncrement(&g_liveThreads);
    // The identifier is known before the thread runs a line of ThreadProc, so that whatever it
    // calls can tell that it is the worker.
    m_Module = module;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &CAMThread::Begin, this, CREATE_SUSPENDED, &id);
    if (!thread) {
        InterlockedDecrement(&g_liveThreads);
        if (module) FreeLibrary(module);
        CAutoLock lock(&s_lifeLock);
        m_Life = Life::kGone;
        SetEvent(m_EventGone.get());
        return false;
    }
    m_hThread.reset(thread);
    m_ThreadId = id;
    ResumeThread(thread);
    return true;
}

DWORD WINAPI CAMThread::Begin(LPVOID self) {
    auto* worker = static_cast<CAMThread*>(self);
    const HMODULE module = worker->m_Module;
    // The object may be gone once ThreadProc returns: only locals from here on.
    const DWORD result = worker->ThreadProc();
    InterlockedDecrement(&g_liveThreads);
    if (module) FreeLibraryAndExitThread(module, result);
    return result;
}

void CAMThread::AskToEnd() {
    CAutoLock lock(&s_lifeLock);
    if (m_Life != Life::kStarting && m_Life != Life::kStreaming) return;
    m_Life = Life::kEnding;
    SetEvent(m_EventEnd.get());
}

bool CAMThread::WaitGone(DWORD milliseconds) const {
    if (IsGone()) return true;
    if (IsWorkerThread()) return false;
    CheckMayWaitForWorkers();
    return WaitForSingleObject(m_EventGone.get(), milliseconds) == WAIT_OBJECT_0;
}

void CAMThread::Join(DWORD milliseconds) const {
    if (IsWorkerThread() || !m_hThread || !IsGone()) return;
    CheckMayWaitForWorkers();
    WaitForSingleObject(m_hThread.get(), milliseconds);
}

bool CAMThread::BeginStreaming() {
    CAutoLock lock(&s_lifeLock);
    if (m_Life != Life::kStarting) return false;
    m_Life = Life::kStreaming;
    return true;
}

bool CAMThread::EndAsked() const {
    return WaitForSingleObject(m_EventEnd.get(), 0) == WAIT_OBJECT_0;
}

bool CAMThread::WaitForEnd(DWORD milliseconds) const {
    return WaitForSingleObject(m_EventEnd.get(), milliseconds) == WAIT_OBJECT_0;
}

bool CAMThread::Finish() {
    CAutoLock lock(&s_lifeLock);
    m_Life = Life::kGone;
    m_ThreadId = 0;
    const bool kept = OnGone();
    // Last: a thread that waited for this may destroy the object once it has the lock.
    SetEvent(m_EventGone.get());
    return kept;
}

}  // namespace velmiro
