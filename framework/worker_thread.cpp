#include "framework/worker_thread.h"

namespace velmiro {

CAMThread::CAMThread()
    : m_EventSend(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_EventComplete(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CAMThread::~CAMThread() { Close(); }

bool CAMThread::Create() {
    CAutoLock lock(&m_AccessLock);
    if (m_hThread || !m_EventSend || !m_EventComplete) return false;
    DWORD id = 0;
    m_hThread.reset(CreateThread(nullptr, 0, &CAMThread::Start, this, 0, &id));
    if (!m_hThread) return false;
    // Known before the first command reaches the thread, so that whatever it calls from then
    // on can tell that it is the worker: until then it only waits for that command.
    m_ThreadId = id;
    return true;
}

DWORD WINAPI CAMThread::Start(LPVOID self) { return static_cast<CAMThread*>(self)->ThreadProc(); }

DWORD CAMThread::CallWorker(DWORD command) { return CallWorker(command, INFINITE, nullptr); }

DWORD CAMThread::CallWorker(DWORD command, DWORD patience, const std::function<void()>& late) {
    // The worker cannot answer a command while it waits for the answer.
    if (IsWorkerThread()) return static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK));
    CAutoLock lock(&m_AccessLock);
    if (!m_hThread) return static_cast<DWORD>(E_FAIL);
    m_dwParam = command;
    SetEvent(m_EventSend.get());
    // The worker may also end instead of replying; then there is nobody left to answer.
    HANDLE waits[] = {m_EventComplete.get(), m_hThread.get()};
    DWORD waited = WaitForMultipleObjects(2, waits, FALSE, patience);
    if (waited == WAIT_TIMEOUT) {
        if (late) late();
        waited = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    }
    if (waited != WAIT_OBJECT_0) return static_cast<DWORD>(E_FAIL);
    return m_dwReturnVal;
}

void CAMThread::Close() {
    if (!m_hThread || IsWorkerThread()) return;
    WaitForSingleObject(m_hThread.get(), INFINITE);
    m_hThread.reset();
    m_ThreadId = 0;
}

DWORD CAMThread::GetRequest() {
    WaitForSingleObject(m_EventSend.get(), INFINITE);
    return m_dwParam;
}

bool CAMThread::CheckRequest(DWORD* command) {
    if (WaitForSingleObject(m_EventSend.get(), 0) != WAIT_OBJECT_0) return false;
    if (command) *command = m_dwParam;
    return true;
}

void CAMThread::Reply(DWORD result) {
    m_dwReturnVal = result;
    SetEvent(m_EventComplete.get());
}

}  // namespace velmiro
