/*
 * Finds the CR LF breaks around a place by scanning outwards from it. The forward scan looks for
 * CRs and the backward one for LFs; each then checks the partner byte by index, since the gap may
 * part the two. The paragraph functions join one scan of each kind.
 */
#include "paragraphs.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace lettermill::text {

bool IsLineBreakAt(const GapBuffer &text, std::size_t pos) {
  return pos + 1 < text.size() && text[pos] == '\r' && text[pos + 1] == '\n';
}

std::size_t FirstBreak(const GapBuffer &text, std::size_t from, std::size_t to) {
  // The LF may stand behind `to`, or across the gap.
  return FindCarriageReturn(text, from, to, [&](std::size_t i) { return IsLineBreakAt(text, i); });
}

std::size_t LastBreakEnd(const GapBuffer &text, std::size_t from, std::size_t to) {
  to = std::min(to, text.size());
  // A break takes two bytes; returning here also keeps the unsigned length below from wrapping.
  if (to < from + 2) return from;
  // A break's LF stands in [from + 1, to), its CR just before.
  const auto [first, second] = text.Spans(from + 1, to - from - 1);
  // Walks down to the logical index where each part starts, the part behind the gap first.
  std::size_t pos = to;
  for (const std::string_view part : {second, first}) {
    pos -= part.size();
    std::size_t n = part.size();
    while (n > 0) {
      const auto *lf = static_cast<const char *>(memrchr(part.data(), '\n', n));
      if (!lf) break;
      const std::size_t j = pos + static_cast<std::size_t>(lf - part.data());
      if (text[j - 1] == '\r') return j + 1;
      // A lone LF: the search goes on in front of it.
      n = static_cast<std::size_t>(lf - part.data());
    }
  }
  return from;
}

std::pair<std::size_t, std::size_t> ParagraphAt(const GapBuffer &text, std::size_t pos) {
  return ParagraphAcross(text, pos, pos);
}

std::pair<std::size_t, std::size_t> ParagraphAcross(const GapBuffer &text, std::size_t first,
                                                    std::size_t last) {
  const std::size_t size = text.size();
  last = std::min(last, size);
  first = std::min(first, last);
  const std::size_t end = FirstBreak(text, last, size);
  return {LastBreakEnd(text, 0, first), end < size ? end + 2 : size};
}

NearParagraph ParagraphTextNear(const GapBuffer &text, std::size_t pos, std::size_t reach) {
  const std::size_t size = text.size();
  pos = std::min(pos, size);
  // Between CR and LF, steps back onto the CR, so the forward scan finds this break: in
  // "ab\r\ncd", 3 becomes 2.
  if (pos > 0 && IsLineBreakAt(text, pos - 1)) --pos;
  const std::size_t low = pos - std::min(reach, pos);
  const std::size_t high = pos + std::min(reach, size - pos);
  NearParagraph near;
  // A break whose LF lies in the reach counts, its CR just before it.
  const std::size_t scan = low > 0 ? low - 1 : 0;
  near.first = LastBreakEnd(text, scan, pos);
  // A break found ends at least two bytes behind `scan`, so equality means none; that is still a
  // true start when the scan reached 0.
  near.first_found = near.first > scan || low == 0;
  if (!near.first_found) near.first = low;
  near.end = FirstBreak(text, pos, high);
  near.end_found = near.end < high || high == size;
  return near;
}

}  // namespace lettermill::text
