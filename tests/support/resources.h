// What the process holds at one moment, measured in ways that answer truthfully under Wine as
// well as on Windows, for tests that run the filter many times and check that nothing piles up:
// the GDI objects of our own handle owners, the process's open handles, its pagefile-backed
// memory and the module's live COM objects. (GetGuiResources, GetProcessHandleCount and
// PrivateUsage answer 0 under Wine, so checks built on them could not fail.) Also what such long
// runs need besides: a watchdog that ends the process when a step hangs, so that a hang fails the
// test program instead of stalling the run, and a reconnection of a grabber graph after a change
// broke some of its links (the watchdog: tests/support/watchdog.h). Any thread may take a
// sample.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <string>

#include "tests/support/graph.h"
#include "tests/support/watchdog.h"

namespace test {

struct ResourceSample {
    // velmiro::gdi::LiveObjects(): device contexts and bitmaps our owners made and still hold.
    LONG gdiObjects = 0;
    // This process's open handles, each found through NtQueryObject, and the same handles by
    // the index of their object type (HandleTypeIndex, HandleTypeName); -1 when NtQueryObject
    // cannot be called. (A fixed array, so that a kept sample holds no heap block that a later
    // sample would count.)
    long handles = -1;
    std::array<long, 256> handlesByType{};
    // GetProcessMemoryInfo's PagefileUsage: the committed private memory of the process, in
    // the steps in which the heaps commit it.
    size_t pagefileBytes = 0;
    // Bytes in the busy blocks of every heap of the process (GetProcessHeaps, HeapWalk): the
    // C runtime's, COM task memory's and the runtime's own; exact to the block.
    size_t heapBytes = 0;
    size_t heapBlocks = 0;
    // velmiro::CUnknown::ObjectCount(): objects of the module alive now.
    LONG comObjects = 0;
    // Threads of the process now (CreateToolhelp32Snapshot), the runtime's on-demand ones
    // included: each holds a stack that PagefileUsage counts.
    long threads = -1;
};

// Reads all the figures; the memory figures first, so that nothing the other counts need is
// counted in them.
ResourceSample SampleResources();

// The index in ResourceSample::handlesByType of the object type of one of this process's
// handles; -1 when the handle is not open. The indices name the types in the order this process
// first met them, so they hold within one process only.
int HandleTypeIndex(HANDLE handle);

// The runtime's name of the object type at that index ("Event", "Thread", "Desktop", ...).
std::string HandleTypeName(int index);

// One line: "GDI objects 0, handles 212, pagefile 5120 KiB, heap 812345 bytes in 4321 blocks,
// module objects 2".
std::string Describe(const ResourceSample& sample);

// The object types whose handle count differs between two samples, as "Event: +2", for the
// message of a failed check.
std::string DescribeHandleChange(const ResourceSample& from, const ResourceSample& to);

// Connects the links of source -> grabber -> renderer that are not connected, as an application
// recovers after a change: SetFormat breaks only the source's link, a settings change every
// link. S_OK, or the first failure (a link that one side still names cannot be connected).
HRESULT ConnectMissingLinks(GrabberGraph& graph, IBaseFilter* source);

}  // namespace test
