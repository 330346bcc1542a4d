// Transactions: the edits made of several changes are kept whole or taken
// back whole, history included, and the layout hears of one change.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compound_edits.h"
#include "model_probe.h"
#include "text_model.h"

namespace lettermill::text {
namespace {

using Kind = TextModel::EditKind;
using Transaction = TextModel::Transaction;
using testing::Capture;
using testing::Compound;
using testing::kCompounds;
using testing::ModelState;
using testing::WithHistory;

const testing::Notice kQuiet = [] {};

class Transactions : public ::testing::TestWithParam<Compound> {};

TEST_P(Transactions, RollBackExactly) {
  const Compound &c = GetParam();
  // Read from a twin: reading the history ends a run of typing.
  TextModel m, twin;
  c.prepare(m);
  c.prepare(twin);
  const ModelState before = Capture(twin);
  const std::string text_before = m.Text();
  std::string text_inside;
  Change covered;
  {
    Transaction t(m);
    c.body(m, kQuiet);
    text_inside = m.Text();
    covered = t.Covered();
  }
  const Change back = m.LastChange();
  EXPECT_EQ(Capture(m), before);
  // The covered stretch is all that differs; the rollback reports its way back.
  EXPECT_EQ(text_before.substr(0, covered.pos), text_inside.substr(0, covered.pos));
  EXPECT_EQ(text_before.substr(covered.pos + covered.removed),
            text_inside.substr(covered.pos + covered.inserted));
  EXPECT_EQ(back, (Change{covered.pos, covered.inserted, covered.removed}));
}

// After a rollback, the next edits merge (or not) as they would have.
TEST_P(Transactions, RollBackLeavesTheRunOfTyping) {
  const Compound &c = GetParam();
  TextModel m, plain;
  c.prepare(m);
  c.prepare(plain);
  {
    Transaction t(m);
    c.body(m, kQuiet);
  }
  c.body(m, kQuiet);
  c.body(plain, kQuiet);
  EXPECT_EQ(Capture(m), Capture(plain));
}

// Committed, the changes are what they would be without a transaction.
TEST_P(Transactions, CommitKeepsWhatPlainCallsDo) {
  TextModel plain, m;
  GetParam().prepare(plain);
  GetParam().prepare(m);
  const std::string text_before = m.Text();
  GetParam().body(plain, kQuiet);
  Change covered;
  {
    Transaction t(m);
    GetParam().body(m, kQuiet);
    covered = t.Covered();
    t.Commit();
  }
  const std::string text_after = m.Text();
  EXPECT_EQ(Capture(m), Capture(plain));
  EXPECT_EQ(text_before.substr(0, covered.pos), text_after.substr(0, covered.pos));
  EXPECT_EQ(text_before.substr(covered.pos + covered.removed),
            text_after.substr(covered.pos + covered.inserted));
}

INSTANTIATE_TEST_SUITE_P(Table, Transactions, ::testing::ValuesIn(kCompounds),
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
