#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "advances.h"
#include "fit_scanner.h"
#include "gap_buffer.h"
#include "split_vector.h"
#include "wrap_stretches.h"

namespace lettermill::text {

// Where every visual line of a text starts, laid out at a width with an
// AdvanceTable (both in 1/kAdvanceUnit px). The index holds no text: every
// call that needs bytes is handed the GapBuffer it describes.
//
// Lines end at a CR LF pair, which belongs to the line it ends and is not
// drawn, and by word wrap: a line breaks behind the last run of spaces
// (the byte ' ', nothing else: a no-break space does not break, and every
// other byte, a lone CR or LF among them, is a visible glyph) before the
// first byte that would cross the width. Spaces hang past the edge, so a
// line never starts with a space it could end with. A word wider than the
// field breaks where it reaches the edge, and every line holds at least one
// byte, so any width, even 0, terminates. A text that ends in CR LF has an
// empty last line.
//
// Starts are kept in a gap vector: the ones before the gap as positions,
// the ones behind it as distances from the end of the text, so that an edit
// shifts none of the lines behind it, and moving the gap costs the lines
// between two edits. Edits re-wrap from two lines before the change until a
// new break lines up with an old one; appends continue the open last line.
// A run of bytes of one advance that cannot break (a line of hex digits)
// is wrapped by arithmetic, so a wrap costs its lines rather than its bytes
// there.
//
// Growth is split from change: the *Needed() calls count what an edit will
// take without touching anything, Reserve() allocates, and Apply*() then
// never allocates, so a field can keep its strong guarantee.
class WrapIndex {
 public:
  WrapIndex();
  WrapIndex(const WrapIndex &) = delete;
  WrapIndex &operator=(const WrapIndex &) = delete;
  WrapIndex(WrapIndex &&) noexcept = default;
  WrapIndex &operator=(WrapIndex &&) noexcept = default;

  // Lays `text` out afresh at `width` with `advances`: one linear pass to
  // count, one to fill. Allocates only when the lines outgrow the storage
  // the index has; strong guarantee.
  void Rebuild(const GapBuffer &text, const AdvanceTable &advances, std::int64_t width);

  std::int64_t width() const { return width_; }
  const AdvanceTable &advances() const { return advances_; }

  std::size_t LineCount() const { return v_.size(); }
  std::size_t LineStart(std::size_t line) const {
    return line < v_.gap() ? v_[line] : size_ - v_[line];
  }
  // Where the line ends: the next line's start, or the end of the text.
  std::size_t LineEnd(std::size_t line) const {
    return line + 1 < LineCount() ? LineStart(line + 1) : size_;
  }
  // The line that shows position `pos`: a position at a wrap belongs to the
  // line it starts.
  std::size_t LineOf(std::size_t pos) const;

  // The bytes a line draws: its own without the CR LF that ends it.
  std::size_t DrawnEnd(const GapBuffer &text, std::size_t line) const;
  // The last place the caret can stand on `line`: before its CR LF, before
  // the byte at a wrap (behind it is the next line's start), or the end of
  // the text on the last line.
  std::size_t LastCaretPos(const GapBuffer &text, std::size_t line) const;
  // The x of `pos` within its line: the advances of the bytes before it on
  // the line. Costs at most a line's worth of bytes that fit in the width,
  // however far the spaces of a long line hang past the edge.
  std::int64_t XOf(const GapBuffer &text, std::size_t pos) const;
  // The caret place on `line` nearest to `x`; costs what XOf costs.
  std::size_t PositionAt(const GapBuffer &text, std::size_t line, std::int64_t x) const;

  // An edit has replaced `removed` bytes at `pos` with `inserted` ones;
  // `text` is the text after it. EditNeeded gives the room ApplyEdit needs
  // (at least the line count it makes); it throws nothing and keeps
  // nothing. ApplyEdit allocates nothing once that room is reserved, with
  // the same arguments.
  //
  // A re-wrap that has not lined up with the old breaks `budget` lines
  // behind the changed bytes stops there and leaves the rest Pending(): a
  // keystroke at the start of one long word of equal-width digits would
  // otherwise move every wrap of it. The lines behind stay where they were,
  // each still a whole wrap of the bytes behind it, until Continue*() has
  // re-wrapped them, a budget at a time; any edit may come in between.
  static constexpr std::size_t kWhole = static_cast<std::size_t>(-1);
  std::size_t EditNeeded(const GapBuffer &text, std::size_t pos, std::size_t removed,
                         std::size_t inserted, std::size_t budget = kWhole) const noexcept;
  void ApplyEdit(const GapBuffer &text, std::size_t pos, std::size_t removed, std::size_t inserted,
                 std::size_t budget = kWhole) noexcept;
  // What EditNeeded will say once `text` (the text before the edit) has had
  // `removed` bytes at `pos` replaced with `inserted`: the room, counted by
  // the lines the edit makes, taken before the text changes. A caller that
  // must not fail once the text has changed (undo putting back a large
  // deletion) reserves this first.
  std::size_t ReplaceNeeded(const GapBuffer &text, std::size_t pos, std::size_t removed,
                            std::string_view inserted, std::size_t budget = kWhole) const noexcept;
  // Reserve(EditNeeded(...)) and Reserve(ReplaceNeeded(...)) in one call,
  // which returns the room it reserved. Each also keeps the starts it found
  // (up to a bound of them, when memory allows), and the ApplyEdit right
  // behind it, with the same edit, writes them instead of wrapping the
  // bytes again; any other non-const call in between (Reserve among them)
  // drops them. May throw std::bad_alloc, and then changes nothing but
  // what it kept.
  //
  //   index.ReserveReplace(text, 0, 0, bytes);    // may throw
  //   text.Insert(0, bytes);                      // may throw
  //   index.ApplyEdit(text, 0, 0, bytes.size());  // cannot
  std::size_t ReserveEdit(const GapBuffer &text, std::size_t pos, std::size_t removed,
                          std::size_t inserted, std::size_t budget = kWhole);
  std::size_t ReserveReplace(const GapBuffer &text, std::size_t pos, std::size_t removed,
                             std::string_view inserted, std::size_t budget = kWhole);
  // Both, for callers that can take an index left as it was on failure.
  void Edit(const GapBuffer &text, std::size_t pos, std::size_t removed, std::size_t inserted);

  // Continue*() re-wraps from the first place left pending, for at most
  // `budget` lines beyond it, whatever the edits before. For a budget below
  // kCountedBudget, ContinueNeeded costs nothing and asks for no more than
  // the room the index has (or a few lines more), and ApplyContinue stops
  // early where that room ends, still pending; for a larger budget it walks
  // the bytes and gives all the room the step needs.
  bool Pending() const { return !pending_.empty(); }
  std::size_t ContinueNeeded(const GapBuffer &text, std::size_t budget) const noexcept;
  void ApplyContinue(const GapBuffer &text, std::size_t budget) noexcept;
  static constexpr std::size_t kCountedBudget = std::size_t{1} << 20;
  // The line starts the last Rebuild or Apply*() call wrote: what it cost
  // in lines.
  std::size_t LastWrittenLines() const { return last_written_; }

  // `piece` is about to be added at the end of `text`: the line count that
  // will make. Costs the piece (once the open last line is known).
  std::size_t AppendNeeded(const GapBuffer &text, std::string_view piece) noexcept;
  // `text` has grown at its end from `old_size`. Right after AppendNeeded
  // for the bytes that were added, with nothing else done to the index in
  // between (Reserve aside), it writes the starts that call found instead
  // of wrapping the bytes again (when memory allowed keeping them); so the
  // bytes must be the piece that call was given.
  //
  //   index.Reserve(index.AppendNeeded(text, "0041"));  // may throw
  //   text.Insert(text.size(), "0041");                // may throw
  //   index.ApplyAppend(text, text.size() - 4);        // cannot
  void ApplyAppend(const GapBuffer &text, std::size_t old_size) noexcept;

  // Room for `lines` line starts; drops what ReserveEdit kept.
  void Reserve(std::size_t lines);
  // Gives the line starts' storage back when the lines have become far
  // fewer than it holds (SplitVector::GiveBackRoom). Never fails.
  void GiveBackRoom() noexcept { v_.GiveBackRoom(); }
  std::size_t capacity() const { return v_.capacity(); }

 private:
  // The greedy wrap as a machine fed byte by byte.
  struct Wrapper {
    std::size_t line_start = 0;
    std::size_t cand = 0;  // behind the last space run of the line; none if <= line_start
    std::int64_t x = 0, x_at_cand = 0;
    bool cr_pending = false;  // the byte before is a CR that may start a CR LF

    void Reset(std::size_t at) { *this = Wrapper{at, at, 0, 0, false}; }
    template <typename Emit>
    void Feed(const WrapIndex &ix, std::size_t i, unsigned char b, Emit &emit);
    template <typename Emit>
    void Ordinary(const WrapIndex &ix, std::size_t i, std::int64_t a, Emit &emit);
    // The end of the text: a CR still waiting is a lone one.
    template <typename Emit>
    void Finish(const WrapIndex &ix, std::size_t size, Emit &emit);
  };
  // Feeds the bytes of `parts` in turn, the first one at position `i`, or
  // the text's bytes [from, to); returns early once `stop` is set.
  template <typename Emit>
  void Feed(Wrapper &w, const std::string_view *parts, std::size_t part_count, std::size_t i,
            Emit &emit, const bool &stop) const;
  template <typename Emit>
  void Feed(Wrapper &w, const GapBuffer &text, std::size_t from, std::size_t to, Emit &emit,
            const bool &stop) const;
  // Feeds the bytes from `p` (at position `i`) that HexLines takes, the
  // line open at `p` having no space on it; returns the byte behind them.
  // Returns early once `stop` is set.
  template <typename Emit>
  const unsigned char *FeedHexLines(Wrapper &w, const unsigned char *p, const unsigned char *end,
                                    std::size_t i, Emit &emit, const bool &stop) const;
  template <typename Emit>
  void PlaceRun(Wrapper &w, std::size_t i, std::size_t n, std::int64_t a, Emit &emit,
                const bool &stop) const;
  // Sets the tables the wrap reads; allocates nothing.
  void SetAdvances(const AdvanceTable &advances) noexcept;
  // Whether the line that starts at `start` is as a whole wrap lays it out
  // (not pending), with no advance below 0: then only spaces and a CR LF
  // lie past the edge.
  bool Settled(std::size_t start) const;
  void MoveGap(std::size_t at) noexcept;
  // Counts the starts a re-wrap will make: from line `from`, over the bytes
  // of `parts` (the text from that line's start to the end, `size` bytes
  // in all once the edit is made), against the old starts, which an edit
  // replacing `removed` bytes at `pos` with `inserted` ones moves. Old
  // starts up to `keep_after` (new coordinates) cannot stop the wrap; the
  // budget counts starts beyond `count_after`. Keeps what it finds in
  // `kept` under `key` when it can, where `kept` is given.
  struct Key {
    std::size_t pos = 0, removed = 0, inserted = 0, budget = 0, size = 0, generation = 0;
    bool operator==(const Key &) const = default;
  };
  // What a ReserveEdit found, for the ApplyEdit that follows: the starts it
  // would write (the one that stopped it included), how many of them came
  // before the end of the text was reached, whether the wrap stopped
  // before that, and the state at the end.
  struct Computed {
    bool valid = false;
    Key key;
    std::size_t fed = 0;
    bool stopped = false;
    Wrapper tail;
    SplitVector<std::size_t, Storage::kFresh> starts;
  };
  std::size_t Count(std::size_t from, const std::string_view *parts, std::size_t part_count,
                    std::size_t size, const Key &key, std::size_t keep_after,
                    std::size_t count_after, Computed *kept) const noexcept;
  // The counts of EditNeeded and ReplaceNeeded, kept in `kept` if given.
  std::size_t CountEdit(const GapBuffer &text, std::size_t pos, std::size_t removed,
                        std::size_t inserted, std::size_t budget, Computed *kept) const noexcept;
  std::size_t CountReplace(const GapBuffer &text, std::size_t pos, std::size_t removed,
                           std::string_view inserted, std::size_t budget,
                           Computed *kept) const noexcept;
  // Reserves `lines` for what computed_ holds; a failure drops it.
  void KeepingComputed(std::size_t lines);
  // Re-wraps from the start of line `from` (the gap in front of it), writing
  // new starts and dropping old ones they pass, as Count counted it, or by
  // the starts computed_ holds for `key`.
  void Run(const GapBuffer &text, std::size_t from, std::size_t keep_after, std::size_t count_after,
           std::size_t budget, const Key *key) noexcept;
  // The line whose start an edit at `pos` cannot move, to re-wrap from.
  std::size_t RewrapFrom(std::size_t pos) const;
  // The last line's wrap state, worked out again from the lines before it.
  void KnowTail(const GapBuffer &text) noexcept;
  // How many of the last starts Finish added for a CR still waiting at the
  // end (0 to 2); they go when bytes follow. Valid while tail_known_.
  std::size_t FinishedStarts() const;

  AdvanceTable advances_{};
  // How far a line fits, by the advances.
  FitScanner fit_;
  bool advances_settle_ = true;
  std::int64_t width_ = 0;
  SplitVector<std::size_t, Storage::kFresh> v_;
  std::size_t size_ = 0;  // of the text described
  // The state behind the last byte, before Finish; valid only while
  // tail_known_.
  Wrapper tail_;
  bool tail_known_ = false;
  PendingStretches pending_;
  std::size_t last_written_ = 0;
  // Counts every change of the starts, so that what Count found is used
  // only for the index it was found in.
  std::size_t generation_ = 0;
  Computed computed_;
  // What the last AppendNeeded found, for the ApplyAppend that follows:
  // the index it was found in (its size and generation), the bytes it was
  // told of, the starts the bytes make (the first `fed`) and the end of
  // the text then makes, and the state behind the bytes.
  struct Appended {
    bool valid = false;
    std::size_t old_size = 0, added = 0, generation = 0, fed = 0;
    Wrapper tail;
  };
  Appended appended_;
  SplitVector<std::size_t, Storage::kFresh> appended_starts_;
};

}  // namespace lettermill::text
