// Tests that write the machine-wide settings key leave the registry as they found it: a backup
// of the whole vendor tree (the settings key's parent "SOFTWARE\ORVENT", with every key and value
// under it) in both registry views, removed for the test and put back exactly at the end.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace test {

// The vendor tree that holds the settings key: the first two parts of the product's own path.
std::wstring VendorKeyPath();

// Stores the bytes exactly as given, in any type, under the open key: string types are neither
// converted nor given a terminating null. The status of RegSetValueExW.
LONG StoreExactly(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size);

class SettingsKeyBackup {
public:
    // Remembers the vendor tree of both registry views and removes it from both, so the test
    // starts without a settings key in either.
    SettingsKeyBackup();
    // Removes what the test left in both views and puts the remembered trees back.
    ~SettingsKeyBackup();
    SettingsKeyBackup(const SettingsKeyBackup&) = delete;
    SettingsKeyBackup& operator=(const SettingsKeyBackup&) = delete;

    // Writes one value of any type and size under the settings key, creating it.
    static void Write(const char* name, DWORD type, const void* data, DWORD size);
    static void WriteDword(const char* name, DWORD value) { Write(name, REG_DWORD, &value, 4); }
    // Reads a value back: false when it is missing.
    static bool Read(const char* name, DWORD& type, std::vector<BYTE>& data);
    // Removes the vendor tree from both registry views.
    static void RemoveAll();

    // One key with its values and subkeys, as remembered: names and bytes exactly as stored.
    struct Value {
        std::wstring name;
        DWORD type;
        std::vector<BYTE> data;
    };
    struct Key {
        std::wstring name;
        std::vector<Value> values;
        std::vector<Key> subkeys;
    };
    // The key at path under HKEY_LOCAL_MACHINE in the given view (KEY_WOW64_64KEY or
    // KEY_WOW64_32KEY) with everything under it; nullopt when it does not exist.
    static std::optional<Key> Snapshot(const std::wstring& path, REGSAM view);

private:
    // The vendor tree of each view, in the order of kViews in the source.
    std::optional<Key> trees_[2];
};

}  // namespace test
