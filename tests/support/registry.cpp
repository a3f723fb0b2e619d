/*
 * Saves the vendor tree of both registry views in memory, clears it for a test and writes it back.
 * The constructor takes the copies through Snapshot and ReadKey; the destructor clears the tree
 * again and rebuilds it with WriteTree, which stores each value through StoreExactly. Write and
 * Read work on the settings key itself, in the calling program's default view. They and RemoveAll
 * are static and change the real registry, so their changes are undone only when a backup object
 * was made before them.
 */
#include "tests/support/registry.h"

#include "framework/scoped_handle.h"
#include "settings/settings_store.h"

namespace test {
namespace {

// The position links a view to its copy: trees_[i] is read from and restored to kViews[i].
constexpr REGSAM kViews[2] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};

SettingsKeyBackup::Key ReadKey(HKEY key, std::wstring name) {
    SettingsKeyBackup::Key read{std::move(name), {}, {}};
    DWORD subkeys = 0, longestSubkey = 0, values = 0, longestName = 0, largestData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr, &values,
                         &longestName, &largestData, nullptr, nullptr) != ERROR_SUCCESS) {
        return read;
    }
    for (DWORD i = 0; i < values; ++i) {
        // The reported longest name leaves out the terminating null, but the call needs room for
        // it. With a longest name of 8, the buffer holds 9; a 5-character name comes back with
        // nameSize 5, and the resize below cuts the rest.
        std::wstring valueName(longestName + 1, L'\0');
        DWORD nameSize = longestName + 1, type = 0, dataSize = largestData;
        std::vector<BYTE> data(largestData);
        if (RegEnumValueW(key, i, valueName.data(), &nameSize, nullptr, &type, data.data(),
                          &dataSize) != ERROR_SUCCESS) {
            continue;
        }
        valueName.resize(nameSize);
        data.resize(dataSize);
        read.values.push_back({std::move(valueName), type, std::move(data)});
    }
    for (DWORD i = 0; i < subkeys; ++i) {
        std::wstring subkeyName(longestSubkey + 1, L'\0');
        DWORD nameSize = longestSubkey + 1;
        if (RegEnumKeyExW(key, i, subkeyName.data(), &nameSize, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS) {
            continue;
        }
        subkeyName.resize(nameSize);
        velmiro::UniqueKey subkey;
        if (RegOpenKeyExW(key, subkeyName.c_str(), 0, KEY_READ, subkey.receive()) !=
            ERROR_SUCCESS) {
            continue;
        }
        read.subkeys.push_back(ReadKey(subkey.get(), subkeyName));
    }
    return read;
}

// Deletes the key at path and everything under it, in one view. Subkeys go first: a key with
// subkeys cannot be deleted.
void DeleteTree(const std::wstring& path, REGSAM view) {
    velmiro::UniqueKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, key.receive()) !=
        ERROR_SUCCESS) {
        return;
    }
    // Names are collected before anything is deleted: a deletion during the enumeration would
    // shift the indices and make it skip subkeys.
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD nameSize = 256;
        if (RegEnumKeyExW(key.get(), i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        subkeys.emplace_back(name, nameSize);
    }
    // A deleted key lingers until its last handle is closed, so ours must be gone before the
    // deletion below.
    key.reset();
    for (const std::wstring& subkey : subkeys) DeleteTree(path + L"\\" + subkey, view);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), view, 0);
}

// Recreates the tree from the top down, each key before its subkeys. The path decides where the
// top key goes; its own name is not used.
void WriteTree(const std::wstring& path, const SettingsKeyBackup::Key& tree, REGSAM view) {
    velmiro::UniqueKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr,
                        key.receive(), nullptr) != ERROR_SUCCESS) {
        return;
    }
    for (const SettingsKeyBackup::Value& v : tree.values) {
        StoreExactly(key.get(), v.name.c_str(), v.type, v.data.data(),
                     static_cast<DWORD>(v.data.size()));
    }
    key.reset();
    for (const SettingsKeyBackup::Key& subkey : tree.subkeys) {
        WriteTree(path + L"\\" + subkey.name, subkey, view);
    }
}

}  // namespace

LONG StoreExactly(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
    // The wide form of the call stores string types without converting them, but adds a
    // terminating null character that the caller seems to have left out of the count (when the
    // character after the data is null): the data is followed by non-null bytes so that nothing
    // is added.
    std::vector<BYTE> framed(data, data + size);
    // Two bytes make one wide character. A REG_SZ of "abc" without its null is 6 bytes: framed
    // grows to 8, ending in FF FF, while the size passed on stays 6.
    framed.resize(size + 2, 0xFF);
    return RegSetValueExW(key, name, 0, type, framed.data(), size);
}

std::wstring VendorKeyPath() {
    // The product's path is plain ASCII.
    const std::string settings = velmiro::kSaveKeyPath;
    // Cuts at the second backslash. In a path that starts with "SOFTWARE\ORVENT\", the first is at
    // 8, the search from 9 finds the next at 15, and the first 15 characters remain.
    const std::string vendor = settings.substr(0, settings.find('\\', settings.find('\\') + 1));
    return std::wstring(vendor.begin(), vendor.end());
}

std::optional<SettingsKeyBackup::Key> SettingsKeyBackup::Snapshot(const std::wstring& path,
                                                                  REGSAM view) {
    velmiro::UniqueKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, key.receive()) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return ReadKey(key.get(), path.substr(path.rfind(L'\\') + 1));
}

SettingsKeyBackup::SettingsKeyBackup() {
    // Both views are copied before either is removed: on a 32-bit system they are the same key,
    // and removing it early would leave the second copy empty.
    for (int i = 0; i < 2; ++i) trees_[i] = Snapshot(VendorKeyPath(), kViews[i]);
    RemoveAll();
}

SettingsKeyBackup::~SettingsKeyBackup() {
    // WriteTree only adds and overwrites, so values and keys that the test created must go first.
    // A view that had no vendor tree stays without one.
    RemoveAll();
    for (int i = 0; i < 2; ++i) {
        if (trees_[i]) WriteTree(VendorKeyPath(), *trees_[i], kViews[i]);
    }
}

void SettingsKeyBackup::RemoveAll() {
    for (REGSAM view : kViews) DeleteTree(VendorKeyPath(), view);
}

// The ANSI call converts string types from the ANSI code page; StoreExactly is for bytes that must
// arrive unchanged.
void SettingsKeyBackup::Write(const char* name, DWORD type, const void* data, DWORD size) {
    velmiro::UniqueKey key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, velmiro::kSaveKeyPath, 0, nullptr, 0, KEY_WRITE,
                        nullptr, key.receive(), nullptr) != ERROR_SUCCESS) {
        return;
    }
    RegSetValueExA(key.get(), name, 0, type, static_cast<const BYTE*>(data), size);
}

bool SettingsKeyBackup::Read(const char* name, DWORD& type, std::vector<BYTE>& data) {
    velmiro::UniqueKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, velmiro::kSaveKeyPath, 0, KEY_READ, key.receive()) !=
        ERROR_SUCCESS) {
        return false;
    }
    DWORD size = 0;
    // Without a buffer the call reports only type and size. When the value is missing, data keeps
    // its former content.
    LONG status = RegQueryValueExA(key.get(), name, nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        data.resize(size);
        status = RegQueryValueExA(key.get(), name, nullptr, &type, data.data(), &size);
    }
    return status == ERROR_SUCCESS;
}

}  // namespace test
