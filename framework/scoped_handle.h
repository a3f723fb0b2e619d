// ScopedHandle: the one owner of a raw Win32 handle (a kernel handle, a registry key, a desktop,
// a window station, a window). It closes what it holds on destruction and on reset, moves but
// never copies, and treats both of a kind's "none" values as empty. One object belongs to one
// thread at a time; the handle itself may be used from any thread the platform allows.
#pragma once

#include <windows.h>

#include <utility>

namespace velmiro {

// How one kind of handle is closed and which values mean "none". A kind is a struct with a
// handle type, Close and IsValid.
template <typename Kind>
class ScopedHandle {
public:
    using Handle = typename Kind::Handle;

    ScopedHandle() = default;
    explicit ScopedHandle(Handle handle) : handle_(handle) {}
    ~ScopedHandle() { reset(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    Handle get() const { return handle_; }
    explicit operator bool() const { return Kind::IsValid(handle_); }
    // Closes the held handle, if any, and holds the new one.
    void reset(Handle handle = Handle()) {
        Handle old = std::exchange(handle_, handle);
        if (Kind::IsValid(old)) Kind::Close(old);
    }
    // Gives the handle up without closing it.
    Handle release() { return std::exchange(handle_, Handle()); }
    // For functions that hand a new handle out through a pointer: closes the held one first.
    Handle* receive() {
        reset();
        return &handle_;
    }

private:
    Handle handle_{};
};

namespace handle_kinds {

// Events, threads, processes, files, pipes: CloseHandle. CreateFile answers
// INVALID_HANDLE_VALUE where the others answer null.
struct Kernel {
    using Handle = HANDLE;
    static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { CloseHandle(h); }
};

// The predefined root keys (HKEY_LOCAL_MACHINE, ...) are never held.
struct RegistryKey {
    using Handle = HKEY;
    static bool IsValid(HKEY k) { return k != nullptr; }
    static void Close(HKEY k) { RegCloseKey(k); }
};

struct Desktop {
    using Handle = HDESK;
    static bool IsValid(HDESK d) { return d != nullptr; }
    static void Close(HDESK d) { CloseDesktop(d); }
};

struct WindowStation {
    using Handle = HWINSTA;
    static bool IsValid(HWINSTA w) { return w != nullptr; }
    static void Close(HWINSTA w) { CloseWindowStation(w); }
};

// DestroyWindow works only on the window's own thread: the owner must be destroyed there.
struct Window {
    using Handle = HWND;
    static bool IsValid(HWND w) { return w != nullptr; }
    static void Close(HWND w) { DestroyWindow(w); }
};

}  // namespace handle_kinds

using UniqueHandle = ScopedHandle<handle_kinds::Kernel>;
using UniqueKey = ScopedHandle<handle_kinds::RegistryKey>;
using UniqueDesktop = ScopedHandle<handle_kinds::Desktop>;
using UniqueWindowStation = ScopedHandle<handle_kinds::WindowStation>;
using UniqueWindow = ScopedHandle<handle_kinds::Window>;

}  // namespace velmiro
