// The field model: edits, caret and selection, undo and redo, the bound on
// the history, and the strong guarantee when memory runs out.

#include "text_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace lettermill::text {
namespace {

using Kind = TextModel::EditKind;
using Op = std::function<void(TextModel &)>;

Op Type(std::string s) {
  return [s](TextModel &m) {
    for (const char c : s) m.Insert(std::string_view(&c, 1), Kind::kTyping);
  };
}
Op Paste(std::string s) {
  return [s](TextModel &m) { m.Insert(s, Kind::kOther); };
}
Op Caret(std::size_t pos, bool keep = false) {
  return [=](TextModel &m) { m.MoveCaret(pos, keep); };
}
Op Sel(std::size_t anchor, std::size_t caret) {
  return [=](TextModel &m) { m.Select(anchor, caret); };
}
Op Back(int n = 1) {
  return [=](TextModel &m) {
    for (int i = 0; i < n; ++i) m.DeleteBackward();
  };
}
Op Del(int n = 1) {
  return [=](TextModel &m) {
    for (int i = 0; i < n; ++i) m.DeleteForward();
  };
}
Op Undo(int n = 1) {
  return [=](TextModel &m) {
    for (int i = 0; i < n; ++i) m.Undo();
  };
}
Op Redo(int n = 1) {
  return [=](TextModel &m) {
    for (int i = 0; i < n; ++i) m.Redo();
  };
}

struct EditCase {
  const char *name;
  const char *start;  // the text, with the caret at its end
  std::vector<Op> ops;
  const char *text;
  std::size_t caret, anchor;
};

class ModelEdits : public ::testing::TestWithParam<EditCase> {};

TEST_P(ModelEdits, GiveTextCaretAndSelection) {
  const EditCase &c = GetParam();
  TextModel m;
  m.SetText(c.start);
  for (const Op &op : c.ops) op(m);
  EXPECT_EQ(m.Text(), c.text);
  EXPECT_EQ(m.caret(), c.caret);
  EXPECT_EQ(m.anchor(), c.anchor);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModelEdits,
    ::testing::Values(
        EditCase{"TypeAtTheEnd", "ab", {Type("cd")}, "abcd", 4, 4},
        EditCase{"TypeInTheMiddle", "ad", {Caret(1), Type("bc")}, "abcd", 3, 3},
        EditCase{"TypeOverASelection", "abcd", {Sel(1, 3), Type("X")}, "aXd", 2, 2},
        EditCase{"BackwardSelectionIsTheSame", "abcd", {Sel(3, 1), Type("X")}, "aXd", 2, 2},
        EditCase{"BackspaceAtTheStartDoesNothing", "ab", {Caret(0), Back()}, "ab", 0, 0},
        EditCase{"DeleteAtTheEndDoesNothing", "ab", {Del()}, "ab", 2, 2},
        EditCase{"BackspaceAndDelete", "abcd", {Caret(2), Back(), Del()}, "ad", 1, 1},
        EditCase{"BackspaceTakesTheSelection", "abcd", {Sel(0, 3), Back()}, "d", 0, 0},
        EditCase{"ShiftMoveSelects", "abcd", {Caret(1), Caret(3, true)}, "abcd", 3, 1},
        EditCase{"EmptyPasteOverASelectionDeletesIt", "abcd", {Sel(1, 3), Paste("")}, "ad", 1, 1},
        EditCase{"CaretIsClamped", "ab", {Caret(99)}, "ab", 2, 2},
        // Undo takes typing back as one step until the caret moves.
        EditCase{"UndoTyping", "x", {Type("abc"), Undo()}, "x", 1, 1},
        EditCase{
            "UndoStopsAtACaretMove", "", {Type("ab"), Caret(0), Type("c"), Undo()}, "ab", 0, 0},
        EditCase{"UndoTwice", "", {Type("ab"), Caret(0), Type("c"), Undo(2)}, "", 0, 0},
        EditCase{"UndoGivesBackTheSelection", "abcd", {Sel(1, 3), Type("X"), Undo()}, "abcd", 3, 1},
        EditCase{"UndoBackspaces", "abcd", {Back(3), Undo()}, "abcd", 4, 4},
        EditCase{"UndoDeletes", "abcd", {Caret(0), Del(3), Undo()}, "abcd", 0, 0},
        EditCase{"BackspaceThenTypeAreTwoSteps", "abc", {Back(), Type("x"), Undo()}, "ab", 2, 2},
        EditCase{"PastesAreStepsOfTheirOwn", "", {Paste("a"), Paste("b"), Undo()}, "a", 1, 1},
        EditCase{"Redo", "", {Type("ab"), Undo(), Redo()}, "ab", 2, 2},
        EditCase{
            "RedoAReplacement", "abcd", {Sel(1, 3), Paste("XYZ"), Undo(), Redo()}, "aXYZd", 4, 4},
        EditCase{"AnEditDropsTheRedo", "", {Type("ab"), Undo(), Type("c"), Redo()}, "c", 1, 1},
        EditCase{"UndoWithNothingDoesNothing", "ab", {Undo(), Redo()}, "ab", 2, 2}),
    [](const auto &info) { return info.param.name; });

TEST(TextModel, SetTextAndAppendsClearTheHistory) {
  TextModel m;
  m.Insert("typed", Kind::kTyping);
  m.AppendAtEnd("0041\r\n");
  EXPECT_FALSE(m.CanUndo());
  EXPECT_EQ(m.Text(), "typed0041\r\n");
  EXPECT_EQ(m.caret(), 5u);  // an append leaves the caret
  m.Insert("!", Kind::kTyping);
  m.SetText("new");
  EXPECT_FALSE(m.CanUndo());
  EXPECT_EQ(m.caret(), 3u);
}

TEST(TextModel, BackspacesMergeOnlyUpToABound) {
  TextModel m;
  m.SetText(std::string(TextModel::kLongestMergedDeletion + 10, 'x'));
  for (std::size_t i = 0; i < TextModel::kLongestMergedDeletion + 10; ++i) m.DeleteBackward();
  EXPECT_EQ(m.size(), 0u);
  ASSERT_TRUE(m.Undo());
  EXPECT_EQ(m.size(), 10u);  // the later Backspaces, a step of their own
  ASSERT_TRUE(m.Undo());
  EXPECT_EQ(m.size(), TextModel::kLongestMergedDeletion + 10);
}

// Pasting a large text over itself again and again: the history stays
// within its limit, yet the last paste can always be undone.
TEST(TextModel, HistoryStaysBounded) {
  TextModel m;
  const std::string a(5 << 20, 'a'), b(5 << 20, 'b');
  m.SetText(a);
  for (int i = 0; i < 8; ++i) {
    m.SelectAll();
    m.Insert(i % 2 ? a : b, Kind::kOther);
    EXPECT_LE(m.HistoryBytes(), m.HistoryLimit()) << "paste " << i;
  }
  EXPECT_EQ(m.HistoryLimit(), 2 * a.size());
  EXPECT_EQ(m.Text(), a);
  ASSERT_TRUE(m.Undo());
  EXPECT_EQ(m.Text(), b);
  // Redo steps count too, and undo never goes past what was kept.
  int undone = 1;
  while (m.Undo()) ++undone;
  EXPECT_LE(undone, 3);
  EXPECT_LE(m.HistoryBytes(), m.HistoryLimit());
}

TEST(TextModel, TheNewestStepStaysEvenWhenLargerThanTheLimit) {
  TextModel m;
  m.SetText(std::string(TextModel::kHistoryFloor + 100, 'x'));
  m.SelectAll();
  m.DeleteBackward();  // the field is now empty; its limit is the floor
  EXPECT_GT(m.HistoryBytes(), m.HistoryLimit());
  ASSERT_TRUE(m.Undo());
  EXPECT_EQ(m.size(), TextModel::kHistoryFloor + 100);
}

// RevertLastEdit takes back exactly the last call, also inside a merged
// step, and leaves no redo.
TEST(TextModel, RevertLastEdit) {
  struct Case {
    const char *name;
    std::vector<Op> ops;
    const char *before_last;
  } cases[] = {
      {"typing", {Type("abc")}, "ab"},
      {"backspaces", {Type("abc"), Caret(3), Back(2)}, "ab"},
      {"deletes", {Type("abc"), Caret(0), Del(2)}, "bc"},
      {"a paste over a selection", {Type("abc"), Sel(0, 2), Paste("XYZ")}, "abc"},
  };
  for (const Case &c : cases) {
    TextModel m;
    for (const Op &op : c.ops) op(m);
    m.RevertLastEdit();
    EXPECT_EQ(m.Text(), c.before_last) << c.name;
    EXPECT_FALSE(m.CanRedo()) << c.name;
    // What stays of a merged step still undoes cleanly.
    while (m.Undo()) {
    }
    EXPECT_EQ(m.Text(), "") << c.name;
  }
}

// An edit that cannot get its memory leaves everything as it was.
TEST(TextModel, FailedEditChangesNothing) {
  TextModel m;
  m.Insert("abc", Kind::kTyping);
  m.Select(0, 1);
  const std::string_view huge("x", 1);
  // A view claiming more bytes than exist is never read: the growth for it
  // fails first.
  const std::string_view impossible(huge.data(), std::size_t{1} << 62);
  EXPECT_THROW(m.Insert(impossible, Kind::kOther), std::bad_alloc);
  EXPECT_EQ(m.Text(), "abc");
  EXPECT_EQ(m.caret(), 1u);
  EXPECT_EQ(m.anchor(), 0u);
  ASSERT_TRUE(m.Undo());
  EXPECT_EQ(m.Text(), "");
}

}  // namespace
}  // namespace lettermill::text
