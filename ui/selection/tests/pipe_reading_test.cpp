/*
 * Checks how a paste picks its type and how ReadPipe() drains a pipe into a sink. Source plays the
 * program at the other end: a thread writes pieces at a set pace, then closes the write end or
 * holds it open. Kept plays the sink, with a limited room and a record of the Grow() calls. The
 * test thread reads while the source writes, so the outcomes depend on the pauses staying well
 * apart from the limits.
 */
#include "pipe_reading.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lettermill::wayland {
namespace {

using namespace std::chrono_literals;

// The expected value is an index into the function's own order of preference, not into `offered`:
// in the third case the chosen type stands second in the offer, yet the answer is 0. Together the
// cases fix the indexes 0 to 5.
TEST(ChoosePasteType, TakesTheBestOfferedType) {
  struct Case {
    const char *name;
    std::vector<std::string> offered;
    std::optional<std::size_t> chosen;
  };
  const Case cases[] = {
      {"nothing offered", {}, std::nullopt},
      {"no text", {"image/png", "text/html"}, std::nullopt},
      {"a field's bytes before any text",
       {"text/plain", "application/x-lettermill-cp1251", "text/plain;charset=utf-8"},
       0},
      {"what wl-copy offers",
       {"text/plain", "text/plain;charset=utf-8", "TEXT", "STRING", "UTF8_STRING"},
       1},
      {"UTF8_STRING before text/plain", {"text/plain", "UTF8_STRING"}, 2},
      {"text/plain before the X11 names", {"TEXT", "STRING", "text/plain"}, 3},
      {"STRING before TEXT", {"TEXT", "STRING"}, 4},
      {"TEXT alone", {"TEXT"}, 5},
      // Names are the sources' own, compared exactly.
      {"another charset", {"text/plain;charset=iso-8859-1"}, std::nullopt},
      {"another spelling", {"text/plain; charset=utf-8", "Text/Plain"}, std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ChoosePasteType(c.offered), c.chosen) << c.name;
  }
}

// Keeps what it is given, with room for `room` bytes.
class Kept : public x11::TransferSink {
 public:
  explicit Kept(std::size_t room = std::size_t(-1), bool throws = false)
      : room_(room), throws_(throws) {}
  bool Expect(std::size_t) override { return true; }
  bool Grow(std::size_t total) override {
    grows.push_back(total);
    // With `throws_` set, Grow() agrees to more than the room, so that the refusal comes from
    // Append() instead and the handling of the exception is what gets tested.
    return total <= room_ || throws_;
  }
  void Append(std::string_view bytes) override {
    if (bytes_.size() + bytes.size() > room_) throw std::bad_alloc();
    bytes_.append(bytes);
  }
  const std::string &bytes() const { return bytes_; }
  std::vector<std::size_t> grows;

 private:
  std::size_t room_;
  bool throws_;
  std::string bytes_;
};

// A pipe whose write end a source of the test's own writes to, from a
// thread: `pieces`, each after `pause`, then its end closed unless it
// `stays` open (a source that stops, until the test ends).
class Source {
 public:
  Source(std::vector<std::string> pieces, std::chrono::milliseconds pause, bool stays) {
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    read_end_ = ends[0];
    // Only the read end is non-blocking. The write end still blocks, so a piece larger than the
    // pipe waits there until the reader makes room.
    fcntl(read_end_, F_SETFL, O_NONBLOCK);
    // Started in the constructor's body, when the mutex, the condition variable and `released`
    // exist already, although they are declared after the thread.
    writer_ = std::thread([pieces, pause, stays, fd = ends[1], this] {
      for (const std::string &piece : pieces) {
        std::this_thread::sleep_for(pause);
        std::size_t done = 0;
        while (done < piece.size()) {
          const ssize_t n = write(fd, piece.data() + done, piece.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
      }
      if (stays) {
        // Until the reader has given up and the test lets go.
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return released; });
      }
      close(fd);
    });
  }
  ~Source() {
    {
      // The flag is set under the mutex, so a writer that has just found it false cannot miss the
      // notification and wait for ever.
      std::lock_guard lock(mutex_);
      released = true;
    }
    released_.notify_all();
    // The join comes before the read end is closed: a write to a pipe with no reader would raise
    // SIGPIPE. A reader that gives up early must therefore leave no more than the pipe can hold,
    // or the writer never finishes.
    writer_.join();
    close(read_end_);
  }
  int fd() const { return read_end_; }

 private:
  int read_end_ = -1;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool released = false;
};

TEST(ReadPipe, ReadsToTheEndOrStops) {
  const std::string large(300000, 'x');  // more than a default pipe holds
  struct Case {
    const char *name;
    std::vector<std::string> pieces;
    std::chrono::milliseconds pause;
    bool stays;
    PipeLimits limits;
    std::size_t room;
    PipeOutcome outcome;
    std::string kept;  // when read
  };
  // The longest silence, then the longest whole read. The slow source gets 200 ms and 350 ms
  // instead: its pieces come about 100 ms apart, so no gap is too long, but the fourth is due at
  // 400 ms, past the limit.
  const PipeLimits quick{200ms, 2000ms};
  const Case cases[] = {
      {"nothing, then the end", {}, 0ms, false, quick, 100, PipeOutcome::kRead, ""},
      {"pieces, then the end",
       {"ab", "c", "def"},
       10ms,
       false,
       quick,
       100,
       PipeOutcome::kRead,
       "abcdef"},
      {"more than the pipe and the buffer hold",
       {large},
       0ms,
       false,
       quick,
       large.size(),
       PipeOutcome::kRead,
       large},
      {"a source that never writes", {}, 0ms, true, quick, 100, PipeOutcome::kSilent, ""},
      {"a source that stops half way", {"abc"}, 0ms, true, quick, 100, PipeOutcome::kSilent, ""},
      // Each piece within the silence, the whole past its limit.
      {"a source too slow for the whole",
       {"a", "b", "c", "d", "e", "f"},
       100ms,
       true,
       {200ms, 350ms},
       100,
       PipeOutcome::kTooSlow,
       ""},
      {"more than the room", {"abcdef"}, 0ms, false, quick, 4, PipeOutcome::kNoRoom, ""},
  };
  for (const Case &c : cases) {
    Source source(c.pieces, c.pause, c.stays);
    Kept sink(c.room);
    char buffer[4096];
    EXPECT_EQ(ReadPipe(source.fd(), sink, buffer, c.limits), c.outcome) << c.name;
    if (c.outcome == PipeOutcome::kRead) {
      EXPECT_EQ(sink.bytes(), c.kept) << c.name;
    }
  }
}

TEST(ReadPipe, AsksForRoomBeforeEachPieceAndStopsAtAThrowingAppend) {
  {
    // The pause keeps the pieces in separate reads. Were both in the pipe at once, the 16-byte
    // buffer could take them together and Grow() would be asked once, for 5.
    Source source({"abc", "de"}, 50ms, false);
    Kept sink;
    char buffer[16];
    ASSERT_EQ(ReadPipe(source.fd(), sink, buffer), PipeOutcome::kRead);
    EXPECT_EQ(sink.grows, (std::vector<std::size_t>{3, 5}));
  }
  {
    // Grow() says yes, and Append() finds no room all the same.
    Source source({"abcdef"}, 0ms, false);
    // Six bytes against a room of 4: Grow(6) agrees, then Append() throws at 0 + 6 > 4.
    Kept sink(4, /*throws=*/true);
    char buffer[16];
    EXPECT_EQ(ReadPipe(source.fd(), sink, buffer), PipeOutcome::kNoRoom);
  }
}

TEST(ReadPipe, AFailedReadFails) {
  // A descriptor open for writing only cannot be read.
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  Kept sink;
  char buffer[16];
  EXPECT_EQ(ReadPipe(ends[1], sink, buffer), PipeOutcome::kFailed);
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
}  // namespace lettermill::wayland
