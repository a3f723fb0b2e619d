#include "tests/support/thread_stacks.h"

#include <dbghelp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/scoped_handle.h"

namespace test {
namespace {

constexpr int kMostFrames = 24;
// The part of a stack that is copied, from the stack pointer up: room for the frames above.
constexpr size_t kStackCopy = 512 * 1024;
constexpr LONG kStatusSuccess = 0;
constexpr ULONG kThreadBasicInformation = 0;
constexpr ACCESS_MASK kThreadAccess =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION;

// The threads of this process one after the other (Windows Vista and later, Wine): a question
// about this process only, unlike a snapshot of the system's threads.
using GetNextThread = LONG(WINAPI*)(HANDLE process, HANDLE thread, ACCESS_MASK access,
                                    ULONG attributes, ULONG flags, HANDLE* next);
using QueryInformationThread = LONG(WINAPI*)(HANDLE thread, ULONG informationClass,
                                             void* information, ULONG length, ULONG* returned);

struct ThreadBasicInformation {
    LONG exitStatus;
    void* teb;
    void* clientProcess;
    void* clientThread;
    ULONG_PTR affinityMask;
    LONG priority;
    LONG basePriority;
};

template <typename Function>
Function NtdllFunction(const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// One thread's registers and the top of its stack, as they were while it was suspended.
struct Snapshot {
    CONTEXT context{};
    DWORD64 stackFrom = 0;
    std::vector<BYTE> stack;
};

// The snapshot that ReadMemory serves; one walk at a time.
const Snapshot* g_walked = nullptr;

// Reads the walked thread's stack from its copy, anything else (code, unwind tables) from the
// process itself.
BOOL CALLBACK ReadMemory(HANDLE process, DWORD64 address, void* buffer, DWORD size, DWORD* read) {
    const Snapshot& s = *g_walked;
    if (address >= s.stackFrom && address + size <= s.stackFrom + s.stack.size()) {
        std::memcpy(buffer, s.stack.data() + (address - s.stackFrom), size);
        if (read) *read = size;
        return TRUE;
    }
    SIZE_T got = 0;
    const BOOL ok =
        ReadProcessMemory(process, reinterpret_cast<const void*>(address), buffer, size, &got);
    if (read) *read = static_cast<DWORD>(got);
    return ok;
}

// The highest address of the thread's stack, from its thread environment block; 0 when unknown.
DWORD64 StackBase(HANDLE thread) {
    static const auto query = NtdllFunction<QueryInformationThread>("NtQueryInformationThread");
    ThreadBasicInformation basic{};
    if (!query ||
        query(thread, kThreadBasicInformation, &basic, sizeof basic, nullptr) != kStatusSuccess) {
        return 0;
    }
    NT_TIB tib{};
    SIZE_T got = 0;
    if (!ReadProcessMemory(GetCurrentProcess(), basic.teb, &tib, sizeof tib, &got)) return 0;
    return reinterpret_cast<DWORD64>(tib.StackBase);
}

// Suspends the thread for as long as the copy takes. False when it cannot be suspended or read.
bool Take(HANDLE thread, Snapshot& snapshot) {
    const DWORD64 base = StackBase(thread);
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) return false;
    snapshot.context = {};
    snapshot.context.ContextFlags = CONTEXT_FULL;
    bool ok = GetThreadContext(thread, &snapshot.context) != FALSE;
    if (ok) {
#ifdef _WIN64
        snapshot.stackFrom = snapshot.context.Rsp;
#else
        snapshot.stackFrom = snapshot.context.Esp;
#endif
        size_t size = snapshot.stack.capacity();
        if (base > snapshot.stackFrom) size = std::min<DWORD64>(size, base - snapshot.stackFrom);
        snapshot.stack.resize(size);
        SIZE_T got = 0;
        if (!ReadProcessMemory(GetCurrentProcess(),
                               reinterpret_cast<const void*>(snapshot.stackFrom),
                               snapshot.stack.data(), size, &got)) {
            got = 0;
        }
        snapshot.stack.resize(got);
    }
    ResumeThread(thread);
    return ok;
}

// "module.exe+0x1a2b Function", or the bare address outside every module.
std::string DescribeFrame(DWORD64 pc) {
    char text[160];
    const DWORD64 base = SymGetModuleBase64(GetCurrentProcess(), pc);
    WCHAR path[MAX_PATH];
    if (base && GetModuleFileNameW(reinterpret_cast<HMODULE>(base), path, MAX_PATH)) {
        const WCHAR* name = std::wcsrchr(path, L'\\');
        std::snprintf(text, sizeof text, "%ls+0x%llx", name ? name + 1 : path,
                      static_cast<unsigned long long>(pc - base));
    } else {
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(pc));
    }
    std::string frame = text;
    alignas(SYMBOL_INFO) char symbolSpace[sizeof(SYMBOL_INFO) + 256];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(symbolSpace);
    *symbol = {};
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = 256;
    DWORD64 displacement = 0;
    // A return address lies just past its call: the function is the one of the byte before.
    if (SymFromAddr(GetCurrentProcess(), pc - 1, &displacement, symbol)) {
        frame += ' ';
        frame += symbol->Name;
    }
    return frame;
}

std::string Walk(HANDLE thread, Snapshot& snapshot) {
    CONTEXT context = snapshot.context;
    STACKFRAME64 frame{};
#ifdef _WIN64
    const DWORD machine = IMAGE_FILE_MACHINE_AMD64;
    frame.AddrPC.Offset = context.Rip;
    frame.AddrStack.Offset = context.Rsp;
    frame.AddrFrame.Offset = context.Rbp;
#else
    const DWORD machine = IMAGE_FILE_MACHINE_I386;
    frame.AddrPC.Offset = context.Eip;
    frame.AddrStack.Offset = context.Esp;
    frame.AddrFrame.Offset = context.Ebp;
#endif
    frame.AddrPC.Mode = frame.AddrStack.Mode = frame.AddrFrame.Mode = AddrModeFlat;
    g_walked = &snapshot;
    std::string frames;
    for (int i = 0; i < kMostFrames; ++i) {
        if (!StackWalk64(machine, GetCurrentProcess(), thread, &frame, &context, ReadMemory,
                         SymFunctionTableAccess64, SymGetModuleBase64, nullptr) ||
            frame.AddrPC.Offset == 0) {
            break;
        }
        if (!frames.empty()) frames += " | ";
        frames += DescribeFrame(frame.AddrPC.Offset);
    }
    g_walked = nullptr;
    return frames.empty() ? "no frame could be read" : frames;
}

}  // namespace

void WriteThreadStacks(DWORD testThread, const std::vector<DWORD>& quiet) {
    static const auto next = NtdllFunction<GetNextThread>("NtGetNextThread");
    if (!next) {
        std::fprintf(stderr, "HANG: the threads cannot be listed (no NtGetNextThread)\n");
        return;
    }
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
    const bool symbols = SymInitialize(GetCurrentProcess(), nullptr, TRUE) != FALSE;
    Snapshot snapshot;
    snapshot.stack.reserve(kStackCopy);
    const DWORD self = GetCurrentThreadId();
    velmiro::UniqueHandle thread;
    for (;;) {
        HANDLE following = nullptr;
        if (next(GetCurrentProcess(), thread.get(), kThreadAccess, 0, 0, &following) !=
            kStatusSuccess) {
            break;
        }
        thread.reset(following);
        const DWORD id = GetThreadId(thread.get());
        if (id == self) continue;
        if (std::find(quiet.begin(), quiet.end(), id) != quiet.end()) {
            std::fprintf(stderr, "HANG: thread %lu (a watchdog)\n", static_cast<unsigned long>(id));
            continue;
        }
        const char* note = id == testThread ? " (runs the test)" : "";
        if (!symbols || !Take(thread.get(), snapshot)) {
            std::fprintf(stderr, "HANG: thread %lu%s: its context cannot be read\n",
                         static_cast<unsigned long>(id), note);
            continue;
        }
        std::fprintf(stderr, "HANG: thread %lu%s: %s\n", static_cast<unsigned long>(id), note,
                     Walk(thread.get(), snapshot).c_str());
    }
    if (symbols) SymCleanup(GetCurrentProcess());
}

}  // namespace test
