// Tests of the decoding of a settings value queried into a 4-byte buffer.
#include "settings/registry_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace velmiro {
namespace {

// Other registry status codes the decoding meets, with the values Windows gives them.
constexpr long kStatusFileNotFound = 2;  // ERROR_FILE_NOT_FOUND: the value is missing
constexpr long kStatusAccessDenied = 5;  // ERROR_ACCESS_DENIED

// Which types and sizes are read is tried against the real registry under Wine (every type at
// every size from 0 to 8 bytes, tests/reliability); here, what the registry does not let a test
// make at will: a query that failed, with a buffer that looks like a number.
TEST(RegistryValue, AFailedQueryDecodesNothing) {
    const uint8_t buffer[4] = {0x78, 0x56, 0x34, 0x12};
    const struct {
        const char* what;
        long status;
    } cases[] = {
        {"more data", kRegistryStatusMoreData},
        {"value missing", kStatusFileNotFound},
        {"access denied", kStatusAccessDenied},
    };
    for (const auto& c : cases) {
        for (const uint32_t type : {kRegistryTypeDword, kRegistryTypeBinary}) {
            SCOPED_TRACE(testing::Message() << c.what << ", type " << type);
            EXPECT_EQ(DecodeStoredDword(c.status, type, kStoredDwordSize, buffer), std::nullopt);
        }
    }
    EXPECT_EQ(
        DecodeStoredDword(kRegistryStatusSuccess, kRegistryTypeDword, kStoredDwordSize, buffer),
        0x12345678u)
        << "the same buffer after a successful query";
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
