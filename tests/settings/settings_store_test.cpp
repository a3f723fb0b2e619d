// The settings store under Wine's registry: what a new filter starts from for each kind of
// stored value, and what a save writes.
#include <gtest/gtest.h>

#include "settings/settings_store.h"
#include "tests/support/capture.h"
#include "tests/support/registry.h"

namespace {

using Settings = velmiro::CaptureSettings;

struct Stored {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
};

std::vector<BYTE> Dword(DWORD v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }

class SettingsStore : public ::testing::Test {
protected:
    Settings NewFilterSettings() {
        test::CaptureUnderTest c = test::MakeCapture();
        return c.pin->Settings();
    }
    test::ComApartment com_;
    test::SettingsKeyBackup backup_;
};

void ExpectSettings(const Settings& got, const Settings& want, const char* what) {
    EXPECT_EQ(got.frameRate, want.frameRate) << what;
    EXPECT_EQ(got.left, want.left) << what;
    EXPECT_EQ(got.top, want.top) << what;
    EXPECT_EQ(got.right, want.right) << what;
    EXPECT_EQ(got.bottom, want.bottom) << what;
}

TEST_F(SettingsStore, NewFiltersStartFromWhatIsStored) {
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
        // A string would otherwise deliver its bytes: "8" as a right edge would read as 56.
        {"a string is ignored",
         {{"Left", REG_DWORD, Dword(10)}, {"Right", REG_SZ, {'8', 0}}},
         {10, 10, 0, 1024, 768}},
        {"a 4-byte binary value counts as a number",
         {{"Right", REG_BINARY, Dword(640)}},
         {10, 0, 0, 640, 768}},
        {"fewer than 4 bytes are ignored",
         {{"Left", REG_DWORD, Dword(10)}, {"Right", REG_DWORD, {0x40, 0x01}}},
         {10, 10, 0, 1024, 768}},
        {"more than 4 bytes are ignored",
         {{"Left", REG_DWORD, Dword(10)}, {"Right", REG_BINARY, {0x80, 0x02, 0, 0, 0, 0, 0, 0}}},
         {10, 10, 0, 1024, 768}},
        {"a 64-bit value is ignored",
         {{"Right", REG_QWORD, {0x80, 0x02, 0, 0, 0, 0, 0, 0}}},
         defaults},
    };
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
            ASSERT_TRUE(test::SettingsKeyBackup::Read(v.name, type, data)) << c.what;
            EXPECT_EQ(type, v.type) << c.what;
            EXPECT_EQ(data, v.data) << c.what;
        }
    }
}

TEST_F(SettingsStore, SaveCreatesTheKeyAndIsReadBackByTheLoad) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ORVENT", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    velmiro::SaveSettings(15, 8, 16, 648, 496);
    const std::pair<const char*, DWORD> written[] = {
        {"FrameRate", 15}, {"Left", 8}, {"Top", 16}, {"Right", 648}, {"Bottom", 496}};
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
    ExpectSettings(NewFilterSettings(), {20, 8, 16, 648, 496}, "after a second save");
}

TEST_F(SettingsStore, KeyHolderKeepsItsKeyWhenAnOpenFails) {
    velmiro::SaveSettings(10, 0, 0, 1024, 768);
    velmiro::RegistryKey holder;
    EXPECT_EQ(holder.Close(), ERROR_SUCCESS);  // nothing held
    ASSERT_EQ(holder.Open(HKEY_LOCAL_MACHINE, velmiro::kLoadKeyPath, KEY_READ), ERROR_SUCCESS);
    HKEY held = holder.Get();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(holder.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\ORVENT\\Missing", KEY_READ),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(holder.Get(), held);
    int32_t field = 77;
    EXPECT_EQ(holder.ReadDword("NoSuchValue", field), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(field, 77);
    EXPECT_EQ(holder.ReadDword("Right", field), ERROR_SUCCESS);
    EXPECT_EQ(field, 1024);
}

}  // namespace
