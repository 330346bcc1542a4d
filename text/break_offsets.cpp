#include "break_offsets.h"

#include <algorithm>

#include "paragraphs.h"

namespace lettermill::text {

std::size_t BreakOffsets::BreaksEndingIn(std::size_t from, std::size_t to) const {
  to = std::min(to, text_.size());
  if (from >= to) return 0;
  std::size_t count = 0;
  // An LF at `from` ends a break whose CR lies before it.
  if (from > 0 && text_[from] == '\n' && text_[from - 1] == '\r') ++count;
  // A CR with its LF next (perhaps across the gap), both before `to`.
  FindCarriageReturn(text_, from, to, [&](std::size_t i) {
    if (i + 1 < to && text_[i + 1] == '\n') ++count;
    return false;
  });
  return count;
}

std::size_t BreakOffsets::OffsetOf(std::size_t pos) const {
  pos = std::min(pos, text_.size());
  if (!breaks_count_one_) return pos;
  if (pos > 0 && IsLineBreakAt(text_, pos - 1)) --pos;
  return pos - BreaksEndingIn(0, pos);
}

std::size_t BreakOffsets::ByteOf(std::size_t offset) const {
  const std::size_t size = text_.size();
  if (!breaks_count_one_) return std::min(offset, size);
  // Whole blocks by counting, then the last block a character at a time.
  constexpr std::size_t kBlock = 65536;
  std::size_t pos = 0, at = 0;
  while (pos < size) {
    const std::size_t end = std::min(pos + kBlock, size);
    const std::size_t characters = (end - pos) - BreaksEndingIn(pos, end);
    if (at + characters > offset) break;
    at += characters;
    pos = end;
  }
  // A block may end between a CR and its LF, which the CR already counted.
  if (pos > 0 && pos < size && IsLineBreakAt(text_, pos - 1)) ++pos;
  while (pos < size && at < offset) {
    pos += IsLineBreakAt(text_, pos) ? 2 : 1;
    ++at;
  }
  return std::min(pos, size);
}

}  // namespace lettermill::text
