#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#include "gap_buffer.h"

namespace lettermill::text {

// Paragraphs of a text whose line break is CR LF: a paragraph runs from
// behind one line break up to and including the next. A lone CR or LF is a
// byte like any other. The scans go by memchr and memrchr over the gap
// buffer's two halves, so a paragraph as long as the whole text costs a
// fast pass, never a look at each byte.

// Visits each CR that stands in [from, to) (`to` clamped to the text), in
// order, until `stop_at(i)` returns true for the CR at i; returns that i,
// or the clamped `to` when none stops the scan (also when from >= to).
// The CRs are found by memchr, so a text with few of them costs a pass at
// memory speed.
//   FindCarriageReturn("a\rb\r\n", 0, 5, [](std::size_t i) { return i > 1; }) == 3
template <typename StopAt>
std::size_t FindCarriageReturn(const GapBuffer &text, std::size_t from, std::size_t to,
                               StopAt &&stop_at) {
  to = std::min(to, text.size());
  std::size_t pos = from;
  const auto [first, second] = text.Spans(from, to - std::min(from, to));
  for (const std::string_view part : {first, second}) {
    const char *p = part.data();
    const char *const end = p + part.size();
    while (p < end) {
      const auto *cr = static_cast<const char *>(std::memchr(p, '\r', end - p));
      if (!cr) break;
      const std::size_t i = pos + static_cast<std::size_t>(cr - part.data());
      if (stop_at(i)) return i;
      p = cr + 1;
    }
    pos += part.size();
  }
  return to;
}

// Whether a line break (CR LF) starts at `pos`; false at the end.
//   IsLineBreakAt("a\r\nb", 1) == true
//   IsLineBreakAt("a\r\nb", 2) == false
bool IsLineBreakAt(const GapBuffer &text, std::size_t pos);

// Where the first line break that starts in [from, to) starts, or `to`
// (clamped to the text) when there is none. A break whose LF lies at `to`
// still counts.
//   FirstBreak("ab\r\ncd", 0, 6) == 2
//   FirstBreak("ab\r\ncd", 3, 6) == 6
std::size_t FirstBreak(const GapBuffer &text, std::size_t from, std::size_t to);

// Behind the last line break that lies wholly in [from, to), or `from`
// when there is none.
//   LastBreakEnd("ab\r\ncd", 0, 6) == 4
//   LastBreakEnd("ab\r\ncd", 0, 3) == 0   // the LF lies at 3
std::size_t LastBreakEnd(const GapBuffer &text, std::size_t from, std::size_t to);

// The paragraph around `pos` (clamped): [first, second), its line break
// included. Between the CR and the LF of a break, the paragraph the break
// ends. At the end of a text that ends in a line break, the empty paragraph
// there.
//   ParagraphAt("ab\r\ncd", 1) == {0, 4}
//   ParagraphAt("ab\r\ncd", 4) == {4, 6}
std::pair<std::size_t, std::size_t> ParagraphAt(const GapBuffer &text, std::size_t pos);

// ParagraphAt for any place in [first, last] (clamped), when no line
// break's CR or LF lies in [first, last): a word, or any unit a double
// click selects. The scans start at the span's ends, so a paragraph that
// is mostly that span costs only the rest of it. For a span that does hold
// part of a break, what it gives is left open.
//   ParagraphAcross("ab\r\ncd ef", 4, 6) == {4, 9}
//   ParagraphAcross(text, pos, pos) == ParagraphAt(text, pos)
std::pair<std::size_t, std::size_t> ParagraphAcross(const GapBuffer &text, std::size_t first,
                                                    std::size_t last);

// The text of the paragraph around `pos` (clamped; inside a break, the
// paragraph the break ends), its line break left out, looked for no
// further than `reach` bytes either way: a long paragraph costs the reach,
// not its length. An end that lies beyond the reach is the reach's edge,
// and says so (found false).
//   ParagraphTextNear("ab\r\ncd", 5, 9) == {4, 6, true, true}
//   ParagraphTextNear("abcdef", 3, 1) == {2, 4, false, false}
struct NearParagraph {
  std::size_t first = 0, end = 0;
  bool first_found = false, end_found = false;
  bool operator==(const NearParagraph &) const = default;
};
NearParagraph ParagraphTextNear(const GapBuffer &text, std::size_t pos, std::size_t reach);

}  // namespace lettermill::text
