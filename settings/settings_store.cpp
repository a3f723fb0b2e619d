/*
 * Moves five 32-bit capture values between the registry and memory through a holder of one open
 * key. Loading opens the key for reading and overwrites the caller's fields one at a time; saving
 * opens or creates the key, then writes each value as a REG_DWORD. Reads and writes use whatever
 * handle is held, so an open or create has to come first. Ranges are not checked here.
 */
#include "settings/settings_store.h"

#include "settings/registry_value.h"

#include <utility>

namespace velmiro {

// Releasing first empties the holder, so a second call, or the destructor afterwards, finds
// nothing to close.
LONG RegistryKey::Close() {
    // Closed here rather than by the holder, for the close's status.
    const HKEY held = key_.release();
    return held ? RegCloseKey(held) : ERROR_SUCCESS;
}

LONG RegistryKey::Open(HKEY parent, const char* path, REGSAM access) {
    // The new handle lands in a local, so a failed open leaves key_ untouched.
    UniqueKey opened;
    LONG status = RegOpenKeyExA(parent, path, 0, access, opened.receive());
    if (status != ERROR_SUCCESS) return status;
    LONG closed = Close();
    key_ = std::move(opened);
    return closed;
}

LONG RegistryKey::Create(HKEY parent, const char* path, char* keyClass, DWORD options,
                         REGSAM access, LPSECURITY_ATTRIBUTES security, DWORD* disposition) {
    UniqueKey created;
    DWORD ignored = 0;
    LONG status = RegCreateKeyExA(parent, path, 0, keyClass, options, access, security,
                                  created.receive(), disposition ? disposition : &ignored);
    if (status != ERROR_SUCCESS) return status;
    LONG closed = Close();
    key_ = std::move(created);
    return closed;
}

LONG RegistryKey::ReadDword(const char* name, int32_t& field) {
    // The query goes into a buffer of our own, never into the field: a longer value or one of
    // another type must leave the field as it was.
    BYTE data[kStoredDwordSize] = {};
    DWORD type = 0;
    // Capacity going in, stored size coming out: a 2-byte REG_BINARY succeeds with size 2 and ends
    // as ERROR_INVALID_DATA, while an 8-byte value fails with ERROR_MORE_DATA, returned as it is.
    DWORD size = sizeof data;
    LONG status = RegQueryValueExA(key_.get(), name, nullptr, &type, data, &size);
    auto value = DecodeStoredDword(status, type, size, data);
    if (!value) return status == ERROR_SUCCESS ? ERROR_INVALID_DATA : status;
    // A stored 4294967295 arrives as -1.
    field = static_cast<int32_t>(*value);
    return ERROR_SUCCESS;
}

LONG RegistryKey::WriteDword(const char* name, int32_t value) {
    DWORD data = static_cast<DWORD>(value);
    return RegSetValueExA(key_.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                          sizeof data);
}

void LoadStoredSettings(CaptureSettings& settings, RegistryKey& key) {
    if (key.Open(HKEY_LOCAL_MACHINE, kLoadKeyPath, KEY_READ) != ERROR_SUCCESS) return;
    // Results are ignored because each value stands alone: a missing one does not stop the rest.
    key.ReadDword("FrameRate", settings.frameRate);
    key.ReadDword("Left", settings.left);
    key.ReadDword("Top", settings.top);
    key.ReadDword("Right", settings.right);
    key.ReadDword("Bottom", settings.bottom);
}

void SaveSettings(int32_t frameRate, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    RegistryKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kSaveKeyPath, KEY_WRITE) != ERROR_SUCCESS) {
        // The result is not needed, since the open below decides whether anything is written.
        key.Create(HKEY_LOCAL_MACHINE, kSaveKeyPath, nullptr, REG_OPTION_NON_VOLATILE,
                   KEY_READ | KEY_WRITE, nullptr, nullptr);
    }
    // Opened again every time, for writing only; the holder then keeps the new handle.
    if (key.Open(HKEY_LOCAL_MACHINE, kSaveKeyPath, KEY_WRITE) == ERROR_SUCCESS) {
        key.WriteDword("FrameRate", frameRate);
        key.WriteDword("Left", left);
        key.WriteDword("Top", top);
        key.WriteDword("Right", right);
        key.WriteDword("Bottom", bottom);
    }
    key.Close();
}

}  // namespace velmiro
