#pragma once

#include <cstddef>
#include <utility>

#include "gap_buffer.h"

namespace lettermill::text {

// Paragraphs of a text whose line break is CR LF: a paragraph runs from
// behind one line break up to and including the next. A lone CR or LF is a
// byte like any other. The scans go by memchr and memrchr over the gap
// buffer's two halves, so a paragraph as long as the whole text costs a
// fast pass, never a look at each byte.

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
