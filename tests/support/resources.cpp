#include "tests/support/resources.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <tuple>
#include <vector>

#include "capture/gdi.h"
#include "framework/scoped_handle.h"
#include "framework/unknown.h"

namespace test {
namespace {

// This process's handles, found by asking NtQueryObject for the object type of each handle value
// in turn: a query about one handle of the calling process. (The system's handle table,
// NtQuerySystemInformation(SystemExtendedHandleInformation), would answer in one call, but Wine
// 8's server crashes answering it while another program starts on the same prefix: its
// enum_handles loops past the table of a process that has no handle yet.) Handle values are
// multiples of 4 from 4 up, and the runtime hands out the lowest free value (Windows reuses freed
// ones too), so the open handles lie close together: the scan ends kFreeRun free values after
// the last open one. A handle above that many closed ones would be missed; nothing in the tests
// opens and closes a thousand handles below one it keeps.
constexpr ULONG_PTR kHandleStep = 4;
constexpr int kFreeRun = 1024;
constexpr ULONG kObjectTypeInformation = 2;
constexpr LONG kStatusSuccess = 0;
constexpr LONG kStatusInvalidHandle = static_cast<LONG>(0xC0000008);

using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

QueryObject QueryFunction() {
    static const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    return query;
}

// NtQueryObject's ObjectTypeInformation answer begins with the type's name; the rest (counts,
// access masks) is not read. Room for any type name.
struct alignas(8) TypeInformation {
    UNICODE_STRING name;
    BYTE rest[512];
};

// The object types seen in this process, by the index that ResourceSample::handlesByType uses:
// the order of first sight, kept for the process's life in fixed storage, so that naming a new
// type allocates no heap block that a later sample would count.
class TypeNames {
public:
    // The index of the name, added when new; the last index when the table is full.
    int IndexOf(const UNICODE_STRING& name) {
        const size_t length =
            name.Buffer ? std::min<size_t>(name.Length / sizeof(WCHAR), kNameLength - 1) : 0;
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < count_; ++i) {
            if (std::wcslen(names_[i]) == length &&
                (length == 0 || std::wmemcmp(names_[i], name.Buffer, length) == 0)) {
                return i;
            }
        }
        if (count_ == kTypes) return kTypes - 1;
        if (length > 0) std::wmemcpy(names_[count_], name.Buffer, length);
        names_[count_][length] = 0;
        return count_++;
    }
    std::string Name(int index) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index < 0 || index >= count_) return "type " + std::to_string(index);
        std::string name;
        for (const WCHAR* c = names_[index]; *c; ++c) name += static_cast<char>(*c);
        return name;
    }

private:
    static constexpr int kTypes =
        static_cast<int>(std::tuple_size<decltype(ResourceSample::handlesByType)>::value);
    static constexpr size_t kNameLength = 64;
    std::mutex mutex_;
    WCHAR names_[kTypes][kNameLength]{};
    int count_ = 0;
};

TypeNames& Types() {
    static TypeNames types;
    return types;
}

constexpr int kNoHandle = -1;

// The type index of the handle, kNoHandle when the value is no open handle of this process, or
// when the query cannot be made. A handle whose type the runtime does not name gets the index of
// the empty name.
int TypeOf(HANDLE handle) {
    const QueryObject query = QueryFunction();
    if (!query) return kNoHandle;
    TypeInformation info{};
    const LONG status = query(handle, kObjectTypeInformation, &info, sizeof info, nullptr);
    if (status == kStatusInvalidHandle) return kNoHandle;
    if (status != kStatusSuccess || !info.name.Buffer) return Types().IndexOf(UNICODE_STRING{});
    return Types().IndexOf(info.name);
}

// Counts this process's handles; false when NtQueryObject is not there.
bool CountHandles(ResourceSample& sample) {
    if (!QueryFunction()) return false;
    sample.handles = 0;
    int freeRun = 0;
    for (ULONG_PTR value = kHandleStep; freeRun < kFreeRun; value += kHandleStep) {
        const int type = TypeOf(reinterpret_cast<HANDLE>(value));
        if (type == kNoHandle) {
            ++freeRun;
            continue;
        }
        freeRun = 0;
        ++sample.handles;
        ++sample.handlesByType[type];
    }
    return true;
}

// Sums the busy blocks of every heap, each walked under its lock so that other threads' blocks
// are seen whole.
void CountHeapBlocks(ResourceSample& sample) {
    HANDLE heaps[256];
    const DWORD count = GetProcessHeaps(static_cast<DWORD>(std::size(heaps)), heaps);
    for (DWORD i = 0; i < count && i < std::size(heaps); ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                sample.heapBytes += entry.cbData;
                ++sample.heapBlocks;
            }
        }
        HeapUnlock(heaps[i]);
    }
}

}  // namespace

namespace {

// This process's threads, or -1 when the system's list cannot be read.
long CountThreads() {
    const velmiro::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    long threads = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot.get(), &entry); more;
         more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID == self) ++threads;
    }
    return threads;
}

}  // namespace

ResourceSample SampleResources() {
    ResourceSample sample;
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) {
        sample.pagefileBytes = memory.PagefileUsage;
    }
    CountHeapBlocks(sample);
    sample.gdiObjects = velmiro::gdi::LiveObjects();
    sample.comObjects = velmiro::CUnknown::ObjectCount();
    if (!CountHandles(sample)) {
        sample.handles = -1;
        sample.handlesByType.fill(0);
    }
    sample.threads = CountThreads();
    return sample;
}

int HandleTypeIndex(HANDLE handle) { return TypeOf(handle); }

std::string HandleTypeName(int index) { return Types().Name(index); }

std::string Describe(const ResourceSample& sample) {
    char text[220];
    std::snprintf(text, sizeof text,
                  "GDI objects %ld, handles %ld, pagefile %zu KiB, heap %zu bytes in %zu blocks, "
                  "module objects %ld, threads %ld",
                  static_cast<long>(sample.gdiObjects), sample.handles, sample.pagefileBytes / 1024,
                  sample.heapBytes, sample.heapBlocks, static_cast<long>(sample.comObjects),
                  sample.threads);
    return text;
}

std::string DescribeHandleChange(const ResourceSample& from, const ResourceSample& to) {
    std::string text;
    for (unsigned type = 0; type < to.handlesByType.size(); ++type) {
        const long delta = to.handlesByType[type] - from.handlesByType[type];
        if (delta == 0) continue;
        char part[24];
        std::snprintf(part, sizeof part, ": %+ld", delta);
        text += (text.empty() ? "" : ", ") + HandleTypeName(static_cast<int>(type)) + part;
    }
    return text.empty() ? "no type changed" : text;
}

HRESULT ConnectMissingLinks(GrabberGraph& graph, IBaseFilter* source) {
    const ComPtr<IPin> links[][2] = {
        {FindPin(source, PINDIR_OUTPUT), FindPin(graph.grabberFilter.Get(), PINDIR_INPUT)},
        {FindPin(graph.grabberFilter.Get(), PINDIR_OUTPUT),
         FindPin(graph.renderer.Get(), PINDIR_INPUT)},
    };
    for (const auto& link : links) {
        if (!link[0] || !link[1]) return E_FAIL;
        ComPtr<IPin> peer;
        if (link[0]->ConnectedTo(&peer) == S_OK) continue;
        const HRESULT hr = graph.graph->ConnectDirect(link[0].Get(), link[1].Get(), nullptr);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace test
