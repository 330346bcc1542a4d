#pragma once

#include <cstddef>

namespace lettermill {

// The last of the address space the process may take (its RLIMIT_AS) is kept
// for what must not fail once the text is held: painting, the toolkit's
// helper threads, and the box that says memory ran out. The text fields'
// storage is not let to grow into it, so filling a field to the limit ends
// in that box, never in a window that cannot paint.
//
// PrepareMemory() runs before the toolkit starts: it installs the check on the
// text's growth, keeps allocation in one heap (the program's text lives on
// its one thread), gives blocks of kSmallGrowth and more pages of their own
// (freed, they leave the address space at once), and gives further threads
// small stacks, which a limit on the address space counts whole.
void PrepareMemory() noexcept;

// Starts the threads that painting uses and keeps them for the life of the
// process, so that painting never has to create a thread. The raster paint
// engine splits a large fill (more than 95 spans: a scroll bar, a field's
// background) across the toolkit's global thread pool and waits for every
// part. The pool creates its threads when a fill needs them and retires
// them after 30 s idle; one that cannot be created when memory has run out
// (its stack does not fit under the address-space limit) leaves its part
// undone, and the paint waits for it forever. Call it once the application
// object exists, before the first window is shown. Returns whether every
// thread started; the pool is kept to kPaintThreads threads.
//   Application::Application(...) { Dismiss(); KeepPaintThreads(); ... }
bool KeepPaintThreads() noexcept;

// Gives the heap's free pages back to the system. Once memory has run
// out: a large block that a failed step freed may lie amid the heap, where
// it would stay resident though nothing uses it.
void ReturnFreeMemory() noexcept;

// Whether growing by `bytes` leaves kKeptRoom of the limit untaken; a
// small step (at most kSmallGrowth bytes) needs only half of it left, so
// that a short paste or a copy still works once the fields hold all they
// may. Always true without a limit; false when `bytes` exceed what is
// left.
//   RoomToGrow(10)           // 16 MiB + 10 bytes left: true
//   RoomToGrow(64 << 20)     // 90 MiB left: false
bool RoomToGrow(std::size_t bytes) noexcept;

// What the process has taken, as /proc/self/statm tells it: its address
// space and the part of it resident, in bytes; zeros when unreadable.
struct MemoryInUse {
  std::size_t address_space = 0;
  std::size_t resident = 0;
};
MemoryInUse MemoryInUseNow() noexcept;

inline constexpr std::size_t kKeptRoom = std::size_t{32} << 20;
inline constexpr std::size_t kSmallGrowth = std::size_t{1} << 20;
inline constexpr std::size_t kThreadStack = std::size_t{1} << 20;
inline constexpr int kPaintThreads = 4;

}  // namespace lettermill
