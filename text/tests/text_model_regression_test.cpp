// Faults the text core's fuzz target found in how an edit is made whole or
// not at all, each as the smallest case that shows it.

#include <gtest/gtest.h>

#include <string>

#include "memory_guard.h"
#include "text_model.h"
#include "wrap_index.h"

namespace lettermill::text {
namespace {

AdvanceTable Narrow() {
  AdvanceTable a;
  a.fill(kAdvanceUnit);
  return a;
}

// "abc", then "def" typed as its own step and taken back: "def" is the
// step to redo.
TextModel WithRedoPending() {
  TextModel m;
  m.Insert("abc", TextModel::EditKind::kOther);
  m.Insert("def", TextModel::EditKind::kOther);
  m.Undo();
  return m;
}

// A field that cannot show an edit it has made (its line index cannot grow)
// takes it back with RevertLastEdit, and promises the history as it was. The
// edit dropped the redo steps, and taking it back brings them back: the redo
// of "def" is kept.
TEST(TextModelRegression, TakingBackAnEditBringsBackTheRedoStepsItDropped) {
  TextModel m = WithRedoPending();
  ASSERT_TRUE(m.CanRedo());
  m.Insert("x", TextModel::EditKind::kOther);
  m.RevertLastEdit();
  EXPECT_EQ(m.Text(), "abc");
  EXPECT_TRUE(m.CanRedo());
  EXPECT_TRUE(m.Redo());
  EXPECT_EQ(m.Text(), "abcdef");
}

class GrowthRefused : public ::testing::Test {
 protected:
  void TearDown() override { SetGrowthCheck(nullptr); }
};

// The same edit made the other way round: the lines are counted and their
// room taken before the text changes, so a failure leaves the history whole,
// redo steps included, with nothing to take back.
TEST_F(GrowthRefused, RoomForTheLinesTakenFirstKeepsTheRedoSteps) {
  TextModel m = WithRedoPending();
  WrapIndex index;
  index.Rebuild(m.bytes(), Narrow(), 2 * kAdvanceUnit);
  const std::string pasted(1000, '7');  // 500 lines: more than the index holds
  SetGrowthCheck([](std::size_t) { return false; });
  EXPECT_THROW(index.Reserve(index.ReplaceNeeded(m.bytes(), m.caret(), 0, pasted)), std::bad_alloc);
  SetGrowthCheck(nullptr);
  EXPECT_EQ(m.Text(), "abc");
  EXPECT_EQ(index.LineCount(), 2u);
  ASSERT_TRUE(m.CanRedo());
  EXPECT_TRUE(m.Redo());
  EXPECT_EQ(m.Text(), "abcdef");
}

}  // namespace
}  // namespace lettermill::text
