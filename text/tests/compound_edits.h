#pragma once

// The edits made of more than one change, as the fields make them, for the
// transaction tests. Each body calls `notice` where a field tells assistive
// tools or its layout of a change, which may throw.

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "model_probe.h"
#include "text_model.h"

namespace lettermill::text::testing {

using Notice = std::function<void()>;
using Prepare = std::function<void(TextModel &)>;
using Body = std::function<void(TextModel &, const Notice &)>;
using Edit = std::function<void(TextModel &)>;
using Kind = TextModel::EditKind;

// "abc" typed, "XY" pasted at 1, two Backspaces at 5, the second step
// undone: aXYbc with a merged step to redo, two steps to undo.
inline void WithHistory(TextModel &m) {
  m.Insert("abc", Kind::kTyping);
  m.MoveCaret(1);
  m.Insert("XY", Kind::kOther);
  m.MoveCaret(5);
  m.DeleteBackward();
  m.DeleteBackward();
  m.Undo();
}

// The same, then a run of typing at the end that is still open.
inline void Typing(TextModel &m) {
  WithHistory(m);
  m.MoveCaret(m.size());
  m.Insert("d", Kind::kTyping);
}

inline void Backspacing(TextModel &m) {
  WithHistory(m);
  m.MoveCaret(m.size());
  m.DeleteBackward();
}

inline void Deleting(TextModel &m) {
  WithHistory(m);
  m.MoveCaret(0);
  m.DeleteForward();
}

// The same, then a selection deleted as a line edit deletes it, which the
// typing after it joins.
inline void SelectionDeleted(TextModel &m) {
  WithHistory(m);
  m.Select(1, 3);
  m.Replace(1, 2, {}, Kind::kDeleteSelection);
}

struct Compound {
  const char *name;
  Prepare prepare;
  Body body;
};
inline void PrintTo(const Compound &c, std::ostream *out) { *out << c.name; }

// The state that `c` prepares, read from a model of its own: reading the
// history ends a run of typing, so the model a test edits is never read.
//   const ModelState before = PreparedState(c);
inline ModelState PreparedState(const Compound &c) {
  TextModel twin;
  c.prepare(twin);
  return Capture(twin);
}

// Moving [s, e) to `to` as the fields do: put in first, then take out.
inline void MoveSelection(TextModel &m, std::size_t s, std::size_t e, std::size_t to,
                          const Notice &notice) {
  m.Select(s, e);
  const std::string moved = m.SelectedText();
  m.Replace(to, 0, moved);
  notice();
  const std::size_t from = to < s ? s + moved.size() : s;
  m.Replace(from, moved.size(), {});
  notice();
  const std::size_t start = to <= s ? to : to - moved.size();
  m.Select(start, start + moved.size());
}

// A body that makes `edits` in order, each followed by its notice, as a
// field tells of every step of a compound edit. A notice that throws ends
// the body there.
//   EachNoticed({Typed("e"), Typed("f")})
inline Body EachNoticed(std::vector<Edit> edits) {
  return [edits = std::move(edits)](TextModel &m, const Notice &notice) {
    for (const Edit &edit : edits) {
      edit(m);
      notice();
    }
  };
}

// The single steps of the bodies above.
inline Edit Typed(const char *bytes) {
  return [bytes](TextModel &m) { m.Insert(bytes, Kind::kTyping); };
}
inline Edit Pasted(const char *bytes) {
  return [bytes](TextModel &m) { m.Insert(bytes); };
}
inline void Backspace(TextModel &m) { m.DeleteBackward(); }
inline void ForwardDelete(TextModel &m) { m.DeleteForward(); }
inline void UndoOnce(TextModel &m) { m.Undo(); }
inline void RedoOnce(TextModel &m) { m.Redo(); }

// The edits with a text big enough that its storage must grow: "abc..."
// with 200 bytes behind, so that failing the storage's growth is tried too.
inline void WithLongerText(TextModel &m) {
  WithHistory(m);
  m.MoveCaret(m.size());
  m.Insert(std::string(200, '-'), Kind::kOther);
}

inline const Compound kCompounds[] = {
    {"MoveForward", WithHistory,
     [](TextModel &m, const Notice &n) { MoveSelection(m, 0, 2, 4, n); }},
    {"MoveBackward", WithHistory,
     [](TextModel &m, const Notice &n) { MoveSelection(m, 3, 5, 1, n); }},
    {"MoveOntoItself", WithHistory,
     [](TextModel &m, const Notice &n) { MoveSelection(m, 1, 3, 1, n); }},
    {"MoveALongStretch", WithLongerText,
     [](TextModel &m, const Notice &n) { MoveSelection(m, 5, 150, 2, n); }},
    {"ReplaceAll", WithHistory,
     [](TextModel &m, const Notice &n) {
       m.SetText("new text");
       n();
     }},
    {"ReplaceAllAsAnEdit", WithLongerText,
     [](TextModel &m, const Notice &n) {
       m.SelectAll();
       m.Insert(std::string(300, '+'));
       n();
     }},
    // The whole text set aside as it is, typed over, and swapped back and
    // forth.
    {"WholeTextDeletedTypedOverUndoneAndRedone", WithLongerText,
     [](TextModel &m, const Notice &n) {
       m.SelectAll();
       m.Replace(0, m.size(), {}, Kind::kDeleteSelection);
       n();
       m.Insert("e", Kind::kTyping);
       n();
       for (const bool back : {true, false, true}) {
         back ? m.Undo() : m.Redo();
         n();
       }
     }},
    {"DropOverASelection", WithHistory,
     [](TextModel &m, const Notice &n) {
       m.Select(1, 4);
       m.Insert("dropped");
       n();
       m.Select(1, 8);
       n();
     }},
    {"InputMethodCommitOverItsRegion", Typing,
     [](TextModel &m, const Notice &n) {
       m.Replace(m.caret() - 2, 2, {});
       n();
       m.Insert("\xE0\xE1", Kind::kOther);
       n();
     }},
    {"TypingThatMergesWithTheRunBefore", Typing, EachNoticed({Typed("e"), Typed("f")})},
    {"TypingThatJoinsADeletedSelection", SelectionDeleted, EachNoticed({Typed("e"), Typed("f")})},
    {"BackspacesThatMerge", Backspacing, EachNoticed({Backspace, Backspace})},
    {"DeletesThatMerge", Deleting, EachNoticed({ForwardDelete, ForwardDelete})},
    {"UndoAndRedo",
     [](TextModel &m) {
       WithHistory(m);
       m.Redo();
     },
     EachNoticed({UndoOnce, UndoOnce, RedoOnce, UndoOnce})},
    {"RedoThenUndoAgain", WithHistory, EachNoticed({RedoOnce, UndoOnce, RedoOnce})},
    // A paste with a redo pending, whose layout then fails: the redo stays.
    {"PasteWithARedoPending", WithHistory, EachNoticed({Pasted("pasted")})},
    {"UndoThenAnEditThatDropsTheRedo", WithHistory, EachNoticed({UndoOnce, Typed("q")})},
    {"AppendThenEdit", WithHistory,
     [](TextModel &m, const Notice &n) {
       m.AppendAtEnd("\r\n");
       n();
       m.MoveCaret(0);
       m.Insert("k");
       n();
     }},
    // A run's block, written in place behind the text and then added.
    {"AppendWrittenInPlaceThenEdit", WithHistory,
     [](TextModel &m, const Notice &n) {
       std::memcpy(m.AppendRoom(6), "0041\r\n", 6);
       m.AppendWritten(4);
       n();
       m.MoveCaret(0);
       m.Insert("k");
       n();
     }},
    {"ClearTwiceWithEditsBetween", WithHistory,
     [](TextModel &m, const Notice &n) {
       m.ClearHistory();
       m.Insert("a");
       n();
       m.ClearHistory();
       m.Insert("b");
       n();
     }},
    {"SetTextTwice", WithHistory,
     [](TextModel &m, const Notice &n) {
       m.SetText("one");
       n();
       m.Insert("!");
       n();
       m.SetText("two");
       n();
     }},
    {"RevertInside", WithHistory,
     [](TextModel &m, const Notice &n) {
       m.Insert("a");
       n();
       m.Insert("b");
       m.RevertLastEdit();
       n();
     }},
};

}  // namespace lettermill::text::testing
