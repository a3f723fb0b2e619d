// A record guarded by its lock, read and written without it: scripts/check-threads compiles
// this alongside the module and requires the analysis to refuse it, so that a check that has
// stopped looking (annotations compiled away, a flag lost) fails instead of passing.
#include "framework/critical_section.h"

namespace {

struct Guarded {
    velmiro::CCritSec lock{velmiro::LockRank::kSettings};
    int value GUARDED_BY(lock) = 0;
};

}  // namespace

int ReadWithoutTheLock(Guarded& record) { return record.value; }

void WriteWithoutTheLock(Guarded& record) { record.value = 1; }
