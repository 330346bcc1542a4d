#pragma once

#include <cstddef>

#include "gap_buffer.h"

namespace lettermill::text {

// Offsets into a text as assistive tools count them: in a multi-line field
// a line break (CR LF) is one character, as in the toolkit's own multi-line
// field, and every other byte is one character; in a one-line field every
// byte is one. This is the one place that maps between those offsets and
// bytes.
//
// Each call reads the text from its start up to the place asked for, by
// memchr from one CR to the next, so it costs a fast pass over the bytes
// before that place (and a step per line break), never more.
class BreakOffsets {
 public:
  // `breaks_count_one` is true for the multi-line field.
  BreakOffsets(const GapBuffer &text, bool breaks_count_one)
      : text_(text), breaks_count_one_(breaks_count_one) {}

  // How many offsets the whole text has.
  //   Count() of "X\r\nY" == 3 (multi-line), 4 (one line)
  std::size_t Count() const { return OffsetOf(text_.size()); }

  // The offset of the byte `pos` (clamped to the text). Between the CR and
  // the LF of a break, the offset of the break.
  //   OffsetOf("X\r\nY", 3) == 2, OffsetOf("X\r\nY", 2) == 1 (multi-line)
  std::size_t OffsetOf(std::size_t pos) const;

  // The byte where the character at `offset` starts; past the last one,
  // the text's size. Never a place inside a break.
  //   ByteOf("X\r\nY", 2) == 3 (multi-line), ByteOf("X\r\nY", 9) == 4
  std::size_t ByteOf(std::size_t offset) const;

  // How many line breaks end in [from, to): LFs there that stand behind a
  // CR (which may lie before `from`). Clamped to the text.
  //   BreaksEndingIn("a\r\nb\r\n", 0, 6) == 2, BreaksEndingIn(.., 0, 2) == 0
  std::size_t BreaksEndingIn(std::size_t from, std::size_t to) const;

 private:
  const GapBuffer &text_;
  bool breaks_count_one_;
};

}  // namespace lettermill::text
