#include "tests/support/resources.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "capture/gdi.h"
#include "framework/unknown.h"

namespace test {
namespace {

// The layout of NtQuerySystemInformation's SystemExtendedHandleInformation answer, which the
// SDK headers do not declare: a count, then one entry per open handle of every process.
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr LONG kStatusSuccess = 0;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

struct HandleEntry {
    PVOID object;
    ULONG_PTR processId;
    ULONG_PTR handleValue;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG handleAttributes;
    ULONG reserved;
};

struct HandleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleEntry entries[1];
};

using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

QuerySystemInformation QueryFunction() {
    static const auto query = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    return query;
}

// Calls visit with each of this process's entries; false when the table cannot be read.
template <typename Visit>
bool ForEachOwnHandle(Visit visit) {
    const QuerySystemInformation query = QueryFunction();
    if (!query) return false;
    // The table of the whole system changes size between calls: grow until it fits.
    std::vector<BYTE> buffer(256 * 1024);
    for (int attempt = 0; attempt < 16; ++attempt) {
        ULONG needed = 0;
        const LONG status = query(kSystemExtendedHandleInformation, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), &needed);
        if (status == kStatusInfoLengthMismatch) {
            const size_t grown = buffer.size() * 2;
            buffer.resize(needed + 64 * 1024 > grown ? needed + 64 * 1024 : grown);
            continue;
        }
        if (status != kStatusSuccess) return false;
        const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
        const size_t room = (buffer.size() - offsetof(HandleTable, entries)) / sizeof(HandleEntry);
        const size_t count = table->count < room ? table->count : room;
        const ULONG_PTR self = GetCurrentProcessId();
        for (size_t i = 0; i < count; ++i) {
            if (table->entries[i].processId == self) visit(table->entries[i]);
        }
        return true;
    }
    return false;
}

// Counts this process's entries; false when the table cannot be read.
bool CountHandles(ResourceSample& sample) {
    sample.handles = 0;
    return ForEachOwnHandle([&sample](const HandleEntry& entry) {
        ++sample.handles;
        ++sample.handlesByType[entry.objectTypeIndex % sample.handlesByType.size()];
    });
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
    return sample;
}

int HandleTypeIndex(HANDLE handle) {
    int type = -1;
    ForEachOwnHandle([&type, handle](const HandleEntry& entry) {
        if (entry.handleValue == reinterpret_cast<ULONG_PTR>(handle)) {
            type = static_cast<int>(entry.objectTypeIndex % ResourceSample{}.handlesByType.size());
        }
    });
    return type;
}

std::string Describe(const ResourceSample& sample) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "GDI objects %ld, handles %ld, pagefile %zu KiB, heap %zu bytes in %zu blocks, "
                  "module objects %ld",
                  static_cast<long>(sample.gdiObjects), sample.handles, sample.pagefileBytes / 1024,
                  sample.heapBytes, sample.heapBlocks, static_cast<long>(sample.comObjects));
    return text;
}

std::string DescribeHandleChange(const ResourceSample& from, const ResourceSample& to) {
    std::string text;
    for (unsigned type = 0; type < to.handlesByType.size(); ++type) {
        const long delta = to.handlesByType[type] - from.handlesByType[type];
        if (delta == 0) continue;
        char part[48];
        std::snprintf(part, sizeof part, "%stype %u: %+ld", text.empty() ? "" : ", ", type, delta);
        text += part;
    }
    return text.empty() ? "no type changed" : text;
}

namespace {
// Every watchdog of the process, for the message of one that fires.
std::mutex g_watchdogsMutex;
std::vector<Watchdog*> g_watchdogs;
}  // namespace

Watchdog::Watchdog()
    : watch_([this](const std::wstring& step,
                    std::chrono::milliseconds bound) { ReportHang(step, bound); },
             3) {
    std::lock_guard<std::mutex> lock(g_watchdogsMutex);
    g_watchdogs.push_back(this);
}

Watchdog::~Watchdog() {
    std::lock_guard<std::mutex> lock(g_watchdogsMutex);
    g_watchdogs.erase(std::find(g_watchdogs.begin(), g_watchdogs.end(), this));
}

void Watchdog::Arm(const char* step, std::chrono::milliseconds bound) {
    watch_.Arm(bound, std::wstring(step, step + std::strlen(step)));
}

void Watchdog::Disarm() { watch_.Disarm(); }

void Watchdog::OnHang(std::function<void()> describe) {
    std::lock_guard<std::mutex> lock(describeMutex_);
    describe_ = std::move(describe);
}

void Watchdog::ReportHang(const std::wstring& step, std::chrono::milliseconds bound) {
    std::fprintf(stderr, "HANG: \"%ls\" did not finish within %lld ms; ending the process\n",
                 step.c_str(), static_cast<long long>(bound.count()));
    {
        // The others are only peeked at: two watchdogs that fire at once must not wait for
        // each other.
        std::lock_guard<std::mutex> lock(g_watchdogsMutex);
        for (Watchdog* other : g_watchdogs) {
            if (other == this) continue;
            std::wstring otherStep;
            std::chrono::milliseconds running{0};
            switch (other->watch_.TryPeek(otherStep, running)) {
                case shared::Watchdog::Peek::kBusy:
                    std::fprintf(stderr, "HANG: another watchdog is busy\n");
                    break;
                case shared::Watchdog::Peek::kIdle:
                    std::fprintf(stderr, "HANG: meanwhile another watchdog times nothing\n");
                    break;
                case shared::Watchdog::Peek::kTiming:
                    std::fprintf(stderr, "HANG: meanwhile \"%ls\" has run for %lld ms\n",
                                 otherStep.c_str(), static_cast<long long>(running.count()));
                    break;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(describeMutex_);
        if (describe_) describe_();
    }
    std::fflush(stderr);
    std::fflush(stdout);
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
        // A change whose tear-down met a graph run again from another thread leaves the
        // downstream side connected to a pin that no longer is; a stopped graph lets it go.
        if (link[1]->ConnectedTo(&peer) == S_OK) graph.graph->Disconnect(link[1].Get());
        const HRESULT hr = graph.graph->ConnectDirect(link[0].Get(), link[1].Get(), nullptr);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace test
