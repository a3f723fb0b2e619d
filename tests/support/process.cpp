/*
 * Wraps CreateProcessW and CreatePipe so that the handles they return go straight into owners;
 * when a call fails, the owners stay empty.
 */
#include "tests/support/process.h"

namespace test {

ChildProcess StartProcess(std::wstring command, STARTUPINFOW* startup) {
    STARTUPINFOW plain{};
    plain.cb = sizeof plain;
    PROCESS_INFORMATION pi{};
    ChildProcess child;
    // CreateProcessW may write to the command line, so it gets the function's own copy.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, startup ? TRUE : FALSE, 0,
                       nullptr, nullptr, startup ? startup : &plain, &pi)) {
        child.process.reset(pi.hProcess);
        child.thread.reset(pi.hThread);
        child.id = pi.dwProcessId;
    }
    return child;
}

Pipe MakeInheritablePipe() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Pipe pipe;
    if (CreatePipe(pipe.read.receive(), pipe.write.receive(), &inherit, 0)) {
        // Both ends were created inheritable; the child must get only the write end.
        SetHandleInformation(pipe.read.get(), HANDLE_FLAG_INHERIT, 0);
    }
    return pipe;
}

}  // namespace test
