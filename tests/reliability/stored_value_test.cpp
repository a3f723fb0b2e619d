// Stored settings values of every registry type and of every size from 0 to 8 bytes, as a
// careless installer or another program may leave them: a new filter reads a value only when
// it is a REG_DWORD or a REG_BINARY of exactly 4 bytes, and otherwise starts from the default.
// The value under test is "Right"; "Left" holds a valid 10 beside it, so that any bytes taken
// from a wrong value show: a right edge of 128 or 640 (what the bytes below give when read as a
// number, whole or in part), or a region repaired to the whole screen (left 0) when they make
// it invalid.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/registry.h"

namespace {

constexpr wchar_t kKeyPath[] = L"SOFTWARE\\ORVENT\\LIVE\\Velmiro";

// Bytes stored exactly as given, in any type. The wide form of the call stores string types
// without converting them, but adds a terminating null character that the caller seems to have
// left out of the count (the character after the data is null): the data is framed by non-null
// bytes so that nothing is added.
void StoreRaw(const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
    std::vector<BYTE> framed(size + 4, 0xFF);
    for (DWORD i = 0; i < size; ++i) framed[2 + i] = data[i];
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    const LONG status = RegSetValueExW(key, name, 0, type, framed.data() + 2, size);
    RegCloseKey(key);
    ASSERT_EQ(status, ERROR_SUCCESS);
}

// What is stored under a name, read back without conversion.
bool ReadRaw(const wchar_t* name, DWORD& type, std::vector<BYTE>& data) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    BYTE buffer[64];
    DWORD size = sizeof buffer;
    const LONG status = RegQueryValueExW(key, name, nullptr, &type, buffer, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return false;
    data.assign(buffer, buffer + size);
    return true;
}

TEST(StoredValues, OnlyFourByteNumbersAreReadWhateverTypeAndSizeIsStored) {
    test::ComApartment com;
    test::SettingsKeyBackup backup;
    const struct {
        DWORD type;
        const char* name;
    } types[] = {
        {REG_NONE, "REG_NONE"},           {REG_SZ, "REG_SZ"},
        {REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {REG_BINARY, "REG_BINARY"},
        {REG_DWORD, "REG_DWORD"},         {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
        {REG_LINK, "REG_LINK"},           {REG_MULTI_SZ, "REG_MULTI_SZ"},
        {REG_QWORD, "REG_QWORD"},
    };
    // 640 as a little-endian number in the first bytes; the first byte alone is 128.
    const BYTE bytes[8] = {0x80, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    int tried = 0;
    for (const auto& t : types) {
        for (DWORD size = 0; size <= 8; ++size) {
            const std::string what = std::string(t.name) + " of " + std::to_string(size) +
                                     (size == 1 ? " byte" : " bytes");
            SCOPED_TRACE(what);
            test::SettingsKeyBackup::RemoveAll();
            test::SettingsKeyBackup::WriteDword("Left", 10);
            ASSERT_NO_FATAL_FAILURE(StoreRaw(L"Right", t.type, bytes, size));
            // The value is really there as written, or the case would prove nothing.
            DWORD storedType = 0;
            std::vector<BYTE> stored;
            ASSERT_TRUE(ReadRaw(L"Right", storedType, stored));
            ASSERT_EQ(storedType, t.type);
            ASSERT_EQ(stored, std::vector<BYTE>(bytes, bytes + size));

            test::CaptureUnderTest c = test::MakeCapture();
            ASSERT_NE(c.pin, nullptr);
            const velmiro::CaptureSettings s = c.pin->Settings();
            const bool number = (t.type == REG_DWORD || t.type == REG_BINARY) && size == 4;
            EXPECT_EQ(s.left, 10) << "the value beside it was lost";
            EXPECT_EQ(s.right, number ? 640 : 1024);
            EXPECT_EQ(s.top, 0);
            EXPECT_EQ(s.bottom, 768);
            EXPECT_EQ(s.frameRate, 10);
            // The format follows the settings that were read.
            const VIDEOINFOHEADER format = c.pin->CurrentFormat();
            EXPECT_EQ(format.bmiHeader.biWidth, s.right - s.left);
            ++tried;
        }
    }
    std::printf("stored values: %d combinations of type and size tried\n", tried);
}

}  // namespace
