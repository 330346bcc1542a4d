#include "memooutput.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "ansimemo.h"
#include "memory_guard.h"
#include "prefault.h"

namespace lettermill {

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
  try {
    block_ = cursor_ = memo_.AppendRoom(kBlockBytes);
  } catch (const std::bad_alloc &) {
    room_failed_ = true;
    return;
  }
  end_ = block_ + kBlockBytes;
  // The room is fresh storage, whose pages cost more to fault in one by
  // one as the pieces reach them than to write: they are asked for at once.
  text::Prefault(block_, kBlockBytes);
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
    memo_.AppendAtEnd(piece);
    return;
  }
  piece_size_ = piece.size();
  std::memcpy(cursor_, piece.data(), piece.size());
  cursor_ += piece.size();
}

void MemoOutput::EndLine() {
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
