// Offsets in which a line break is one character, against a walk byte by
// byte, with the gap anywhere: a break may stand across the gap, or across
// the edge of the blocks that ByteOf counts by.

#include "break_offsets.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace lettermill::text {
namespace {

void Hold(GapBuffer &b, std::string_view s, std::size_t gap) {
  b.Clear();
  b.Insert(0, s.substr(gap));
  b.Insert(0, s.substr(0, gap));
}

// Where each character starts, a byte at a time, and the end.
std::vector<std::size_t> StartsByBytes(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size();) {
    starts.push_back(i);
    i += (i + 1 < s.size() && s[i] == '\r' && s[i + 1] == '\n') ? 2 : 1;
  }
  starts.push_back(s.size());
  return starts;
}

struct Case {
  const char *name;
  std::string text;
};

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

std::vector<Case> Cases() {
  return {
      {"Empty", ""},
      {"NoBreak", "abc"},
      {"OneBreak", "X\r\nY"},
      {"LoneCrAndLf", "a\rb\nc\n\rd"},
      {"CrBeforeBreak", "\r\r\n\r"},
      {"BreaksOnly", "\r\n\r\n\r\n"},
      {"EndsInBreak", "ab\r\n"},
      {"EndsInCr", "ab\r"},
      // A break across the edge of the 4096-byte blocks.
      {"BreakAcrossBlock", std::string(4095, 'a') + "\r\n" + std::string(10, 'b')},
      {"BreakAfterBlock", std::string(4096, 'a') + "\r\nb"},
      {"ManyLines", Repeat("line\r\n", 2000) + "last"},
  };
}

class BreakOffsetsTest : public ::testing::TestWithParam<Case> {};

TEST_P(BreakOffsetsTest, AgreeWithAWalkByBytesWhereverTheGapIs) {
  const std::string &s = GetParam().text;
  const std::vector<std::size_t> starts = StartsByBytes(s);
  std::vector<std::size_t> gaps;
  if (s.size() < 64) {
    for (std::size_t g = 0; g <= s.size(); ++g) gaps.push_back(g);
  } else {
    gaps = {0, 1, s.size() / 2, 4095, 4096, 4097, s.size() - 1, s.size()};
  }
  GapBuffer b;
  for (const std::size_t gap : gaps) {
    SCOPED_TRACE(gap);
    Hold(b, s, gap);
    const BreakOffsets multi(b, true), single(b, false);
    EXPECT_EQ(multi.Count(), starts.size() - 1);
    EXPECT_EQ(single.Count(), s.size());
    std::size_t offset = 0;
    for (std::size_t pos = 0; pos <= s.size(); ++pos) {
      // A place inside a break has the break's offset.
      if (offset + 1 < starts.size() && starts[offset + 1] <= pos) ++offset;
      ASSERT_EQ(multi.OffsetOf(pos), offset) << pos;
      ASSERT_EQ(single.OffsetOf(pos), pos);
    }
    for (std::size_t k = 0; k < starts.size(); ++k) ASSERT_EQ(multi.ByteOf(k), starts[k]) << k;
    EXPECT_EQ(multi.ByteOf(starts.size() + 5), s.size());
    EXPECT_EQ(single.ByteOf(s.size() + 5), s.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, BreakOffsetsTest, ::testing::ValuesIn(Cases()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lettermill::text
