// Tests that write the machine-wide settings key keep what was there: a backup of the whole
// "SOFTWARE\ORVENT" tree's settings values, restored (and anything else removed) at the end.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace test {

class SettingsKeyBackup {
public:
    // Remembers the settings key's values and removes the key, so the test starts without one.
    SettingsKeyBackup();
    // Removes what the test left and puts the remembered values back.
    ~SettingsKeyBackup();
    SettingsKeyBackup(const SettingsKeyBackup&) = delete;
    SettingsKeyBackup& operator=(const SettingsKeyBackup&) = delete;

    // Writes one value of any type and size under the settings key, creating it.
    static void Write(const char* name, DWORD type, const void* data, DWORD size);
    static void WriteDword(const char* name, DWORD value) { Write(name, REG_DWORD, &value, 4); }
    // Reads a value back: false when it is missing.
    static bool Read(const char* name, DWORD& type, std::vector<BYTE>& data);
    static void RemoveAll();

private:
    struct Value {
        std::string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    bool existed_ = false;
    std::vector<Value> values_;
};

}  // namespace test
