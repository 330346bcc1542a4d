#pragma once

// A field's bytes as the toolkit takes them: characters for its strings,
// or bytes in one QByteArray.

#include <QByteArray>
#include <QString>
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

}  // namespace lettermill
