// Where the threads of this process stand, for the report of a hang: one line per thread on
// stderr, "HANG: thread ID (NOTE): FRAME | FRAME | ...", innermost frame first, each frame as
// module+0xOFFSET and, where the module's debug information names it, the function. A thread
// blocked in a wait stands in ntdll; the frames below show whose wait it is.
//
// Each thread is suspended only while its context and stack are copied, and walked from the
// copy (dbghelp's StackWalk64, which unwinds x86_64 through the modules' unwind tables and i686
// through their DWARF frame information): no thread is held while the walk allocates, loads
// debug information or writes. Called on one thread at a time.
#pragma once

#include <windows.h>

#include <vector>

namespace test {

// Writes the lines for every thread but the calling one. testThread gets the note "runs the
// test"; the threads in quiet get the note "a watchdog" and no frames.
void WriteThreadStacks(DWORD testThread, const std::vector<DWORD>& quiet);

}  // namespace test
