/*
 * Reads, writes and probes the five capture values under HKEY_LOCAL_MACHINE in one of the
 * registry's two views. The constructor turns Own or Other into a KEY_WOW64 flag, and the opens
 * and the create carry it, so one object stays with one view. Read and Write walk the values by a
 * shared index into kNames and Field.
 */
#include "tools/settings/settings_key.h"

#include <string>

#include "framework/scoped_handle.h"
#include "settings/settings_store.h"

namespace velmiro_settings {
namespace {

// The module's own settings key, in the wide form of the registry calls (the path is ASCII).
const std::wstring kKeyPath(velmiro::kSaveKeyPath,
                            velmiro::kSaveKeyPath +
                                std::char_traits<char>::length(velmiro::kSaveKeyPath));
constexpr const wchar_t* kNames[] = {L"FrameRate", L"Left", L"Top", L"Right", L"Bottom"};

// Entry i must be the member that kNames[i] names, with i from 0 to 4; a change to one list needs
// the same change in the other.
int32_t* Field(Values& v, int i) {
    int32_t* fields[] = {&v.frameRate, &v.left, &v.top, &v.right, &v.bottom};
    return fields[i];
}

}  // namespace

bool HasOtherView() {
#ifdef _WIN64
    return true;
#else
    // A 32-bit program runs under WOW64 only on a 64-bit Windows, so that answers the question.
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

SettingsKey::SettingsKey(View view, bool denyAccess) : view_(0), denyAccess_(denyAccess) {
#ifdef _WIN64
    view_ = view == View::Own ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
#else
    view_ = view == View::Own ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
#endif
}

LONG SettingsKey::Open(const wchar_t* path, REGSAM access, HKEY* key) const {
    if (denyAccess_) return ERROR_ACCESS_DENIED;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access | view_, key);
}

// Climbs one level at a time while the key is missing: for A\B\C it tries A\B\C, then A\B, then A.
// The first status other than "not found" is the answer.
LONG SettingsKey::CheckWritable() const {
    std::wstring path = kKeyPath;
    REGSAM access = KEY_QUERY_VALUE | KEY_SET_VALUE;
    for (;;) {
        velmiro::UniqueKey key;
        const LONG status = Open(path.c_str(), access, key.receive());
        if (status != ERROR_FILE_NOT_FOUND) return status;
        const size_t slash = path.rfind(L'\\');
        // SOFTWARE itself always exists.
        if (slash == std::wstring::npos) return status;
        path.resize(slash);
        // From here on the path is a parent, in which Write would only have to make subkeys.
        access = KEY_CREATE_SUB_KEY;
    }
}

KeyState SettingsKey::Read() const {
    KeyState state;
    velmiro::UniqueKey key;
    if (Open(kKeyPath.c_str(), KEY_QUERY_VALUE, key.receive()) != ERROR_SUCCESS) return state;
    Values values{};
    for (int i = 0; i < 5; ++i) {
        DWORD type = 0, data = 0, size = sizeof data;
        if (RegQueryValueExW(key.get(), kNames[i], nullptr, &type, reinterpret_cast<BYTE*>(&data),
                             &size) != ERROR_SUCCESS ||
            type != REG_DWORD || size != sizeof data) {
            // One missing or mistyped value leaves the whole state empty; a partial set is not
            // returned.
            return state;
        }
        *Field(values, i) = static_cast<int32_t>(data);
    }
    state.values = values;
    return state;
}

LONG SettingsKey::Write(const Values& values) const {
    if (denyAccess_) return ERROR_ACCESS_DENIED;
    velmiro::UniqueKey key;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath.c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE | view_, nullptr, key.receive(), nullptr);
    if (status != ERROR_SUCCESS) return status;
    // Field hands out pointers to non-const members, so it needs a copy.
    Values copy = values;
    for (int i = 0; i < 5 && status == ERROR_SUCCESS; ++i) {
        const DWORD data = static_cast<DWORD>(*Field(copy, i));
        status = RegSetValueExW(key.get(), kNames[i], 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&data), sizeof data);
    }
    // The loop stops at the first failure and earlier values stay written, so only a Read tells
    // what the key holds.
    return status;
}

}  // namespace velmiro_settings
