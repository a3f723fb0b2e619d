// Decoding of a queried settings value. Pure function, callable on any thread.
#include "settings/registry_value.h"

namespace velmiro {

std::optional<uint32_t> DecodeStoredDword(long status, uint32_t type, uint32_t dataSize,
                                          const uint8_t* data) {
    if (status != kRegistryStatusSuccess || data == nullptr || dataSize != kStoredDwordSize) {
        return std::nullopt;
    }
    if (type != kRegistryTypeDword && type != kRegistryTypeBinary) {
        return std::nullopt;
    }
    return uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
           uint32_t{data[3]} << 24;
}

}  // namespace velmiro
