#include "memooutput.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include "ansimemo.h"
#include "helper_thread.h"
#include "memory_guard.h"
#include "prefault.h"

namespace lettermill {

// Faults in the field's storage ahead of the run, on a thread of its own.
// On a virtual machine a fresh page costs more to fault in than to write
// (a 64 MiB encoding run, 256 MiB of hex, spends some 180 ms in the
// kernel), and that work then overlaps the conversion's instead of adding
// to it. The thread only asks for pages (MADV_POPULATE_WRITE), never reads
// or writes them, and stays within kReach of where the run writes, so
// that little becomes resident that the run would not fill. It never works
// on storage that may have moved: the run holds it before anything that
// can move the storage, and tells it where to go on.
class MemoOutput::Ahead {
 public:
  static constexpr std::size_t kReach = std::size_t{2} << 20;
  static constexpr std::size_t kStep = std::size_t{256} << 10;

  // The thread started, or nullptr when it cannot be had.
  static std::unique_ptr<Ahead> Start() noexcept {
    std::unique_ptr<Ahead> ahead(new (std::nothrow) Ahead);
    if (ahead == nullptr) return nullptr;
    const auto work = [](void *self) { static_cast<Ahead *>(self)->Work(); };
    if (!ahead->thread_.Start(work, ahead.get())) return nullptr;
    return ahead;
  }

  ~Ahead() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.Join();
  }

  // The run writes up to `at` next, in storage that ends at `end`.
  // Returns where the pages the thread has faulted in end: at `at` or
  // behind it.
  const char *WritingAt(const char *at, const char *end) noexcept {
    const auto from = reinterpret_cast<std::uintptr_t>(at);
    std::uintptr_t done;
    {
      const std::lock_guard lock(mutex_);
      // Other storage, or the run got ahead: start again where it writes.
      if (done_ < from || done_ > reinterpret_cast<std::uintptr_t>(end)) done_ = RoundUp(from);
      at_ = from;
      end_ = reinterpret_cast<std::uintptr_t>(end);
      done = done_;
    }
    wake_.notify_all();
    return reinterpret_cast<const char *>(done);
  }

  // Until the next WritingAt, the thread leaves the storage alone; waits
  // for a request it has made to end.
  void Hold() noexcept {
    std::unique_lock lock(mutex_);
    at_ = end_ = 0;
    idle_.wait(lock, [this] { return !busy_; });
  }

 private:
  Ahead() = default;

  static std::uintptr_t RoundUp(std::uintptr_t at) {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return (at + page - 1) & ~(page - 1);
  }

  void Work() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] {
        return stop_ || (at_ != 0 && done_ + kStep <= std::min(end_, at_ + kReach));
      });
      if (stop_) return;
      const std::uintptr_t from = done_;
      busy_ = true;
      lock.unlock();
      // Advice only: where the kernel declines (an older kernel does not
      // know it), the run's writes fault the pages in as they come.
      const bool faulted = madvise(reinterpret_cast<void *>(from), kStep, MADV_POPULATE_WRITE) == 0;
      lock.lock();
      busy_ = false;
      idle_.notify_all();
      if (!faulted) {
        at_ = end_ = 0;
        stop_ = true;
        return;
      }
      if (done_ == from) done_ = from + kStep;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::uintptr_t at_ = 0, end_ = 0;  // 0 while held
  std::uintptr_t done_ = 0;
  bool busy_ = false, stop_ = false;
  // Last, so that it is joined before the state it works on goes.
  text::HelperThread thread_;
};

namespace {
std::atomic<bool> g_pages_ahead{true};
}

void MemoOutput::SetPagesAhead(bool on) noexcept { g_pages_ahead.store(on); }

MemoOutput::MemoOutput(AnsiMemo &memo) : memo_(memo) {
  // Without room for what is left behind, the run goes on without it.
  if (text::MayGrow(kLeftBehind)) {
    void *mapping =
        mmap(nullptr, kLeftBehind, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping != MAP_FAILED) left_behind_ = mapping;
  }
}

// The one place a run's view catches up: after its line end, or when an
// exception ended it early, with what was gathered added as far as memory
// allows.
MemoOutput::~MemoOutput() {
  ahead_.reset();
  try {
    Flush();
  } catch (...) {
    // Whole pieces only went in; the run is over either way.
  }
  if (left_behind_ != nullptr) munmap(left_behind_, kLeftBehind);
  memo_.FinishRun();
}

void MemoOutput::TakeRoom() noexcept {
  if (room_failed_) return;
  // Room the storage lacks moves it: the thread must not be at it then.
  if (ahead_ != nullptr && memo_.RoomAtEnd() < kBlockBytes) ahead_->Hold();
  try {
    block_ = cursor_ = memo_.AppendRoom(kBlockBytes);
  } catch (const std::bad_alloc &) {
    room_failed_ = true;
    return;
  }
  end_ = block_ + kBlockBytes;
  // The run asks at once for the pages of this block that the thread has
  // not reached (all of them without a thread).
  const char *ready = block_;
  if (ahead_ != nullptr) {
    ready = std::max<const char *>(ahead_->WritingAt(end_, block_ + memo_.RoomAtEnd()), block_);
  } else if (++blocks_ == kBlocksAlone && g_pages_ahead.load()) {
    ahead_ = Ahead::Start();
  }
  if (ready < end_) text::Prefault(ready, static_cast<std::size_t>(end_ - ready));
}

void MemoOutput::AppendOther(std::string_view piece) {
  piece = piece.substr(0, piece.find('\0'));
  if (piece.empty()) return;
  if (piece.size() != piece_size_ || piece.size() > static_cast<std::size_t>(end_ - cursor_)) {
    Flush();
    TakeRoom();
  }
  if (piece.size() > static_cast<std::size_t>(end_ - cursor_)) {
    // No room, or a piece longer than a block: it goes on its own, which
    // may move the field's storage, room and all.
    block_ = cursor_ = end_ = nullptr;
    ahead_.reset();
    memo_.AppendAtEnd(piece);
    return;
  }
  piece_size_ = piece.size();
  std::memcpy(cursor_, piece.data(), piece.size());
  cursor_ += piece.size();
}

void MemoOutput::EndLine() {
  ahead_.reset();
  Flush();
  memo_.AppendAtEnd("\r\n");
}

void MemoOutput::Flush() {
  const auto bytes = static_cast<std::size_t>(cursor_ - block_);
  const std::size_t size = piece_size_;
  block_ = cursor_ = end_ = nullptr;
  piece_size_ = kNoPieces;
  if (bytes != 0) AddPieces(bytes / size, size);
}

void MemoOutput::AddPieces(std::size_t count, std::size_t size) {
  try {
    memo_.AppendWritten(count * size);
    return;
  } catch (const std::bad_alloc &) {
    if (count == 1) throw;
  }
  // The field's append is all or nothing, so the halves keep a prefix of
  // whole pieces: the first half goes in whole, and the second half's bytes
  // then stand right behind the text, where the next call finds them.
  const std::size_t half = count / 2;
  AddPieces(half, size);
  AddPieces(count - half, size);
}

}  // namespace lettermill
