// Word-wise moves and double-click runs over Windows-1251 bytes.

#include "words.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

// The scans one byte at a time, over the class rule written out again.
namespace reference {

ByteClass Class(unsigned char b) {
  if (b == ' ' || b == 0xA0 || (b >= 0x09 && b <= 0x0D)) return ByteClass::kSpace;
  if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_') {
    return ByteClass::kWord;
  }
  static const std::string kHighLetters =
      "\x80\x81\x83\x8A\x8C\x8D\x8E\x8F\x90\x9A\x9C\x9D\x9E\x9F\xA1\xA2\xA3\xA5\xA8\xAA\xAF"
      "\xB2\xB3\xB4\xB8\xBA\xBC\xBD\xBE\xBF";
  if (b >= 0xC0 || kHighLetters.find(static_cast<char>(b)) != std::string::npos) {
    return ByteClass::kWord;
  }
  return ByteClass::kPunctuation;
}

ByteClass At(const std::string &s, std::size_t i) {
  return Class(static_cast<unsigned char>(s[i]));
}

std::size_t Next(const std::string &s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  const ByteClass run = At(s, pos);
  if (run != ByteClass::kSpace) {
    while (pos < s.size() && At(s, pos) == run) ++pos;
  }
  while (pos < s.size() && At(s, pos) == ByteClass::kSpace) ++pos;
  return pos;
}

std::size_t Previous(const std::string &s, std::size_t pos) {
  pos = std::min(pos, s.size());
  while (pos > 0 && At(s, pos - 1) == ByteClass::kSpace) --pos;
  if (pos == 0) return 0;
  const ByteClass run = At(s, pos - 1);
  while (pos > 0 && At(s, pos - 1) == run) --pos;
  return pos;
}

std::size_t SpaceStart(const std::string &s, std::size_t pos) {
  pos = std::min(pos, s.size());
  while (pos > 0 && At(s, pos - 1) == ByteClass::kSpace) --pos;
  return pos;
}

std::pair<std::size_t, std::size_t> Word(const std::string &s, std::size_t pos) {
  if (s.empty()) return {0, 0};
  pos = std::min(pos, s.size() - 1);
  const ByteClass run = At(s, pos);
  std::size_t first = pos, last = pos + 1;
  while (first > 0 && At(s, first - 1) == run) --first;
  while (last < s.size() && At(s, last) == run) ++last;
  return {first, last};
}

}  // namespace reference

TEST(Words, ClassOfIsTheRule) {
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(ClassOf(static_cast<unsigned char>(b)),
              reference::Class(static_cast<unsigned char>(b)))
        << b;
  }
}

// Random texts of runs, short and long (past the 16 and 64 bytes a scan
// takes at a time), each run from one pool: letters the scan knows by
// range, letters only the table knows (0x80-0xBF), every space, ASCII and
// high punctuation; the gap of the buffer anywhere, runs crossing it.
// Every position, all three scans, against the byte-at-a-time reference,
// at every width the scans can take.
class WordScans : public ::testing::TestWithParam<ScanWidth> {
 protected:
  void SetUp() override { SetScanWidth(GetParam()); }
  void TearDown() override { SetScanWidth(ScanWidth::kWidest); }
};

INSTANTIATE_TEST_SUITE_P(Widths, WordScans,
                         ::testing::Values(ScanWidth::kWidest, ScanWidth::kSse2, ScanWidth::kBytes),
                         [](const auto &info) {
                           return info.param == ScanWidth::kWidest ? "Widest"
                                  : info.param == ScanWidth::kSse2 ? "Sse2"
                                                                   : "Bytes";
                         });

TEST_P(WordScans, AgreeWithTheReferenceOnRandomTexts) {
  const std::vector<std::string> pools = {
      "0123456789ABCDEFabcdefxyzXYZ_\xC0\xDF\xE0\xFF",
      "\xA8\xB8\x80\x8A\xBF\xB2",
      std::string(" \xA0\t\n\v\f\r"),
      "!,.-;:()[]{}@`~/^\x01\x08\x0E\x1F\x7F",
      std::string("\x82\x84\x98\xA0\xA4\xAB\xB0\xB9\0", 9),
      "0F\xA8_",
  };
  std::mt19937 rng(1014);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const std::size_t target = std::uniform_int_distribution<std::size_t>(0, 1200)(rng);
    while (text.size() < target) {
      const std::string &pool =
          pools[std::uniform_int_distribution<std::size_t>(0, pools.size() - 1)(rng)];
      const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
      const std::size_t length =
          std::uniform_int_distribution<std::size_t>(1, kind == 0 ? 300 : 20)(rng);
      std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
      for (std::size_t i = 0; i < length; ++i) text += pool[pick(rng)];
    }
    const std::size_t gap = std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
    GapBuffer b;
    b.Insert(0, text.substr(gap));
    b.Insert(0, text.substr(0, gap));
    ASSERT_EQ(b.ToString(), text);
    for (std::size_t pos = 0; pos <= text.size() + 1; ++pos) {
      ASSERT_EQ(NextWordStart(b, pos), reference::Next(text, pos)) << round << " at " << pos;
      ASSERT_EQ(PreviousWordStart(b, pos), reference::Previous(text, pos))
          << round << " at " << pos;
      ASSERT_EQ(WordAt(b, pos), reference::Word(text, pos)) << round << " at " << pos;
      ASSERT_EQ(WhiteSpaceStart(b, pos), reference::SpaceStart(text, pos))
          << round << " at " << pos;
    }
  }
}

// Each byte value once inside a long run of each class, at every offset of
// the widest step: the scans stop there exactly when the rule says the
// byte is of another class.
TEST_P(WordScans, StopAtEveryByteOfAnotherClassInALongRun) {
  for (const char fill : {'0', ' ', ','}) {
    for (int value = 0; value < 256; ++value) {
      for (const std::size_t at :
           {std::size_t{0}, std::size_t{31}, std::size_t{97}, std::size_t{128}, std::size_t{200}}) {
        std::string text(300, fill);
        text[at] = static_cast<char>(value);
        GapBuffer b;
        b.Insert(0, text);
        ASSERT_EQ(NextWordStart(b, at + 1), reference::Next(text, at + 1))
            << fill << " " << value << " at " << at;
        ASSERT_EQ(PreviousWordStart(b, at), reference::Previous(text, at))
            << fill << " " << value << " at " << at;
        ASSERT_EQ(WordAt(b, 0), reference::Word(text, 0)) << fill << " " << value << " at " << at;
        ASSERT_EQ(WordAt(b, 299), reference::Word(text, 299))
            << fill << " " << value << " at " << at;
      }
    }
  }
}

// Runs of many megabytes, which the scans cross in parts on threads of
// their own past the first 4 MiB: a byte of another class at the edges of
// that stretch and of each part (the 20 MiB past the first 4 cut at 9, 14
// and 19 MiB in four parts, and also at 6.5, 11.5, 16.5 and 21.5 in eight),
// or none, with the buffer's gap at the end
// or inside the run. Ctrl+Right from the start, Ctrl+Left from the end and
// the double-click word on either side of the byte give what the byte says.
TEST(LongRuns, CrossedInPartsStopAtTheFirstOtherByte) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::size_t n = 24 * kMiB;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const std::size_t stops[] = {kNone,         1,
                               4 * kMiB - 1,  4 * kMiB,
                               4 * kMiB + 1,  9 * kMiB - 1,
                               9 * kMiB,      14 * kMiB + 7,
                               19 * kMiB - 1, 19 * kMiB,
                               n - 4 * kMiB,  n - 4 * kMiB - 1,
                               n - 2,         13 * kMiB / 2 - 1,
                               13 * kMiB / 2, 23 * kMiB / 2,
                               43 * kMiB / 2};
  std::string text(n, '0');
  for (const std::size_t stop : stops) {
    if (stop != kNone) text[stop] = ',';
    for (const std::size_t gap : {n, n / 3}) {
      GapBuffer b;
      b.Insert(0, std::string_view(text).substr(gap));
      b.Insert(0, std::string_view(text).substr(0, gap));
      const std::string where = std::to_string(stop) + ", gap at " + std::to_string(gap);
      // Before the byte, the word; at it, a run of one; behind it, the rest.
      const std::size_t word_end = stop == kNone ? n : stop;
      EXPECT_EQ(NextWordStart(b, 0), word_end) << where;
      EXPECT_EQ(PreviousWordStart(b, n), stop == kNone ? 0 : stop + 1) << where;
      EXPECT_EQ(WordAt(b, 0), (std::pair<std::size_t, std::size_t>{0, word_end})) << where;
      EXPECT_EQ(WordAt(b, n - 1), (std::pair<std::size_t, std::size_t>{
                                      stop == kNone || stop == n - 1 ? 0 : stop + 1, n}))
          << where;
    }
    if (stop != kNone) text[stop] = '0';
  }
}

}  // namespace
}  // namespace lettermill::text
