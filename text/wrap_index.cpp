#include "wrap_index.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "memory_guard.h"

namespace lettermill::text {
namespace {

constexpr std::size_t kFirstRoom = 16;
// The most starts Count keeps for ApplyEdit, and the most storage for them
// kept between edits.
constexpr std::size_t kMostComputed = std::size_t{1} << 20;
constexpr std::size_t kKeptComputed = std::size_t{1} << 12;
// The most storage kept between appends for the starts of the next one:
// enough for a run's block of a few lines at any width.
constexpr std::size_t kKeptAppended = std::size_t{1} << 14;
// Free line starts a step of the idle re-wrap asks for at least.
constexpr std::size_t kLeastRoom = 4;
// The most line starts HexLines finds before the wrap writes them.
constexpr std::size_t kHexLineBatch = 64;
// The most bytes of a run looked at before they are laid out.
constexpr std::ptrdiff_t kRunPiece = 16 << 10;
}  // namespace

template <typename Emit>
void WrapIndex::Wrapper::Ordinary(const WrapIndex &ix, std::size_t i, std::int64_t a, Emit &emit) {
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
    Ordinary(ix, i - 1, ix.advances_['\r'], emit);
  }
  if (b == '\r') {
    cr_pending = true;
  } else if (b == ' ') {
    x += ix.advances_[b];
    cand = i + 1;
    x_at_cand = x;
  } else {
    Ordinary(ix, i, ix.advances_[b], emit);
  }
}

template <typename Emit>
void WrapIndex::Wrapper::Finish(const WrapIndex &ix, std::size_t size, Emit &emit) {
  if (cr_pending) {
    cr_pending = false;
    Ordinary(ix, size - 1, ix.advances_['\r'], emit);
  }
}

template <typename Emit>
void WrapIndex::PlaceRun(Wrapper &w, std::size_t i, std::size_t n, std::int64_t a, Emit &emit,
                         const bool &stop) const {
  // `n` bytes of advance `a` >= 0 from `i`, none of which can end a line: the
  // ones that fit go on at once, the first that does not goes through the
  // machine (which may break behind the line's spaces), and once a line
  // starts at one of them, every line holds the same number of them.
  if (w.x + static_cast<std::int64_t>(n) * a <= width_) {
    // The common case of a short run, or a piece of a long one: no division.
    w.x += static_cast<std::int64_t>(n) * a;
    return;
  }
  while (n > 0) {
    if (w.x + a <= width_) {
      const std::size_t fit =
          a == 0 ? n : std::min<std::size_t>(n, static_cast<std::size_t>((width_ - w.x) / a));
      w.x += static_cast<std::int64_t>(fit) * a;
      i += fit;
      n -= fit;
      continue;
    }
    w.Ordinary(*this, i, a, emit);
    ++i;
    --n;
    if (stop) return;
    // (Bytes of no advance all fit behind the first, unless nothing fits.)
    if (n > 0 && w.line_start == i - 1 && (a > 0 || width_ < 0)) {
      // A line of this run's bytes alone holds `per` of them, and at least
      // one, however narrow the field.
      assert(w.x == a && w.cand <= w.line_start);
      const std::size_t per = a > width_ ? 1 : static_cast<std::size_t>(width_ / a);
      std::size_t line = w.line_start;
      while (line + per < i + n) {
        line += per;
        emit(line);
        if (stop) return;
      }
      w.line_start = w.cand = line;
      w.x = static_cast<std::int64_t>(i + n - line) * a;
      return;
    }
  }
}

template <typename Emit>
[[gnu::noinline]] const unsigned char *WrapIndex::FeedHexLines(Wrapper &w, const unsigned char *p,
                                                               const unsigned char *end,
                                                               std::size_t i, Emit &emit,
                                                               const bool &stop) const {
  // A line of hex with no space on it breaks where it reaches the edge:
  // the lines are found by the sums of hex rows, a batch of their starts at
  // a time.
  std::size_t count = 0;
  do {
    const unsigned char *starts[kHexLineBatch];
    const auto *const from = p;
    p = fit_.HexLines(p, end, w.x, width_, i == w.line_start, starts, kHexLineBatch, count);
    for (std::size_t n = 0; n < count; ++n) {
      const std::size_t at = i + static_cast<std::size_t>(starts[n] - from);
      emit(at);
      w.line_start = w.cand = at;
      if (stop) return p;
    }
    i += static_cast<std::size_t>(p - from);
  } while (count == kHexLineBatch);
  return p;
}

template <typename Emit>
void WrapIndex::Feed(Wrapper &w, const std::string_view *parts, std::size_t part_count,
                     std::size_t i, Emit &emit, const bool &stop) const {
  if (stop) return;
  std::size_t single = 0;
  for (std::size_t k = 0; k < part_count; ++k) {
    const auto *p = reinterpret_cast<const unsigned char *>(parts[k].data());
    const auto *end = p + parts[k].size();
    while (p < end) {
      // Bytes that fit go on eight at a time, spaces among them. At the edge, a run of
      // bytes of one advance that cannot end a line (a line of hex digits)
      // is laid out by arithmetic, and so is a run of spaces anywhere; only
      // a CR, the byte after one, or a byte of negative advance needs the
      // machine byte by byte.
      if (!w.cr_pending && single == 0) {
        const auto *const from = p;
        bool near_special = false;
        FitScanner::SpacePassed space;
        p = fit_.Fit(p, end, w.x, width_, near_special, space);
        if (space.behind != nullptr) {
          // Behind the last space it passed is where the line breaks if a
          // later byte crosses the edge, as the machine notes space by space.
          w.cand = i + static_cast<std::size_t>(space.behind - from);
          w.x_at_cand = space.x;
        }
        i += static_cast<std::size_t>(p - from);
        // Near a CR or a byte of negative advance: one by one for a
        // while, since a scan would stop again at once.
        if (near_special) single = 8;
        if (p == end) continue;
      } else if (single > 0) {
        --single;
      }
      const unsigned char b = *p;
      if (!w.cr_pending) {
        const std::int32_t a = fit_.Plain(b);
        if (a >= 0 && w.x + a <= width_) {
          // Most bytes just take room on the line.
          w.x += a;
          ++p;
          ++i;
          continue;
        }
        if (a >= 0 && !fit_.LongRunAhead(p, end, a)) {
          // At the edge, among bytes of other advances (hex digits and the
          // wider letters of a proportional font): the byte breaks the line,
          // and the loop above sums the next one.
          w.Ordinary(*this, i, a, emit);
          ++p;
          ++i;
          if (stop) return;
          continue;
        }
        if (a >= 0) {
          // At the edge of a long run: the run from here on goes by
          // arithmetic.
          // A piece at a time, so that a wrap that stops early has not
          // looked at the rest of a long run.
          const auto *limit = end - p > kRunPiece ? p + kRunPiece : end;
          const auto *q = fit_.SkipRun(p + 1, limit, a);
          const auto n = static_cast<std::size_t>(q - p);
          PlaceRun(w, i, n, a, emit, stop);
          if (stop) return;
          i += n;
          p = q;
          continue;
        }
        if (b == ' ') {
          const auto *q = p + 1;
          while (q < end && *q == ' ') ++q;
          const auto n = static_cast<std::size_t>(q - p);
          // Spaces hang past the edge: they only move the place to break.
          w.x += static_cast<std::int64_t>(n) * advances_[' '];
          w.cand = i + n;
          w.x_at_cand = w.x;
          i += n;
          p = q;
          continue;
        }
      }
      w.Feed(*this, i++, b, emit);
      ++p;
      if (stop) return;
    }
  }
}

template <typename Emit>
void WrapIndex::Feed(Wrapper &w, const GapBuffer &text, std::size_t from, std::size_t to,
                     Emit &emit, const bool &stop) const {
  const auto [first, second] = text.Spans(from, to - from);
  const std::string_view parts[] = {first, second};
  Feed(w, parts, 2, from, emit, stop);
}

void WrapIndex::SetAdvances(const AdvanceTable &advances) noexcept {
  advances_ = advances;
  advances_settle_ = std::all_of(advances.begin(), advances.end(), [](auto a) { return a >= 0; });
  fit_.SetAdvances(advances);
}

WrapIndex::WrapIndex() {
  SetAdvances(advances_);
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
  fresh.SetAdvances(advances);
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
  fresh.last_written_ = fresh.LineCount();
  fresh.generation_ = generation_ + 1;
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

bool WrapIndex::Settled(std::size_t start) const {
  // A pending line may hold bytes that a whole wrap would have put on the
  // next one; and with a negative advance the pen can come back.
  if (!advances_settle_) return false;
  return !pending_.Holds(start);
}

std::int64_t WrapIndex::XOf(const GapBuffer &text, std::size_t pos) const {
  // On a settled line every byte behind the first ends within the width,
  // except the spaces that hang past the edge and the CR LF behind them;
  // so once the pen passes the edge, what is left is counted, not summed,
  // and the cost is what fits on a line, however long the line of spaces.
  const std::size_t start = LineStart(LineOf(pos));
  const bool settled = Settled(start);
  std::int64_t x = 0;
  std::size_t p = start;
  const auto [first, second] = text.Spans(start, pos - start);
  for (const std::string_view part : {first, second}) {
    for (const char c : part) {
      x += advances_[static_cast<unsigned char>(c)];
      ++p;
      if (settled && x > width_ && p < pos) {
        // `pos` is on the line, so the CR of its CR LF can be the byte
        // before it, the LF never.
        std::size_t spaces = pos - p;
        if (text[pos - 1] != ' ') {
          x += advances_[text.At(pos - 1)];
          --spaces;
        }
        return x + static_cast<std::int64_t>(spaces) * advances_[' '];
      }
    }
  }
  return x;
}

std::size_t WrapIndex::PositionAt(const GapBuffer &text, std::size_t line, std::int64_t x) const {
  const std::size_t start = LineStart(line), last = LastCaretPos(text, line);
  const bool settled = Settled(start);
  std::int64_t pen = 0;
  for (std::size_t p = start; p < last; ++p) {
    if (settled && pen > width_ && p > start) {
      // Only spaces from here to the last caret place (XOf says why).
      const std::int64_t s = advances_[' '];
      if (x < pen + s / 2) return p;
      if (s == 0) return last;
      const auto k = static_cast<std::size_t>((x - pen - s / 2) / s) + 1;
      return k < last - p ? p + k : last;
    }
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

std::size_t WrapIndex::Count(std::size_t from, const std::string_view *parts,
                             std::size_t part_count, std::size_t size, const Key &key,
                             std::size_t keep_after, std::size_t count_after,
                             Computed *kept) const noexcept {
  // Still in the old text's coordinates: size_ is the old size.
  bool keep = kept != nullptr;
  if (keep) {
    kept->valid = false;
    kept->starts.Empty();
  }
  const std::size_t pos = key.pos, removed = key.removed, inserted = key.inserted;
  const std::size_t n = LineCount();
  std::size_t j = from + 1;
  while (j < n && LineStart(j) <= pos + removed) ++j;
  auto shifted = [&](std::size_t line) {
    const std::size_t at = LineStart(line);
    return at > pos ? at - removed + inserted : at;
  };
  std::size_t emitted = 0, peak = 0, past = 0;
  bool stop = false;
  auto count = [&](std::size_t b) {
    if (stop) return;
    if (keep) {
      // What ApplyEdit would write, kept for it while memory allows; a
      // failure only costs it the wrap a second time.
      if (kept->starts.room() == 0) {
        try {
          if (kept->starts.size() >= kMostComputed) throw std::bad_alloc();
          kept->starts.Reserve(kept->starts.size() + 1);
        } catch (const std::bad_alloc &) {
          keep = false;
        }
      }
      if (keep) kept->starts.PushAtGap(b);
    }
    while (j < n && shifted(j) < b) ++j;
    if (j < n && shifted(j) == b) {
      if (b > keep_after) {
        stop = true;
        return;
      }
      ++j;  // the same start, made again
    }
    ++emitted;
    // Old starts still ahead are dropped only when the wrap passes them,
    // so the index can be fuller on the way than at the end.
    peak = std::max(peak, from + 1 + emitted + (n - j));
    if (b > count_after && ++past >= key.budget) stop = true;
  };
  Wrapper w;
  w.Reset(LineStart(from));
  Feed(w, parts, part_count, w.line_start, count, stop);
  const bool stopped = stop;
  const std::size_t fed = keep ? kept->starts.size() : 0;
  const Wrapper tail = w;
  if (!stop) {
    w.Finish(*this, size, count);
    // The lone CR at the end may start the line it started before.
    if (!stop) j = n;
  }
  const std::size_t needed = std::max(peak, from + 1 + emitted + (n - j));
  if (keep) {
    kept->valid = true;
    kept->key = key;
    kept->fed = fed;
    kept->stopped = stopped;
    kept->tail = tail;
  }
  return needed;
}

std::size_t WrapIndex::CountEdit(const GapBuffer &text, std::size_t pos, std::size_t removed,
                                 std::size_t inserted, std::size_t budget,
                                 Computed *kept) const noexcept {
  const std::size_t from = RewrapFrom(pos);
  const std::size_t start = LineStart(from);
  const auto [first, second] = text.Spans(start, text.size() - start);
  const std::string_view parts[] = {first, second};
  const Key key{pos, removed, inserted, budget, text.size(), generation_};
  return Count(from, parts, 2, text.size(), key, pos + inserted, pos + inserted, kept);
}

std::size_t WrapIndex::CountReplace(const GapBuffer &text, std::size_t pos, std::size_t removed,
                                    std::string_view inserted, std::size_t budget,
                                    Computed *kept) const noexcept {
  pos = std::min(pos, text.size());
  removed = std::min(removed, text.size() - pos);
  const std::size_t size = text.size() - removed + inserted.size();
  const std::size_t from = RewrapFrom(pos);
  const std::size_t start = LineStart(from);
  // The text after the edit, as it will be: the bytes before it, the new
  // ones, the ones behind.
  const auto [a, b] = text.Spans(start, pos - start);
  const auto [c, d] = text.Spans(pos + removed, text.size() - pos - removed);
  const std::string_view parts[] = {a, b, inserted, c, d};
  const Key key{pos, removed, inserted.size(), budget, size, generation_};
  return Count(from, parts, 5, size, key, pos + inserted.size(), pos + inserted.size(), kept);
}

std::size_t WrapIndex::EditNeeded(const GapBuffer &text, std::size_t pos, std::size_t removed,
                                  std::size_t inserted, std::size_t budget) const noexcept {
  return CountEdit(text, pos, removed, inserted, budget, nullptr);
}

std::size_t WrapIndex::ReplaceNeeded(const GapBuffer &text, std::size_t pos, std::size_t removed,
                                     std::string_view inserted, std::size_t budget) const noexcept {
  return CountReplace(text, pos, removed, inserted, budget, nullptr);
}

std::size_t WrapIndex::ReserveEdit(const GapBuffer &text, std::size_t pos, std::size_t removed,
                                   std::size_t inserted, std::size_t budget) {
  // Worked out afresh each time: an edit that failed may be followed by
  // another of the same shape with other bytes.
  const std::size_t needed = CountEdit(text, pos, removed, inserted, budget, &computed_);
  KeepingComputed(needed);
  return needed;
}

std::size_t WrapIndex::ReserveReplace(const GapBuffer &text, std::size_t pos, std::size_t removed,
                                      std::string_view inserted, std::size_t budget) {
  const std::size_t needed = CountReplace(text, pos, removed, inserted, budget, &computed_);
  KeepingComputed(needed);
  return needed;
}

void WrapIndex::KeepingComputed(std::size_t lines) {
  try {
    v_.Reserve(lines);
  } catch (...) {
    computed_.valid = false;
    throw;
  }
}

void WrapIndex::Run(const GapBuffer &text, std::size_t from, std::size_t keep_after,
                    std::size_t count_after, std::size_t budget, const Key *key) noexcept {
  const std::size_t start = LineStart(from);
  const bool replay = key && computed_.valid && computed_.key == *key;
  MoveGap(from + 1);
  bool stop = false, budget_stop = false;
  std::size_t past = 0, written = 0, stopped_at = kWhole, last = start;
  auto write = [&](std::size_t b) {
    if (stop) return;
    // Behind the gap, starts are distances from the end: compared as such,
    // a start inside removed bytes cannot come out below 0.
    while (v_.behind() && v_.FirstBehind() > size_ - b) v_.DropBehindGap(1);
    if (v_.behind() && v_.FirstBehind() == size_ - b) {
      if (b > keep_after) {
        stop = true;
        stopped_at = b;
        return;
      }
      v_.DropBehindGap(1);  // the same start, made again
    }
    if (v_.room() == 0) {
      // A step of the idle re-wrap ends where the room does; an edit has
      // the room it was counted (else what is left stays pending rather
      // than overrun the storage).
      assert(key == nullptr);
      stop = budget_stop = true;
      stopped_at = last;
      return;
    }
    v_.PushAtGap(b);
    last = b;
    ++written;
    if (b > count_after && ++past >= budget) {
      stop = budget_stop = true;
      stopped_at = b;
    }
  };
  Wrapper w;
  if (replay) {
    for (std::size_t k = 0; k < computed_.fed && !stop; ++k) write(computed_.starts[k]);
    w = computed_.tail;
    // A wrap that stopped there before stops there again.
    assert(stop == computed_.stopped);
  } else {
    w.Reset(start);
    Feed(w, text, start, size_, write, stop);
  }
  if (stop) {
    tail_known_ = false;
  } else {
    tail_ = w;
    if (replay) {
      for (std::size_t k = computed_.fed; k < computed_.starts.size() && !stop; ++k) {
        write(computed_.starts[k]);
      }
    } else {
      w.Finish(*this, size_, write);
    }
    tail_known_ = true;
    if (!stop) v_.DropBehindGap(v_.behind());
  }
  computed_.valid = false;
  if (computed_.starts.capacity() > kKeptComputed) computed_.starts.Clear();
  ++generation_;
  last_written_ = written;
  // The wrap is whole from `start` up to where it stopped; stopping for the
  // budget (or for want of room) leaves a seam there.
  pending_.Mended(start, stopped_at);
  if (budget_stop) pending_.Add(stopped_at, stopped_at);
}

void WrapIndex::ApplyEdit(const GapBuffer &text, std::size_t pos, std::size_t removed,
                          std::size_t inserted, std::size_t budget) noexcept {
  const Key key{pos, removed, inserted, budget, text.size(), generation_};
  pending_.Moved(pos, removed, inserted);
  const std::size_t from = RewrapFrom(pos);
  MoveGap(from + 1);
  // Behind the gap, starts are distances from the end, which the edit left
  // alone for every start behind the changed bytes; the ones inside go.
  size_ = text.size();
  while (v_.behind() && v_.FirstBehind() >= size_ - (pos + inserted)) v_.DropBehindGap(1);
  Run(text, from, pos + inserted, pos + inserted, budget, &key);
}

std::size_t WrapIndex::ContinueNeeded(const GapBuffer &text, std::size_t budget) const noexcept {
  if (!Pending()) return LineCount();
  // The wrap runs from at most three lines before the stretch (the lines
  // that lead to it, which it makes again as they were), then `budget`
  // lines beyond its start, one more that stops it, and two at the end of
  // the text. Most steps move lines rather than add them, so the room the
  // index has is enough, and a step never needs memory just for its
  // budget: it stops where the room ends, with a few lines of room to go.
  if (budget < kCountedBudget) {
    return std::max(LineCount() + kLeastRoom, std::min(capacity(), LineCount() + budget + 4));
  }
  const PendingStretches::Stretch s = pending_.First();
  const std::size_t from = RewrapFrom(s.lo);
  const std::size_t start = LineStart(from);
  const auto [first, second] = text.Spans(start, text.size() - start);
  const std::string_view parts[] = {first, second};
  const Key key{s.lo, 0, 0, budget, text.size(), generation_};
  // ApplyContinue re-wraps on its own.
  return Count(from, parts, 2, text.size(), key, s.hi, s.lo, nullptr);
}

void WrapIndex::ApplyContinue(const GapBuffer &text, std::size_t budget) noexcept {
  if (!Pending()) return;
  const PendingStretches::Stretch s = pending_.First();
  Run(text, RewrapFrom(s.lo), s.hi, s.lo, budget, nullptr);
}

void WrapIndex::Edit(const GapBuffer &text, std::size_t pos, std::size_t removed,
                     std::size_t inserted) {
  ReserveEdit(text, pos, removed, inserted);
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
  // The starts the piece makes are kept for the ApplyAppend that follows,
  // while memory allows, so that a block of a run is wrapped once; a
  // failure to keep them only costs that call the wrap a second time.
  appended_.valid = false;
  appended_starts_.Empty();
  bool keep = true;
  std::size_t emitted = 0;
  auto count = [&](std::size_t b) {
    ++emitted;
    if (!keep) return;
    if (appended_starts_.room() == 0) {
      try {
        if (appended_starts_.size() >= kMostComputed) throw std::bad_alloc();
        appended_starts_.Reserve(appended_starts_.size() + 1);
      } catch (const std::bad_alloc &) {
        keep = false;
        return;
      }
    }
    appended_starts_.PushAtGap(b);
  };
  Wrapper w = tail_;
  const bool never = false;
  std::string_view rest = piece;
  if (fit_.TakesHexLines() && !w.cr_pending && w.cand <= w.line_start) {
    // A block of an encoding run's digits: by HexLines as far as it takes
    // them, the rest byte by byte. Here and not in Feed, whose loop every
    // other text goes through.
    const auto *const p = reinterpret_cast<const unsigned char *>(piece.data());
    const auto *const past = FeedHexLines(w, p, p + piece.size(), size_, count, never);
    rest.remove_prefix(static_cast<std::size_t>(past - p));
  }
  Feed(w, &rest, 1, size_ + (piece.size() - rest.size()), count, never);
  const std::size_t fed = appended_starts_.size();
  const Wrapper tail = w;
  w.Finish(*this, size_ + piece.size(), count);
  if (keep) appended_ = Appended{true, size_, piece.size(), generation_, fed, tail};
  return LineCount() - FinishedStarts() + emitted;
}

void WrapIndex::ApplyAppend(const GapBuffer &text, std::size_t old_size) noexcept {
  assert(old_size == size_);
  const bool replay = appended_.valid && appended_.old_size == old_size &&
                      appended_.added == text.size() - old_size &&
                      appended_.generation == generation_;
  appended_.valid = false;
  KnowTail(text);
  // The open last line was worked out from the lines before it, which may
  // lie behind a seam: the new lines join whatever they join there.
  const std::size_t n = LineCount();
  if (Pending()) pending_.Add(LineStart(n >= 3 ? n - 3 : 0), text.size());
  const std::size_t lines_before = n - FinishedStarts();
  MoveGap(LineCount());
  v_.DropBeforeGap(FinishedStarts());
  size_ = text.size();
  if (replay) {
    const std::size_t *starts = appended_starts_.front_data();
    const std::size_t fed = appended_.fed, all = appended_starts_.size();
    assert(v_.room() >= all);
    v_.PutAtGap(starts, fed);
    tail_ = appended_.tail;
    v_.PutAtGap(starts + fed, all - fed);
  } else {
    const bool never = false;
    auto write = [this](std::size_t b) {
      assert(v_.room() > 0);
      v_.PushAtGap(b);
    };
    Wrapper w = tail_;
    Feed(w, text, old_size, size_, write, never);
    tail_ = w;
    w.Finish(*this, size_, write);
  }
  if (appended_starts_.capacity() > kKeptAppended) appended_starts_.Clear();
  last_written_ = LineCount() - lines_before;
  computed_.valid = false;
  ++generation_;
}

void WrapIndex::Reserve(std::size_t lines) {
  // Whatever ReserveEdit kept was for an ApplyEdit right behind it.
  computed_.valid = false;
  v_.Reserve(lines);
}

void WrapIndex::MoveGap(std::size_t at) noexcept {
  // Starts are positions in front of the gap and distances from the end
  // behind it; crossing turns one into the other.
  v_.MoveGapTo(at, [size = size_](std::size_t x) { return size - x; });
}

}  // namespace lettermill::text
