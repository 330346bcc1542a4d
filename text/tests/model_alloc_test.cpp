// The model when memory runs out, one allocation at a time. This binary
// links the failing allocation, so that every allocation of the history
// (its strings, its ring, its journal) can be made to fail in turn, beside
// the text's storage, which asks memory_guard before it grows.

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

#include "compound_edits.h"
#include "failing_allocation.h"
#include "memory_guard.h"
#include "model_probe.h"
#include "text_model.h"

namespace {

// How allocations fail while armed.
enum class Failing {
  kOne,     // the n-th only
  kFromOn,  // the n-th and every one after it: memory has run out
};

bool GrowthAllowed(std::size_t bytes) { return !lettermill::testing::ShouldFailAllocation(bytes); }

}  // namespace

namespace lettermill::text {
namespace {

using Transaction = TextModel::Transaction;
using testing::Capture;
using testing::Compound;
using testing::kCompounds;
using testing::ModelState;

// Arms the failing allocation for one scope; the text's storage counts in
// it too.
class Armed {
 public:
  // The n-th allocation fails, counted from 1.
  Armed(Failing mode, long n) : Armed({.pass = n - 1, .from_then_on = mode == Failing::kFromOn}) {}
  // Room for `room` more bytes of operator new than are held now, and
  // none for the text's storage to grow.
  static Armed Room(std::size_t room) { return Armed({.within_room = true, .room = room}); }
  ~Armed() {
    lettermill::testing::DisarmAllocationFailure();
    SetGrowthCheck(nullptr);
  }
  Armed(const Armed &) = delete;
  Armed &operator=(const Armed &) = delete;

 private:
  explicit Armed(const lettermill::testing::AllocationFailure &failure) {
    lettermill::testing::ArmAllocationFailure(failure);
    SetGrowthCheck(GrowthAllowed);
  }
};

bool Hit() { return lettermill::testing::AllocationFailed(); }

struct Point {
  Failing mode;
  const char *name;
};
constexpr Point kPoints[] = {{Failing::kOne, "one allocation"},
                             {Failing::kFromOn, "every allocation from one on"}};

// Calls `attempt(point, k)` for k = 1, 2, ... with each point, until an
// attempt returns false: the one that saw no allocation fail.
template <typename Attempt>
void ForEachFailingAllocation(Attempt attempt) {
  for (const Point &point : kPoints) {
    for (long k = 1; attempt(point, k); ++k) {
    }
  }
}

// After a deletion that memory ran short for: either it kept its step, and
// undoing it brings `text` back, or no history is left at all.
void ExpectStepKeptOrNoHistory(TextModel &m, const std::string &text, const Point &point, long k) {
  if (m.CanUndo()) {
    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(m.Text(), text) << point.name << ", allocation " << k;
  } else {
    EXPECT_FALSE(m.CanRedo());
    EXPECT_EQ(m.HistoryBytes(), 0u);
  }
}

// Makes `c`'s edit in one transaction, with `notice` as its notices;
// returns whether it threw std::bad_alloc (which rolls it back).
bool CommitThrowsBadAlloc(TextModel &m, const Compound &c, const testing::Notice &notice) {
  try {
    Transaction t(m);
    c.body(m, notice);
    t.Commit();
  } catch (const std::bad_alloc &) {
    return true;
  }
  return false;
}

class CompoundEdits : public ::testing::TestWithParam<Compound> {};

// Every allocation of the edit fails in turn, alone and with all after it:
// the edit is then whole or not there at all.
TEST_P(CompoundEdits, AreWholeOrNotThereWhenAnAllocationFails) {
  const Compound &c = GetParam();
  const testing::Notice quiet = [] {};
  TextModel plain;
  c.prepare(plain);
  c.body(plain, quiet);
  const ModelState done = Capture(plain);
  const ModelState before = testing::PreparedState(c);
  ForEachFailingAllocation([&](const Point &point, long k) {
    TextModel m;
    c.prepare(m);
    bool threw = false;
    {
      Armed armed(point.mode, k);
      threw = CommitThrowsBadAlloc(m, c, quiet);
    }
    if (!Hit()) {
      EXPECT_FALSE(threw);
      EXPECT_EQ(Capture(m), done) << point.name;
      return false;
    }
    // A growth of the text may retry smaller and go on.
    EXPECT_EQ(Capture(m), threw ? before : done) << point.name << ", allocation " << k;
    return true;
  });
}

// Every notice fails in turn.
TEST_P(CompoundEdits, AreNotThereWhenANoticeFails) {
  const Compound &c = GetParam();
  const ModelState before = testing::PreparedState(c);
  const std::string &text_before = before.text;
  for (int j = 1;; ++j) {
    TextModel m;
    c.prepare(m);
    int notices = 0;
    const testing::Notice notice = [&] {
      if (++notices == j) throw std::bad_alloc();
    };
    if (!CommitThrowsBadAlloc(m, c, notice)) break;
    // The layout learns the way back from LastChange alone.
    const Change back = m.LastChange();
    EXPECT_EQ(Capture(m), before) << "notice " << j;
    EXPECT_EQ(m.Text().substr(0, back.pos), text_before.substr(0, back.pos));
  }
}

// The rollback needs no memory at all.
TEST_P(CompoundEdits, RollBackWithNoMemoryLeft) {
  const Compound &c = GetParam();
  const ModelState before = testing::PreparedState(c);
  TextModel m;
  c.prepare(m);
  {
    Transaction t(m);
    c.body(m, [] {});
    Armed armed(Failing::kFromOn, 1);
    // t ends here, with every allocation failing.
    (void)t;
  }
  EXPECT_EQ(Capture(m), before);
}

INSTANTIATE_TEST_SUITE_P(Table, CompoundEdits, ::testing::ValuesIn(kCompounds),
                         [](const auto &info) { return info.param.name; });

// A plain edit (no transaction) that fails keeps the whole history, the
// redo steps included; so does one reverted because its layout failed.
// ReplaceAll that fails leaves its storage with the caller, too.
TEST(FailedEdit, KeepsTheWholeHistory) {
  const std::string pasted(100, 'p');
  const struct Edit {
    const char *name;
    bool whole;  // ReplaceAll over the whole text, else an insert at the end
  } edits[] = {{"an insert", false}, {"ReplaceAll", true}};
  for (const Edit &e : edits) {
    ForEachFailingAllocation([&](const Point &point, long k) {
      TextModel m;
      testing::WithHistory(m);
      m.MoveCaret(m.size());
      const ModelState before = Capture(m);
      GapBuffer storage;
      storage.Insert(0, pasted);
      bool threw = false;
      {
        Armed armed(point.mode, k);
        try {
          if (e.whole) {
            m.ReplaceAll(std::move(storage));
          } else {
            m.Insert(pasted);
          }
        } catch (const std::bad_alloc &) {
          threw = true;
        }
      }
      if (!Hit()) return false;
      if (threw) {
        EXPECT_EQ(Capture(m), before) << e.name << ", " << point.name << ", allocation " << k;
        EXPECT_EQ(storage.ToString(), pasted) << e.name << ", " << point.name << ", " << k;
      } else {
        m.RevertLastEdit();  // as a field does when its layout cannot follow
        EXPECT_EQ(Capture(m), before)
            << e.name << ", " << point.name << ", allocation " << k << " reverted";
      }
      return true;
    });
  }
}

TEST(RevertLastEdit, NeedsNoMemory) {
  TextModel m;
  testing::WithHistory(m);
  const ModelState before = Capture(m);
  m.Insert(std::string(1000, 'p'));
  {
    Armed armed(Failing::kFromOn, 1);
    m.RevertLastEdit();
  }
  EXPECT_EQ(Capture(m), before);
}

// The user's delete, when the removed bytes cannot be copied or the step
// finds no room: the text goes, and the history gives up what it must,
// oldest first.
struct Deletion {
  const char *name;
  void (*prepare)(TextModel &);
  void (*remove)(TextModel &);
  Change change;
};

const Deletion kDeletions[] = {
    {"SelectionOf5000BytesBehindAHistory",
     [](TextModel &m) {
       testing::WithHistory(m);  // with a redo step
       m.MoveCaret(m.size());
       m.Insert(std::string(5000, 'd'));
       m.SelectAll();
     },
     [](TextModel &m) { m.DeleteSelection(); }, Change{0, 5005, 0}},
    // All but the first byte: the removed bytes are copied into the step.
    {"AllButTheFirstOf5005BytesBehindAHistory",
     [](TextModel &m) {
       testing::WithHistory(m);
       m.MoveCaret(m.size());
       m.Insert(std::string(5000, 'd'));
       m.Select(1, m.size());
     },
     [](TextModel &m) { m.DeleteSelection(); }, Change{1, 5004, 0}},
    // A run's piece clears the history: the step is the only one there is.
    {"DeleteAtTheStartOfARunsPiece",
     [](TextModel &m) {
       m.AppendAtEnd("7");
       m.MoveCaret(0);
     },
     [](TextModel &m) { m.DeleteForward(); }, Change{0, 1, 0}},
    {"BackspaceAtTheEndOfARunsPiece",
     [](TextModel &m) {
       m.AppendAtEnd("77");
       m.MoveCaret(2);
     },
     [](TextModel &m) { m.DeleteBackward(); }, Change{1, 1, 0}},
};

class Deletions : public ::testing::TestWithParam<Deletion> {};

TEST_P(Deletions, NeverFailsForWantOfMemory) {
  const Deletion &d = GetParam();
  ForEachFailingAllocation([&](const Point &point, long k) {
    TextModel m;
    d.prepare(m);
    const std::string text = m.Text();
    {
      Armed armed(point.mode, k);
      EXPECT_NO_THROW(d.remove(m));
    }
    std::string want = text;
    want.erase(d.change.pos, d.change.removed);
    EXPECT_EQ(m.Text(), want);
    EXPECT_EQ(m.LastChange(), d.change);
    if (!Hit()) return false;
    ExpectStepKeptOrNoHistory(m, text, point, k);
    return true;
  });
}

INSTANTIATE_TEST_SUITE_P(Table, Deletions, ::testing::ValuesIn(kDeletions),
                         [](const auto &info) { return std::string(info.param.name); });

// Redoing a deletion is deleting: it never fails for want of memory
// either, and never loses the step it redoes.
TEST(Deleting, RedoNeverFailsForWantOfMemory) {
  ForEachFailingAllocation([](const Point &point, long k) {
    TextModel m;
    testing::WithHistory(m);
    m.MoveCaret(m.size());
    m.Insert(std::string(5000, 'd'));
    const std::string text = m.Text();
    m.SelectAll();
    m.DeleteSelection();
    m.Undo();
    m.Undo();  // back before the 5000 bytes, then forward over them:
    m.Redo();  // the deletion is next to redo
    {
      Armed armed(point.mode, k);
      EXPECT_NO_THROW(EXPECT_TRUE(m.Redo()));
    }
    EXPECT_EQ(m.Text(), "");
    EXPECT_EQ(m.LastChange(), (Change{0, text.size(), 0}));
    if (!Hit()) return false;
    ExpectStepKeptOrNoHistory(m, text, point, k);
    return true;
  });
}

// When the copy fits once older steps are gone, they go and the deletion
// keeps its step. (All but the first byte: a deletion of the whole text
// copies nothing.)
TEST(Deleting, DropsTheOldestStepsToKeepItsOwn) {
  TextModel m;
  const std::string big(1 << 20, 'o');
  m.SetText("start");
  for (int i = 0; i < 4; ++i) {
    m.MoveCaret(0);
    m.Insert(big);                      // four old steps... each removing nothing
    m.Select(1, m.size());              // a whole-text step would hold no string
    m.Insert(std::to_string(i) + big);  // ... and four that hold 1 MiB or more each
  }
  m.Undo();  // a redo step that holds 1 MiB
  const std::string text = m.Text();
  const std::size_t steps = m.UndoSteps();
  m.Select(1, m.size());
  {
    // Room for the copy only once more than the redo step is gone.
    Armed room = Armed::Room(text.size() - (std::size_t{3} << 19));
    m.DeleteSelection();
    EXPECT_TRUE(Hit());
  }
  EXPECT_EQ(m.Text(), text.substr(0, 1));
  EXPECT_FALSE(m.CanRedo());
  EXPECT_LT(m.UndoSteps(), steps + 1);
  EXPECT_GT(m.UndoSteps(), 1u);  // not every old step had to go
  ASSERT_TRUE(m.Undo());
  EXPECT_EQ(m.Text(), text);
}

// Three texts of 3 MiB pasted in turn over the whole text, then a key typed
// over it: the text is one byte, the limit the floor, and the oldest step
// goes, its text kept aside (DroppedBytes) rather than freed in the edit.
void DropByTypingOverAll(TextModel &m) {
  m.SetText(std::string(3 << 20, 'a'));
  for (const char c : {'b', 'c'}) {
    m.SelectAll();
    m.Insert(std::string(3 << 20, c));
  }
  m.SelectAll();
  m.Insert("k", TextModel::EditKind::kTyping);
}

// A paste over the whole text undone, then a key typed and the caret moved:
// the redo step goes with the pasted text it holds, and a step that holds
// bytes is the one to undo.
void DropARedoStep(TextModel &m) {
  m.SetText("ab");
  m.SelectAll();
  m.Insert(std::string(1 << 20, 'p'));
  m.Undo();
  m.MoveCaret(2);
  m.Insert("y", TextModel::EditKind::kTyping);
  m.MoveCaret(3);
}

// The texts of dropped steps wait, but never past the next call that may
// allocate: it frees them before its first allocation, which here fails,
// and then gives its guarantee as ever.
TEST(DroppedTexts, AreFreedBeforeTheNextAllocation) {
  using Kind = TextModel::EditKind;
  const struct Case {
    const char *name;
    void (*prepare)(TextModel &);
    std::function<void(TextModel &)> call;
  } cases[] = {
      {"a key typed", DropByTypingOverAll, [](TextModel &m) { m.Insert("z", Kind::kTyping); }},
      {"a paste", DropByTypingOverAll,
       [paste = std::string(1 << 16, 'q')](TextModel &m) { m.Insert(paste); }},
      {"a Backspace", DropARedoStep, [](TextModel &m) { m.DeleteBackward(); }},
      {"an undo that copies", DropARedoStep, [](TextModel &m) { m.Undo(); }},
      {"a new text", DropByTypingOverAll, [](TextModel &m) { m.SetText("new"); }},
      {"an append", DropByTypingOverAll, [](TextModel &m) { m.AppendAtEnd("0041"); }},
      {"room to append in", DropByTypingOverAll, [](TextModel &m) { m.AppendRoom(1 << 16); }},
      {"room reserved", DropByTypingOverAll, [](TextModel &m) { m.Reserve(1 << 20); }},
      {"a transaction", DropByTypingOverAll,
       [](TextModel &m) {
         Transaction t(m);
         m.Insert("t", Kind::kOther);
         t.Commit();
       }},
  };
  for (const Case &c : cases) {
    TextModel m, twin;
    c.prepare(m);
    c.prepare(twin);
    ASSERT_GE(m.DroppedBytes(), std::size_t{1} << 20) << c.name;
    EXPECT_LE(m.HistoryBytes(), m.HistoryLimit()) << c.name;
    const ModelState before = Capture(twin);
    bool threw = false;
    {
      Armed armed(Failing::kOne, 1);
      try {
        c.call(m);
      } catch (const std::bad_alloc &) {
        threw = true;
      }
    }
    EXPECT_EQ(m.DroppedBytes(), 0u) << c.name;
    if (threw) {
      EXPECT_EQ(Capture(m), before) << c.name;
    }
  }
}

// Undo and redo of a whole-text step swap and need no memory: they leave
// the dropped texts to the field's idle moment (FreeDropped), the history
// within its limit all the while.
TEST(DroppedTexts, WaitThroughASwapForTheIdleFree) {
  TextModel m;
  DropByTypingOverAll(m);
  const std::size_t dropped = m.DroppedBytes();
  ASSERT_GE(dropped, std::size_t{3} << 20);
  EXPECT_EQ(m.UndoSteps(), 2u);
  {
    Armed armed(Failing::kFromOn, 1);
    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(m.DroppedBytes(), dropped);
    ASSERT_TRUE(m.Redo());
    EXPECT_EQ(m.DroppedBytes(), dropped);
    EXPECT_FALSE(Hit());
  }
  EXPECT_LE(m.HistoryBytes(), m.HistoryLimit());
  EXPECT_EQ(m.Text(), "k");
  m.FreeDropped();
  EXPECT_EQ(m.DroppedBytes(), 0u);
  ASSERT_TRUE(m.Undo());
  EXPECT_EQ(m.Text(), std::string(3 << 20, 'c'));
  ASSERT_TRUE(m.Undo());
  EXPECT_EQ(m.Text(), std::string(3 << 20, 'b'));
  EXPECT_FALSE(m.CanUndo());
}

// Undoing a large deletion needs no memory for the bytes it brings back:
// the text's storage kept its room, and the step gives its bytes.
TEST(Undo, OfALargeDeletionNeedsNoRoom) {
  TextModel m;
  const std::string text(8 << 20, 'u');
  m.SetText(text);
  m.SelectAll();
  m.DeleteSelection();
  {
    Armed room = Armed::Room(4096);  // and the text's storage may not grow
    ASSERT_TRUE(m.Undo());
    EXPECT_FALSE(Hit());
  }
  EXPECT_EQ(m.Text(), text);
}

}  // namespace
}  // namespace lettermill::text
