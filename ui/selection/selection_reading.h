#pragma once

// The steps of reading another program's X selection, apart from the
// connection: what the owner's answer and its pieces say, and what to do
// next. The reader in x11selection.cpp drives them over its X connection;
// the tests and the fuzz target drive them with made-up answers, without an
// X server. Neither Qt nor xcb: an atom is its 32-bit number, 0 for None.
//
// A transfer is whole or it gives nothing: its bytes go to a sink as they
// come, and only an outcome of kRead says that the sink holds all of them.
// Every other outcome leaves the sink's bytes to be thrown away.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lettermill::x11 {

using SelectionClock = std::chrono::steady_clock;

// How long the owner may take to answer one question (its targets, or one
// target): a silent owner costs one such wait.
inline constexpr std::chrono::milliseconds kStepTimeout{5000};
// The most a transfer in pieces (INCR) may take from its announcement to
// its last piece: an owner that sends slowly holds a paste no longer.
inline constexpr std::chrono::milliseconds kTransferTimeout{15000};
// The most a TARGETS list may hold, in bytes: 256 K atoms.
inline constexpr std::size_t kMaxTargetsBytes = std::size_t{1} << 20;

// What a property holds, as a GetProperty of length 0 tells it: its type,
// its format (8, 16 or 32 bits an item) and its length in bytes. A
// property that is gone has type 0.
struct PropertyShape {
  std::uint32_t type = 0;
  std::uint8_t format = 0;
  std::size_t bytes = 0;
};

// Where the bytes of a transfer go, and the room they may take. The reading
// asks before each step that takes room; a false answer ends the transfer
// with kNoRoom. Expect() and Grow() must not throw.
class TransferSink {
 public:
  virtual ~TransferSink() = default;
  // Before any byte: the whole will be at least `bytes` long (a property's
  // length, or the size an INCR transfer announces, maybe 0).
  virtual bool Expect(std::size_t bytes) = 0;
  // Before each piece: the sink will hold `total` bytes once it is taken.
  virtual bool Grow(std::size_t total) = 0;
  // The next bytes of the whole, in order. May throw std::bad_alloc.
  virtual void Append(std::string_view bytes) = 0;
};

// One reading of one target (or of TARGETS) from the owner of a selection,
// from the moment the requestor asked (ConvertSelection) to its end. Each
// event the driver feeds returns what it must do next (also action()):
//
//   kAwaitAnswer      wait, until deadline(), for the SelectionNotify:
//                     Answered(), Refused() (property None) or TimeUp().
//   kReadAnnouncement read the INCR property's first 32-bit item:
//                     Announced().
//   kNextPiece        delete the property (which asks the owner for its next
//                     piece), then wait, until deadline(), for its new
//                     value: Piece() or TimeUp().
//   kReadProperty     read the property's value from offset 0 on, a chunk
//                     at a time: Chunk() for each, until it says otherwise;
//                     NoReply() when a read gets no reply.
//   kEnd              delete the property; the reading is over.
//   kStop             the reading is over; leave the property as it is.
//
// A transfer that is left early (no room, too large, a property that grew)
// is drained first: its pieces are asked for and not read, until the empty
// one or the deadline, since an owner serves one transfer at a time and one
// left half done answers nobody after it. An event that does not fit the
// step (a piece while awaiting the answer, a chunk while waiting for a
// piece) ends the reading with kFailed; once it is over, no event changes
// anything.
// Never throws: a sink's Append() that throws std::bad_alloc ends the
// reading with kNoRoom.
//
//   // ConvertSelection sent just now:
//   SelectionReading reading(SelectionReading::Kind::kData, sink, incr_atom,
//                            SelectionClock::now());
//   SelectionReading::Action next = reading.action();  // kAwaitAnswer
//   while (!reading.over()) { /* do `next`, feed what it brings */ }
//   if (reading.outcome() == SelectionReading::Outcome::kRead) Use(sink);
class SelectionReading {
 public:
  enum class Kind {
    kData,     // a target's data: any type and format
    kTargets,  // a TARGETS list: format 32, at most kMaxTargetsBytes
  };
  enum class Action { kAwaitAnswer, kReadAnnouncement, kNextPiece, kReadProperty, kEnd, kStop };
  enum class Outcome {
    kPending,  // not over yet
    kRead,     // the sink holds the whole
    kNoRoom,   // the sink had no room for it
    kFailed,   // refused, too slow, malformed: nothing
  };

  // A reading into `sink` (which must outlive it); `incr` is the INCR atom,
  // `asked` when the ConvertSelection was sent.
  SelectionReading(Kind kind, TransferSink &sink, std::uint32_t incr,
                   SelectionClock::time_point asked) noexcept;

  // The owner put its answer on our property, of `shape`.
  Action Answered(const PropertyShape &shape) noexcept;
  // The owner answered with property None: it does not convert.
  Action Refused() noexcept;
  // The wait of kAwaitAnswer or kNextPiece reached deadline() with nothing.
  Action TimeUp() noexcept;
  // The INCR property's first item: its value when the property is of
  // format 32 and one item long, 0 when it is not (an owner may announce no
  // size), nullopt when it is gone. `now` starts the transfer's one deadline.
  Action Announced(std::optional<std::uint32_t> size, SelectionClock::time_point now) noexcept;
  // The property has a new value, of `shape`: the next piece, or the end
  // when it is empty.
  Action Piece(const PropertyShape &shape) noexcept;
  // One chunk of the property's value, with `bytes_after` bytes still
  // after it. Hands the bytes to the sink unless they and those after make
  // the piece longer than its shape said (the property grew while it was
  // read): the reading then fails.
  Action Chunk(std::string_view bytes, std::size_t bytes_after) noexcept;
  // A read of the property got no reply (the connection broke).
  Action NoReply() noexcept;

  Action action() const noexcept { return action_; }
  bool over() const noexcept { return action_ == Action::kEnd || action_ == Action::kStop; }
  Outcome outcome() const noexcept { return outcome_; }
  // When the current wait ends: kStepTimeout after `asked` for the answer,
  // kTransferTimeout after the announcement for every piece of a transfer.
  SelectionClock::time_point deadline() const noexcept { return deadline_; }
  // Whether the reading is draining a transfer it left.
  bool draining() const noexcept { return draining_; }

 private:
  Action Finish(Action last, Outcome outcome) noexcept;
  Action Drain(Outcome outcome) noexcept;

  Kind kind_;
  TransferSink &sink_;
  std::uint32_t incr_;
  SelectionClock::time_point deadline_;
  Action action_ = Action::kAwaitAnswer;
  Outcome outcome_ = Outcome::kPending;
  // The outcome a drain ends with.
  Outcome drained_ = Outcome::kFailed;
  bool draining_ = false;
  bool incremental_ = false;
  std::size_t taken_ = 0;       // bytes handed to the sink
  std::size_t piece_ = 0;       // the length of the piece being read
  std::size_t piece_read_ = 0;  // of it, read
};

// The atoms of a TARGETS list read whole (`raw`, in the client's byte
// order, as the server sends format 32); a trailing part of an atom is
// dropped.
//   AtomsOf(std::string_view("\x01\0\0\0\x02\0\0\0", 8)) == {1, 2}  // little-endian
std::vector<std::uint32_t> AtomsOf(std::string_view raw);

// The index in `preferred` (the targets a paste takes, best first) of the
// first one that `offered` holds; nullopt when none. An atom of 0 (a name
// the server did not know) in `preferred` matches nothing.
//   FirstOffered({7, 3, 9}, {5, 9, 3}) == 1
std::optional<std::size_t> FirstOffered(std::span<const std::uint32_t> offered,
                                        std::span<const std::uint32_t> preferred);

}  // namespace lettermill::x11
