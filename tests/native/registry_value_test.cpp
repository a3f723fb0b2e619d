// Tests of the decoding of a settings value queried into a 4-byte buffer.
#include "settings/registry_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace velmiro {
namespace {

// Other registry numbers the decoding meets, with the values Windows gives them.
constexpr long kStatusFileNotFound = 2;    // ERROR_FILE_NOT_FOUND: the value is missing
constexpr long kStatusAccessDenied = 5;    // ERROR_ACCESS_DENIED
constexpr uint32_t kTypeNone = 0;          // REG_NONE
constexpr uint32_t kTypeString = 1;        // REG_SZ
constexpr uint32_t kTypeExpandString = 2;  // REG_EXPAND_SZ
constexpr uint32_t kTypeBigEndian = 5;     // REG_DWORD_BIG_ENDIAN
constexpr uint32_t kTypeMultiString = 7;   // REG_MULTI_SZ
constexpr uint32_t kTypeQword = 11;        // REG_QWORD

TEST(RegistryValue, DecodesOnlyASuccessfulFourByteDwordOrBinary) {
    // The buffer holds 0x12345678 in little-endian order; each kind of query result is tried
    // with every reported size from 0 to 8 bytes.
    const uint8_t buffer[4] = {0x78, 0x56, 0x34, 0x12};
    struct Case {
        const char* what;
        long status;
        uint32_t type;
        bool decodesWithFourBytes;  // at any other size nothing decodes
    };
    const Case cases[] = {
        {"REG_DWORD", kRegistryStatusSuccess, kRegistryTypeDword, true},
        {"REG_BINARY", kRegistryStatusSuccess, kRegistryTypeBinary, true},
        {"REG_NONE", kRegistryStatusSuccess, kTypeNone, false},
        {"REG_SZ", kRegistryStatusSuccess, kTypeString, false},
        {"REG_EXPAND_SZ", kRegistryStatusSuccess, kTypeExpandString, false},
        {"REG_DWORD_BIG_ENDIAN", kRegistryStatusSuccess, kTypeBigEndian, false},
        {"REG_MULTI_SZ", kRegistryStatusSuccess, kTypeMultiString, false},
        {"REG_QWORD", kRegistryStatusSuccess, kTypeQword, false},
        {"more data, REG_DWORD", kRegistryStatusMoreData, kRegistryTypeDword, false},
        {"more data, REG_BINARY", kRegistryStatusMoreData, kRegistryTypeBinary, false},
        {"value missing", kStatusFileNotFound, kRegistryTypeDword, false},
        {"access denied", kStatusAccessDenied, kRegistryTypeBinary, false},
    };
    for (const Case& c : cases) {
        for (uint32_t size = 0; size <= 8; ++size) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << size << " bytes");
            const std::optional<uint32_t> expected =
                c.decodesWithFourBytes && size == kStoredDwordSize
                    ? std::optional<uint32_t>(0x12345678u)
                    : std::nullopt;
            EXPECT_EQ(DecodeStoredDword(c.status, c.type, size, buffer), expected);
        }
    }
}

TEST(RegistryValue, ValuesAreLittleEndian) {
    struct Case {
        uint8_t bytes[4];
        uint32_t value;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, 0u},
        {{0x19, 0x00, 0x00, 0x00}, 25u},
        {{0x00, 0x04, 0x00, 0x00}, 1024u},
        {{0x00, 0x00, 0x00, 0x80}, 0x80000000u},  // 2^31: negative once in an int32 field
        {{0xff, 0xff, 0xff, 0xff}, 4294967295u},
        {{0x01, 0x02, 0x03, 0x04}, 0x04030201u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeStoredDword(kRegistryStatusSuccess, kRegistryTypeDword, 4, c.bytes),
                  c.value);
        EXPECT_EQ(DecodeStoredDword(kRegistryStatusSuccess, kRegistryTypeBinary, 4, c.bytes),
                  c.value);
    }
}

TEST(RegistryValue, NoBufferDecodesNothing) {
    EXPECT_EQ(DecodeStoredDword(kRegistryStatusSuccess, kRegistryTypeDword, 4, nullptr),
              std::nullopt);
}

}  // namespace
}  // namespace velmiro
