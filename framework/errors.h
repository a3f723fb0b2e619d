// The answers every operation of the framework gives for the failures they all share. An
// operation whose interface documents another answer for one of these keeps that answer, with a
// comment where it is given saying that callers rely on it.
//
// - A pointer the caller must supply is null (an out pointer, a pin to connect to, a name to
//   find): E_POINTER, with nothing changed.
// - An allocation fails (memory, task memory, a copy of a media type or of a name): E_OUTOFMEMORY,
//   with nothing changed that the caller could see half done.
// - A media type is refused: a derived pin's CheckMediaType answers S_OK for a type it carries
//   and anything else for one it does not; the connection then fails with
//   VFW_E_TYPE_NOT_ACCEPTED (Connect, ReceiveConnection) and QueryAccept answers S_FALSE.
// - A pin is asked for what only a connection gives: VFW_E_NOT_CONNECTED; for a buffer or a
//   commit without an allocator: VFW_E_NO_ALLOCATOR.
//
// C++ exceptions never leave the framework: the only ones its own code can raise are
// allocation failures (std::bad_alloc from the standard containers and strings), which become
// E_OUTOFMEMORY where they arise.
#pragma once

#include <windows.h>

#include <new>

namespace velmiro {

// Runs work, which answers an HRESULT, and answers E_OUTOFMEMORY instead when it runs out of
// memory.
template <typename Work>
HRESULT OutOfMemoryAsResult(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace velmiro
