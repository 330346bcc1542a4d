#include "memooutput.h"

#include <sys/mman.h>

#include "ansimemo.h"
#include "memory_guard.h"

namespace lettermill {

MemoOutput::MemoOutput(AnsiMemo &memo) : memo_(memo) {
  // The block is text on its way into the field, so it asks as the field's
  // storage does; without it, the run goes piece by piece.
  if (text::MayGrow(kBlockBytes)) {
    void *block =
        mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) block_.reset(static_cast<char *>(block));
  }
  cursor_ = block_.get();
  end_ = block_ ? cursor_ + kBlockBytes : cursor_;
}

void MemoOutput::Unmap::operator()(char *block) const noexcept { munmap(block, kBlockBytes); }

// The one place a run's view catches up: after its line end, or when an
// exception ended it early, with what was gathered appended as far as
// memory allows.
MemoOutput::~MemoOutput() {
  try {
    Flush();
  } catch (...) {
    // Whole pieces only went in; the run is over either way.
  }
  block_.reset();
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
  const char *const first = block_.get();
  const std::size_t bytes = static_cast<std::size_t>(cursor_ - first);
  const std::size_t size = piece_size_;
  cursor_ = block_.get();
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
