#include "memooutput.h"

#include <sys/mman.h>

#include "ansimemo.h"
#include "memory_guard.h"

namespace lettermill {

MemoOutput::MemoOutput(AnsiMemo &memo) : memo_(memo) {
  // The block is text on its way into the field, so it asks as the field's
  // storage does. Without room for what is left behind, the block alone;
  // without room for that, the run goes piece by piece.
  for (const std::size_t size : {kBlockBytes + kLeftBehind, kBlockBytes}) {
    if (!text::MayGrow(size)) continue;
    void *mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) continue;
    block_ = static_cast<char *>(mapping);
    mapped_ = size;
    break;
  }
  cursor_ = block_;
  end_ = block_ ? block_ + kBlockBytes : block_;
}

void MemoOutput::Unmap() noexcept {
  if (block_) munmap(block_, mapped_);
  block_ = cursor_ = end_ = nullptr;
  mapped_ = 0;
}

// The one place a run's view catches up: after its line end, or when an
// exception ended it early, with what was gathered appended as far as
// memory allows.
MemoOutput::~MemoOutput() {
  try {
    Flush();
  } catch (...) {
    // Whole pieces only went in; the run is over either way.
  }
  Unmap();
  memo_.FinishRun();
}

void MemoOutput::AppendOther(std::string_view piece) {
  piece = piece.substr(0, piece.find('\0'));
  if (piece.empty()) return;
  if (piece.size() != piece_size_ || piece.size() > static_cast<std::size_t>(end_ - cursor_)) {
    Flush();
  }
  if (piece.size() > static_cast<std::size_t>(end_ - cursor_)) {
    // No block, or a piece longer than one: it goes on its own.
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
  const char *const first = block_;
  const std::size_t bytes = static_cast<std::size_t>(cursor_ - first);
  const std::size_t size = piece_size_;
  cursor_ = block_;
  piece_size_ = kNoPieces;
  if (bytes != 0) AppendPieces(first, bytes / size, size);
}

void MemoOutput::AppendPieces(const char *bytes, std::size_t count, std::size_t size) {
  try {
    memo_.AppendAtEnd(std::string_view(bytes, count * size));
    return;
  } catch (const std::bad_alloc &) {
    if (count == 1) throw;
  }
  // The field's append is all or nothing, so the halves keep a prefix of
  // whole pieces: the first half goes in whole before the second is tried.
  const std::size_t half = count / 2;
  AppendPieces(bytes, half, size);
  AppendPieces(bytes + half * size, count - half, size);
}

}  // namespace lettermill
