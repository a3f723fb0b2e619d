// CAMThread: a worker thread that takes one command at a time from its controller and replies
// to each. The controller calls CallWorker from any thread (callers are serialised); the worker
// reads commands with GetRequest or CheckRequest and answers with Reply.
#pragma once

#include <functional>

#include "framework/critical_section.h"
#include "framework/scoped_handle.h"

namespace velmiro {

class CAMThread {
public:
    CAMThread();
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    // Starts the thread, which runs ThreadProc; false when it is already running or cannot start.
    bool Create();
    // Sends a command and waits for the worker's reply, which it returns.
    DWORD CallWorker(DWORD command);
    // The same, but when no reply has come within patience milliseconds, calls late (once, on
    // the caller's thread) before it goes on waiting.
    DWORD CallWorker(DWORD command, DWORD patience, const std::function<void()>& late);
    // Waits for the thread to end and forgets it.
    void Close();
    bool ThreadExists() const { return static_cast<bool>(m_hThread); }
    // Whether the caller is the worker thread itself, which must never wait for its own reply
    // or its own end.
    bool IsWorkerThread() const { return m_ThreadId != 0 && GetCurrentThreadId() == m_ThreadId; }

protected:
    virtual DWORD ThreadProc() = 0;

    // Worker side: wait for the next command, or look for one without waiting.
    DWORD GetRequest();
    bool CheckRequest(DWORD* command);
    void Reply(DWORD result);

private:
    static DWORD WINAPI Start(LPVOID self);

    UniqueHandle m_hThread;
    volatile DWORD m_ThreadId = 0;
    UniqueHandle m_EventSend;      // auto-reset: a command waits
    UniqueHandle m_EventComplete;  // auto-reset: the worker answered
    DWORD m_dwParam = 0;           // the command
    DWORD m_dwReturnVal = 0;       // the worker's reply
    CCritSec m_AccessLock;         // serialises the callers
};

}  // namespace velmiro
