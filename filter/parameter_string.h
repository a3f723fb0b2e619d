// Parsing of the source parameter string handed to IFileSourceFilter::Load ("left=", "top=",
// "right=", "bottom=" and "fps=" with decimal values). Works on the string after the filter has
// narrowed and lower-cased it. Pure functions, callable on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmiro {

// The value of the first occurrence of key anywhere in the string (a plain substring search):
// the text after the key up to, not including, the next '&' or the end. Empty when the key does
// not occur.
std::string_view ExtractValue(std::string_view lowered, std::string_view key);

// Reads a decimal integer the way "%d" does: leading white space (" \t\n\v\f\r") skipped, an
// optional '+' or '-', then the digits up to the first other character. Returns false and leaves
// out untouched when no digit follows or the number lies outside the int32 range.
bool ReadDecimal(std::string_view value, int32_t& out);

// Overwrites each of left, top, right, bottom whose key ("left=", "top=", "right=", "bottom=")
// has a readable value; the others keep what they held. The caller then judges the region.
void ReadRegionParameters(std::string_view lowered, int32_t& left, int32_t& top, int32_t& right,
                          int32_t& bottom);

// The value of "fps=" when it is readable, whatever its range; the caller applies the frame-rate
// rule.
std::optional<int32_t> ReadFrameRateParameter(std::string_view lowered);

}  // namespace velmiro
