// CCritSec, a recursive lock over a Win32 critical section, and CAutoLock, which holds one for
// a scope. Any thread may use them.
//
// Every lock has a rank, and a thread takes locks in the order of their ranks: never a lock of
// a lower rank while it holds one of a higher rank. Locks of the same rank may nest (a pin
// connecting to a pin of another filter holds both filters' state locks, its own first), and a
// thread may take a lock it already holds again. Built with VELMIRO_LOCK_ORDER_CHECKS, every
// lock taken out of order is reported to the lock-order handler, which by default prints both
// locks and ends the process; so do waits for a worker thread made while holding a lock that
// nothing may hold while it waits (CheckMayWaitForWorkers).
#pragma once

#include <windows.h>

#include "framework/thread_annotations.h"

namespace velmiro {

enum class LockRank : int {
    // A filter's state changes (Stop, Pause, Run): one at a time, held while they wait for the
    // pins' worker threads.
    kStateChange = 10,
    // A filter's state, its pins and their connections and media types: held for short steps
    // that never wait for a worker thread.
    kState = 20,
    // The lives of the module's worker threads.
    kWorkerLife = 30,
    // The capture settings of a pin: read and written whole, nothing called under it.
    kSettings = 40,
    // The process's window station, shared by every pin's desktop attach.
    kWindowStation = 50,
};

// Called when a thread takes a lock out of order, or waits for a worker thread while holding a
// lock ranked kState or higher: held is the highest rank the thread holds, taken the rank of
// the lock it takes (kStateChange for a wait). Only built with VELMIRO_LOCK_ORDER_CHECKS.
using LockOrderHandler = void (*)(LockRank held, LockRank taken);
// Installs a handler (null: the default, which prints both ranks and ends the process) and
// answers the one it replaces.
LockOrderHandler SetLockOrderHandler(LockOrderHandler handler);
// Whether this build checks the order.
bool LockOrderChecked();

class CAPABILITY("mutex") CCritSec {
public:
    explicit CCritSec(LockRank rank) : m_Rank(rank) { InitializeCriticalSection(&m_CritSec); }
    ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock() ACQUIRE();
    // Takes the lock only when no other thread holds it.
    bool TryLock() TRY_ACQUIRE(true);
    void Unlock() RELEASE();

    LockRank Rank() const { return m_Rank; }

private:
    CRITICAL_SECTION m_CritSec;
    const LockRank m_Rank;
};

class SCOPED_CAPABILITY CAutoLock {
public:
    explicit CAutoLock(CCritSec* lock) ACQUIRE(lock) : m_pLock(lock) { m_pLock->Lock(); }
    ~CAutoLock() RELEASE() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* m_pLock;
};

// Reports a thread that is about to wait for a worker thread while it holds a lock that no such
// wait may be made under (the state lock, or any lock ranked after it). The state-change lock
// may be held.
void CheckMayWaitForWorkers();

}  // namespace velmiro
