#pragma once

// The long runs of a text, kept across its edits, so that a double click
// in a word of millions of bytes (an encoding run's digits) need not cross
// the word to find its ends.
//
// A run is what a double click selects (WordAt): bytes of one ByteClass
// with other bytes, or the text's ends, on both sides. A run of at least
// `shortest` bytes is long. What is kept is a cache: a run it names is
// always exactly the run of the current text, but a long run may be missing
// from it where an edit left the text unsearched; those stretches are
// searched later, a budget at a time (FindMore), when the field is idle.
// Nothing here allocates but FindMore, which keeps what it found when an
// allocation fails.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "gap_buffer.h"
#include "wrap_stretches.h"

namespace lettermill::text {

class LongRuns {
 public:
  struct Run {
    std::size_t first = 0, end = 0;
    bool operator==(const Run &) const = default;
  };
  // Below this a run costs a double click next to nothing to cross.
  static constexpr std::size_t kShortest = std::size_t{1} << 18;

  explicit LongRuns(std::size_t shortest = kShortest) : shortest_(shortest) {}

  // For a text of `size` bytes that has not been searched: no run is
  // known, and FindMore has the whole text to search.
  //   runs.Reset(text.size());
  void Reset(std::size_t size) noexcept;

  // The long run that holds the byte at `pos`, when it is known; nothing
  // when that run is short, or not found yet.
  //   runs.Reset(t.size()); while (runs.FindMore(t, budget)) {}
  //   runs.RunAt(5)  // the run around byte 5, if it is long
  std::optional<Run> RunAt(std::size_t pos) const noexcept;

  // [pos, pos + removed) of the text these runs were kept for became
  // [pos, pos + inserted) of `text`. Typing into a long run, or deleting
  // inside one, keeps it known; any other edit that meets a known run
  // forgets it and leaves the stretch around the edit to search. A span
  // that does not fit the text kept for (another text's edit) forgets
  // everything: Reset(text.size()).
  //   runs.Edited(text, 3, 0, 1);  // a byte typed at 3
  void Edited(const GapBuffer &text, std::size_t pos, std::size_t removed,
              std::size_t inserted) noexcept;

  // Searches what edits left unsearched for long runs, crossing about
  // `budget` bytes (a long run is crossed whole, whatever the budget).
  // Returns whether anything is left to search. When there is no room to
  // keep a run found, stops, leaving the rest to search; never throws.
  //   while (runs.FindMore(text, 16 << 20)) {}
  bool FindMore(const GapBuffer &text, std::size_t budget) noexcept;

  // Whether some of the text is still to search.
  bool Pending() const noexcept { return !unsearched_.empty(); }
  // The size of the text these runs are kept for.
  std::size_t size() const noexcept { return size_; }
  // The long runs known, in order.
  const std::vector<Run> &Known() const noexcept { return runs_; }

 private:
  // Adds `run` in its place, unless it is there already. May throw
  // std::bad_alloc, leaving the runs as they were.
  void Keep(Run run);

  std::size_t shortest_;
  std::size_t size_ = 0;
  std::vector<Run> runs_;
  // Byte positions [lo, hi] where a long run may be that runs_ lacks.
  PendingStretches unsearched_;
};

// WordAt(text, pos) (words.h), which takes a long run `known` holds from it
// rather than cross it; `known` may be nullptr, and must otherwise be kept
// for `text` as it is.
//   WordAt(text, pos, view.KnownRuns())
std::pair<std::size_t, std::size_t> WordAt(const GapBuffer &text, std::size_t pos,
                                           const LongRuns *known);

// NextWordStart, PreviousWordStart and WhiteSpaceStart (words.h) in the
// same way: a long run `known` holds is stepped over, not crossed.
//   NextWordStart(text, pos, view.KnownRuns())  // Ctrl+Right
std::size_t NextWordStart(const GapBuffer &text, std::size_t pos, const LongRuns *known);
std::size_t PreviousWordStart(const GapBuffer &text, std::size_t pos, const LongRuns *known);
std::size_t WhiteSpaceStart(const GapBuffer &text, std::size_t pos, const LongRuns *known);

}  // namespace lettermill::text
