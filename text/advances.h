#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace lettermill::text {

// How far each of the 256 byte values moves the pen, in 1/kAdvanceUnit of a
// pixel. A single-byte code page shows one glyph per byte and is shaped by
// nothing, so this table is all that layout needs to know of a font.
using AdvanceTable = std::array<std::int32_t, 256>;
inline constexpr std::int32_t kAdvanceUnit = 64;

// The width of `bytes` laid out in a row.
inline std::int64_t WidthOf(const AdvanceTable &advances, std::string_view bytes) {
  std::int64_t width = 0;
  for (const char b : bytes) width += advances[static_cast<unsigned char>(b)];
  return width;
}

}  // namespace lettermill::text
