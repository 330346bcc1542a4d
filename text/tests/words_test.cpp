// Word-wise moves and double-click runs over Windows-1251 bytes.

#include "words.h"

#include <gtest/gtest.h>

namespace lettermill::text {
namespace {

GapBuffer Held(std::string_view s) {
  GapBuffer b;
  b.Insert(0, s);
  return b;
}

struct MoveCase {
  const char *name;
  const char *text;
  std::size_t from;
  std::size_t next, previous;
};

class WordMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(WordMoves, StopAtRunStarts) {
  const GapBuffer b = Held(GetParam().text);
  EXPECT_EQ(NextWordStart(b, GetParam().from), GetParam().next);
  EXPECT_EQ(PreviousWordStart(b, GetParam().from), GetParam().previous);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WordMoves,
    ::testing::Values(MoveCase{"Empty", "", 0, 0, 0}, MoveCase{"FromAWordStart", "ab  cd", 0, 4, 0},
                      MoveCase{"FromInsideAWord", "ab  cd", 1, 4, 0},
                      MoveCase{"FromTheSpaces", "ab  cd", 3, 4, 0},
                      MoveCase{"FromTheEnd", "ab  cd", 6, 6, 4},
                      MoveCase{"PunctuationIsARunOfItsOwn", "ab, cd", 0, 2, 0},
                      MoveCase{"PastPunctuation", "ab, cd", 2, 4, 0},
                      MoveCase{"CyrillicLetters", "\xCF\xF0\xE8 \xE2\xE5\xF2", 0, 4, 0},
                      MoveCase{"YoAndUkrainianLettersAreLetters", "\xA8\xB2\xBF x", 1, 4, 0},
                      MoveCase{"NoBreakSpaceIsSpace", "ab\xA0\x63\x64", 5, 5, 3},
                      MoveCase{"HexDigitsAreOneWord", "0041004200430044", 3, 16, 0}),
    [](const auto &info) { return info.param.name; });

TEST(Words, WordAtTakesTheRunOfOneClass) {
  struct Case {
    const char *text;
    std::size_t pos, first, last;
  } cases[] = {
      {"ab, cd", 0, 0, 2}, {"ab, cd", 2, 2, 3}, {"ab, cd", 3, 3, 4},
      {"ab, cd", 5, 4, 6}, {"ab, cd", 6, 4, 6},  // at the end: the run before
      {"", 0, 0, 0},       {"x", 0, 0, 1},
  };
  for (const Case &c : cases) {
    const auto [first, last] = WordAt(Held(c.text), c.pos);
    EXPECT_EQ(first, c.first) << c.text << " at " << c.pos;
    EXPECT_EQ(last, c.last) << c.text << " at " << c.pos;
  }
}

TEST(Words, EveryByteHasOneClass) {
  int words = 0, spaces = 0;
  for (int b = 0; b < 256; ++b) {
    const ByteClass c = ClassOf(static_cast<unsigned char>(b));
    words += c == ByteClass::kWord;
    spaces += c == ByteClass::kSpace;
  }
  // 10 digits, 52 Latin letters, '_', 64 of А-я, and 30 further letters.
  EXPECT_EQ(words, 10 + 52 + 1 + 64 + 30);
  EXPECT_EQ(spaces, 7);  // tab, LF, VT, FF, CR, space, no-break space
}

}  // namespace
}  // namespace lettermill::text
