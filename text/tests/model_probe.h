#pragma once

// What the model tests compare of a TextModel: all that a user can reach of
// it, the whole history included.

#include <ostream>
#include <string>
#include <vector>

#include "text_model.h"

namespace lettermill::text::testing {

struct ModelState {
  std::string text;
  std::size_t caret = 0, anchor = 0;
  std::size_t undo = 0, redo = 0;
  std::size_t history_bytes = 0;
  // Text, caret and anchor after each undo down to the oldest step, then
  // after each redo up to the newest.
  std::vector<std::string> walk;
  bool operator==(const ModelState &) const = default;
};

inline std::string Describe(const TextModel &m) {
  return m.Text() + "|" + std::to_string(m.caret()) + "," + std::to_string(m.anchor());
}

// Reads `m`, walking its whole history, and leaves text, caret, anchor and
// history as they were (a run of typing no longer merges with the next).
inline ModelState Capture(TextModel &m) {
  ModelState s{m.Text(), m.caret(), m.anchor(), m.UndoSteps(), m.RedoSteps(), m.HistoryBytes(), {}};
  for (std::size_t i = 0; i < s.undo; ++i) {
    m.Undo();
    s.walk.push_back(Describe(m));
  }
  for (std::size_t i = 0; i < s.undo + s.redo; ++i) {
    m.Redo();
    s.walk.push_back(Describe(m));
  }
  for (std::size_t i = 0; i < s.redo; ++i) m.Undo();
  m.Select(s.anchor, s.caret);
  return s;
}

inline std::ostream &operator<<(std::ostream &out, const ModelState &s) {
  out << s.text << " caret " << s.caret << " anchor " << s.anchor << " undo " << s.undo << " redo "
      << s.redo << " bytes " << s.history_bytes << " walk";
  for (const std::string &w : s.walk) out << " [" << w << "]";
  return out;
}

}  // namespace lettermill::text::testing

namespace lettermill::text {
inline std::ostream &operator<<(std::ostream &out, const Change &c) {
  return out << "{" << c.pos << ", " << c.removed << ", " << c.inserted << "}";
}
}  // namespace lettermill::text
