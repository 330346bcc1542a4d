#pragma once

// Helpers for tests of the output field: its size in digits, and whether
// its layout is the one its text makes from scratch.

#include <QApplication>
#include <cmath>

#include "ansimemo.h"
#include "byteglyphs.h"
#include "wrap_index.h"

namespace lettermill::testing {

// The field's own room around the text.
constexpr int kMemoMargin = 4;

// Sizes the field so that a line holds ten and a half digits (ten whole
// ones; a space is narrower than a digit in every sans font at hand) and
// the view shows `lines` whole lines.
inline void FitDigits(AnsiMemo *memo, int lines) {
  const ByteGlyphs glyphs(memo->font());
  const double digit = glyphs.Advance('0') / double(text::kAdvanceUnit);
  const int width = static_cast<int>(std::ceil(10.5 * digit)) + 2 * kMemoMargin + 1;
  const int height = kMemoMargin + lines * glyphs.LineHeight() + glyphs.LineHeight() / 2;
  memo->resize(memo->width() + width - memo->viewport()->width(),
               memo->height() + height - memo->viewport()->height());
  QApplication::processEvents();
}

// Whether the layout the field uses is the one its text makes from scratch.
inline bool LayoutIsFresh(const AnsiMemo *memo) {
  text::WrapIndex fresh;
  fresh.Rebuild(memo->Model().bytes(), memo->Layout().advances(), memo->Layout().width());
  if (fresh.LineCount() != memo->Layout().LineCount()) return false;
  for (std::size_t i = 0; i < fresh.LineCount(); ++i) {
    if (fresh.LineStart(i) != memo->Layout().LineStart(i)) return false;
  }
  return true;
}

}  // namespace lettermill::testing
