// The settings store under Wine's registry: what a new filter starts from for each kind of
// stored value, and what a save writes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/scoped_handle.h"
#include "settings/settings_store.h"
#include "tests/support/capture.h"
#include "tests/support/registry.h"

namespace {

using Settings = velmiro::CaptureSettings;

// One registry value to plant before a load. The length of data is also the size written, so a
// case decides exactly which bytes the registry holds.
struct Stored {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
};

// Lays a number out as a REG_DWORD is stored, lowest byte first; each cast keeps only the low
// eight bits. 1024 (0x400) becomes 00 04 00 00.
std::vector<BYTE> Dword(DWORD v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }

// Every test gets its own fixture, so each starts with the vendor tree removed by backup_ and ends
// with the machine's own values put back.
class SettingsStore : public ::testing::Test {
protected:
    // Builds a whole new capture for each call, because the stored values are picked up when a
    // filter is made. The settings are returned by value, so they outlive the capture, which goes
    // away on return.
    Settings NewFilterSettings() {
        test::CaptureUnderTest c = test::MakeCapture();
        return c.pin->Settings();
    }
    // Declared before backup_, so COM is up before the registry is touched and is shut down only
    // after the backup has been restored.
    test::ComApartment com_;
    test::SettingsKeyBackup backup_;
};

// Uses EXPECT rather than ASSERT, so one failing case reports all the fields that differ, each
// labelled with the case's name.
void ExpectSettings(const Settings& got, const Settings& want, const char* what) {
    EXPECT_EQ(got.frameRate, want.frameRate) << what;
    EXPECT_EQ(got.left, want.left) << what;
    EXPECT_EQ(got.top, want.top) << what;
    EXPECT_EQ(got.right, want.right) << what;
    EXPECT_EQ(got.bottom, want.bottom) << what;
}

// Rates 1 and 30 are kept while 0 and 31 fall back to 10, which pins both ends of the accepted
// range. The region is judged as a whole: Right 5000 on a 1024-wide screen also discards the valid
// Left, Top and Bottom.
TEST_F(SettingsStore, NewFiltersStartFromWhatIsStored) {
    // In order: frame rate, left, top, right, bottom. The region is the full 1024x768 screen these
    // tests run on. Fields a case does not store are expected from here, so Left 10 and Top 20
    // alone give 10, 20, 1024, 768.
    const Settings defaults{10, 0, 0, 1024, 768};
    const struct {
        const char* what;
        std::vector<Stored> values;
        Settings expected;
    } cases[] = {
        {"no key", {}, defaults},
        {"only a frame rate", {{"FrameRate", REG_DWORD, Dword(25)}}, {25, 0, 0, 1024, 768}},
        {"frame rate 0", {{"FrameRate", REG_DWORD, Dword(0)}}, defaults},
        {"frame rate 31", {{"FrameRate", REG_DWORD, Dword(31)}}, defaults},
        {"frame rate 4294967295", {{"FrameRate", REG_DWORD, Dword(4294967295u)}}, defaults},
        {"frame rate 30", {{"FrameRate", REG_DWORD, Dword(30)}}, {30, 0, 0, 1024, 768}},
        {"frame rate 1", {{"FrameRate", REG_DWORD, Dword(1)}}, {1, 0, 0, 1024, 768}},
        {"a region up to the screen's edges",
         {{"Left", REG_DWORD, Dword(10)}, {"Top", REG_DWORD, Dword(20)}},
         {10, 10, 20, 1024, 768}},
        {"a region saved on a larger screen",
         {{"Right", REG_DWORD, Dword(1920)}, {"Bottom", REG_DWORD, Dword(1080)}},
         defaults},
        {"all four replaced, not only the one out of range",
         {{"Left", REG_DWORD, Dword(100)},
          {"Top", REG_DWORD, Dword(100)},
          {"Right", REG_DWORD, Dword(5000)},
          {"Bottom", REG_DWORD, Dword(700)}},
         defaults},
        {"left equal to right",
         {{"Left", REG_DWORD, Dword(300)}, {"Right", REG_DWORD, Dword(300)}},
         defaults},
        {"left 4294967295", {{"Left", REG_DWORD, Dword(4294967295u)}}, defaults},
        // Values of another type or size are tried, every type at every size, in the stored
        // values' test (tests/reliability).
    };
    // The key is emptied before each case. Otherwise the rate of 1 stored by one case would still
    // be there for the region case after it, which expects the default 10.
    for (const auto& c : cases) {
        test::SettingsKeyBackup::RemoveAll();
        for (const Stored& v : c.values) {
            test::SettingsKeyBackup::Write(v.name, v.type, v.data.data(),
                                           static_cast<DWORD>(v.data.size()));
        }
        ExpectSettings(NewFilterSettings(), c.expected, c.what);
        // The stored values themselves are never corrected.
        for (const Stored& v : c.values) {
            DWORD type = 0;
            std::vector<BYTE> data;
            // Stops on a missing value, since the type and data compared below would then mean
            // nothing.
            ASSERT_TRUE(test::SettingsKeyBackup::Read(v.name, type, data)) << c.what;
            EXPECT_EQ(type, v.type) << c.what;
            EXPECT_EQ(data, v.data) << c.what;
        }
    }
}

TEST_F(SettingsStore, SaveCreatesTheKeyAndIsReadBackByTheLoad) {
    HKEY key = nullptr;
    // Shows that the key is absent beforehand, so the save itself must create it. The open is
    // expected to fail, so there is no handle to close.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, test::VendorKeyPath().c_str(), 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    velmiro::SaveSettings(15, 8, 16, 648, 496);
    const std::pair<const char*, DWORD> written[] = {
        {"FrameRate", 15}, {"Left", 8}, {"Top", 16}, {"Right", 648}, {"Bottom", 496}};
    // Reads the raw registry values instead of going through the load, so a save and a load that
    // were wrong in the same way could not hide each other.
    for (auto [name, value] : written) {
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_TRUE(test::SettingsKeyBackup::Read(name, type, data)) << name;
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD)) << name;
        EXPECT_EQ(data, Dword(value)) << name;
    }
    // Saved under the mixed-case path, found through the upper-case one.
    ExpectSettings(NewFilterSettings(), {15, 8, 16, 648, 496}, "after a save");

    // A save always writes all five values.
    velmiro::SaveSettings(20, 8, 16, 648, 496);
    // Only the frame rate differs from the first save, so a value left unreplaced would show up as
    // 15.
    ExpectSettings(NewFilterSettings(), {20, 8, 16, 648, 496}, "after a second save");
}

TEST_F(SettingsStore, KeyHolderKeepsItsKeyWhenAnOpenFails) {
    // Gives the open below a key to find, and stores the Right of 1024 that the last check reads.
    velmiro::SaveSettings(10, 0, 0, 1024, 768);
    velmiro::RegistryKey holder;
    EXPECT_EQ(holder.Close(), ERROR_SUCCESS);  // nothing held
    ASSERT_EQ(holder.Open(HKEY_LOCAL_MACHINE, velmiro::kLoadKeyPath, KEY_READ), ERROR_SUCCESS);
    HKEY held = holder.Get();
    ASSERT_NE(held, nullptr);
    const std::string missing = std::string(velmiro::kSaveKeyPath) + "\\Missing";
    EXPECT_EQ(holder.Open(HKEY_LOCAL_MACHINE, missing.c_str(), KEY_READ), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(holder.Get(), held);
    // 77 is none of the saved numbers, so finding it unchanged proves that the failed read did not
    // write to the field.
    int32_t field = 77;
    EXPECT_EQ(holder.ReadDword("NoSuchValue", field), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(field, 77);
    EXPECT_EQ(holder.ReadDword("Right", field), ERROR_SUCCESS);
    EXPECT_EQ(field, 1024);
}

// The backup that every test writing the settings key holds: whatever the vendor tree held in
// either registry view before (keys and values beside ours, at every depth) is there again after
// it, exactly, and what the test wrote is gone.
TEST(SettingsKeyBackupTest, PutsBackTheWholeVendorTreeInBothViews) {
    using Tree = test::SettingsKeyBackup::Key;
    using Value = test::SettingsKeyBackup::Value;
    // The machine's own vendor tree is kept by an outer backup while this test builds its own.
    test::SettingsKeyBackup machine;
    const std::wstring vendor = test::VendorKeyPath();
    // Our key's path under the vendor tree (all ASCII).
    const std::string settings = velmiro::kSaveKeyPath;
    // Drops the vendor path and the backslash after it: with a 10-character vendor path, the first
    // 11 characters go. This relies on the save path starting with the vendor path.
    const std::wstring ours(settings.begin() + static_cast<std::ptrdiff_t>(vendor.size() + 1),
                            settings.end());
    const struct {
        REGSAM view;
        const wchar_t* mark;  // differs between the views, so that one cannot stand for the other
        DWORD rate;
    } views[] = {{KEY_WOW64_64KEY, L"64", 25}, {KEY_WOW64_32KEY, L"32", 7}};

    // Creates the key with any missing parents, or opens it if it exists, so repeated calls can
    // add values to one key. A null name makes the key alone. A failed ASSERT leaves only this
    // lambda, not the test, which is why the tree is checked again after it is built.
    const auto create = [](const std::wstring& path, REGSAM view, const wchar_t* name, DWORD type,
                           const std::vector<BYTE>& data) {
        velmiro::UniqueKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE | view,
                                  nullptr, key.receive(), nullptr),
                  ERROR_SUCCESS);
        if (name) {
            EXPECT_EQ(test::StoreExactly(key.get(), name, type, data.data(),
                                         static_cast<DWORD>(data.size())),
                      ERROR_SUCCESS);
        }
    };
    // Includes the terminating null, as a REG_SZ normally does: "view 64" is 7 characters, so 8
    // are stored, 16 bytes.
    const auto text = [](const std::wstring& s) {
        const BYTE* bytes = reinterpret_cast<const BYTE*>(s.c_str());
        return std::vector<BYTE>(bytes, bytes + (s.size() + 1) * sizeof(wchar_t));
    };
    for (const auto& v : views) {
        create(vendor + L"\\Other\\Deeper", v.view, L"Kept", REG_SZ,
               text(std::wstring(L"view ") + v.mark));
        create(vendor + L"\\Other", v.view, nullptr, 0, {});
        create(vendor + L"\\Empty", v.view, nullptr, 0, {});
        create(vendor + L"\\LIVE", v.view, L"Sibling", REG_BINARY, {1, 2, 3});
        create(vendor + L"\\" + ours, v.view, L"FrameRate", REG_DWORD, Dword(v.rate));
        // Two bytes are a single wide character with no terminator. A backup that treated strings
        // as text could add one and change the size.
        create(vendor + L"\\" + ours, v.view, L"Unterminated", REG_SZ, {'8', 0});
    }
    std::optional<Tree> before[2];
    for (int i = 0; i < 2; ++i) {
        before[i] = test::SettingsKeyBackup::Snapshot(vendor, views[i].view);
        ASSERT_TRUE(before[i]);
        // The three are Other, Empty and LIVE. The settings key has to fall under LIVE, as
        // registry names ignore case.
        ASSERT_EQ(before[i]->subkeys.size(), 3u) << "the tree was not made as meant";
    }

    {
        // The block sets the backup's lifetime: creating it clears the tree, and the closing brace
        // puts the tree back before the comparisons below.
        test::SettingsKeyBackup backup;
        for (const auto& v : views) {
            EXPECT_FALSE(test::SettingsKeyBackup::Snapshot(vendor, v.view))
                << "the test does not start without the vendor tree";
        }
        velmiro::SaveSettings(15, 8, 16, 648, 496);
        for (const auto& v : views) {
            // A key that the original tree lacks, so the restore has to delete as well as write.
            create(vendor + L"\\Stray", v.view, L"Left behind", REG_DWORD, Dword(1));
        }
    }

    // Compares two trees whatever the order of their entries. Names within a key are unique, so
    // equal counts plus finding every entry of a in b is enough for equality. The lambda receives
    // itself as self because it cannot call itself by name.
    const auto same = [](const Tree& a, const Tree& b, const auto& self) -> bool {
        if (a.name != b.name || a.values.size() != b.values.size() ||
            a.subkeys.size() != b.subkeys.size()) {
            return false;
        }
        for (const Value& x : a.values) {
            bool found = false;
            for (const Value& y : b.values) {
                found |= x.name == y.name && x.type == y.type && x.data == y.data;
            }
            if (!found) return false;
        }
        for (const Tree& x : a.subkeys) {
            bool found = false;
            for (const Tree& y : b.subkeys) found |= self(x, y, self);
            if (!found) return false;
        }
        return true;
    };
    // The two views hold different trees, so neither can pass for the other.
    EXPECT_FALSE(same(*before[0], *before[1], same));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(testing::Message() << "view " << (views[i].view == KEY_WOW64_64KEY ? 64 : 32));
        const std::optional<Tree> after = test::SettingsKeyBackup::Snapshot(vendor, views[i].view);
        ASSERT_TRUE(after) << "the vendor tree is gone";
        EXPECT_TRUE(same(*after, *before[i], same)) << "the vendor tree differs from before";

        // The same read value by value, without the backup's own reading.
        const REGSAM view = views[i].view;
        // Returns nothing when either the key or the value cannot be read, so the checks for
        // leftovers can compare against an empty result.
        const auto stored = [view](const std::wstring& path, const wchar_t* name) {
            std::optional<std::pair<DWORD, std::vector<BYTE>>> found;
            velmiro::UniqueKey key;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view,
                              key.receive()) != ERROR_SUCCESS) {
                return found;
            }
            // Ample for the longest value here, 16 bytes. A larger one would fail the query and
            // look absent.
            BYTE data[64];
            DWORD type = 0, size = sizeof data;
            // size goes in as the buffer's capacity and comes back as the stored length, so the
            // comparisons below also catch a change in size.
            if (RegQueryValueExW(key.get(), name, nullptr, &type, data, &size) == ERROR_SUCCESS) {
                found.emplace(type, std::vector<BYTE>(data, data + size));
            }
            return found;
        };
        using Stored = std::optional<std::pair<DWORD, std::vector<BYTE>>>;
        EXPECT_EQ(stored(vendor + L"\\Other\\Deeper", L"Kept"),
                  Stored({REG_SZ, text(std::wstring(L"view ") + views[i].mark)}));
        EXPECT_EQ(stored(vendor + L"\\LIVE", L"Sibling"),
                  Stored({REG_BINARY, std::vector<BYTE>{1, 2, 3}}));
        EXPECT_EQ(stored(vendor + L"\\" + ours, L"FrameRate"),
                  Stored({REG_DWORD, Dword(views[i].rate)}));
        EXPECT_EQ(stored(vendor + L"\\" + ours, L"Unterminated"),
                  Stored({REG_SZ, std::vector<BYTE>{'8', 0}}));
        // The tree built above has no Left, so only the save inside the block could have put one
        // here.
        EXPECT_EQ(stored(vendor + L"\\" + ours, L"Left"), Stored()) << "the test's save stayed";
        EXPECT_EQ(stored(vendor + L"\\Stray", L"Left behind"), Stored()) << "a test's key stayed";
        // A key without values can only be checked by opening it.
        velmiro::UniqueKey empty;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (vendor + L"\\Empty").c_str(), 0,
                                KEY_READ | view, empty.receive()),
                  ERROR_SUCCESS)
            << "an empty key was not put back";
    }
    // The machine's own tree comes back when `machine` ends.
}

}  // namespace
