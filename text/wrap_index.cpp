#include "wrap_index.h"

#include <algorithm>
#include <cassert>

#include "memory_guard.h"

namespace lettermill::text {
namespace {
constexpr std::size_t kFirstRoom = 16;
}

template <typename Emit>
void WrapIndex::Wrapper::Ordinary(const WrapIndex &ix, std::size_t i, unsigned char b, Emit &emit) {
  const std::int64_t a = ix.advances_[b];
  if (x + a > ix.width_ && i > line_start) {
    if (cand > line_start) {
      emit(cand);
      line_start = cand;
      x -= x_at_cand;
    }
    // What is left behind the spaces is one word; it may be too wide still.
    if (x + a > ix.width_ && i > line_start) {
      emit(i);
      line_start = cand = i;
      x = 0;
    }
  }
  x += a;
}

template <typename Emit>
void WrapIndex::Wrapper::Feed(const WrapIndex &ix, std::size_t i, unsigned char b, Emit &emit) {
  if (cr_pending) {
    cr_pending = false;
    if (b == '\n') {
      emit(i + 1);
      Reset(i + 1);
      return;
    }
    Ordinary(ix, i - 1, '\r', emit);
  }
  if (b == '\r') {
    cr_pending = true;
  } else if (b == ' ') {
    x += ix.advances_[b];
    cand = i + 1;
    x_at_cand = x;
  } else {
    Ordinary(ix, i, b, emit);
  }
}

template <typename Emit>
void WrapIndex::Wrapper::Finish(const WrapIndex &ix, std::size_t size, Emit &emit) {
  if (cr_pending) {
    cr_pending = false;
    Ordinary(ix, size - 1, '\r', emit);
  }
}

template <typename Emit>
void WrapIndex::Feed(Wrapper &w, const GapBuffer &text, std::size_t from, std::size_t to,
                     Emit &emit, const bool &stop) const {
  const auto [first, second] = text.Spans(from, to - from);
  std::size_t i = from;
  if (stop) return;
  for (const std::string_view part : {first, second}) {
    const auto *p = reinterpret_cast<const unsigned char *>(part.data());
    const auto *end = p + part.size();
    while (p < end) {
      // Most bytes just take room on the line; only a space, a CR (or the
      // byte after one) or the edge need the machine, and only the machine
      // emits, so only then can the caller have asked to stop.
      const unsigned char b = *p;
      if (!w.cr_pending && b != '\r' && b != ' ') {
        const std::int64_t a = advances_[b];
        if (w.x + a <= width_) {
          w.x += a;
          ++p;
          ++i;
          continue;
        }
      }
      w.Feed(*this, i++, b, emit);
      ++p;
      if (stop) return;
    }
  }
}

WrapIndex::WrapIndex() {
  v_.Reserve(kFirstRoom);
  v_.PushAtGap(0);
  tail_known_ = true;
}

void WrapIndex::Rebuild(const GapBuffer &text, const AdvanceTable &advances, std::int64_t width) {
  // Counted first, by a scratch index that shares nothing with this one;
  // the starts then go into this index's own storage when they fit there,
  // so that a new width needs no memory, and else into new storage, which
  // is taken before anything here changes.
  WrapIndex fresh;
  fresh.advances_ = advances;
  fresh.width_ = width;
  fresh.size_ = text.size();
  const bool never = false;
  std::size_t count = 1;
  auto counter = [&count](std::size_t) { ++count; };
  Wrapper w;
  fresh.Feed(w, text, 0, text.size(), counter, never);
  w.Finish(fresh, text.size(), counter);
  if (count > v_.capacity()) {
    fresh.v_.Reserve(count + kFirstRoom);
  } else {
    fresh.v_ = std::move(v_);
  }
  fresh.v_.Empty();
  fresh.v_.PushAtGap(0);
  auto writer = [&fresh](std::size_t b) { fresh.v_.PushAtGap(b); };
  w = Wrapper{};
  fresh.Feed(w, text, 0, text.size(), writer, never);
  fresh.tail_ = w;
  w.Finish(fresh, text.size(), writer);
  fresh.tail_known_ = true;
  *this = std::move(fresh);
}

std::size_t WrapIndex::LineOf(std::size_t pos) const {
  std::size_t first = 0, count = LineCount();
  // The last line whose start is at or before `pos`.
  while (count > 1) {
    const std::size_t half = count / 2;
    if (LineStart(first + half) <= pos) {
      first += half;
      count -= half;
    } else {
      count = half;
    }
  }
  return first;
}

std::size_t WrapIndex::DrawnEnd(const GapBuffer &text, std::size_t line) const {
  const std::size_t start = LineStart(line), end = LineEnd(line);
  if (end - start >= 2 && text[end - 2] == '\r' && text[end - 1] == '\n') return end - 2;
  return end;
}

std::size_t WrapIndex::LastCaretPos(const GapBuffer &text, std::size_t line) const {
  if (line + 1 >= LineCount()) return size_;
  const std::size_t end = LineStart(line + 1);
  const std::size_t drawn = DrawnEnd(text, line);
  return drawn != end ? drawn : end - 1;
}

std::int64_t WrapIndex::XOf(const GapBuffer &text, std::size_t pos) const {
  const std::size_t start = LineStart(LineOf(pos));
  const auto [first, second] = text.Spans(start, pos - start);
  return WidthOf(advances_, first) + WidthOf(advances_, second);
}

std::size_t WrapIndex::PositionAt(const GapBuffer &text, std::size_t line, std::int64_t x) const {
  const std::size_t start = LineStart(line), last = LastCaretPos(text, line);
  std::int64_t pen = 0;
  for (std::size_t p = start; p < last; ++p) {
    const std::int64_t a = advances_[text.At(p)];
    if (x < pen + a / 2) return p;
    pen += a;
  }
  return last;
}

std::size_t WrapIndex::RewrapFrom(std::size_t pos) const {
  // A line's start depends only on the start before it and the bytes up to
  // the one that decided the break. That byte lies on the next line, or
  // starts the line after it, except for a CR that does not fit: it is
  // decided by the byte behind it (an LF makes it take no room), and it may
  // break twice, behind the space run before it and at itself. With " i\r"
  // + "x" at a width that leaves no room for the CR, the starts 1 and 2 are
  // both decided by "x", at 3. So the first start an edit at `pos` can move
  // is the one before the line that shows the byte before `pos`, and the
  // wrap that places it starts from the line before that: two lines back.
  // One line back is enough only when a CR never breaks twice, which needs
  // a CR narrower than the field less the narrowest space.
  const std::size_t line = LineOf(pos > 0 ? pos - 1 : 0);
  return line >= 2 ? line - 2 : 0;
}

std::size_t WrapIndex::EditNeeded(const GapBuffer &text, std::size_t pos, std::size_t removed,
                                  std::size_t inserted, std::size_t budget) const noexcept {
  // Still in the old text's coordinates: size_ is the old size.
  const std::size_t n = LineCount();
  const std::size_t from = RewrapFrom(pos);
  std::size_t j = from + 1;
  while (j < n && LineStart(j) <= pos + removed) ++j;
  auto shifted = [&](std::size_t line) { return LineStart(line) - removed + inserted; };
  std::size_t emitted = 0, peak = 0, past = 0;
  bool stop = false, budget_stop = false;
  auto count = [&](std::size_t b) {
    if (stop) return;
    while (j < n && shifted(j) < b) ++j;
    if (j < n && shifted(j) == b) {
      stop = true;
      return;
    }
    ++emitted;
    // Old starts still ahead are dropped only when the wrap passes them,
    // so the index can be fuller on the way than at the end.
    peak = std::max(peak, from + 1 + emitted + (n - j));
    if (b > pos + inserted && ++past >= budget) {
      stop = true;
      budget_stop = true;
    }
  };
  Wrapper w;
  w.Reset(LineStart(from));
  Feed(w, text, w.line_start, text.size(), count, stop);
  if (!stop) {
    w.Finish(*this, text.size(), count);
    // The lone CR at the end may start the line it started before.
    if (!stop) j = n;
  }
  (void)budget_stop;
  return std::max(peak, from + 1 + emitted + (n - j));
}

void WrapIndex::ApplyEdit(const GapBuffer &text, std::size_t pos, std::size_t removed,
                          std::size_t inserted, std::size_t budget) noexcept {
  // The lines still to re-wrap, moved as the edit moves bytes.
  auto moved = [&](std::size_t x) {
    return x <= pos ? x : x >= pos + removed ? x - removed + inserted : pos;
  };
  const bool was_pending = pending_;
  const std::size_t pending_lo = moved(pending_lo_), pending_hi = moved(pending_hi_);

  const std::size_t from = RewrapFrom(pos);
  const std::size_t start = LineStart(from);
  MoveGap(from + 1);
  // Behind the gap, starts are distances from the end, which the edit left
  // alone for every start behind the changed bytes; the ones inside go.
  // Compared as distances: a start inside the removed bytes would come out
  // below 0 as a position.
  size_ = text.size();
  while (v_.behind() && v_.FirstBehind() >= size_ - (pos + inserted)) v_.DropBehindGap(1);
  bool stop = false, budget_stop = false;
  std::size_t past = 0, stopped_at = 0;
  auto write = [&](std::size_t b) {
    if (stop) return;
    while (v_.behind() && v_.FirstBehind() > size_ - b) v_.DropBehindGap(1);
    if (v_.behind() && v_.FirstBehind() == size_ - b) {
      stop = true;
      stopped_at = b;
      return;
    }
    assert(v_.room() > 0);
    v_.PushAtGap(b);
    if (b > pos + inserted && ++past >= budget) {
      stop = budget_stop = true;
      stopped_at = b;
    }
  };
  Wrapper w;
  w.Reset(start);
  Feed(w, text, w.line_start, text.size(), write, stop);
  if (stop) {
    tail_known_ = false;
  } else {
    tail_ = w;
    w.Finish(*this, text.size(), write);
    tail_known_ = true;
    if (!stop) v_.DropBehindGap(v_.behind());
    if (!stop) stopped_at = static_cast<std::size_t>(-1);
  }

  // The wrap is whole from `start` up to where it stopped. Lines left to
  // re-wrap from before stay so, unless it ran through them; stopping for
  // the budget leaves its own seam.
  // A seam at b: the start b is right, the ones behind it may not follow
  // from it. A wrap mends it by running from before it (or from the very
  // start) to a start further on that it shares.
  bool pending = false;
  std::size_t lo = 0, hi = 0;
  const bool before_seams = start < pending_lo || start == 0;
  if (was_pending && !(before_seams && pending_hi < stopped_at)) {
    pending = true;
    lo = pending_lo;
    hi = pending_hi;
    if (before_seams && pending_lo < stopped_at) lo = stopped_at;
  }
  if (budget_stop) {
    lo = pending ? std::min(lo, stopped_at) : stopped_at;
    hi = pending ? std::max(hi, stopped_at) : stopped_at;
    pending = true;
  }
  pending_ = pending;
  pending_lo_ = lo;
  pending_hi_ = hi;
}

std::size_t WrapIndex::ContinueNeeded(const GapBuffer &text, std::size_t budget) const noexcept {
  return EditNeeded(text, pending_lo_, pending_hi_ - pending_lo_, pending_hi_ - pending_lo_,
                    budget);
}

void WrapIndex::ApplyContinue(const GapBuffer &text, std::size_t budget) noexcept {
  if (pending_) {
    ApplyEdit(text, pending_lo_, pending_hi_ - pending_lo_, pending_hi_ - pending_lo_, budget);
  }
}

void WrapIndex::Edit(const GapBuffer &text, std::size_t pos, std::size_t removed,
                     std::size_t inserted) {
  Reserve(EditNeeded(text, pos, removed, inserted));
  ApplyEdit(text, pos, removed, inserted);
}

std::size_t WrapIndex::FinishedStarts() const {
  // Finish emits only past the line the bytes left open, so every start
  // behind that line's own is one of its.
  std::size_t n = LineCount(), k = 0;
  while (k + 1 < n && LineStart(n - 1 - k) > tail_.line_start) ++k;
  return k;
}

void WrapIndex::KnowTail(const GapBuffer &text) noexcept {
  if (tail_known_) return;
  // A lone CR at the end can add two starts of its own (behind a space run
  // and at the CR), so the last start the bytes alone decide is at most
  // three lines back.
  const std::size_t n = LineCount();
  Wrapper w;
  w.Reset(LineStart(n >= 3 ? n - 3 : 0));
  const bool never = false;
  auto ignore = [](std::size_t) {};
  Feed(w, text, w.line_start, size_, ignore, never);
  tail_ = w;
  tail_known_ = true;
}

std::size_t WrapIndex::AppendNeeded(const GapBuffer &text, std::string_view piece) noexcept {
  KnowTail(text);
  std::size_t emitted = 0;
  auto count = [&emitted](std::size_t) { ++emitted; };
  Wrapper w = tail_;
  std::size_t i = size_;
  for (const char c : piece) w.Feed(*this, i++, static_cast<unsigned char>(c), count);
  w.Finish(*this, size_ + piece.size(), count);
  return LineCount() - FinishedStarts() + emitted;
}

void WrapIndex::ApplyAppend(const GapBuffer &text, std::size_t old_size) noexcept {
  assert(old_size == size_);
  KnowTail(text);
  MoveGap(LineCount());
  v_.DropBeforeGap(FinishedStarts());
  size_ = text.size();
  const bool never = false;
  auto write = [this](std::size_t b) {
    assert(v_.room() > 0);
    v_.PushAtGap(b);
  };
  Wrapper w = tail_;
  Feed(w, text, old_size, size_, write, never);
  tail_ = w;
  w.Finish(*this, size_, write);
  // The open last line was worked out from the line before it, which may
  // lie behind a seam: the new lines join whatever they join there.
  if (pending_) pending_hi_ = size_;
}

void WrapIndex::Reserve(std::size_t lines) { v_.Reserve(lines); }

void WrapIndex::MoveGap(std::size_t at) noexcept {
  // Starts are positions in front of the gap and distances from the end
  // behind it; crossing turns one into the other.
  v_.MoveGapTo(at, [size = size_](std::size_t x) { return size - x; });
}

}  // namespace lettermill::text
