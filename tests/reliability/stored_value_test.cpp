// Stored settings values of every registry type and of every size from 0 to 8 bytes, as a
// careless installer or another program may leave them, written with RegSetValueEx and read
// through the settings store: a value is read only when it is a REG_DWORD or a REG_BINARY of
// exactly 4 bytes; otherwise its field keeps what it held, and a new filter starts from the
// default. The value under test is "Right"; "Left" holds a valid 10 beside it, so that any bytes
// taken from a wrong value show: a right edge of 128 or 640 (what the bytes below give when read
// as a number, whole or in part), or a region repaired to the whole screen (left 0) when they
// make it invalid.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/scoped_handle.h"
#include "settings/settings_store.h"
#include "tests/support/capture.h"
#include "tests/support/registry.h"

namespace {

// Bytes stored exactly as given, in any type, under the settings key.
void StoreRaw(const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
    velmiro::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, velmiro::kSaveKeyPath, 0, nullptr, 0, KEY_WRITE,
                              nullptr, key.receive(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(test::StoreExactly(key.get(), name, type, data, size), ERROR_SUCCESS);
}

// What is stored under a name, read back without conversion.
bool ReadRaw(const wchar_t* name, DWORD& type, std::vector<BYTE>& data) {
    velmiro::UniqueKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, velmiro::kSaveKeyPath, 0, KEY_READ, key.receive()) !=
        ERROR_SUCCESS) {
        return false;
    }
    BYTE buffer[64];
    DWORD size = sizeof buffer;
    if (RegQueryValueExW(key.get(), name, nullptr, &type, buffer, &size) != ERROR_SUCCESS) {
        return false;
    }
    data.assign(buffer, buffer + size);
    return true;
}

TEST(StoredValues, OnlyFourByteNumbersAreReadWhateverTypeAndSizeIsStored) {
    test::ComApartment com;
    test::SettingsKeyBackup backup;
    // Each type is stored at every size from 0 to 8 bytes; the ones marked are read at 4 bytes
    // and at no other size.
    const struct {
        DWORD type;
        const char* name;
        bool readAtFourBytes;
    } types[] = {
        {REG_NONE, "REG_NONE", false},
        {REG_SZ, "REG_SZ", false},
        {REG_EXPAND_SZ, "REG_EXPAND_SZ", false},
        {REG_BINARY, "REG_BINARY", true},
        {REG_DWORD, "REG_DWORD", true},
        {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN", false},
        {REG_LINK, "REG_LINK", false},
        {REG_MULTI_SZ, "REG_MULTI_SZ", false},
        {REG_QWORD, "REG_QWORD", false},
    };
    // 640 as a little-endian number in the first bytes; the first byte alone is 128.
    const BYTE bytes[8] = {0x80, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    int tried = 0;
    for (const auto& t : types) {
        for (DWORD size = 0; size <= 8; ++size) {
            const std::string what = std::string(t.name) + " of " + std::to_string(size) +
                                     (size == 1 ? " byte" : " bytes");
            SCOPED_TRACE(what);
            const bool number = t.readAtFourBytes && size == 4;
            test::SettingsKeyBackup::RemoveAll();
            test::SettingsKeyBackup::WriteDword("Left", 10);
            ASSERT_NO_FATAL_FAILURE(StoreRaw(L"Right", t.type, bytes, size));
            // The value is really there as written, or the case would prove nothing.
            DWORD storedType = 0;
            std::vector<BYTE> stored;
            ASSERT_TRUE(ReadRaw(L"Right", storedType, stored));
            ASSERT_EQ(storedType, t.type);
            ASSERT_EQ(stored, std::vector<BYTE>(bytes, bytes + size));

            // The store's own read: the field changes only for a number.
            {
                velmiro::RegistryKey key;
                ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, velmiro::kLoadKeyPath, KEY_READ),
                          ERROR_SUCCESS);
                int32_t field = 77;
                const LONG status = key.ReadDword("Right", field);
                EXPECT_EQ(status == ERROR_SUCCESS, number) << "status " << status;
                EXPECT_EQ(field, number ? 640 : 77);
            }

            // What a new filter starts from.
            test::CaptureUnderTest c = test::MakeCapture();
            ASSERT_NE(c.pin, nullptr);
            const velmiro::CaptureSettings s = c.pin->Settings();
            EXPECT_EQ(s.left, 10) << "the value beside it was lost";
            EXPECT_EQ(s.right, number ? 640 : 1024);
            EXPECT_EQ(s.top, 0);
            EXPECT_EQ(s.bottom, 768);
            EXPECT_EQ(s.frameRate, 10);
            // The format follows the settings that were read.
            const VIDEOINFOHEADER format = c.pin->CurrentFormat();
            EXPECT_EQ(format.bmiHeader.biWidth, s.right - s.left);

            // Reading never corrects what is stored.
            ASSERT_TRUE(ReadRaw(L"Right", storedType, stored));
            EXPECT_EQ(storedType, t.type);
            EXPECT_EQ(stored, std::vector<BYTE>(bytes, bytes + size));
            ++tried;
        }
    }
    std::printf("stored values: %d combinations of type and size tried\n", tried);

    // A value that is missing is no number either.
    test::SettingsKeyBackup::RemoveAll();
    test::SettingsKeyBackup::WriteDword("Left", 10);
    velmiro::RegistryKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, velmiro::kLoadKeyPath, KEY_READ), ERROR_SUCCESS);
    int32_t field = 77;
    EXPECT_EQ(key.ReadDword("Right", field), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(field, 77);
}

}  // namespace
