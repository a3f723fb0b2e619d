// The machine-wide settings store: five REG_DWORD values under HKEY_LOCAL_MACHINE that every
// new filter starts from and that the property page saves. RegistryKey is the holder of one
// open key; LoadStoredSettings runs in the pin's constructor on the creating thread, and
// SaveSettings on the property page's thread.
#pragma once

#include <windows.h>

#include "capture/capture_settings.h"
#include "framework/scoped_handle.h"

namespace velmiro {

// The key paths: the load names the last part in upper case, the save in mixed case; registry
// key names match without regard to case, so both name one key.
inline constexpr const char* kLoadKeyPath = "SOFTWARE\\ORVENT\\LIVE\\VELMIRO";
inline constexpr const char* kSaveKeyPath = "SOFTWARE\\ORVENT\\LIVE\\Velmiro";

class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() { Close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Closes the held key, if any: the status of RegCloseKey, or 0 when none was held.
    LONG Close();
    // On success the held key is replaced (the old one closed) and the close's status
    // returned; on failure the error is returned and the held key kept.
    LONG Open(HKEY parent, const char* path, REGSAM access);
    LONG Create(HKEY parent, const char* path, char* keyClass, DWORD options, REGSAM access,
                LPSECURITY_ATTRIBUTES security, DWORD* disposition);
    // Reads a 32-bit value into the field. The field changes only when the value is a
    // REG_DWORD (or a REG_BINARY) of exactly 4 bytes; otherwise it keeps what it held and the
    // error is returned (ERROR_INVALID_DATA for another type or size).
    LONG ReadDword(const char* name, int32_t& field);
    LONG WriteDword(const char* name, int32_t value);

    HKEY Get() const { return key_.get(); }

private:
    UniqueKey key_;
};

// Overwrites the fields that the store holds; the key stays open in `key` for the caller to
// close. Absent, unreadable or malformed values leave their fields as they were.
void LoadStoredSettings(CaptureSettings& settings, RegistryKey& key);

// Writes all five values, creating the key and its parents when missing. Silent: nothing is
// reported when the key cannot be written.
void SaveSettings(int32_t frameRate, int32_t left, int32_t top, int32_t right, int32_t bottom);

}  // namespace velmiro
