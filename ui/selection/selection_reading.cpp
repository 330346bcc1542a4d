/*
 * Decides, as a state machine, what the reader of an X selection does next, and makes no X calls
 * itself. The reader reports each event and carries out the action it gets back. Data comes either
 * whole on one property (Answered, then Chunk until nothing is left) or incrementally (Answered,
 * Announced, then Piece and its Chunks by turns until an empty piece). The sink is asked for room
 * before bytes are appended. Once an outcome is set, later events change nothing.
 */
#include "selection_reading.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lettermill::x11 {

using Action = SelectionReading::Action;
using Outcome = SelectionReading::Outcome;

SelectionReading::SelectionReading(Kind kind, TransferSink &sink, std::uint32_t incr,
                                   SelectionClock::time_point asked) noexcept
    : kind_(kind), sink_(sink), incr_(incr), deadline_(asked + kStepTimeout) {}

Action SelectionReading::Finish(Action last, Outcome outcome) noexcept {
  action_ = last;
  outcome_ = outcome;
  draining_ = false;
  return action_;
}

// Lets an incremental owner go on to its empty piece while its data is no longer stored. The
// outcome waits in drained_ and is reported only when that piece comes or time is up.
Action SelectionReading::Drain(Outcome outcome) noexcept {
  draining_ = true;
  drained_ = outcome;
  action_ = Action::kNextPiece;
  return action_;
}

Action SelectionReading::Answered(const PropertyShape &shape) noexcept {
  if (action_ != Action::kAwaitAnswer)
    return over() ? action_ : Finish(Action::kEnd, Outcome::kFailed);
  // An incr_ of 0 matches no type, so the property is then read as plain data.
  if (incr_ != 0 && shape.type == incr_) {
    incremental_ = true;
    action_ = Action::kReadAnnouncement;
    return action_;
  }
  if (kind_ == Kind::kTargets && (shape.format != 32 || shape.bytes > kMaxTargetsBytes)) {
    return Finish(Action::kEnd, Outcome::kFailed);
  }
  // The owner's transfer is complete on the property: nothing to drain.
  if (!sink_.Expect(shape.bytes)) return Finish(Action::kStop, Outcome::kNoRoom);
  piece_ = shape.bytes;
  piece_read_ = 0;
  action_ = Action::kReadProperty;
  return action_;
}

Action SelectionReading::Refused() noexcept {
  if (over()) return action_;
  return Finish(Action::kStop, Outcome::kFailed);
}

Action SelectionReading::TimeUp() noexcept {
  if (over()) return action_;
  // A drain that runs out of time still deletes what it was last sent.
  if (draining_) return Finish(Action::kEnd, drained_);
  return Finish(Action::kStop, Outcome::kFailed);
}

Action SelectionReading::Announced(std::optional<std::uint32_t> size,
                                   SelectionClock::time_point now) noexcept {
  if (action_ != Action::kReadAnnouncement)
    return over() ? action_ : Finish(Action::kEnd, Outcome::kFailed);
  if (!size) return Finish(Action::kStop, Outcome::kFailed);
  // Set once for the whole transfer: later pieces do not extend it.
  deadline_ = now + kTransferTimeout;
  if (kind_ == Kind::kTargets && *size > kMaxTargetsBytes) return Drain(Outcome::kFailed);
  // The announced size only asks for room. Pieces are not held to it, as Piece() asks again with
  // the real total.
  if (!sink_.Expect(*size)) return Drain(Outcome::kNoRoom);
  // Deleting the announcement asks for the first piece.
  action_ = Action::kNextPiece;
  return action_;
}

Action SelectionReading::Piece(const PropertyShape &shape) noexcept {
  if (action_ != Action::kNextPiece)
    return over() ? action_ : Finish(Action::kEnd, Outcome::kFailed);
  if (draining_) return shape.bytes == 0 ? Finish(Action::kEnd, drained_) : action_;
  if (shape.bytes == 0) return Finish(Action::kEnd, Outcome::kRead);
  const std::size_t total = taken_ + shape.bytes;
  // A sum below taken_ means that size_t wrapped round.
  if (total < taken_ || (kind_ == Kind::kTargets && total > kMaxTargetsBytes)) {
    return Drain(Outcome::kFailed);
  }
  if (!sink_.Grow(total)) return Drain(Outcome::kNoRoom);
  piece_ = shape.bytes;
  piece_read_ = 0;
  action_ = Action::kReadProperty;
  return action_;
}

Action SelectionReading::Chunk(std::string_view bytes, std::size_t bytes_after) noexcept {
  if (action_ != Action::kReadProperty)
    return over() ? action_ : Finish(Action::kEnd, Outcome::kFailed);
  const std::size_t left = piece_ - piece_read_;
  // With 100 bytes left, a chunk of 60 may report at most 40 after it. The size is tested first,
  // so the subtraction cannot wrap.
  if (bytes.size() > left || bytes_after > left - bytes.size()) {
    // More than the shape said: what was read is no longer what is there.
    return incremental_ ? Drain(Outcome::kFailed) : Finish(Action::kEnd, Outcome::kFailed);
  }
  try {
    sink_.Append(bytes);
  } catch (const std::bad_alloc &) {
    // An incremental owner may still have pieces to send, so it is drained; a single property has
    // nothing more to come.
    return incremental_ ? Drain(Outcome::kNoRoom) : Finish(Action::kEnd, Outcome::kNoRoom);
  }
  piece_read_ += bytes.size();
  taken_ += bytes.size();
  if (bytes_after != 0) return action_;
  // A property shorter than its shape said is read as it is.
  if (incremental_) {
    action_ = Action::kNextPiece;
    return action_;
  }
  return Finish(Action::kEnd, Outcome::kRead);
}

Action SelectionReading::NoReply() noexcept {
  if (over()) return action_;
  // A reply lost in the middle of a piece leaves the owner still sending, so the rest is drained;
  // in other states the reading stops at once.
  if (action_ == Action::kReadProperty && incremental_) return Drain(Outcome::kFailed);
  return Finish(Action::kStop, Outcome::kFailed);
}

std::vector<std::uint32_t> AtomsOf(std::string_view raw) {
  // Bytes that fill no whole atom are dropped: 10 bytes give 2 atoms. Copying with memcpy puts no
  // alignment demand on raw.
  std::vector<std::uint32_t> atoms(raw.size() / sizeof(std::uint32_t));
  if (!atoms.empty()) std::memcpy(atoms.data(), raw.data(), atoms.size() * sizeof(std::uint32_t));
  return atoms;
}

std::optional<std::size_t> FirstOffered(std::span<const std::uint32_t> offered,
                                        std::span<const std::uint32_t> preferred) {
  for (std::size_t i = 0; i < preferred.size(); ++i) {
    // A preferred atom of 0 is skipped, so it cannot match a 0 in the offer, but it still counts
    // in the index returned.
    if (preferred[i] != 0 &&
        std::find(offered.begin(), offered.end(), preferred[i]) != offered.end()) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace lettermill::x11
