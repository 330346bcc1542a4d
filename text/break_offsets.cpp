#include "break_offsets.h"

#include <algorithm>
#include <string_view>

#include "paragraphs.h"

namespace lettermill::text {

std::size_t BreakOffsets::BreaksEndingIn(std::size_t from, std::size_t to) const {
  to = std::min(to, text_.size());
  if (from >= to) return 0;
  // The byte before `from` decides whether an LF there ends a break.
  unsigned char previous = from > 0 ? static_cast<unsigned char>(text_[from - 1]) : 0;
  std::size_t count = 0;
  const auto [first, second] = text_.Spans(from, to - from);
  for (const std::string_view part : {first, second}) {
    if (part.empty()) continue;
    const auto *p = reinterpret_cast<const unsigned char *>(part.data());
    count += (p[0] == '\n') & (previous == '\r');
    // Branch-free, so that the compiler counts many bytes at a time.
    for (std::size_t i = 1; i < part.size(); ++i) count += (p[i] == '\n') & (p[i - 1] == '\r');
    previous = p[part.size() - 1];
  }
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
  constexpr std::size_t kBlock = 4096;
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
