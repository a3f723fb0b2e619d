// Decoding of one settings value queried from the registry into a 4-byte buffer: which results
// carry a 32-bit value and which leave the settings field as it was. No platform call; the
// registry numbers it needs are defined here. Pure function, callable on any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace velmiro {

// Registry status codes and value types, with the values Windows gives them.
constexpr long kRegistryStatusSuccess = 0;     // ERROR_SUCCESS
constexpr long kRegistryStatusMoreData = 234;  // ERROR_MORE_DATA: the value exceeds the buffer
constexpr uint32_t kRegistryTypeBinary = 3;    // REG_BINARY
constexpr uint32_t kRegistryTypeDword = 4;     // REG_DWORD

// The size of every stored settings value, and of the buffer it is queried into.
constexpr uint32_t kStoredDwordSize = 4;

// The little-endian 32-bit value when the query succeeded with a REG_DWORD or REG_BINARY value
// of exactly 4 bytes; nullopt for anything else (a failed or truncated query, another type,
// fewer or more bytes), in which case the field keeps what it held. status, type and dataSize
// are what the query reported; data is the 4-byte buffer.
std::optional<uint32_t> DecodeStoredDword(long status, uint32_t type, uint32_t dataSize,
                                          const uint8_t* data);

}  // namespace velmiro
