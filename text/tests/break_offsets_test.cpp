// Offsets in which a line break is one character, against a walk byte by
// byte, with the gap anywhere: a break may stand across the gap, or across
// the edge of the blocks that ByteOf counts by.

#include "break_offsets.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "gap_text.h"

namespace lettermill::text {
namespace {

using testing::HoldWithGapAt;
using testing::LineBreakAt;

// Where each character starts, a byte at a time, and the end.
std::vector<std::size_t> StartsByBytes(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size();) {
    starts.push_back(i);
    i += LineBreakAt(s, i) ? 2 : 1;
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
      // A break across the edge of the 64 KiB blocks.
      {"BreakAcrossBlock", std::string(65535, 'a') + "\r\n" + std::string(10, 'b')},
      {"BreakAfterBlock", std::string(65536, 'a') + "\r\nb"},
      {"ManyLines", Repeat("line\r\n", 2000) + "last"},
  };
}

class BreakOffsetsTest : public ::testing::TestWithParam<Case> {};

// Every place of a short text; of a long one, the places near its ends,
// near the block edges and near each break, and a sample of the rest.
bool Checked(std::string_view s, std::size_t pos) {
  if (s.size() < 64 || pos < 4 || pos + 4 > s.size() || pos % 101 == 0) return true;
  if (pos % 65536 < 4 || pos % 65536 > 65532) return true;
  for (std::size_t i = pos - 3; i < pos + 3 && i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') return true;
  }
  return false;
}

TEST_P(BreakOffsetsTest, AgreeWithAWalkByBytesWhereverTheGapIs) {
  const std::string &s = GetParam().text;
  const std::vector<std::size_t> starts = StartsByBytes(s);
  // The offset of each place: inside a break, the break's.
  std::vector<std::size_t> offsets(s.size() + 1);
  for (std::size_t pos = 0, k = 0; pos <= s.size(); ++pos) {
    if (k + 1 < starts.size() && starts[k + 1] <= pos) ++k;
    offsets[pos] = k;
  }
  std::vector<std::size_t> gaps;
  if (s.size() < 64) {
    for (std::size_t g = 0; g <= s.size(); ++g) gaps.push_back(g);
  } else {
    gaps = {0, 1, s.size() / 2, 65535, 65536, 65537, s.size() - 1, s.size()};
  }
  GapBuffer b;
  for (const std::size_t gap : gaps) {
    if (gap > s.size()) continue;
    SCOPED_TRACE(gap);
    HoldWithGapAt(b, s, gap);
    const BreakOffsets multi(b, true), single(b, false);
    EXPECT_EQ(multi.Count(), starts.size() - 1);
    EXPECT_EQ(single.Count(), s.size());
    for (std::size_t pos = 0; pos <= s.size(); ++pos) {
      if (!Checked(s, pos)) continue;
      ASSERT_EQ(multi.OffsetOf(pos), offsets[pos]) << pos;
      ASSERT_EQ(single.OffsetOf(pos), pos);
      // Each character's start maps back to its byte.
      if (starts[offsets[pos]] == pos) {
        ASSERT_EQ(multi.ByteOf(offsets[pos]), pos) << pos;
      }
    }
    EXPECT_EQ(multi.ByteOf(starts.size() + 5), s.size());
    EXPECT_EQ(single.ByteOf(s.size() + 5), s.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, BreakOffsetsTest, ::testing::ValuesIn(Cases()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lettermill::text
