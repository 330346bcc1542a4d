// Transactions: the edits made of several changes are kept whole or taken
// back whole, history included, and the layout hears of one change.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model_probe.h"
#include "text_model.h"

namespace lettermill::text {
namespace {

using Kind = TextModel::EditKind;
using Transaction = TextModel::Transaction;
using testing::Capture;
using testing::ModelState;
using Body = std::function<void(TextModel &)>;

// "abc" typed, "XY" pasted at 1, two Backspaces at 5, the second step
// undone: aXYbc with a merged step to redo, two steps to undo.
void WithHistory(TextModel &m) {
  m.Insert("abc", Kind::kTyping);
  m.MoveCaret(1);
  m.Insert("XY", Kind::kOther);
  m.MoveCaret(5);
  m.DeleteBackward();
  m.DeleteBackward();
  m.Undo();
}

// The same, then a run of typing at the end that is still open.
void Typing(TextModel &m) {
  WithHistory(m);
  m.MoveCaret(m.size());
  m.Insert("d", Kind::kTyping);
}

void Backspacing(TextModel &m) {
  WithHistory(m);
  m.MoveCaret(m.size());
  m.DeleteBackward();
}

void Deleting(TextModel &m) {
  WithHistory(m);
  m.MoveCaret(0);
  m.DeleteForward();
}

struct TxCase {
  const char *name;
  Body prepare;
  Body body;
};

// Moving [s, e) to `to` as the fields do: put in first, then take out.
void MoveSelection(TextModel &m, std::size_t s, std::size_t e, std::size_t to) {
  m.Select(s, e);
  const std::string moved = m.SelectedText();
  m.Replace(to, 0, moved);
  const std::size_t from = to < s ? s + moved.size() : s;
  m.Replace(from, moved.size(), {});
  const std::size_t start = to <= s ? to : to - moved.size();
  m.Select(start, start + moved.size());
}

const TxCase kCases[] = {
    {"MoveForward", WithHistory, [](TextModel &m) { MoveSelection(m, 0, 2, 4); }},
    {"MoveBackward", WithHistory, [](TextModel &m) { MoveSelection(m, 3, 5, 1); }},
    {"MoveOntoItself", WithHistory, [](TextModel &m) { MoveSelection(m, 1, 3, 1); }},
    {"ReplaceAll", WithHistory, [](TextModel &m) { m.SetText("new text"); }},
    {"DropOverASelection", WithHistory,
     [](TextModel &m) {
       m.Select(1, 4);
       m.Insert("dropped");
       m.Select(1, 8);
     }},
    {"InputMethodCommitOverItsRegion", Typing,
     [](TextModel &m) {
       m.Replace(m.caret() - 2, 2, {});
       m.Insert("\xE0\xE1", Kind::kOther);
     }},
    {"TypingThatMergesWithTheRunBefore", Typing,
     [](TextModel &m) {
       m.Insert("e", Kind::kTyping);
       m.Insert("f", Kind::kTyping);
     }},
    {"BackspacesThatMerge", Backspacing,
     [](TextModel &m) {
       m.DeleteBackward();
       m.DeleteBackward();
     }},
    {"DeletesThatMerge", Deleting,
     [](TextModel &m) {
       m.DeleteForward();
       m.DeleteForward();
     }},
    {"UndoAndRedo",
     [](TextModel &m) {
       WithHistory(m);
       m.Redo();
     },
     [](TextModel &m) {
       m.Undo();
       m.Undo();
       m.Redo();
       m.Undo();
     }},
    {"RedoThenUndoAgain", WithHistory,
     [](TextModel &m) {
       m.Redo();
       m.Undo();
       m.Redo();
     }},
    {"UndoThenAnEditThatDropsTheRedo", WithHistory,
     [](TextModel &m) {
       m.Undo();
       m.Insert("q", Kind::kTyping);
     }},
    {"AppendThenEdit", WithHistory,
     [](TextModel &m) {
       m.AppendAtEnd("\r\n");
       m.MoveCaret(0);
       m.Insert("k");
     }},
    {"ClearTwiceWithEditsBetween", WithHistory,
     [](TextModel &m) {
       m.ClearHistory();
       m.Insert("a");
       m.ClearHistory();
       m.Insert("b");
     }},
    {"SetTextTwice", WithHistory,
     [](TextModel &m) {
       m.SetText("one");
       m.Insert("!");
       m.SetText("two");
     }},
    {"RevertInside", WithHistory,
     [](TextModel &m) {
       m.Insert("a");
       m.Insert("b");
       m.RevertLastEdit();
     }},
};

class Transactions : public ::testing::TestWithParam<TxCase> {};

TEST_P(Transactions, RollBackExactly) {
  TextModel m;
  GetParam().prepare(m);
  const ModelState before = Capture(m);
  const std::size_t size_before = m.size();
  const std::string text_before = m.Text();
  std::string text_inside;
  Change covered;
  {
    Transaction t(m);
    GetParam().body(m);
    text_inside = m.Text();
    covered = t.Covered();
  }
  const Change back = m.LastChange();
  EXPECT_EQ(Capture(m), before);
  EXPECT_EQ(m.size(), size_before);
  // The covered stretch is all that differs; the rollback reports its way back.
  EXPECT_EQ(text_before.substr(0, covered.pos), text_inside.substr(0, covered.pos));
  EXPECT_EQ(text_before.substr(covered.pos + covered.removed),
            text_inside.substr(covered.pos + covered.inserted));
  EXPECT_EQ(back, (Change{covered.pos, covered.inserted, covered.removed}));
}

// Committed, the changes are what they would be without a transaction.
TEST_P(Transactions, CommitKeepsWhatPlainCallsDo) {
  TextModel plain, m;
  GetParam().prepare(plain);
  GetParam().prepare(m);
  const std::string text_before = m.Text();
  GetParam().body(plain);
  Change covered;
  {
    Transaction t(m);
    GetParam().body(m);
    covered = t.Covered();
    t.Commit();
  }
  const std::string text_after = m.Text();
  EXPECT_EQ(Capture(m), Capture(plain));
  EXPECT_EQ(text_before.substr(0, covered.pos), text_after.substr(0, covered.pos));
  EXPECT_EQ(text_before.substr(covered.pos + covered.removed),
            text_after.substr(covered.pos + covered.inserted));
}

INSTANTIATE_TEST_SUITE_P(Table, Transactions, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return info.param.name; });

// A notice that fails between the edits of a move takes the move back.
TEST(Transaction, ANoticeThatThrowsTakesTheMoveBack) {
  TextModel m;
  m.SetText("abcdef");
  m.Select(1, 3);
  const ModelState before = Capture(m);
  const auto notice = [] { throw std::bad_alloc(); };
  EXPECT_THROW(
      {
        Transaction t(m);
        m.Replace(5, 0, "bc");
        m.Replace(1, 2, {});
        notice();
        t.Commit();
      },
      std::bad_alloc);
  EXPECT_EQ(m.LastChange(), (Change{1, 4, 4}));
  EXPECT_EQ(Capture(m), before);
}

TEST(Transaction, InnerRollbackKeepsTheOuterChanges) {
  TextModel m;
  m.SetText("abc");
  {
    Transaction outer(m);
    m.Insert("1");
    {
      Transaction inner(m);
      m.Insert("2");
      m.Undo();
      m.Undo();
      EXPECT_EQ(m.Text(), "abc");
    }
    EXPECT_EQ(m.Text(), "abc1");
    EXPECT_EQ(m.caret(), 4u);
    m.Insert("3");
    outer.Commit();
    EXPECT_EQ(outer.Covered(), (Change{3, 0, 2}));
  }
  EXPECT_EQ(m.Text(), "abc13");
  ASSERT_TRUE(m.Undo());
  EXPECT_EQ(m.Text(), "abc1");
  ASSERT_TRUE(m.Undo());
  EXPECT_EQ(m.Text(), "abc");
  EXPECT_FALSE(m.CanUndo());
}

TEST(Transaction, OuterRollbackTakesBackACommittedInnerOne) {
  TextModel m;
  WithHistory(m);
  const ModelState before = Capture(m);
  {
    Transaction outer(m);
    {
      Transaction inner(m);
      m.SelectAll();
      m.Insert("all");
      inner.Commit();
    }
    m.Undo();
    m.Undo();
  }
  EXPECT_EQ(Capture(m), before);
}

// Steps are not trimmed while a transaction is open, so that nothing is
// lost to its rollback; the outermost commit trims.
TEST(Transaction, TrimsOnlyAtTheEnd) {
  TextModel m;
  const std::string big(TextModel::kHistoryFloor / 3, 'b');
  m.SetText("x");
  for (int i = 0; i < 2; ++i) {
    m.SelectAll();
    m.Insert(big + std::to_string(i));
  }
  const ModelState before = Capture(m);
  {
    Transaction t(m);
    for (int i = 0; i < 3; ++i) {
      m.SelectAll();
      m.Insert(std::to_string(i) + big);
    }
    EXPECT_GT(m.HistoryBytes(), m.HistoryLimit());
  }
  EXPECT_EQ(Capture(m), before);
  {
    Transaction t(m);
    for (int i = 0; i < 3; ++i) {
      m.SelectAll();
      m.Insert(std::to_string(i) + big);
    }
    t.Commit();
  }
  EXPECT_LE(m.HistoryBytes(), m.HistoryLimit());
}

}  // namespace
}  // namespace lettermill::text
