// Transactions: the edits made of several changes are kept whole or taken
// back whole, history included, and the layout hears of one change.

#include <gtest/gtest.h>

#include <functional>
#include <random>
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
  const ModelState before = testing::PreparedState(c);
  TextModel m;
  c.prepare(m);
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

namespace lettermill::text {
namespace {

// One random call of the kinds the fields make.
void RandomCall(TextModel &m, std::mt19937 &rng) {
  const auto pos = [&] { return static_cast<std::size_t>(rng() % (m.size() + 1)); };
  switch (rng() % 14) {
    case 0:
    case 1:
    case 2: {
      const char c = static_cast<char>('a' + rng() % 26);
      m.Insert(std::string_view(&c, 1), Kind::kTyping);
      break;
    }
    case 3:
      m.DeleteBackward();
      break;
    case 4:
      m.DeleteForward();
      break;
    case 5:
      m.Insert(std::string(rng() % 5, static_cast<char>('A' + rng() % 26)));
      break;
    case 6:
      m.MoveCaret(pos(), rng() % 2 == 0);
      break;
    case 7:
      m.Select(pos(), pos());
      break;
    case 8:
    case 9:
      m.Undo();
      break;
    case 10:
      m.Redo();
      break;
    case 11:
      m.RevertLastEdit();
      break;
    case 12:
      if (rng() % 4 == 0) m.SetText(std::string(rng() % 8, 's'));
      if (rng() % 4 == 0) m.AppendAtEnd("\r\n");
      break;
    case 13:
      if (rng() % 3 == 0) m.ClearHistory();
      m.Replace(pos(), rng() % 3, "r");
      break;
  }
}

struct Signature {
  std::string text;
  std::size_t caret, anchor, undo, redo, bytes;
  Change last;
  bool operator==(const Signature &) const = default;
};
Signature Sign(const TextModel &m) {
  return {m.Text(),      m.caret(),        m.anchor(),    m.UndoSteps(),
          m.RedoSteps(), m.HistoryBytes(), m.LastChange()};
}

// Runs of random calls, some inside transactions that are taken back
// (whole, or from a failing notice on), some committed, some nested: the
// model matches a twin that made only the calls that were kept.
TEST(Transaction, RandomRunsMatchATwinThatKeptOnlyTheRest) {
  std::mt19937 rng(848);
  for (int run = 0; run < 200; ++run) {
    TextModel m, twin;
    for (int segment = 0; segment < 30; ++segment) {
      const int calls = 1 + static_cast<int>(rng() % 6);
      const std::uint32_t seed = rng();
      const auto play = [&](TextModel &model) {
        std::mt19937 calls_rng(seed);
        for (int i = 0; i < calls; ++i) RandomCall(model, calls_rng);
      };
      switch (rng() % 4) {
        case 0:  // plain calls, on both
          play(m);
          play(twin);
          break;
        case 1: {  // taken back; the twin only begins and ends one
          {
            Transaction t(m);
            play(m);
          }
          Transaction t(twin);
          break;
        }
        case 2: {  // committed, with an inner one taken back
          Transaction t(m);
          play(m);
          {
            Transaction inner(m);
            RandomCall(m, rng);
            RandomCall(m, rng);
          }
          t.Commit();
          Transaction tt(twin);
          play(twin);
          tt.Commit();
          break;
        }
        case 3: {  // a notice fails halfway
          try {
            Transaction t(m);
            play(m);
            throw std::bad_alloc();
          } catch (const std::bad_alloc &) {
          }
          Transaction t(twin);
          break;
        }
      }
      // The last change differs only in what it says of the way back.
      Signature a = Sign(m), b = Sign(twin);
      a.last = b.last = {};
      ASSERT_EQ(a, b) << "run " << run << ", segment " << segment;
    }
    ASSERT_EQ(Capture(m), Capture(twin)) << "run " << run;
  }
}

}  // namespace
}  // namespace lettermill::text
