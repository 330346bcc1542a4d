/*
 * Works out which bytes of a one-line field are in view by summing advances outward from the first
 * shown byte. ScrollToCaret settles that byte and its shift, going through AnchorRightAt when
 * something must stand at the right edge. The x queries then build on UnitsTo and Span, so they
 * hold only after it has run on the current text.
 */
#include "line_layout.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lettermill::text {

void LineLayout::SetPreedit(std::string_view bytes, std::size_t cursor) {
  // Copied before anything changes, so a failed allocation leaves the old preedit and cursor in
  // place.
  std::string copy(bytes);
  preedit_.swap(copy);
  preedit_cursor_ = std::min(cursor, preedit_.size());
}

void LineLayout::ClearPreedit() noexcept {
  preedit_.clear();
  preedit_cursor_ = 0;
}

std::int64_t LineLayout::PreeditWidth(std::size_t upto) const {
  return WidthOf(*advances_, std::string_view(preedit_).substr(0, upto));
}

std::int64_t LineLayout::Span(std::size_t from, std::size_t to, std::int64_t limit) const {
  std::int64_t width = 0;
  // A walk that ends at the caret leaves the preedit out, which is why callers add their part of
  // it themselves.
  if (!preedit_.empty() && from <= caret_ && caret_ < to) width += PreeditWidth();
  for (std::size_t i = from; i < to && width <= limit; ++i) width += Advance(i);
  return width;
}

std::int64_t LineLayout::UnitsTo(std::size_t pos, std::int64_t limit) const {
  if (pos >= first_) return Span(first_, pos, limit + shift_) - shift_;
  return -Span(pos, first_, limit) - shift_;
}

void LineLayout::AnchorRightAt(std::size_t pos, std::int64_t extra) {
  std::int64_t reach = extra;
  std::size_t i = pos;
  while (reach < width_ && i > 0) {
    // A preedit standing at `pos` itself is already in `extra`, so only one met on the way is
    // added.
    if (i == caret_ && i != pos && !preedit_.empty()) {
      reach += PreeditWidth();
      if (reach >= width_) break;
    }
    --i;
    reach += Advance(i);
  }
  if (reach >= width_) {
    first_ = i;
    // The overshoot becomes the shift: 10-unit bytes and a width of 95 reach 100, so 5 units are
    // hidden. The cap matters when a wide preedit caused the overshoot.
    shift_ = std::min<std::int64_t>(reach - width_, i < text_->size() ? Advance(i) : 0);
  } else {
    first_ = 0;
    shift_ = 0;
  }
}

void LineLayout::ScrollToCaret(std::size_t caret) {
  const std::size_t size = text_->size();
  caret_ = std::min(caret, size);
  first_ = std::min(first_, size);
  shift_ = first_ < size ? std::clamp<std::int64_t>(shift_, 0, Advance(first_)) : 0;
  if (width_ <= 0) {
    first_ = caret_;
    shift_ = 0;
    return;
  }
  const std::int64_t extra = PreeditWidth(preedit_cursor_);
  // With a shift, the first byte's left edge is already out of view, so a caret there needs
  // scrolling too.
  if (caret_ < first_ || (caret_ == first_ && shift_ > 0)) {
    first_ = caret_;
    shift_ = 0;
  }
  if (UnitsTo(caret_, width_) + extra > width_) AnchorRightAt(caret_, extra);
  // Text shorter than the view after an edit: show as much of it as fits,
  // its end at the right edge.
  if (first_ > 0 || shift_ > 0) {
    const std::int64_t after = caret_ == size ? PreeditWidth() : 0;
    if (UnitsTo(size, width_) + after < width_) AnchorRightAt(size, after);
  }
}

std::optional<std::int64_t> LineLayout::XOf(std::size_t pos) const {
  if (pos < first_ || pos > text_->size()) return std::nullopt;
  const std::int64_t units = UnitsTo(pos, width_ + kAdvanceUnit);
  if (units > width_ + kAdvanceUnit) return std::nullopt;
  return units;
}

std::int64_t LineLayout::CaretX() const {
  return UnitsTo(caret_, width_ + kAdvanceUnit) + PreeditWidth(preedit_cursor_);
}

std::size_t LineLayout::PositionAt(std::int64_t x) const {
  const std::size_t size = text_->size();
  std::int64_t left = -shift_;
  for (std::size_t i = first_; i < size; ++i) {
    if (i == caret_ && !preedit_.empty()) left += PreeditWidth();
    const std::int32_t advance = Advance(i);
    if (x < left + advance / 2) return i;
    left += advance;
    // Every later position lies beyond the right edge, so the walk ends here.
    if (left > width_) return i + 1;
  }
  return size;
}

int LineLayout::ToPixels(std::int64_t units) {
  // Floor sends halves upward on both sides of zero, 1.5 to 2 and -1.5 to -1, where a bare cast
  // would cut toward zero.
  return static_cast<int>(std::floor(static_cast<double>(units) / kAdvanceUnit + 0.5));
}

}  // namespace lettermill::text
