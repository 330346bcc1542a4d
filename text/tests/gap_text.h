#pragma once

// Texts held in a gap buffer with the gap at a chosen place, and the line
// break looked at byte by byte: what the scans over the buffer's two
// halves are checked against.

#include <cstddef>
#include <string_view>

#include "gap_buffer.h"

namespace lettermill::text::testing {

// Makes `b` hold `s` with the gap behind its first `gap` bytes, so that a
// scan meets the text in two halves split there. `gap` past the end of `s`
// is not allowed.
//   HoldWithGapAt(b, "ab\r\ncd", 3);  // the break stands across the gap
inline void HoldWithGapAt(GapBuffer &b, std::string_view s, std::size_t gap) {
  b.Clear();
  b.Insert(0, s.substr(gap));
  b.Insert(0, s.substr(0, gap));
}

// Whether a line break (CR LF) starts at `i` of `s`; false at the end.
//   LineBreakAt("a\r\nb", 1) == true
inline bool LineBreakAt(std::string_view s, std::size_t i) {
  return i + 1 < s.size() && s[i] == '\r' && s[i + 1] == '\n';
}

}  // namespace lettermill::text::testing
