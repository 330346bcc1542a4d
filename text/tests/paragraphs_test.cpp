// Paragraph bounds over CR LF line breaks, against a look at each byte,
// with the gap at every place: a break may stand across it.

#include "paragraphs.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "gap_text.h"

namespace lettermill::text {
namespace {

using testing::HoldWithGapAt;
using testing::LineBreakAt;

// The paragraph as a walk byte by byte finds it.
std::pair<std::size_t, std::size_t> ParagraphByBytes(std::string_view s, std::size_t pos) {
  // A start is a place with a whole break right in front of it, so the walk back looks two bytes
  // behind. In "ab\r\ncd", place 4 gives {4, 6}, while place 3, between CR and LF, sees no break
  // on either side and gives {0, 6}.
  std::size_t first = pos;
  while (first >= 2 && !LineBreakAt(s, first - 2)) --first;
  // No break fits in front of place 1, so the walk ends there and the paragraph starts with the
  // text.
  if (first < 2) first = 0;
  std::size_t last = pos;
  while (last + 1 < s.size() && !LineBreakAt(s, last)) ++last;
  // The end takes in the closing break; the last paragraph has none and ends with the text.
  return {first, last + 1 < s.size() ? last + 2 : s.size()};
}

// Only the CR has to lie before `to`: in "ab\r\ncd", [0, 3) gives 2.
std::size_t FirstBreakByBytes(std::string_view s, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (LineBreakAt(s, i)) return i;
  }
  return to;
}

std::size_t LastBreakEndByBytes(std::string_view s, std::size_t from, std::size_t to) {
  // Both bytes must lie in the span, so [0, 3) of "ab\r\ncd" gives `from`. The bound also keeps `j
  // - 2` from wrapping below zero.
  for (std::size_t j = to; j >= from + 2; --j) {
    if (LineBreakAt(s, j - 2)) return j;
  }
  return from;
}

struct Case {
  const char *name;
  const char *text;
};

class Paragraphs : public ::testing::TestWithParam<Case> {};

TEST_P(Paragraphs, AgreeWithAWalkByBytesWhereverTheGapIs) {
  const std::string s = GetParam().text;
  GapBuffer b;
  for (std::size_t gap = 0; gap <= s.size(); ++gap) {
    HoldWithGapAt(b, s, gap);
    // Stops the test if the gap is not where the loop wants it, as the comparisons would then miss
    // that split.
    if (gap > 0 && gap < s.size()) {
      ASSERT_EQ(b.Spans().first.size(), gap);
    }
    for (std::size_t pos = 0; pos <= s.size(); ++pos) {
      EXPECT_EQ(ParagraphAt(b, pos), ParagraphByBytes(s, pos)) << "gap " << gap << " pos " << pos;
      EXPECT_EQ(IsLineBreakAt(b, pos), LineBreakAt(s, pos)) << "gap " << gap << " pos " << pos;
      // Near, within any reach: the paragraph's text where the reach holds
      // its ends, the reach's edges where it does not.
      const std::size_t at = pos > 0 && LineBreakAt(s, pos - 1) ? pos - 1 : pos;
      auto [first, end] = ParagraphByBytes(s, at);
      // An empty last paragraph has no break of its own: in "ab\r\n" at 4, taking one off would
      // put the end before the start.
      if (end >= first + 2 && LineBreakAt(s, end - 2)) end -= 2;
      for (std::size_t reach = 0; reach <= s.size(); ++reach) {
        const NearParagraph near = ParagraphTextNear(b, pos, reach);
        const std::size_t low = at - std::min(reach, at), high = std::min(s.size(), at + reach);
        // An edge inside the text counts as an end only when the reach goes past it. For
        // "ab\r\ncd" at 4, reach 0 wants {4, 4, false, false} and reach 1 wants {4, 5, true,
        // false}.
        const NearParagraph want{std::max(first, low), std::min(end, high),
                                 first >= low && (first > low || low == 0),
                                 end <= high && (end < high || high == s.size())};
        EXPECT_EQ(near, want) << "gap " << gap << " pos " << pos << " reach " << reach;
      }
      for (std::size_t to = pos; to <= s.size(); ++to) {
        EXPECT_EQ(FirstBreak(b, pos, to), FirstBreakByBytes(s, pos, to))
            << "gap " << gap << " [" << pos << ", " << to << ")";
        EXPECT_EQ(LastBreakEnd(b, pos, to), LastBreakEndByBytes(s, pos, to))
            << "gap " << gap << " [" << pos << ", " << to << ")";
        // A span that no break's CR or LF lies in has the paragraph of
        // every place in it.
        bool touches_a_break = false;
        for (std::size_t i = pos; i < to; ++i) {
          touches_a_break |= LineBreakAt(s, i) || (i > 0 && LineBreakAt(s, i - 1));
        }
        if (touches_a_break) continue;
        // `to` itself is included, since the byte before it is no CR of a break. Empty spans are
        // left out.
        for (std::size_t at = pos; at <= to && pos < to; ++at) {
          EXPECT_EQ(ParagraphAcross(b, pos, to), ParagraphByBytes(s, at))
              << "gap " << gap << " [" << pos << ", " << to << ") at " << at;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Paragraphs,
    ::testing::Values(Case{"Empty", ""}, Case{"NoBreak", "abc"}, Case{"OneBreak", "ab\r\ncd"},
                      Case{"BreakFirst", "\r\nab"}, Case{"BreakLast", "ab\r\n"},
                      Case{"BreaksInARow", "\r\n\r\n\r\n"}, Case{"LoneCrAndLf", "a\rb\nc\n\rd"},
                      Case{"CrBeforeABreak", "a\r\r\nb"}, Case{"LfAfterABreak", "a\r\n\nb"}),
    [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

TEST(Paragraphs, PastTheEndIsTheLastParagraph) {
  GapBuffer b;
  HoldWithGapAt(b, "ab\r\ncd", 0);
  EXPECT_EQ(ParagraphAt(b, 100), (std::pair<std::size_t, std::size_t>{4, 6}));
  // Place 3 is the LF, behind the break's start, so the answer is the text's size, not the 100
  // asked for.
  EXPECT_EQ(FirstBreak(b, 3, 100), 6u);
  EXPECT_EQ(ParagraphAcross(b, 5, 100), (std::pair<std::size_t, std::size_t>{4, 6}));
}

}  // namespace
}  // namespace lettermill::text
