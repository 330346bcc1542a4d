/*
 * Runs SelectionReading through scripted answers of a selection owner, without an X server. A
 * Sequence lists the events to feed; Feed() turns each into a call, and the returned actions,
 * written as a string of letters, are compared with the expected path along with the outcome and
 * the sink's bytes. Time is an event too, so nothing waits for a real timeout. Separate tests
 * check the deadlines against made-up time points, and the two helpers that decode a TARGETS list
 * and choose from it.
 */
#include "selection_reading.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace lettermill::x11 {
namespace {

using Action = SelectionReading::Action;
using Kind = SelectionReading::Kind;
using Outcome = SelectionReading::Outcome;

// Stand for atoms a server would hand out. The reading is told that kIncr is its INCR atom, so an
// answer of that type announces a transfer in pieces, while the other types name plain data.
constexpr std::uint32_t kIncr = 77, kUtf8 = 12, kAtom = 4;

// Keeps what it is given, with room for `room` bytes in all; Append()
// throws once `throw_at` bytes are held.
class RecordingSink : public TransferSink {
 public:
  explicit RecordingSink(std::size_t room, std::size_t throw_at = SIZE_MAX)
      : room_(room), throw_at_(throw_at) {}
  // Expect() and Grow() can refuse at different moments. With room for 4, an announced 6 is
  // refused here before any piece, while an announced 0 passes and Grow() refuses later, when a
  // second piece of 3 would make 6.
  bool Expect(std::size_t bytes) override { return bytes <= room_; }
  bool Grow(std::size_t total) override { return total <= room_; }
  void Append(std::string_view bytes) override {
    // The incoming bytes count too, so the append that would reach the threshold throws and leaves
    // `data` as it was: with `throw_at` 2, "abcd" throws on an empty sink, since 0 + 4 >= 2.
    if (data.size() + bytes.size() >= throw_at_) throw std::bad_alloc();
    data.append(bytes);
  }
  std::string data;

 private:
  std::size_t room_, throw_at_;
};

// One thing the driver feeds the reading.
struct Event {
  // The type decides which of the fields below Feed() looks at; the others keep their defaults.
  // The helper functions fill the fields by position, so their order matters.
  enum Type { kAnswer, kRefuse, kTimeUp, kAnnounce, kPiece, kChunk, kNoReply } type;
  PropertyShape shape{};
  std::optional<std::uint32_t> size{};
  std::string bytes{};
  std::size_t after = 0;
};
Event Answer(std::uint32_t type, std::uint8_t format, std::size_t bytes) {
  return {Event::kAnswer, {type, format, bytes}};
}
// An INCR property holds one 32-bit item, hence format 32 and 4 bytes. The size in that item comes
// later, with Announce().
Event Incr() { return Answer(kIncr, 32, 4); }
Event Refuse() { return {Event::kRefuse}; }
Event TimeUp() { return {Event::kTimeUp}; }
Event Announce(std::optional<std::uint32_t> size) { return {Event::kAnnounce, {}, size}; }
// The length is what the shape claims, not what arrives: the chunks that follow may bring less or
// announce more. Pieces of a TARGETS list must pass format 32.
Event Piece(std::size_t bytes, std::uint8_t format = 8) {
  return {Event::kPiece, {kUtf8, format, bytes}};
}
Event Chunk(std::string bytes, std::size_t after = 0) {
  return {Event::kChunk, {}, {}, std::move(bytes), after};
}
Event NoReply() { return {Event::kNoReply}; }

// The action after each event, a letter each: a(wait for the answer),
// n(read the announcement), p(next piece), r(read the property), E(end),
// S(stop).
char Letter(Action a) { return "anprES"[static_cast<int>(a)]; }

Action Feed(SelectionReading &reading, const Event &e) {
  switch (e.type) {
    case Event::kAnswer:
      return reading.Answered(e.shape);
    case Event::kRefuse:
      return reading.Refused();
    case Event::kTimeUp:
      return reading.TimeUp();
    case Event::kAnnounce:
      // The real clock is good enough here, since the sequences do not look at the deadline; a
      // timeout happens only where a script has TimeUp().
      return reading.Announced(e.size, SelectionClock::now());
    case Event::kPiece:
      return reading.Piece(e.shape);
    case Event::kChunk:
      return reading.Chunk(e.bytes, e.after);
    case Event::kNoReply:
      return reading.NoReply();
  }
  // The switch covers each event type, so this is reached only by a value outside the enumeration.
  return reading.action();
}

struct Sequence {
  // Also becomes the last part of the test's name, so it must be unique among the sequences and
  // made of characters that googletest accepts there.
  const char *name;
  Kind kind;
  std::size_t room;
  std::vector<Event> events;
  // Letter() uses the action's numeric value as an index into its string, so reordering the Action
  // enumerators changes what these letters mean. The initial kAwaitAnswer has no letter here,
  // because only the results of events are recorded.
  const char *actions;  // the letters, one an event
  Outcome outcome;
  // Has to be given, if only as an empty string, by a sequence that sets `throw_at`, which comes
  // after it.
  std::string data{};  // what the sink holds, when kRead
  std::size_t throw_at = SIZE_MAX;
};

// Googletest finds this by argument-dependent lookup and prints the name for a parameter, rather
// than the bytes of the whole struct.
void PrintTo(const Sequence &s, std::ostream *os) { *os << s.name; }

class ReplySequence : public testing::TestWithParam<Sequence> {};

TEST_P(ReplySequence, EndsAsTheOwnerLeftIt) {
  const Sequence &s = GetParam();
  // Declared before the reading, which keeps a reference to it, and so destroyed after it.
  RecordingSink sink(s.room, s.throw_at);
  SelectionReading reading(s.kind, sink, kIncr, SelectionClock::now());
  std::string actions;
  // For "Incremental", Incr() gives n and Announce(6) gives p; each of the two pieces gives r and
  // its chunk p; the empty piece gives E. Together that is "nprprpE".
  for (const Event &e : s.events) actions += Letter(Feed(reading, e));
  EXPECT_EQ(actions, s.actions);
  EXPECT_TRUE(reading.over());
  EXPECT_EQ(reading.outcome(), s.outcome);
  // Under other outcomes the sink may hold part of a transfer: "TimeUpMidTransfer" fails with "ab"
  // already taken. Those bytes are to be thrown away, so they are not compared with anything
  // expected.
  if (s.outcome == Outcome::kRead) {
    EXPECT_EQ(sink.data, s.data);
  }
  // Once over, whatever the owner sends changes nothing.
  const Action last = reading.action();
  // Copied whatever the outcome, so that a late event which adds to a partial transfer is noticed
  // as well.
  const std::string held = sink.data;
  // Covers each event type, with both a plain and an INCR answer. The same reading takes them one
  // after another, so none may reopen it for the next.
  for (const Event &e : {Answer(kUtf8, 8, 1), Incr(), Announce(1), Piece(1), Chunk("x"), Refuse(),
                         TimeUp(), NoReply()}) {
    EXPECT_EQ(Feed(reading, e), last);
  }
  EXPECT_EQ(reading.outcome(), s.outcome);
  EXPECT_EQ(sink.data, held);
}

// Equal to kMaxTargetsBytes. The sequences with a TARGETS list that is too long use SIZE_MAX
// instead: with this room the sink would refuse the same length, and a lack of room could not be
// told from the limit on the list.
constexpr std::size_t kRoom = 1 << 20;

// E means that the property is still to be deleted, S that it is left alone. A plain property that
// fails ends at once, but a transfer in pieces goes on with p and no r until the empty piece.
// Growth is judged by the bytes read plus those still after them: 4 + 8 exceeds the 8 of
// "PlainGrewWhileRead", and 2 + 2 the 3 of "PieceGrewWhileReadDrains". Coming out shorter is no
// failure: 3 bytes of a promised 8, with none after them, are the whole. An announced size is a
// lower bound, so 6 bytes may follow an announced 1.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplySequence,
    testing::Values(
        // One property holds the whole.
        Sequence{"Plain",
                 Kind::kData,
                 kRoom,
                 {Answer(kUtf8, 8, 5), Chunk("hello")},
                 "rE",
                 Outcome::kRead,
                 "hello"},
        Sequence{"PlainInChunks",
                 Kind::kData,
                 kRoom,
                 {Answer(kUtf8, 8, 8), Chunk("abcd", 4), Chunk("efgh")},
                 "rrE",
                 Outcome::kRead,
                 "abcdefgh"},
        Sequence{"PlainEmpty",
                 Kind::kData,
                 kRoom,
                 {Answer(kUtf8, 8, 0), Chunk("")},
                 "rE",
                 Outcome::kRead,
                 ""},
        Sequence{"PlainShorterThanSaid",
                 Kind::kData,
                 kRoom,
                 {Answer(kUtf8, 8, 8), Chunk("abc")},
                 "rE",
                 Outcome::kRead,
                 "abc"},
        Sequence{"Refused", Kind::kData, kRoom, {Refuse()}, "S", Outcome::kFailed},
        Sequence{"SilentOwner", Kind::kData, kRoom, {TimeUp()}, "S", Outcome::kFailed},
        Sequence{"PlainWithoutRoom", Kind::kData, 4, {Answer(kUtf8, 8, 5)}, "S", Outcome::kNoRoom},
        Sequence{"PlainGrewWhileRead",
                 Kind::kData,
                 kRoom,
                 {Answer(kUtf8, 8, 8), Chunk("abcd", 8)},
                 "rE",
                 Outcome::kFailed},
        Sequence{"PlainNoReply",
                 Kind::kData,
                 kRoom,
                 {Answer(kUtf8, 8, 4), NoReply()},
                 "rS",
                 Outcome::kFailed},
        Sequence{"PlainAppendFails",
                 Kind::kData,
                 kRoom,
                 {Answer(kUtf8, 8, 4), Chunk("abcd")},
                 "rE",
                 Outcome::kNoRoom,
                 "",
                 2},
        // In pieces (INCR).
        Sequence{"Incremental",
                 Kind::kData,
                 kRoom,
                 {Incr(), Announce(6), Piece(3), Chunk("abc"), Piece(3), Chunk("def"), Piece(0)},
                 "nprprpE",
                 Outcome::kRead,
                 "abcdef"},
        Sequence{"IncrementalWithoutASize",
                 Kind::kData,
                 kRoom,
                 {Incr(), Announce(0), Piece(2), Chunk("ab"), Piece(0)},
                 "nprpE",
                 Outcome::kRead,
                 "ab"},
        Sequence{"IncrementalEmpty",
                 Kind::kData,
                 kRoom,
                 {Incr(), Announce(0), Piece(0)},
                 "npE",
                 Outcome::kRead,
                 ""},
        Sequence{"IncrementalMoreThanAnnounced",
                 Kind::kData,
                 kRoom,
                 {Incr(), Announce(1), Piece(3), Chunk("abc"), Piece(3), Chunk("d", 2), Chunk("ef"),
                  Piece(0)},
                 "nprprrpE",
                 Outcome::kRead,
                 "abcdef"},
        Sequence{"AnnouncementGone",
                 Kind::kData,
                 kRoom,
                 {Incr(), Announce(std::nullopt)},
                 "nS",
                 Outcome::kFailed},
        // A transfer left early is drained to its end, and nothing of it
        // is kept.
        Sequence{"NoRoomForTheAnnouncedDrains",
                 Kind::kData,
                 4,
                 {Incr(), Announce(6), Piece(3), Piece(3), Piece(0)},
                 "npppE",
                 Outcome::kNoRoom},
        Sequence{"NoRoomMidwayDrains",
                 Kind::kData,
                 4,
                 {Incr(), Announce(0), Piece(3), Chunk("abc"), Piece(3), Piece(3), Piece(0)},
                 "nprpppE",
                 Outcome::kNoRoom},
        Sequence{"PieceGrewWhileReadDrains",
                 Kind::kData,
                 kRoom,
                 {Incr(), Announce(0), Piece(3), Chunk("ab", 2), Piece(1), Piece(0)},
                 "nprppE",
                 Outcome::kFailed},
        Sequence{"AppendFailsDrains",
                 Kind::kData,
                 kRoom,
                 {Incr(), Announce(0), Piece(3), Chunk("abc"), Piece(0)},
                 "nprpE",
                 Outcome::kNoRoom,
                 "",
                 1},
        Sequence{"NoReplyMidPieceDrains",
                 Kind::kData,
                 kRoom,
                 {Incr(), Announce(0), Piece(3), NoReply(), Piece(0)},
                 "nprpE",
                 Outcome::kFailed},
        // Time up while reading ends it as it is; while draining, the last
        // piece is deleted and the drain's outcome stands.
        Sequence{"TimeUpMidTransfer",
                 Kind::kData,
                 kRoom,
                 {Incr(), Announce(0), Piece(2), Chunk("ab"), TimeUp()},
                 "nprpS",
                 Outcome::kFailed},
        Sequence{"TimeUpWhileDraining",
                 Kind::kData,
                 4,
                 {Incr(), Announce(9), Piece(3), TimeUp()},
                 "nppE",
                 Outcome::kNoRoom},
        // The owner out of step.
        Sequence{"PieceBeforeTheAnswer", Kind::kData, kRoom, {Piece(3)}, "E", Outcome::kFailed},
        Sequence{"ChunkBeforeItsPiece",
                 Kind::kData,
                 kRoom,
                 {Incr(), Announce(0), Chunk("ab")},
                 "npE",
                 Outcome::kFailed},
        Sequence{"SecondAnswer",
                 Kind::kData,
                 kRoom,
                 {Answer(kUtf8, 8, 2), Answer(kUtf8, 8, 2)},
                 "rE",
                 Outcome::kFailed},
        Sequence{
            "AnnouncementWithoutIncr", Kind::kData, kRoom, {Announce(3)}, "E", Outcome::kFailed},
        Sequence{"RefusedMidTransfer",
                 Kind::kData,
                 kRoom,
                 {Incr(), Announce(0), Refuse()},
                 "npS",
                 Outcome::kFailed},
        // TARGETS: format 32, at most kMaxTargetsBytes, also in pieces.
        Sequence{"Targets",
                 Kind::kTargets,
                 kRoom,
                 {Answer(kAtom, 32, 8), Chunk(std::string("\1\0\0\0\2\0\0\0", 8))},
                 "rE",
                 Outcome::kRead,
                 std::string("\1\0\0\0\2\0\0\0", 8)},
        Sequence{"TargetsOfFormat8",
                 Kind::kTargets,
                 kRoom,
                 {Answer(kAtom, 8, 8)},
                 "E",
                 Outcome::kFailed},
        Sequence{"TargetsTooLong",
                 Kind::kTargets,
                 SIZE_MAX,
                 {Answer(kAtom, 32, kMaxTargetsBytes + 4)},
                 "E",
                 Outcome::kFailed},
        Sequence{"TargetsInPieces",
                 Kind::kTargets,
                 kRoom,
                 {Incr(), Announce(8), Piece(4, 32), Chunk(std::string("\1\0\0\0", 4)),
                  Piece(4, 32), Chunk(std::string("\2\0\0\0", 4)), Piece(0, 32)},
                 "nprprpE",
                 Outcome::kRead,
                 std::string("\1\0\0\0\2\0\0\0", 8)},
        Sequence{"TargetsAnnouncedTooLongDrains",
                 Kind::kTargets,
                 SIZE_MAX,
                 {Incr(), Announce(kMaxTargetsBytes + 4), Piece(4, 32), Piece(0, 32)},
                 "nppE",
                 Outcome::kFailed},
        Sequence{"TargetsInPiecesTooLongDrains",
                 Kind::kTargets,
                 SIZE_MAX,
                 {Incr(), Announce(0), Piece(kMaxTargetsBytes + 4, 32), Piece(0, 32)},
                 "nppE",
                 Outcome::kFailed}),
    [](const testing::TestParamInfo<Sequence> &info) { return std::string(info.param.name); });

// The answer has one wait; a transfer in pieces one deadline from its
// announcement to its end, however often the owner sends.
TEST(SelectionReadingDeadline, OneForTheAnswerOneForTheWholeTransfer) {
  RecordingSink sink(kRoom);
  // The clock's epoch serves as a made-up start. The deadlines are computed from the time points
  // passed in, so the test compares exact values and never sleeps.
  const SelectionClock::time_point asked{};
  SelectionReading reading(Kind::kData, sink, kIncr, asked);
  EXPECT_EQ(reading.deadline(), asked + kStepTimeout);
  reading.Answered({kIncr, 32, 4});
  // One second later than the question, so that a deadline counted from the wrong moment shows:
  // the transfer must end at 1 + 15 = 16 seconds after `asked`, not at 15.
  const SelectionClock::time_point announced = asked + std::chrono::seconds(1);
  reading.Announced(0, announced);
  // Ten pieces would push the deadline out if each one restarted the wait. The asserts stop the
  // test at the first wrong action, as later events would then no longer fit the step.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(reading.Piece({kUtf8, 8, 1}), Action::kReadProperty);
    ASSERT_EQ(reading.Chunk("x", 0), Action::kNextPiece);
    EXPECT_EQ(reading.deadline(), announced + kTransferTimeout);
  }
  // Not draining, so running out of time stops the reading where it stands, without asking for the
  // property to be deleted, and the ten bytes already taken do not count.
  EXPECT_EQ(reading.TimeUp(), Action::kStop);
  EXPECT_EQ(reading.outcome(), Outcome::kFailed);
}

// A drain keeps the transfer's deadline: it cannot hold the window longer.
TEST(SelectionReadingDeadline, DrainKeepsTheTransfersDeadline) {
  // No room at all, so the announced 5 bytes are refused and the drain begins before the first
  // piece.
  RecordingSink sink(0);
  const SelectionClock::time_point asked{};
  SelectionReading reading(Kind::kData, sink, kIncr, asked);
  reading.Answered({kIncr, 32, 4});
  reading.Announced(5, asked);
  ASSERT_TRUE(reading.draining());
  for (int i = 0; i < 10; ++i) {
    // A drained piece leads straight to the next one and is never read, so no chunk is fed here.
    // An empty piece would end the drain, which is why each has a length of 1.
    ASSERT_EQ(reading.Piece({kUtf8, 8, 1}), Action::kNextPiece);
    EXPECT_EQ(reading.deadline(), asked + kTransferTimeout);
  }
}

TEST(AtomsOf, WholeAtomsInClientOrder) {
  EXPECT_TRUE(AtomsOf("").empty());
  EXPECT_TRUE(AtomsOf("abc").empty());
  // Taken from the memory of real integers, so the bytes are in the order of the machine that runs
  // the test and the expected values hold on either kind.
  const std::uint32_t two[] = {0x01020304, 9};
  // The length is given because the bytes of 9 include zeros, at which a string built from the
  // pointer alone would end.
  const std::string raw(reinterpret_cast<const char *>(two), sizeof two);
  EXPECT_EQ(AtomsOf(raw), (std::vector<std::uint32_t>{0x01020304, 9}));
  // A trailing part of an atom is dropped.
  EXPECT_EQ(AtomsOf(raw + "xy"), (std::vector<std::uint32_t>{0x01020304, 9}));
}

TEST(FirstOffered, TheBestOfferedTarget) {
  struct Case {
    std::vector<std::uint32_t> offered, preferred;
    std::optional<std::size_t> chosen;
  };
  // In the first case 5 is not offered and 9 is, so the answer is index 1, although the owner
  // lists 3 before 9. In the case with zeros, 0 stands in both lists and is still passed over,
  // which leaves 5 at index 1. Repeated offers change nothing.
  const Case cases[] = {
      {{7, 3, 9}, {5, 9, 3}, 1},  // the preference's order, not the owner's
      {{7, 3, 9}, {3}, 0},       {{7}, {5, 9}, std::nullopt}, {{}, {5}, std::nullopt},
      {{0, 5}, {0, 5}, 1},  // a name the server does not know is never offered
      {{5, 5, 5}, {5}, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(FirstOffered(c.offered, c.preferred), c.chosen);
}

}  // namespace
}  // namespace lettermill::x11
