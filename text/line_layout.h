#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "advances.h"
#include "gap_buffer.h"

namespace lettermill::text {

// The horizontal layout of a one-line field: which stretch of its text a
// view of a given width shows, where each position stands in the view, and
// which position stands at an x. Widths and x count units of
// 1/kAdvanceUnit pixel; x is measured from the view's left edge.
//
// The view is held as the byte shown first, First(), plus how many units of
// it lie left of the view's left edge, Shift(); every x is summed from
// there, and every walk stops once past what the view shows. So scrolling,
// finding positions and painting cost what is visible, however long the
// text. The input method's text being composed (the preedit) is shown at
// the caret, in front of the byte there, and takes room as if it were text.
//
// The layout reads the text and the advances it was given, which must
// outlive it. It learns of the caret, the width and the preedit when told;
// after any change to the text, the caret, the width, the advances or the
// preedit the field calls ScrollToCaret, which also brings First() back
// into the text.
//
//   LineLayout layout(text, advances);  // 30 bytes of 10 units each
//   layout.SetWidth(100);
//   layout.ScrollToCaret(30);           // First() == 20: the end is shown
//   layout.XOf(25);                     // 50
//   layout.PositionAt(54);              // 25 (the nearer edge of byte 25)
class LineLayout {
 public:
  LineLayout(const GapBuffer &text, const AdvanceTable &advances) noexcept
      : text_(&text), advances_(&advances) {}

  // A new font's advances, which must outlive the layout. The view stays.
  void SetAdvances(const AdvanceTable &advances) noexcept { advances_ = &advances; }
  // The view's width in units; below 0 is 0.
  void SetWidth(std::int64_t width) noexcept { width_ = width > 0 ? width : 0; }
  std::int64_t Width() const { return width_; }

  // The preedit's bytes and its cursor, `cursor` bytes into it (clamped);
  // empty bytes: none. Copies the bytes, with the strong guarantee.
  void SetPreedit(std::string_view bytes, std::size_t cursor);
  void ClearPreedit() noexcept;
  const std::string &Preedit() const { return preedit_; }
  std::size_t PreeditCursor() const { return preedit_cursor_; }
  // Units the first `upto` bytes of the preedit take (all, by default).
  std::int64_t PreeditWidth(std::size_t upto = std::string::npos) const;

  // The view: the byte shown first, and the units of it left of the view.
  std::size_t First() const { return first_; }
  std::int64_t Shift() const { return shift_; }
  // The caret last given to ScrollToCaret; the preedit stands there.
  std::size_t Caret() const { return caret_; }
  // Back to the text's start, as for a new text.
  void Reset() noexcept {
    first_ = 0;
    shift_ = 0;
    caret_ = 0;
  }

  // Takes `caret` (clamped to the text) as the caret and scrolls as little
  // as needed to show it and the preedit's cursor: to the caret when it
  // lies left of the view, so that it stands at the right edge when it
  // lies beyond. Then, if the text's end (and a preedit there) would leave
  // room at the right, the view moves left to fill it, as far as the text
  // allows. With a zero width the view starts at the caret.
  //   30 bytes of 10 units, width 100, view at 20: deleting the last 5
  //   and ScrollToCaret(25) shows 15..25.
  void ScrollToCaret(std::size_t caret);
  // Scrolls so that the view's right edge stands `extra` units behind
  // position `pos` (a preedit at the caret in between counted), or to the
  // text's start when the text before `pos` is narrower than the view.
  void AnchorRightAt(std::size_t pos, std::int64_t extra);

  // Units from `from` to `to` (from <= to, both within the text), the
  // preedit included when the caret is in [from, to); stops adding once
  // past `limit`, so the result is exact only up to `limit`.
  std::int64_t Span(std::size_t from, std::size_t to, std::int64_t limit) const;
  // x of position `pos` (in the text): negative left of the view; exact up
  // to `limit` units, larger beyond it.
  std::int64_t UnitsTo(std::size_t pos, std::int64_t limit) const;
  // x of `pos` when it is in view, up to one pixel beyond its right edge;
  // nullopt left of First(), beyond the text or beyond the view.
  std::optional<std::int64_t> XOf(std::size_t pos) const;
  // The caret's x, behind the preedit's part before its cursor.
  std::int64_t CaretX() const;
  // The position whose edge is nearest to `x` among those in view: First()
  // for any x left of the view, the text's end (or the first position
  // beyond the view's right edge) for any x right of it. The preedit counts
  // as room in front of the caret.
  //   bytes of 10 units from First() 0: PositionAt(4) == 0, (5) == 1
  std::size_t PositionAt(std::int64_t x) const;

  // The advance of the byte at `pos`, which must be in the text.
  std::int32_t Advance(std::size_t pos) const {
    ++visits_;
    return (*advances_)[text_->At(pos)];
  }
  // How many bytes have been measured so far: what the layout's work
  // costs, for tests and benchmarks.
  std::size_t Visits() const { return visits_; }

  // Units in pixels, to the nearest.
  static int ToPixels(std::int64_t units);

 private:
  const GapBuffer *text_;
  const AdvanceTable *advances_;
  std::int64_t width_ = 0;
  std::size_t first_ = 0;
  std::int64_t shift_ = 0;
  std::size_t caret_ = 0;
  std::string preedit_;
  std::size_t preedit_cursor_ = 0;
  mutable std::size_t visits_ = 0;
};

}  // namespace lettermill::text
