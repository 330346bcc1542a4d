// The one growth rule of the text's bytes and the line starts, and the gap
// moves both of them make.

#include "split_vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "gap_buffer.h"
#include "memory_guard.h"
#include "wrap_index.h"

namespace lettermill::text {
namespace {

// Lets each growth through up to a limit of bytes asked in one go, and
// records every request.
std::size_t g_allow = 0;
std::vector<std::size_t> g_asked;
bool Allow(std::size_t bytes) {
  g_asked.push_back(bytes);
  return bytes <= g_allow;
}

class Growth : public ::testing::Test {
 protected:
  void TearDown() override { SetGrowthCheck(nullptr); }
  void Limit(std::size_t bytes) {
    g_allow = bytes;
    g_asked.clear();
    SetGrowthCheck(Allow);
  }
};

template <typename T>
std::vector<T> Elements(const SplitVector<T> &v) {
  std::vector<T> out;
  for (std::size_t i = 0; i < v.size(); ++i) out.push_back(v[i]);
  return out;
}

TEST_F(Growth, ARefusedStepIsRetriedSmallerDownToTheNeed) {
  SplitVector<std::uint64_t> v;
  v.Reserve(std::size_t{1} << 20);
  for (std::uint64_t i = 0; i < 1000; ++i) v.PushAtGap(i);
  v.MoveGapTo(10);
  // Half of a mebi-element step is refused, the exact need is not.
  const std::size_t need = (std::size_t{1} << 20) + 5;
  Limit(5 * sizeof(std::uint64_t));
  v.Reserve(need);
  EXPECT_EQ(v.capacity(), need);
  ASSERT_GE(g_asked.size(), 2u);
  EXPECT_GT(g_asked.front(), g_asked.back());
  EXPECT_EQ(g_asked.back(), 5 * sizeof(std::uint64_t));
  // The elements, gap and all, are where they were.
  EXPECT_EQ(v.gap(), 10u);
  const auto got = Elements(v);
  for (std::uint64_t i = 0; i < 1000; ++i) ASSERT_EQ(got[i], i);
}

TEST_F(Growth, NoRoomForTheNeedChangesNothing) {
  // Both holders of a split vector, each with its own elements.
  GapBuffer bytes;
  bytes.Insert(0, "keep these");
  bytes.Insert(4, " all of");  // the gap in the middle
  WrapIndex lines;
  const AdvanceTable advances = [] {
    AdvanceTable a;
    a.fill(kAdvanceUnit);
    return a;
  }();
  lines.Rebuild(bytes, advances, 3 * kAdvanceUnit);
  const std::size_t line_count = lines.LineCount(), line_room = lines.capacity();
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < line_count; ++i) starts.push_back(lines.LineStart(i));

  Limit(0);
  EXPECT_THROW(bytes.Reserve(bytes.capacity() + 1), std::bad_alloc);
  EXPECT_THROW(bytes.Insert(0, std::string(bytes.capacity(), 'x')), std::bad_alloc);
  EXPECT_THROW(lines.Reserve(line_room + 1), std::bad_alloc);
  EXPECT_EQ(bytes.ToString(), "keep all of these");
  EXPECT_EQ(lines.capacity(), line_room);
  for (std::size_t i = 0; i < line_count; ++i) EXPECT_EQ(lines.LineStart(i), starts[i]);
  // More than an address space holds fails the same way, whatever is let.
  SetGrowthCheck(nullptr);
  EXPECT_THROW(lines.Reserve(std::size_t{1} << 62), std::bad_alloc);
  EXPECT_THROW(bytes.Reserve(~std::size_t{0}), std::bad_alloc);
  EXPECT_EQ(bytes.ToString(), "keep all of these");
}

// Elements that cross the gap change form both ways, so that moving the
// gap there and back gives them back.
TEST(SplitVector, MovingTheGapMapsWhatCrossesIt) {
  SplitVector<int> v;
  v.Reserve(8);
  for (int i = 1; i <= 6; ++i) v.PushAtGap(i);
  auto negate = [](int x) { return -x; };
  v.MoveGapTo(2, negate);
  EXPECT_EQ(Elements(v), (std::vector<int>{1, 2, -3, -4, -5, -6}));
  v.MoveGapTo(5, negate);
  EXPECT_EQ(Elements(v), (std::vector<int>{1, 2, 3, 4, 5, -6}));
  v.MoveGapTo(0, negate);
  EXPECT_EQ(Elements(v), (std::vector<int>{-1, -2, -3, -4, -5, -6}));
  v.MoveGapTo(99, negate);  // clamped to the end
  EXPECT_EQ(Elements(v), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  v.MoveGapTo(3);
  v.DropBeforeGap(1);
  v.DropBehindGap(1);
  EXPECT_EQ(Elements(v), (std::vector<int>{1, 2, 5, 6}));
  const std::size_t capacity = v.capacity();
  v.Empty();
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(v.capacity(), capacity);
}

// Room given back keeps every element where it was, in front of the gap
// or behind it (an index keeps the two in different forms), in both
// kinds of storage; too little to give back, or elements that fill a
// quarter of it, keep the block.
template <typename Vector>
void GivesBackRoomKeepingTheElements() {
  using T = std::remove_reference_t<decltype(std::declval<Vector &>()[0])>;
  constexpr std::size_t kMany = (std::size_t{4} << 20) / sizeof(T);
  Vector v;
  v.Reserve(kMany);
  for (std::size_t i = 0; i < kMany; ++i) v.PushAtGap(static_cast<T>(i % 97));
  v.MoveGapTo(10);
  v.DropBehindGap(kMany - 30);  // 10 in front of the gap, 20 behind it
  std::vector<T> before;
  for (std::size_t i = 0; i < v.size(); ++i) before.push_back(v[i]);
  v.GiveBackRoom();
  EXPECT_EQ(v.capacity(), 60u);
  EXPECT_EQ(v.gap(), 10u);
  EXPECT_EQ(v.behind(), 20u);
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], before[i]) << i;
  v.GiveBackRoom();  // under kLeastGivenBack: stays
  EXPECT_EQ(v.capacity(), 60u);
  v.Reserve(kMany);
  for (std::size_t i = 0; i < kMany / 4; ++i) v.PushAtGap(1);
  const std::size_t capacity = v.capacity();
  v.GiveBackRoom();  // a quarter or more in use: stays
  EXPECT_EQ(v.capacity(), capacity);
  v.Empty();
  v.GiveBackRoom();
  EXPECT_EQ(v.capacity(), 0u);
}
TEST(SplitVector, GivesBackRoomKeepingTheElements) {
  GivesBackRoomKeepingTheElements<SplitVector<char>>();
  GivesBackRoomKeepingTheElements<SplitVector<std::size_t, Storage::kFresh>>();
}

}  // namespace
}  // namespace lettermill::text
