#include "long_runs.h"

#include <algorithm>
#include <new>

#include "words.h"

namespace lettermill::text {

void LongRuns::Reset(std::size_t size) noexcept {
  size_ = size;
  runs_.clear();
  unsearched_ = PendingStretches{};
  if (size > 0) unsearched_.Add(0, size - 1);
}

std::optional<LongRuns::Run> LongRuns::RunAt(std::size_t pos) const noexcept {
  const auto it = std::upper_bound(runs_.begin(), runs_.end(), pos,
                                   [](std::size_t p, const Run &r) { return p < r.end; });
  if (it == runs_.end() || it->first > pos) return std::nullopt;
  return *it;
}

void LongRuns::Edited(const GapBuffer &text, std::size_t pos, std::size_t removed,
                      std::size_t inserted) noexcept {
  const std::size_t n = text.size();
  if (pos > size_ || removed > size_ - pos || size_ - removed + inserted != n) {
    Reset(n);
    return;
  }
  if (removed == 0 && inserted == 0) return;
  size_ = n;
  unsearched_.Moved(pos, removed, inserted);
  // The runs that meet the edit, touching it included: [k, e).
  const auto k = std::lower_bound(runs_.begin(), runs_.end(), pos,
                                  [](const Run &r, std::size_t p) { return r.end < p; });
  auto e = k;
  while (e != runs_.end() && e->first <= pos + removed) ++e;
  auto shift = [&](std::vector<Run>::iterator from) {
    for (auto it = from; it != runs_.end(); ++it) {
      it->first = it->first - removed + inserted;
      it->end = it->end - removed + inserted;
    }
  };

  if (removed == 0 && e - k == 1) {
    // Bytes typed into a run, or at one of its ends, of the run's own
    // class: it is the same run, longer.
    Run &r = *k;
    const std::size_t sample = pos > r.first ? r.first : pos + inserted;
    const ByteClass c = ClassOf(static_cast<unsigned char>(text.At(sample)));
    if (RunEnd(text, pos, c, pos + inserted) == pos + inserted) {
      r.end += inserted;
      shift(k + 1);
      return;
    }
  }
  if (inserted == 0) {
    // Bytes deleted inside one run, not all of it: the same run, shorter.
    // A run that only touches the deleted bytes keeps its ends.
    for (auto it = k; it != e; ++it) {
      if (it->first <= pos && pos + removed <= it->end && removed < it->end - it->first) {
        it->end -= removed;
        shift(it + 1);
        if (it->end - it->first < shortest_) runs_.erase(it);
        return;
      }
    }
  }
  // Otherwise the runs met are forgotten, and the stretch from the first
  // of them to the last, with the bytes on both sides of the edit (runs
  // may join across it), is left to search.
  auto moved = [&](std::size_t x) {
    return x <= pos ? x : x >= pos + removed ? x - removed + inserted : pos + inserted;
  };
  std::size_t lo = pos, hi = pos + inserted;
  for (auto it = k; it != e; ++it) {
    lo = std::min(lo, it->first);
    hi = std::max(hi, moved(it->end));
  }
  shift(runs_.erase(k, e));
  if (n > 0) unsearched_.Add(lo > 0 ? lo - 1 : 0, std::min(hi, n - 1));
}

void LongRuns::Keep(Run run) {
  const auto at = std::lower_bound(runs_.begin(), runs_.end(), run.first,
                                   [](const Run &r, std::size_t p) { return r.first < p; });
  if (at != runs_.end() && at->first == run.first) return;
  runs_.insert(at, run);
}

bool LongRuns::FindMore(const GapBuffer &text, std::size_t budget) noexcept {
  if (text.size() != size_) Reset(text.size());
  std::size_t crossed = 0;
  while (!unsearched_.empty()) {
    const PendingStretches::Stretch s = unsearched_.First();
    if (s.lo >= size_) {
      unsearched_.Mended(s.lo, s.hi + 1);
      continue;
    }
    const std::size_t hi = std::min(s.hi, size_ - 1);
    // Probes: the run around each. A long run that starts between two
    // probes holds the second, as long as probes are `shortest_` apart or
    // the first probe's run reaches the second.
    std::size_t x = s.lo;
    std::size_t done = s.lo;  // every long run that meets [s.lo, done) is known
    try {
      while (true) {
        const ByteClass c = ClassOf(static_cast<unsigned char>(text.At(x)));
        const std::size_t first = RunStart(text, x, c);
        const std::size_t end = RunEnd(text, x + 1, c);
        crossed += end - first;
        if (end - first >= shortest_) Keep({first, end});
        done = std::min(end, hi + 1);
        if (end > hi || crossed >= budget) break;
        x = std::min(std::max(end, x + shortest_), hi);
      }
    } catch (const std::bad_alloc &) {
      unsearched_.Mended(s.lo, done);
      return true;
    }
    unsearched_.Mended(s.lo, done == hi + 1 ? s.hi + 1 : done);
    if (crossed >= budget) break;
  }
  return Pending();
}

std::pair<std::size_t, std::size_t> WordAt(const GapBuffer &text, std::size_t pos,
                                           const LongRuns *known) {
  if (known != nullptr && !text.empty()) {
    if (const auto run = known->RunAt(std::min(pos, text.size() - 1))) {
      return {run->first, run->end};
    }
  }
  return WordAt(text, pos);
}

namespace {

// The end of the run of class `c` that goes on from `pos`, as RunEnd.
std::size_t ForwardOver(const GapBuffer &text, std::size_t pos, ByteClass c,
                        const LongRuns *known) {
  if (known != nullptr && pos < text.size() && ClassOf(text.At(pos)) == c) {
    if (const auto run = known->RunAt(pos)) return run->end;
  }
  return RunEnd(text, pos, c);
}

// The start of the run of class `c` that ends at `pos`, as RunStart.
std::size_t BackwardOver(const GapBuffer &text, std::size_t pos, ByteClass c,
                         const LongRuns *known) {
  pos = std::min(pos, text.size());
  if (known != nullptr && pos > 0 && ClassOf(text.At(pos - 1)) == c) {
    if (const auto run = known->RunAt(pos - 1)) return run->first;
  }
  return RunStart(text, pos, c);
}

}  // namespace

std::size_t NextWordStart(const GapBuffer &text, std::size_t pos, const LongRuns *known) {
  if (pos >= text.size()) return text.size();
  const ByteClass run = ClassOf(text.At(pos));
  if (run != ByteClass::kSpace) pos = ForwardOver(text, pos, run, known);
  return ForwardOver(text, pos, ByteClass::kSpace, known);
}

std::size_t PreviousWordStart(const GapBuffer &text, std::size_t pos, const LongRuns *known) {
  pos = BackwardOver(text, pos, ByteClass::kSpace, known);
  if (pos == 0) return 0;
  return BackwardOver(text, pos, ClassOf(text.At(pos - 1)), known);
}

std::size_t WhiteSpaceStart(const GapBuffer &text, std::size_t pos, const LongRuns *known) {
  return BackwardOver(text, pos, ByteClass::kSpace, known);
}

}  // namespace lettermill::text
