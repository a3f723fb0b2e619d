#include "framework/worker_thread.h"

namespace velmiro {

CAMThread::CAMThread()
    : request_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      reply_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CAMThread::~CAMThread() {
    Close();
    if (request_) CloseHandle(request_);
    if (reply_) CloseHandle(reply_);
}

bool CAMThread::Create() {
    CAutoLock lock(&callers_);
    if (thread_ || !request_ || !reply_) return false;
    DWORD id = 0;
    thread_ = CreateThread(nullptr, 0, &CAMThread::Start, this, 0, &id);
    if (!thread_) return false;
    // Known before the first command reaches the thread, so that whatever it calls from then
    // on can tell that it is the worker: until then it only waits for that command.
    threadId_ = id;
    return true;
}

DWORD WINAPI CAMThread::Start(LPVOID self) { return static_cast<CAMThread*>(self)->ThreadProc(); }

DWORD CAMThread::CallWorker(DWORD command) { return CallWorker(command, INFINITE, nullptr); }

DWORD CAMThread::CallWorker(DWORD command, DWORD patience, const std::function<void()>& late) {
    // The worker cannot answer a command while it waits for the answer.
    if (IsWorkerThread()) return static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK));
    CAutoLock lock(&callers_);
    if (!thread_) return static_cast<DWORD>(E_FAIL);
    command_ = command;
    SetEvent(request_);
    // The worker may also end instead of replying; then there is nobody left to answer.
    HANDLE waits[] = {reply_, thread_};
    DWORD waited = WaitForMultipleObjects(2, waits, FALSE, patience);
    if (waited == WAIT_TIMEOUT) {
        if (late) late();
        waited = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    }
    if (waited != WAIT_OBJECT_0) return static_cast<DWORD>(E_FAIL);
    return result_;
}

void CAMThread::Close() {
    HANDLE thread = thread_;
    if (!thread || IsWorkerThread()) return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    thread_ = nullptr;
    threadId_ = 0;
}

DWORD CAMThread::GetRequest() {
    WaitForSingleObject(request_, INFINITE);
    return command_;
}

bool CAMThread::CheckRequest(DWORD* command) {
    if (WaitForSingleObject(request_, 0) != WAIT_OBJECT_0) return false;
    if (command) *command = command_;
    return true;
}

void CAMThread::Reply(DWORD result) {
    result_ = result;
    SetEvent(reply_);
}

}  // namespace velmiro
