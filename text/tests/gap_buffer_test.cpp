// The gap buffer against a plain string that takes the same edits.

#include "gap_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "memory_guard.h"

namespace lettermill::text {
namespace {

using namespace std::string_view_literals;

// Views, not C strings, so that a row can hold NUL bytes.
struct Edit {
  std::size_t pos, erase;
  std::string_view insert;
};

struct EditsCase {
  const char *name;
  std::vector<Edit> edits;
  std::string_view result;
};

class GapBufferEdits : public ::testing::TestWithParam<EditsCase> {};

TEST_P(GapBufferEdits, GiveTheText) {
  GapBuffer b;
  for (const Edit &e : GetParam().edits) b.Replace(e.pos, e.erase, e.insert);
  EXPECT_EQ(b.ToString(), GetParam().result);
  EXPECT_EQ(b.size(), GetParam().result.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, GapBufferEdits,
    ::testing::Values(
        EditsCase{"Empty", {}, ""}, EditsCase{"Insert", {{0, 0, "held"}}, "held"},
        EditsCase{"InsertInFront", {{0, 0, "held"}, {0, 0, "be"}}, "beheld"},
        EditsCase{
            "InsertInTheMiddleThenAtTheEnd", {{0, 0, "ac"}, {1, 0, "b"}, {3, 0, "d"}}, "abcd"},
        EditsCase{"EraseBehindTheGap", {{0, 0, "abcdef"}, {0, 0, ""}, {4, 2, ""}}, "abcd"},
        EditsCase{"EraseAcrossTheGap", {{0, 0, "abef"}, {2, 0, "cd"}, {1, 4, ""}}, "af"},
        EditsCase{"PositionsPastTheEndAreClamped", {{0, 0, "ab"}, {9, 0, "c"}, {2, 99, ""}}, "ab"},
        EditsCase{"ReplaceLongerAndShorter", {{0, 0, "abc"}, {1, 1, "XYZ"}, {0, 4, "q"}}, "qc"},
        EditsCase{"NulBytesAreBytes",
                  {{0, 0, "a\0b"sv}, {3, 0, "\0"sv}, {1, 1, "\0\0"sv}},
                  "a\0\0b\0"sv}),
    [](const auto &info) { return info.param.name; });

TEST(GapBuffer, SpansCoverARangeAcrossTheGap) {
  GapBuffer b;
  b.Insert(0, "abcdef");
  b.Insert(3, "XY");  // the gap now stands after "abcXY"
  const auto [first, second] = b.Spans(2, 5);
  EXPECT_EQ(std::string(first) + std::string(second), "cXYde");
  char out[8] = {};
  EXPECT_EQ(b.CopyTo(6, 100, out), 2u);
  EXPECT_EQ(std::string(out, 2), "ef");
  EXPECT_EQ(b.Copy(7, 3), "f");
}

TEST(GapBuffer, StorageNeverShrinksWhileHeld) {
  GapBuffer b;
  b.Insert(0, std::string(1000, 'x'));
  const std::size_t capacity = b.capacity();
  b.Erase(0, 900);
  EXPECT_EQ(b.capacity(), capacity);
  b.Insert(50, std::string(900, 'y'));  // back to the old size: no growth
  EXPECT_EQ(b.capacity(), capacity);
  b.Clear();
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_TRUE(b.empty());
}

// A text deleted down to a sliver gives its storage back when asked,
// bytes unchanged, and starts large again as the bytes come back.
TEST(GapBuffer, GivesBackRoomAfterALargeDeletion) {
  GapBuffer b;
  b.Insert(0, std::string(8 << 20, 'x'));
  b.Replace(100, (8 << 20) - 200, "mid");
  const std::string kept = b.ToString();
  b.GiveBackRoom();
  EXPECT_LT(b.capacity(), std::size_t{1} << 10);
  EXPECT_EQ(b.ToString(), kept);
  b.Insert(50, std::string(8 << 20, 'y'));
  EXPECT_EQ(b.ToString(), kept.substr(0, 50) + std::string(8 << 20, 'y') + kept.substr(50));
}

TEST(GapBuffer, AppendingGrowsGeometrically) {
  GapBuffer b;
  int growths = 0;
  std::size_t capacity = 0;
  for (int i = 0; i < 1 << 20; ++i) {
    b.Insert(b.size(), "0041");
    if (b.capacity() != capacity) {
      ++growths;
      capacity = b.capacity();
    }
  }
  EXPECT_EQ(b.size(), 4u << 20);
  EXPECT_LT(growths, 40);
}

// Large writes at the end and in front, starting anywhere within a page,
// keep every byte: the pages they fill are asked for ahead of the write.
TEST(GapBuffer, LargeWritesAtAnyOffsetKeepTheirBytes) {
  GapBuffer b;
  std::string want;
  std::mt19937 rng(848);
  b.Insert(0, "abc");
  want = "abc";
  for (int i = 0; i < 24; ++i) {
    std::string block((std::size_t{64} << 10) + rng() % 5000, '\0');
    for (char &c : block) c = static_cast<char>('a' + rng() % 26);
    const std::size_t pos = i % 5 == 4 ? rng() % (want.size() + 1) : want.size();
    b.Insert(pos, block);
    want.insert(pos, block);
  }
  EXPECT_EQ(b.ToString(), want);
}

// Random edits, on a text that starts small and on one whose first write
// is large, so that it keeps room in front of its bytes for the edits near
// its start.
class RandomEdits : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RandomEdits, MatchAString) {
  std::mt19937 rng(1251);
  GapBuffer b;
  std::string s(GetParam(), 'q');
  b.Insert(0, s);
  for (int i = 0; i < 20000; ++i) {
    // Half of the edits near the start.
    const std::size_t pos =
        rng() % (rng() % 2 ? s.size() + 1 : std::min<std::size_t>(s.size(), 64) + 1);
    const std::size_t erase = rng() % 4 == 0 ? rng() % 8 : 0;
    std::string insert(rng() % 6, static_cast<char>('a' + rng() % 26));
    b.Replace(pos, erase, insert);
    s.replace(pos, std::min(erase, s.size() - pos), insert);
    ASSERT_EQ(b.size(), s.size());
  }
  EXPECT_EQ(b.ToString(), s);
  for (std::size_t i = 0; i < s.size(); i += 97) ASSERT_EQ(b[i], s[i]);
}

INSTANTIATE_TEST_SUITE_P(Starts, RandomEdits, ::testing::Values(0, std::size_t{1} << 17),
                         [](const auto &info) { return info.param ? "Large" : "Empty"; });

// A text appended to in large blocks, as a run writes it, its gap at the
// end: typing and deleting at its start leave the gap where it is (one
// span) and the storage as large as it was.
TEST(GapBuffer, EditsAtTheStartOfALargeTextLeaveTheGapAtTheEnd) {
  GapBuffer b;
  std::string want;
  for (int i = 0; i < 8; ++i) {
    const std::string block(std::size_t{64} << 10, static_cast<char>('0' + i));
    b.Insert(b.size(), block);
    want += block;
  }
  const std::size_t capacity = b.capacity();
  for (std::size_t i = 0; i < 1000; ++i) {
    b.Insert(i, "x");
    want.insert(i, "x");
  }
  b.Erase(3, 10);
  want.erase(3, 10);
  b.Replace(0, 2, "abc");
  want.replace(0, 2, "abc");
  EXPECT_TRUE(b.Spans().second.empty());
  EXPECT_EQ(b.ToString(), want);
  EXPECT_EQ(b.capacity(), capacity);
}

// When the storage cannot grow, the room kept in front of the bytes takes
// what fits in it: an append that fits there does not fail.
TEST(GapBuffer, RoomInFrontTakesAnAppendWhenGrowthIsRefused) {
  GapBuffer b;
  std::string want(std::size_t{1} << 17, '7');
  b.Insert(0, want);
  b.Insert(0, "front");
  want.insert(0, "front");
  const std::size_t capacity = b.capacity();
  const std::string more(capacity - b.size(), 'm');
  SetGrowthCheck([](std::size_t) { return false; });
  EXPECT_NO_THROW(b.Insert(b.size(), more));
  EXPECT_THROW(b.Insert(b.size(), "x"), std::bad_alloc);
  SetGrowthCheck(nullptr);
  want += more;
  EXPECT_EQ(b.ToString(), want);
  EXPECT_EQ(b.capacity(), capacity);
}

// A writer's room behind the text: what is written there and added is
// what an insert at the end gives, wherever the gap stood and however much
// of the room was used; room that cannot be had changes nothing.
TEST(GapBuffer, RoomAtTheEndHoldsWhatIsWrittenThere) {
  struct Row {
    const char *name;
    std::size_t size, gap, room, written;
  };
  const Row rows[] = {
      {"an empty buffer", 0, 0, 4, 4},
      {"the gap at the end", 10, 10, 4, 4},
      {"the gap in the middle goes to the end", 10, 3, 4, 4},
      {"part of the room written", 10, 10, 64, 5},
      {"none of it written", 10, 10, 64, 0},
      {"pages of room behind a large text", 1 << 17, 1 << 16, 1 << 16, (1 << 16) - 3},
  };
  for (const Row &row : rows) {
    std::string want(row.size, '\0');
    for (std::size_t i = 0; i < row.size; ++i) want[i] = static_cast<char>('a' + i % 26);
    GapBuffer b;
    b.Insert(0, std::string_view(want).substr(row.gap));
    b.Insert(0, std::string_view(want).substr(0, row.gap));
    std::string more(row.written, '\0');
    for (std::size_t i = 0; i < row.written; ++i) more[i] = static_cast<char>('0' + i % 10);
    more.copy(b.AppendRoom(row.room), more.size());
    EXPECT_EQ(b.size(), row.size) << row.name;  // not text until added
    b.AppendWritten(more.size());
    EXPECT_EQ(b.ToString(), want + more) << row.name;
    // What comes after goes behind it.
    b.Insert(b.size(), "!");
    EXPECT_EQ(b.ToString(), want + more + "!") << row.name;
  }

  GapBuffer b;
  b.Insert(0, "keep");
  const std::size_t capacity = b.capacity();
  SetGrowthCheck([](std::size_t) { return false; });
  EXPECT_THROW(b.AppendRoom(capacity), std::bad_alloc);
  EXPECT_EQ(b.ToString(), "keep");
  EXPECT_EQ(b.capacity(), capacity);
  // Room the storage has needs no growth.
  b.AppendRoom(capacity - 4)[0] = 's';
  SetGrowthCheck(nullptr);
  b.AppendWritten(1);
  EXPECT_EQ(b.ToString(), "keeps");
}

TEST(GapBuffer, FailedGrowthLeavesTheBytes) {
  GapBuffer b;
  b.Insert(0, "keep");
  // More than any address space can give.
  const std::string_view huge("x", 1);
  EXPECT_THROW(b.Reserve(std::size_t{1} << 62), std::bad_alloc);
  EXPECT_EQ(b.ToString(), "keep");
  b.Insert(4, huge);
  EXPECT_EQ(b.ToString(), "keepx");
}

}  // namespace
}  // namespace lettermill::text
