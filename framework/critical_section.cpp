#include "framework/critical_section.h"

#include <cstdio>
#include <cstdlib>

namespace velmiro {
namespace {

LockOrderHandler volatile g_handler = nullptr;

#ifdef VELMIRO_LOCK_ORDER_CHECKS

void EndOnDisorder(LockRank held, LockRank taken) {
    std::fprintf(stderr,
                 "velmiro: a lock of rank %d taken, or a worker waited for, while a lock of rank "
                 "%d is held\n",
                 static_cast<int>(taken), static_cast<int>(held));
    std::fflush(stderr);
    std::abort();
}

void Report(LockRank held, LockRank taken) {
    const LockOrderHandler handler = g_handler;
    (handler ? handler : EndOnDisorder)(held, taken);
}

// The locks each thread holds, in the order it took them (a lock taken again appears again):
// one entry per thread that holds any, in a table of the module's own. A thread claims an entry
// with its first lock and gives it back with its last. (No thread-local storage of the C
// runtime: threads of the host, which the module did not make, take these locks too, and the
// runtime's thread-local storage goes through a lock of its own on every access.)
struct HeldLocks {
    static constexpr int kRoom = 32;
    volatile LONG thread;
    int count;
    const CCritSec* locks[kRoom];
};

constexpr int kThreads = 256;
HeldLocks g_held[kThreads];

// This thread's entry; with claim, a free one when it has none (null when none is left: the
// thread then goes unchecked).
HeldLocks* Mine(bool claim) {
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    for (HeldLocks& held : g_held) {
        if (held.thread == self) return &held;
    }
    if (!claim) return nullptr;
    for (HeldLocks& held : g_held) {
        if (held.thread == 0 && InterlockedCompareExchange(&held.thread, self, 0) == 0) {
            held.count = 0;
            return &held;
        }
    }
    return nullptr;
}

bool Holds(const HeldLocks& held, const CCritSec* lock) {
    for (int i = 0; i < held.count && i < HeldLocks::kRoom; ++i) {
        if (held.locks[i] == lock) return true;
    }
    return false;
}

// The highest rank held, or 0 when none.
int HighestHeld(const HeldLocks* held) {
    int highest = 0;
    for (int i = 0; held && i < held->count && i < HeldLocks::kRoom; ++i) {
        const int rank = static_cast<int>(held->locks[i]->Rank());
        if (rank > highest) highest = rank;
    }
    return highest;
}

void CheckTaking(const CCritSec* lock) {
    const HeldLocks* held = Mine(false);
    if (!held || Holds(*held, lock)) return;  // taken again: a recursive lock allows it
    const int highest = HighestHeld(held);
    if (highest > static_cast<int>(lock->Rank())) {
        Report(static_cast<LockRank>(highest), lock->Rank());
    }
}

void Taken(const CCritSec* lock) {
    HeldLocks* held = Mine(true);
    if (!held) return;
    if (held->count < HeldLocks::kRoom) held->locks[held->count] = lock;
    ++held->count;
}

void Given(const CCritSec* lock) {
    HeldLocks* held = Mine(false);
    if (!held) return;
    // The latest entry of this lock goes: locks are usually given back in reverse order, but
    // need not be.
    const int listed = held->count < HeldLocks::kRoom ? held->count : HeldLocks::kRoom;
    for (int i = listed - 1; i >= 0; --i) {
        if (held->locks[i] != lock) continue;
        for (int j = i; j + 1 < listed; ++j) held->locks[j] = held->locks[j + 1];
        break;
    }
    if (held->count > 0) --held->count;
    if (held->count == 0) InterlockedExchange(&held->thread, 0);
}

#endif

}  // namespace

LockOrderHandler SetLockOrderHandler(LockOrderHandler handler) {
    const LockOrderHandler previous = g_handler;
    g_handler = handler;
    return previous;
}

#ifdef VELMIRO_LOCK_ORDER_CHECKS

bool LockOrderChecked() { return true; }

void CCritSec::Lock() {
    CheckTaking(this);
    EnterCriticalSection(&m_CritSec);
    Taken(this);
}

bool CCritSec::TryLock() {
    // Trying cannot deadlock, whatever the order: nothing to report.
    if (!TryEnterCriticalSection(&m_CritSec)) return false;
    Taken(this);
    return true;
}

void CCritSec::Unlock() {
    Given(this);
    LeaveCriticalSection(&m_CritSec);
}

void CheckMayWaitForWorkers() {
    const int highest = HighestHeld(Mine(false));
    if (highest >= static_cast<int>(LockRank::kState)) {
        Report(static_cast<LockRank>(highest), LockRank::kStateChange);
    }
}

#else

bool LockOrderChecked() { return false; }

void CCritSec::Lock() { EnterCriticalSection(&m_CritSec); }

bool CCritSec::TryLock() { return TryEnterCriticalSection(&m_CritSec) != FALSE; }

void CCritSec::Unlock() { LeaveCriticalSection(&m_CritSec); }

void CheckMayWaitForWorkers() {}

#endif

}  // namespace velmiro
