#include "tests/support/registry.h"

namespace test {
namespace {
constexpr const char* kKey = "SOFTWARE\\ORVENT\\LIVE\\Velmiro";
}

SettingsKeyBackup::SettingsKeyBackup() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        existed_ = true;
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD nameSize = sizeof name, type = 0, dataSize = 0;
            if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, nullptr, &dataSize) !=
                ERROR_SUCCESS) {
                break;
            }
            Value v{name, type, std::vector<BYTE>(dataSize)};
            DWORD size = dataSize;
            nameSize = sizeof name;
            RegEnumValueA(key, i, name, &nameSize, nullptr, &type, v.data.data(), &size);
            values_.push_back(std::move(v));
        }
        RegCloseKey(key);
    }
    RemoveAll();
}

SettingsKeyBackup::~SettingsKeyBackup() {
    RemoveAll();
    if (!existed_) return;
    for (const Value& v : values_) {
        Write(v.name.c_str(), v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
    }
}

void SettingsKeyBackup::RemoveAll() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ORVENT"); }

void SettingsKeyBackup::Write(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return;
    }
    RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

bool SettingsKeyBackup::Read(const char* name, DWORD& type, std::vector<BYTE>& data) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    LONG status = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        data.resize(size);
        status = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

}  // namespace test
