// Feeds the X selection reading what another program might send and checks
// what it promises: never more bytes than the pieces it took said, nothing
// taken before the room was granted, a refused or timed-out transfer gives
// nothing, a result is reported whole only when every piece was read to its
// end and the end came, and once over nothing changes.
//
// Half the inputs are any events in any order; the other half an owner that
// sends a text in pieces of its choosing and may misbehave (a property
// that grows while it is read, a refusal, a time-out, no room), read by a
// driver as the live reader drives it: what it reports whole must be that
// text, and an owner that behaves must be read whole.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "selection_reading.h"

namespace {

using lettermill::x11::kMaxTargetsBytes;
using lettermill::x11::PropertyShape;
using lettermill::x11::SelectionClock;
using lettermill::x11::SelectionReading;
using Action = SelectionReading::Action;
using Outcome = SelectionReading::Outcome;
using Kind = SelectionReading::Kind;

constexpr std::uint32_t kIncr = 77, kText = 12;

// The input, a byte or a number at a time; zeros once it is used up.
class Input {
 public:
  Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::size_t Number(std::size_t below) {
    const std::size_t n = static_cast<std::size_t>(Byte()) << 8 | Byte();
    return below ? n % below : 0;
  }
  bool empty() const { return at_ >= size_; }

 private:
  const std::uint8_t *data_;
  std::size_t size_, at_ = 0;
};

// Keeps what it is given and checks that each byte came after room for
// it was granted.
class CheckingSink : public lettermill::x11::TransferSink {
 public:
  CheckingSink(std::size_t room, std::size_t throw_at) : room_(room), throw_at_(throw_at) {}
  bool Expect(std::size_t bytes) override {
    FUZZ_CHECK(!expected_);
    expected_ = true;
    return Grant(bytes);
  }
  bool Grow(std::size_t total) override {
    FUZZ_CHECK(expected_);
    FUZZ_CHECK(total >= data.size());
    return Grant(total);
  }
  void Append(std::string_view bytes) override {
    FUZZ_CHECK(expected_);
    if (data.size() + bytes.size() > throw_at_) {
      refused = true;
      throw std::bad_alloc();
    }
    data.append(bytes);
    FUZZ_CHECK(data.size() <= granted_);
  }

  std::string data;
  bool refused = false;  // some room was not granted

 private:
  bool Grant(std::size_t bytes) {
    if (bytes > room_) {
      refused = true;
      return false;
    }
    granted_ = std::max(granted_, bytes);
    return true;
  }
  std::size_t room_, throw_at_, granted_ = 0;
  bool expected_ = false;
};

// Any events, in any order.
void AnyEvents(Input &in) {
  const Kind kind = in.Byte() & 1 ? Kind::kTargets : Kind::kData;
  CheckingSink sink(in.Number(1 << 16), in.Byte() & 1 ? in.Number(1 << 16) : SIZE_MAX);
  const SelectionClock::time_point asked{};
  SelectionReading reading(kind, sink, kIncr, asked);
  std::size_t allowed = 0;  // the bytes that the pieces taken said they hold
  bool spoiled = false;     // a refusal, a time-out or a lost reply came
  bool open_piece = false;  // a piece is being read and its end has not come
  std::optional<SelectionClock::time_point> transfer_deadline;
  const Action before_answer = reading.action();
  FUZZ_CHECK(before_answer == Action::kAwaitAnswer);
  while (!in.empty()) {
    const bool was_over = reading.over();
    const Action was_action = reading.action();
    const Outcome was_outcome = reading.outcome();
    const std::size_t was_held = sink.data.size();
    const bool was_draining = reading.draining();
    const std::uint8_t what = in.Byte() % 7;
    const PropertyShape shape{in.Byte() & 1 ? kIncr : kText,
                              static_cast<std::uint8_t>(in.Byte() & 1 ? 32 : 8),
                              in.Byte() & 1 ? kMaxTargetsBytes + in.Number(8) : in.Number(64)};
    Action next = was_action;
    bool ends_whole = false;  // the event that may end a whole read
    switch (what) {
      case 0:
        next = reading.Answered(shape);
        if (!was_over && was_action == Action::kAwaitAnswer && next == Action::kReadProperty) {
          allowed += shape.bytes;
          open_piece = true;
        }
        break;
      case 1:
        next = reading.Refused();
        spoiled |= !was_over;
        break;
      case 2:
        next = reading.TimeUp();
        if (!was_over) {
          spoiled = true;
          // Time up while reading (not draining) ends the reading at once.
          if (!was_draining) FUZZ_CHECK(reading.over() && reading.outcome() == Outcome::kFailed);
        }
        break;
      case 3: {
        std::optional<std::uint32_t> size;
        if (in.Byte() & 1) size = static_cast<std::uint32_t>(in.Number(1 << 16));
        next = reading.Announced(size, asked + std::chrono::milliseconds(in.Number(1000)));
        break;
      }
      case 4:
        next = reading.Piece(shape);
        if (!was_over && was_action == Action::kNextPiece && next == Action::kReadProperty) {
          allowed += shape.bytes;
          open_piece = true;
        }
        ends_whole = shape.bytes == 0;
        break;
      case 5: {
        std::string bytes(in.Number(64), 'x');
        const std::size_t after = in.Byte() & 1 ? in.Number(64) : 0;
        next = reading.Chunk(bytes, after);
        if (!was_over && was_action == Action::kReadProperty && after == 0) open_piece = false;
        ends_whole = after == 0;
        break;
      }
      case 6:
        next = reading.NoReply();
        spoiled |= !was_over;
        break;
    }
    FUZZ_CHECK(next == reading.action());
    if (was_over) {
      FUZZ_CHECK(next == was_action);
      FUZZ_CHECK(reading.outcome() == was_outcome);
      FUZZ_CHECK(sink.data.size() == was_held);
      continue;
    }
    // Only a piece read takes bytes, and never more than the pieces said.
    if (sink.data.size() != was_held) FUZZ_CHECK(was_action == Action::kReadProperty);
    FUZZ_CHECK(sink.data.size() <= allowed);
    if (kind == Kind::kTargets) FUZZ_CHECK(sink.data.size() <= kMaxTargetsBytes);
    FUZZ_CHECK(reading.over() == (reading.outcome() != Outcome::kPending));
    // One deadline for the whole transfer, from its announcement.
    if (was_action == Action::kReadAnnouncement && !reading.over()) {
      transfer_deadline = reading.deadline();
    }
    if (transfer_deadline) FUZZ_CHECK(reading.deadline() == *transfer_deadline);
    if (reading.draining()) FUZZ_CHECK(next == Action::kNextPiece);
    if (reading.outcome() == Outcome::kRead) {
      // Whole: the end came on the event that may end it, with every piece
      // read to its end and nothing refused.
      FUZZ_CHECK(ends_whole && !open_piece && !spoiled && !sink.refused);
      FUZZ_CHECK(next == Action::kEnd);
    }
  }
}

// An owner that sends `text` in pieces and may misbehave, read by a driver
// that does what the reading says, as the live reader does over X.
void OwnerSends(Input &in) {
  const Kind kind = in.Byte() & 1 ? Kind::kTargets : Kind::kData;
  const bool incremental = in.Byte() & 1;
  const std::size_t room = in.Byte() & 1 ? in.Number(512) : SIZE_MAX;
  const std::uint8_t misbehave = in.Byte();
  const bool refuses = misbehave == 1, silent = misbehave == 2;
  const std::size_t grows_at = misbehave >= 3 && misbehave < 8 ? in.Number(8) : SIZE_MAX;
  const std::size_t times_out_at = misbehave >= 8 && misbehave < 12 ? in.Number(16) : SIZE_MAX;
  const std::size_t chunk = 1 + in.Number(64);
  std::string text(in.Number(400), '\0');
  for (char &c : text) c = static_cast<char>(in.Byte());
  if (kind == Kind::kTargets) text.resize(text.size() / 4 * 4);

  CheckingSink sink(room, SIZE_MAX);
  SelectionReading reading(kind, sink, kIncr, SelectionClock::now());
  const std::uint8_t format = kind == Kind::kTargets ? 32 : 8;
  std::string property;    // what the owner put on our property
  std::size_t sent = 0;    // of `text`, in pieces
  std::size_t offset = 0;  // of `property`, read
  std::size_t pieces = 0, waits = 0;
  Action next = reading.action();
  for (int steps = 0; !reading.over(); ++steps) {
    FUZZ_CHECK(steps < 100000);
    switch (next) {
      case Action::kAwaitAnswer:
        if (refuses) {
          next = reading.Refused();
        } else if (silent) {
          next = reading.TimeUp();
        } else if (incremental) {
          property = std::string(4, '\0');
          next = reading.Answered({kIncr, 32, 4});
        } else {
          property = text;
          next = reading.Answered({kText, format, property.size()});
        }
        offset = 0;
        break;
      case Action::kReadAnnouncement:
        next = reading.Announced(static_cast<std::uint32_t>(in.Byte() & 1 ? text.size() : 0),
                                 SelectionClock::now());
        break;
      case Action::kNextPiece: {
        // Deleting the property asks for the next piece.
        if (waits++ == times_out_at) {
          next = reading.TimeUp();
          break;
        }
        const std::size_t n = std::min(text.size() - sent, 1 + in.Number(128));
        property = text.substr(sent, n);
        sent += n;
        ++pieces;
        offset = 0;
        next = reading.Piece({kText, format, property.size()});
        break;
      }
      case Action::kReadProperty: {
        const std::size_t n = std::min(chunk, property.size() - offset);
        const std::string_view bytes = std::string_view(property).substr(offset, n);
        offset += n;
        // The owner writes to the property again while it is read.
        if (pieces == grows_at || (!incremental && grows_at != SIZE_MAX)) property += "grown";
        next = reading.Chunk(bytes, property.size() - offset);
        break;
      }
      case Action::kEnd:
      case Action::kStop:
        break;
    }
  }
  if (reading.outcome() == Outcome::kRead) {
    FUZZ_CHECK(sink.data == text);
    FUZZ_CHECK(!refuses && !silent);
  }
  if (kind == Kind::kTargets && text.size() > kMaxTargetsBytes) {
    FUZZ_CHECK(reading.outcome() != Outcome::kRead);
  }
  const bool behaves = misbehave >= 12 && text.size() <= room;
  if (behaves) FUZZ_CHECK(reading.outcome() == Outcome::kRead);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in(data, size);
  if (in.Byte() & 1) {
    AnyEvents(in);
  } else {
    OwnerSends(in);
  }
  return 0;
}
