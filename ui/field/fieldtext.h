#pragma once

// A field's bytes as the toolkit takes them: characters for its strings,
// or bytes in one QByteArray.

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <climits>
#include <cstddef>

#include "gap_buffer.h"

namespace lettermill {

// `n` bytes of `text` from `pos` (clamped) as characters, straight from the
// gap buffer's two halves into one string. Throws std::bad_alloc when the
// string cannot be had.
//   DecodeRange(bytes of "\xCF\xF0\xE8", 1, 2) == u"\u0440\u0438"
QString DecodeRange(const text::GapBuffer &text, std::size_t pos, std::size_t n);

// `n` bytes of `text` from `pos` (clamped) as bytes, in one copy. Throws
// std::bad_alloc as DecodeRange.
//   BytesOf(bytes of "abc", 1, 5) == "bc"
QByteArray BytesOf(const text::GapBuffer &text, std::size_t pos, std::size_t n);

// `n` bytes of `text` from `pos` as assistive tools read them: a line break
// of a multi-line field (CR LF) is one character, "\n". Throws
// std::bad_alloc as DecodeRange.
//   SpokenRange(bytes of "X\r\nY", 0, 4, true) == u"X\nY"
QString SpokenRange(const text::GapBuffer &text, std::size_t pos, std::size_t n, bool multi_line);

// `n` as an offset that assistive tools and the toolkit take as an `int`:
// INT_MAX when an `int` cannot hold it.
//   OffsetToInt(std::size_t{1} << 32) == INT_MAX
inline int OffsetToInt(std::size_t n) {
  return static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(INT_MAX)));
}

}  // namespace lettermill
