/*
 * Picks the best offered type for a paste, and copies a pipe into a sink until the source closes
 * its end or a limit is hit. The time limits hold only on a non-blocking descriptor, since the
 * read comes before the poll.
 */
#include "pipe_reading.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace lettermill::wayland {

std::optional<std::size_t> ChoosePasteType(std::span<const std::string> offered) {
  // The outer loop walks the preferences, so the order of the source's list has no effect.
  for (std::size_t i = 0; i < kPasteTypes.size(); ++i) {
    if (std::find(offered.begin(), offered.end(), kPasteTypes[i]) != offered.end()) return i;
  }
  return std::nullopt;
}

PipeOutcome ReadPipe(int fd, x11::TransferSink &sink, std::span<char> buffer,
                     PipeLimits limits) noexcept {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + limits.whole;
  std::size_t total = 0;
  for (;;) {
    // A read first: while the source keeps the pipe full, a poll before
    // each read would be a call for nothing.
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n == 0) return PipeOutcome::kRead;
    if (n > 0) {
      const auto got = static_cast<std::size_t>(n);
      // Grow() takes the new total, not the step: with 100 bytes held and 50 just read, it is
      // asked for 150.
      if (!sink.Grow(total + got)) return PipeOutcome::kNoRoom;
      try {
        sink.Append({buffer.data(), got});
      } catch (const std::bad_alloc &) {
        return PipeOutcome::kNoRoom;
      } catch (...) {
        return PipeOutcome::kFailed;
      }
      total += got;
      // A source that keeps the pipe full never reaches the check below, so the whole limit is
      // tested here too.
      if (Clock::now() >= end) return PipeOutcome::kTooSlow;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return PipeOutcome::kFailed;
    // The pipe is empty: wait for the source, within both limits.
    const Clock::time_point now = Clock::now();
    if (now >= end) return PipeOutcome::kTooSlow;
    const bool whole_first = end - now < limits.silence;
    // Rounded up: 0.4 ms cut to 0 would make poll() return at once.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        whole_first ? end - now : Clock::duration(limits.silence));
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) return PipeOutcome::kFailed;
    if (ready == 0) return whole_first ? PipeOutcome::kTooSlow : PipeOutcome::kSilent;
  }
}

}  // namespace lettermill::wayland
