// Programs that a test starts (regsvr32, the shipped tools): the started process's handles,
// owned, and pipe ends for its output. Any thread.
#pragma once

#include <windows.h>

#include <string>

#include "framework/scoped_handle.h"

namespace test {

struct ChildProcess {
    velmiro::UniqueHandle process;
    velmiro::UniqueHandle thread;
    DWORD id = 0;

    // False when the program could not be started (GetLastError tells why).
    explicit operator bool() const { return static_cast<bool>(process); }
};

// Starts a command line. startup, when given, says which handles the program gets (with
// STARTF_USESTDHANDLES); they are inherited then.
ChildProcess StartProcess(std::wstring command, STARTUPINFOW* startup = nullptr);

// An anonymous pipe whose write end a child inherits; the read end stays ours.
struct Pipe {
    velmiro::UniqueHandle read;
    velmiro::UniqueHandle write;
};
Pipe MakeInheritablePipe();

}  // namespace test
