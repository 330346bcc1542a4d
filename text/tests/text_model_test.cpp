// The field model: edits, caret and selection, undo and redo, what each
// call reports as changed, transactions, the bound on the history, and the
// strong guarantee when memory runs out.

#include "text_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "model_probe.h"

namespace lettermill::text {
namespace {

using Kind = TextModel::EditKind;
using testing::Capture;
using testing::ModelState;

// The model with a layout's view of its text beside it. The view learns of
// changes only through LastChange(), after every call, as the fields'
// layouts do; so every edit, undo and redo that reports a wrong stretch
// leaves the view unlike the text.
struct Driver {
  TextModel m;
  std::string view;
  bool view_broken = false;

  void Call(const std::function<void(TextModel &)> &call) {
    call(m);
    const Change &c = m.LastChange();
    if (c.pos + c.removed > view.size()) {
      view_broken = true;
      return;
    }
    view.replace(c.pos, c.removed, m.bytes().Copy(c.pos, c.inserted));
  }
  bool ViewFollows() const { return !view_broken && view == m.Text(); }
};

using Op = std::function<void(Driver &)>;

Op Type(std::string s) {
  return [s](Driver &d) {
    for (const char c : s)
      d.Call([c](TextModel &m) { m.Insert(std::string_view(&c, 1), Kind::kTyping); });
  };
}
Op Paste(std::string s) {
  return [s](Driver &d) { d.Call([&](TextModel &m) { m.Insert(s, Kind::kOther); }); };
}
Op Put(std::size_t pos, std::size_t n, std::string s) {
  return [=](Driver &d) { d.Call([&](TextModel &m) { m.Replace(pos, n, s, Kind::kOther); }); };
}
Op Caret(std::size_t pos, bool keep = false) {
  return [=](Driver &d) { d.Call([&](TextModel &m) { m.MoveCaret(pos, keep); }); };
}
Op Sel(std::size_t anchor, std::size_t caret) {
  return [=](Driver &d) { d.Call([&](TextModel &m) { m.Select(anchor, caret); }); };
}
Op Back(std::size_t n = 1) {
  return [=](Driver &d) {
    for (std::size_t i = 0; i < n; ++i) d.Call([](TextModel &m) { m.DeleteBackward(); });
  };
}
Op Del(std::size_t n = 1) {
  return [=](Driver &d) {
    for (std::size_t i = 0; i < n; ++i) d.Call([](TextModel &m) { m.DeleteForward(); });
  };
}
Op Undo(int n = 1) {
  return [=](Driver &d) {
    for (int i = 0; i < n; ++i) d.Call([](TextModel &m) { m.Undo(); });
  };
}
Op Redo(int n = 1) {
  return [=](Driver &d) {
    for (int i = 0; i < n; ++i) d.Call([](TextModel &m) { m.Redo(); });
  };
}
Op Set(std::string s) {
  return [s](Driver &d) { d.Call([&](TextModel &m) { m.SetText(s); }); };
}
Op Append(std::string s) {
  return [s](Driver &d) { d.Call([&](TextModel &m) { m.AppendAtEnd(s); }); };
}
// The same append, written in place behind the text first, as a run does.
Op AppendWritten(std::string s) {
  return [s](Driver &d) {
    d.Call([&](TextModel &m) {
      s.copy(m.AppendRoom(s.size()), s.size());
      m.AppendWritten(s.size());
    });
  };
}
Op DeleteSelection() {
  return [](Driver &d) {
    d.Call([](TextModel &m) {
      m.Replace(m.SelectionStart(), m.SelectionEnd() - m.SelectionStart(), {},
                Kind::kDeleteSelection);
    });
  };
}
Op Place(TextModel::StepPlace place) {
  return [place](Driver &d) { d.m.SetStepPlace(place); };
}
Op Revert() {
  return [](Driver &d) { d.Call([](TextModel &m) { m.RevertLastEdit(); }); };
}

// The test of a table of cases that each start from a text: the driver it
// plays its calls on.
template <typename Case>
class PlayedFromStart : public ::testing::TestWithParam<Case> {
 protected:
  // Sets the case's start (the caret at its end), then makes each of `ops`
  // in turn.
  //   Play(c.ops);
  //   EXPECT_EQ(d.m.Text(), c.text);
  void Play(const std::vector<Op> &ops) {
    Set(this->GetParam().start)(d);
    for (const Op &op : ops) op(d);
  }

  Driver d;
};

struct EditCase {
  const char *name;
  const char *start;  // the text, with the caret at its end
  std::vector<Op> ops;
  const char *text;
  std::size_t caret, anchor;
};
void PrintTo(const EditCase &c, std::ostream *out) { *out << c.name; }

class ModelEdits : public PlayedFromStart<EditCase> {};

TEST_P(ModelEdits, GiveTextCaretAndSelection) {
  const EditCase &c = GetParam();
  Play(c.ops);
  EXPECT_EQ(d.m.Text(), c.text);
  EXPECT_EQ(d.m.caret(), c.caret);
  EXPECT_EQ(d.m.anchor(), c.anchor);
  EXPECT_TRUE(d.ViewFollows()) << d.view;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModelEdits,
    ::testing::Values(
        EditCase{"TypeAtTheEnd", "ab", {Type("cd")}, "abcd", 4, 4},
        // A deleted selection and the typing right after it are one step,
        // which brings the selection back; a caret move ends it.
        EditCase{"TypingJoinsADeletedSelection",
                 "old",
                 {Sel(0, 3), DeleteSelection(), Type("ab"), Undo()},
                 "old",
                 3,
                 0},
        EditCase{"ACaretMoveEndsTheJoinedStep",
                 "old",
                 {Sel(0, 3), DeleteSelection(), Type("a"), Caret(1), Type("b"), Undo()},
                 "a",
                 1,
                 1},
        EditCase{"APasteDoesNotJoinIt",
                 "old",
                 {Sel(0, 3), DeleteSelection(), Paste("ab"), Undo()},
                 "",
                 0,
                 0},
        // Where undo and redo leave the caret, by the step place.
        EditCase{
            "UndoAsBeforeSelectsAgain", "hello", {Sel(1, 4), Type("X"), Undo()}, "hello", 4, 1},
        EditCase{"UndoBehindSelectsNothing",
                 "hello",
                 {Place(TextModel::StepPlace::kBehind), Sel(1, 4), Type("X"), Undo()},
                 "hello",
                 4,
                 4},
        EditCase{"UndoBehindOfDeletes",
                 "abcdef",
                 {Place(TextModel::StepPlace::kBehind), Caret(0), Del(2), Undo()},
                 "abcdef",
                 2,
                 2},
        EditCase{"RedoAsBeforeTakesTheNextStepsSelection",
                 "",
                 {Type("one"), Sel(0, 3), Type("Z"), Undo(2), Redo()},
                 "one",
                 3,
                 0},
        EditCase{"RedoOfTheNewestStepGoesBehindIt", "", {Type("one"), Undo(), Redo()}, "one", 3, 3},
        EditCase{"RedoBehindSelectsNothing",
                 "",
                 {Place(TextModel::StepPlace::kBehind), Type("one"), Sel(0, 3), Type("Z"), Undo(2),
                  Redo()},
                 "one",
                 3,
                 3},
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
        EditCase{"UndoWithNothingDoesNothing", "ab", {Undo(), Redo()}, "ab", 2, 2},
        // A reverted edit gives back the redo steps it dropped.
        EditCase{"RevertKeepsTheRedo",
                 "",
                 {Type("ab"), Undo(), Paste("c"), Revert(), Redo()},
                 "ab",
                 2,
                 2},
        EditCase{"RevertATypedByteKeepsTheRun",
                 "",
                 {Type("abc"), Revert(), Type("d"), Undo()},
                 "",
                 0,
                 0}),
    [](const auto &info) { return info.param.name; });

// What the last call reports as changed, for each kind of call. Every row
// also runs with the view of Driver, so a wrong stretch shows twice.
struct ChangeCase {
  const char *name;
  std::string start;  // the text, with the caret at its end
  std::vector<Op> before;
  Op last;
  Change change;
};
void PrintTo(const ChangeCase &c, std::ostream *out) { *out << c.name; }

class LastChange : public PlayedFromStart<ChangeCase> {};

TEST_P(LastChange, IsWhatTheCallChanged) {
  const ChangeCase &c = GetParam();
  Play(c.before);
  c.last(d);
  EXPECT_EQ(d.m.LastChange(), c.change);
  EXPECT_TRUE(d.ViewFollows()) << d.view;
}

constexpr std::size_t kBound = TextModel::kLongestMergedDeletion;

INSTANTIATE_TEST_SUITE_P(
    Table, LastChange,
    ::testing::Values(
        ChangeCase{"TypedByte", "ab", {}, Type("c"), {2, 0, 1}},
        ChangeCase{"TypedByteThatMerges", "ab", {Type("c")}, Type("d"), {3, 0, 1}},
        ChangeCase{"TypingOverASelection", "abcd", {Sel(1, 3)}, Type("X"), {1, 2, 1}},
        ChangeCase{"Backspace", "abc", {}, Back(), {2, 1, 0}},
        ChangeCase{"BackspaceThatMerges", "abc", {Back()}, Back(), {1, 1, 0}},
        ChangeCase{"Delete", "abc", {Caret(0)}, Del(), {0, 1, 0}},
        ChangeCase{"DeleteThatMerges", "abc", {Caret(1), Del()}, Del(), {1, 1, 0}},
        ChangeCase{"Paste", "abcd", {Sel(1, 3)}, Paste("XYZ"), {1, 2, 3}},
        ChangeCase{"ReplaceAnywhere", "abcd", {}, Put(1, 1, "XY"), {1, 1, 2}},
        ChangeCase{"UndoOfMergedTyping", "x", {Type("abc")}, Undo(), {1, 3, 0}},
        ChangeCase{"RedoOfMergedTyping", "x", {Type("abc"), Undo()}, Redo(), {1, 0, 3}},
        ChangeCase{"UndoOfMergedBackspaces", "abcd", {Back(3)}, Undo(), {1, 0, 3}},
        ChangeCase{"RedoOfMergedBackspaces", "abcd", {Back(3), Undo()}, Redo(), {1, 3, 0}},
        ChangeCase{"UndoOfMergedDeletes", "abcd", {Caret(1), Del(2)}, Undo(), {1, 0, 2}},
        ChangeCase{"RedoOfMergedDeletes", "abcd", {Caret(1), Del(2), Undo()}, Redo(), {1, 2, 0}},
        ChangeCase{"UndoOfAReplacement", "abcd", {Sel(1, 3), Paste("XYZ")}, Undo(), {1, 3, 2}},
        ChangeCase{
            "RedoOfAReplacement", "abcd", {Sel(1, 3), Paste("XYZ"), Undo()}, Redo(), {1, 2, 3}},
        // Backspaces past the bound start a step of their own: its undo
        // brings back only the later ones, the next undo the rest.
        ChangeCase{"UndoOfBackspacesPastTheBound",
                   std::string(kBound + 10, 'x').c_str(),
                   {Back(kBound + 10)},
                   Undo(),
                   {0, 0, 10}},
        ChangeCase{"SecondUndoOfBackspacesPastTheBound",
                   std::string(kBound + 10, 'x').c_str(),
                   {Back(kBound + 10), Undo()},
                   Undo(),
                   {10, 0, kBound}},
        ChangeCase{"SetText", "abc", {}, Set("wxyz"), {0, 3, 4}},
        ChangeCase{"AppendAtEnd", "abc", {Caret(0)}, Append("\r\n"), {3, 0, 2}},
        ChangeCase{"AppendWritten", "abc", {Caret(0)}, AppendWritten("\r\n"), {3, 0, 2}},
        ChangeCase{"RevertOfAReplacement", "abcd", {Sel(1, 3), Paste("XYZ")}, Revert(), {1, 3, 2}},
        ChangeCase{"RevertOfAMergedBackspace", "abcd", {Back(2)}, Revert(), {2, 0, 1}},
        ChangeCase{"CaretMoveChangesNothing", "abc", {Type("d")}, Caret(1), {}},
        ChangeCase{"SelectingChangesNothing", "abc", {Type("d")}, Sel(0, 2), {}},
        ChangeCase{"BackspaceAtTheStartChangesNothing", "abc", {Type("d"), Caret(0)}, Back(), {}},
        ChangeCase{"UndoWithNothingChangesNothing", "abc", {}, Undo(), {}},
        ChangeCase{"EmptyReplaceChangesNothing", "abc", {Type("d")}, Put(1, 0, ""), {}},
        ChangeCase{
            "RevertAfterACaretMoveChangesNothing", "abc", {Type("d"), Caret(0)}, Revert(), {}}),
    [](const auto &info) { return info.param.name; });

TEST(Change, CombinedCoversBoth) {
  struct Case {
    const char *name;
    Change first, then, both;
  } cases[] = {
      {"then before first", {2, 0, 3}, {0, 1, 0}, {0, 2, 4}},
      {"then behind first", {0, 1, 0}, {4, 2, 1}, {0, 7, 5}},
      {"then inside first", {1, 2, 5}, {2, 1, 0}, {1, 2, 4}},
      {"then over first", {2, 1, 1}, {1, 3, 0}, {1, 3, 0}},
      {"taken back", {1, 2, 3}, {1, 3, 2}, {1, 2, 2}},
      {"first empty", {}, {3, 1, 1}, {3, 1, 1}},
      {"then empty", {3, 1, 1}, {}, {3, 1, 1}},
  };
  for (const Case &c : cases) EXPECT_EQ(Combined(c.first, c.then), c.both) << c.name;
  // Applied to real text: the stretch outside is the same before and after.
  const std::string before = "abcdefgh";
  std::string mid = before, after;
  mid.replace(2, 3, "XY");  // {2, 3, 2}
  after = mid;
  after.replace(5, 1, "ZZZ");  // {5, 1, 3}
  const Change c = Combined({2, 3, 2}, {5, 1, 3});
  EXPECT_EQ(before.substr(0, c.pos), after.substr(0, c.pos));
  EXPECT_EQ(before.substr(c.pos + c.removed), after.substr(c.pos + c.inserted));
}

TEST(TextModel, SetTextAndAppendsClearTheHistory) {
  for (const bool in_place : {false, true}) {
    TextModel m;
    m.Insert("typed", Kind::kTyping);
    m.MoveCaret(2);
    m.Insert("!", Kind::kTyping);
    m.Undo();  // a redo step too
    if (in_place) {
      // The room is behind the text even with the gap at the caret.
      std::memcpy(m.AppendRoom(8), "0041\r\nxy", 8);
      m.AppendWritten(6);
    } else {
      m.AppendAtEnd("0041\r\n");
    }
    EXPECT_FALSE(m.CanUndo()) << in_place;
    EXPECT_FALSE(m.CanRedo()) << in_place;
    EXPECT_EQ(m.Text(), "typed0041\r\n") << in_place;
    EXPECT_EQ(m.caret(), 2u) << in_place;  // an append leaves the caret
    m.Insert("!", Kind::kTyping);
    m.SetText("new");
    EXPECT_FALSE(m.CanUndo());
    EXPECT_EQ(m.caret(), 3u);
  }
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

// Many small steps: the oldest go one by one as new ones come, and the
// ring that holds them keeps the order across its wrap.
// Many steps: the oldest go one by one as new ones come, and the steps keep
// their order while the room behind them is reused and grows. The later
// steps are smaller, so that more of them fit and the room must grow
// after the oldest have gone.
TEST(TextModel, OldStepsGoFirstInOrder) {
  constexpr int kLarge = 12000, kSteps = 40000;
  const auto piece = [](int i) {
    std::string s = std::to_string(i);
    s.resize(i < kLarge ? 1000 : 150, '.');
    return s;
  };
  TextModel m;
  m.SetText(piece(0));
  std::size_t most = 0;
  for (int i = 1; i <= kSteps; ++i) {
    m.SelectAll();
    m.Insert(piece(i), Kind::kOther);
    if (i == kLarge) most = m.UndoSteps();
  }
  EXPECT_LE(m.HistoryBytes(), m.HistoryLimit());
  EXPECT_GT(most, 1000u);
  EXPECT_LT(most, static_cast<std::size_t>(kLarge));
  EXPECT_GT(m.UndoSteps(), most);
  int i = kSteps;
  while (m.Undo()) ASSERT_EQ(m.Text(), piece(--i));
  EXPECT_EQ(static_cast<std::size_t>(i), kSteps - m.RedoSteps());
  while (m.Redo()) ASSERT_EQ(m.Text(), piece(++i));
  EXPECT_EQ(i, kSteps);
}

// Where the text's bytes are stored: the same place after an undo means
// that the storage itself came back, not a copy of its bytes.
const char *StorageOf(const TextModel &m) { return m.bytes().Spans().first.data(); }

// An edit of the whole text sets the text's storage aside in its step, and
// undo and redo swap it back: text, caret and selection as any step gives
// them, the same storage, and the same slot for the layout each time.
TEST(WholeTextEdit, SwapsTheStorageWithItsStep) {
  using Place = TextModel::StepPlace;
  const std::string text = "hello world";
  const struct Case {
    const char *name;
    Place place;
    std::function<void(TextModel &)> edit, more;
    const char *after;
    std::size_t undone_caret, undone_anchor;
  } cases[] = {
      {"Delete, a line edit's undo selecting it again", Place::kAsBefore,
       [](TextModel &m) { m.DeleteForward(); }, nullptr, "", 11, 0},
      {"Backspace, a field of lines' undo leaving the caret behind it", Place::kBehind,
       [](TextModel &m) { m.DeleteBackward(); }, nullptr, "", 11, 11},
      {"a key typed over it, and the typing it merges with", Place::kAsBefore,
       [](TextModel &m) { m.Insert("a", Kind::kTyping); },
       [](TextModel &m) { m.Insert("b", Kind::kTyping); }, "ab", 11, 0},
      {"a line edit's deleted selection and the typing that joins it", Place::kAsBefore,
       [](TextModel &m) { m.Replace(0, m.size(), {}, Kind::kDeleteSelection); },
       [](TextModel &m) { m.Insert("c", Kind::kTyping); }, "c", 11, 0},
      {"a paste over it", Place::kBehind, [](TextModel &m) { m.Insert("pasted"); }, nullptr,
       "pasted", 11, 11},
      {"a paste that brings its own storage", Place::kBehind,
       [](TextModel &m) {
         GapBuffer pasted;
         pasted.Insert(0, "pasted");
         m.ReplaceAll(std::move(pasted));
       },
       nullptr, "pasted", 11, 11},
  };
  for (const Case &c : cases) {
    TextModel m;
    m.SetStepPlace(c.place);
    m.SetText(text);
    m.SelectAll();
    const char *storage = StorageOf(m);
    c.edit(m);
    const std::shared_ptr<LayoutSlot> slot = m.SwappedLayout();
    ASSERT_NE(slot, nullptr) << c.name;
    if (c.more) c.more(m);
    ASSERT_EQ(m.Text(), c.after) << c.name;
    const std::size_t end = m.size();
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(m.Undo()) << c.name;
      EXPECT_EQ(m.Text(), text) << c.name;
      EXPECT_EQ(StorageOf(m), storage) << c.name;
      EXPECT_EQ(m.caret(), c.undone_caret) << c.name;
      EXPECT_EQ(m.anchor(), c.undone_anchor) << c.name;
      EXPECT_EQ(m.LastChange(), (Change{0, end, text.size()})) << c.name;
      EXPECT_EQ(m.SwappedLayout(), slot) << c.name;
      ASSERT_TRUE(m.Redo()) << c.name;
      EXPECT_EQ(m.Text(), c.after) << c.name;
      EXPECT_EQ(m.caret(), end) << c.name;
      EXPECT_EQ(m.SwappedLayout(), slot) << c.name;
    }
    // Any other change of the text is no swap.
    m.Insert("z", Kind::kOther);
    EXPECT_EQ(m.SwappedLayout(), nullptr) << c.name;
  }
}

// ReplaceAll makes the edit Replace makes of the same bytes, over the
// whole text and into an empty one, and the text is then the storage it
// was given; typing that joins the step before it is copied in.
TEST(WholeTextEdit, ReplaceAllTakesTheStorageItIsGiven) {
  const struct Case {
    const char *name;
    std::function<void(TextModel &)> before;
    Kind kind;
    bool taken;
  } cases[] = {
      {"over the whole text", [](TextModel &m) { m.SetText("hello"); }, Kind::kOther, true},
      {"into an empty field", [](TextModel &) {}, Kind::kOther, true},
      {"into a field just emptied, with redo steps", [](TextModel &m) {
         m.Insert("ab");
         m.Insert("c");
         m.Undo();
         m.SelectAll();
         m.DeleteSelection();
       },
       Kind::kOther, true},
      {"typing that joins a deleted selection", [](TextModel &m) {
         m.SetText("hello");
         m.SelectAll();
         m.Replace(0, m.size(), {}, Kind::kDeleteSelection);
       },
       Kind::kTyping, false},
  };
  for (const Case &c : cases) {
    TextModel want, m;
    c.before(want);
    c.before(m);
    want.Replace(0, want.size(), "pasted", c.kind);
    GapBuffer pasted;
    pasted.Insert(0, "pasted");
    const char *storage = pasted.Spans().first.data();
    m.ReplaceAll(std::move(pasted), c.kind);
    EXPECT_EQ(Capture(m), Capture(want)) << c.name;
    EXPECT_EQ(m.LastChange(), want.LastChange()) << c.name;
    EXPECT_EQ(m.HistoryBytes(), want.HistoryBytes()) << c.name;
    EXPECT_EQ(m.SwappedLayout() != nullptr, want.SwappedLayout() != nullptr) << c.name;
    EXPECT_EQ(StorageOf(m) == storage, c.taken) << c.name;
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(m.Undo(), want.Undo()) << c.name;
      EXPECT_EQ(Capture(m), Capture(want)) << c.name;
      ASSERT_EQ(m.Redo(), want.Redo()) << c.name;
      EXPECT_EQ(Capture(m), Capture(want)) << c.name;
    }
  }
}

// A text set aside whole counts against the history's limit as its bytes
// would, had they been copied: the same as deleting all but one byte more.
TEST(WholeTextEdit, CountsAgainstTheHistoryLimitAsItsBytes) {
  const std::string bytes(1000, 'w');
  TextModel whole, part;
  whole.SetText(bytes);
  whole.SelectAll();
  whole.DeleteSelection();
  part.SetText("p" + bytes);
  part.Select(1, part.size());
  part.DeleteSelection();
  EXPECT_EQ(whole.HistoryBytes(), part.HistoryBytes());
  whole.Undo();
  part.Undo();
  EXPECT_EQ(whole.HistoryBytes(), part.HistoryBytes());
  // Texts of 3 MiB deleted whole, one after another, into an empty field
  // whose limit is the floor: the oldest go, the newest stays.
  TextModel m;
  const std::string big(3 << 20, 'b');
  for (int i = 0; i < 6; ++i) {
    m.Insert(big);
    m.SelectAll();
    m.DeleteSelection();
    EXPECT_LE(m.HistoryBytes(), m.HistoryLimit()) << "deletion " << i;
  }
  int deletions_back = 0;
  while (m.Undo()) deletions_back += m.size() == big.size() ? 1 : 0;
  EXPECT_GE(deletions_back, 1);
  EXPECT_LE(deletions_back, 2);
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
      {"a key typed over the whole text", {Type("abc"), Sel(0, 3), Type("x")}, "abc"},
      {"the whole text deleted", {Type("abc"), Sel(3, 0), DeleteSelection()}, "abc"},
  };
  for (const Case &c : cases) {
    Driver d;
    for (const Op &op : c.ops) op(d);
    Revert()(d);
    EXPECT_EQ(d.m.Text(), c.before_last) << c.name;
    EXPECT_FALSE(d.m.CanRedo()) << c.name;
    EXPECT_TRUE(d.ViewFollows()) << c.name;
    // What stays of a merged step still undoes cleanly.
    while (d.m.Undo()) {
    }
    EXPECT_EQ(d.m.Text(), "") << c.name;
  }
}

// An edit that cannot get its memory leaves everything as it was, the
// redo steps included.
TEST(TextModel, FailedEditChangesNothing) {
  TextModel m;
  m.Insert("abc", Kind::kTyping);
  m.MoveCaret(0);
  m.Insert("xy", Kind::kTyping);
  m.Undo();  // "abc", with "xy" to redo
  m.Select(0, 1);
  const ModelState before = Capture(m);
  const Change change = m.LastChange();
  const std::string_view huge("x", 1);
  // A view claiming more bytes than exist is never read: the growth for it
  // fails first.
  const std::string_view impossible(huge.data(), std::size_t{1} << 62);
  EXPECT_THROW(m.Insert(impossible, Kind::kOther), std::bad_alloc);
  EXPECT_EQ(m.LastChange(), change);
  EXPECT_EQ(Capture(m), before);
  ASSERT_TRUE(m.Redo());
  EXPECT_EQ(m.Text(), "xyabc");
}

}  // namespace
}  // namespace lettermill::text
