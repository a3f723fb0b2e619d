// The machine-wide settings key as velmiro-settings sees it: the five values in one registry
// view (this program's own, or the other one of a 64-bit Windows) and whether they can be
// written. Used on the program's one thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

namespace velmiro_settings {

enum class View { Own, Other };

struct Values {
    int32_t frameRate, left, top, right, bottom;
    bool operator==(const Values& o) const {
        return frameRate == o.frameRate && left == o.left && top == o.top && right == o.right &&
               bottom == o.bottom;
    }
};

// The key's contents at one moment: the five values when all of them are REG_DWORDs.
struct KeyState {
    std::optional<Values> values;
};

// True for a 64-bit Windows, where 32-bit and 64-bit programs see separate views.
bool HasOtherView();

class SettingsKey {
public:
    // denyAccess makes every open fail with ERROR_ACCESS_DENIED, as without administrator
    // rights.
    SettingsKey(View view, bool denyAccess);

    // ERROR_SUCCESS when the five values can be written: the key opens for writing, or, when
    // it does not exist yet, its nearest existing parent opens for making subkeys. Changes
    // nothing.
    LONG CheckWritable() const;
    KeyState Read() const;
    // Writes the five values, making the key when it is missing.
    LONG Write(const Values& values) const;

private:
    LONG Open(const wchar_t* path, REGSAM access, HKEY* key) const;
    REGSAM view_;
    bool denyAccess_;
};

}  // namespace velmiro_settings
