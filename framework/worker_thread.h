// CAMThread: the life of one worker thread of the module, which a controller starts and asks to
// end from any thread, the worker's own included.
//
// A worker is starting (made, not yet streaming), streaming, ending (asked to end, still
// running) or gone (never made, or has left the object for good). Only the controller makes a
// gone worker start; only the worker itself makes itself gone, as the last thing it does with the
// object. A controller waits for a worker only from another thread, and always with a bound:
// the worker may be inside another component that does not give it back. The object may be
// destroyed only while its worker is gone, or by the worker itself (the destructor never waits).
//
// Each thread holds a reference on the module for as long as it runs and leaves through
// FreeLibraryAndExitThread: a module unloaded while one of its threads still ran its last
// instructions would pull the code from under it. DllCanUnloadNow answers S_FALSE while any
// such thread has not left the module's code.
#pragma once

#include "framework/critical_section.h"
#include "framework/scoped_handle.h"

namespace velmiro {

class CAMThread {
public:
    enum class Life { kGone, kStarting, kStreaming, kEnding };

    CAMThread();
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    Life CurrentLife() const EXCLUDES(s_lifeLock);
    bool IsGone() const { return CurrentLife() == Life::kGone; }
    bool IsGoneLocked() const REQUIRES(s_lifeLock) { return m_Life == Life::kGone; }
    // Whether the caller is the worker thread itself, which never waits for its own end.
    bool IsWorkerThread() const;

    // Controller side. Start: a gone worker starts (starting); false, still gone, when it is not
    // gone or the thread cannot be made. AskToEnd: a starting or streaming worker is ending; the
    // worker notices it between frames. WaitGone: waits up to the bound for the worker to be
    // gone; never on the worker's own thread (false at once there, unless it is gone).
    bool Start() EXCLUDES(s_lifeLock);
    void AskToEnd() EXCLUDES(s_lifeLock);
    bool WaitGone(DWORD milliseconds) const;
    // Waits up to the bound for the thread of a gone worker to have ended as well (it leaves
    // through the module's release and the thread detach of every module, which a stop should
    // not leave half done: its stack and handles are the process's until then). Controller
    // side only, with the state-change lock; nothing on the worker's own thread.
    void Join(DWORD milliseconds) const;

    // Threads of the module that have not left its code yet.
    static LONG LiveThreads();

    // Guards every worker's life, and whatever a derived class decides together with one.
    static CCritSec s_lifeLock;

protected:
    // The worker's work, run once on the new thread. It ends with Finish.
    virtual DWORD ThreadProc() = 0;

    // Worker side. BeginStreaming: starting → streaming; false when asked to end meanwhile.
    // EndAsked: whether the controller asked the worker to end. WaitForEnd: waits up to the
    // bound for that request (a pause of the worker that an end cuts short).
    bool BeginStreaming() EXCLUDES(s_lifeLock);
    bool EndAsked() const;
    bool WaitForEnd(DWORD milliseconds) const;
    // The worker is gone: answers what OnGone decided. Unless that is true, the worker must not
    // touch the object afterwards, which another thread may destroy at once.
    bool Finish() EXCLUDES(s_lifeLock);
    // Called by Finish under s_lifeLock as the worker becomes gone, so that a derived class can
    // decide atomically with the change whether the object is left to this worker (true): an
    // owner that let go of it while its worker still ran.
    virtual bool OnGone() REQUIRES(s_lifeLock) { return false; }

private:
    static DWORD WINAPI Begin(LPVOID self);

    Life m_Life GUARDED_BY(s_lifeLock) = Life::kGone;
    // The thread of the current (or last) worker, and its identifier while it is not gone.
    UniqueHandle m_hThread;
    volatile DWORD m_ThreadId = 0;
    // The reference on the module that the current thread holds, handed to it as it begins.
    HMODULE m_Module = nullptr;
    UniqueHandle m_EventEnd;   // manual-reset: set while an end is asked
    UniqueHandle m_EventGone;  // manual-reset: set while the worker is gone
};

}  // namespace velmiro
