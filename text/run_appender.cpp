#include "run_appender.h"

#include <new>

#include "prefault.h"
#include "text_model.h"
#include "wrap_index.h"

namespace lettermill::text {
namespace {

// Adds `bytes` at the end by `put`, which puts them into the model and may
// fail only before it changes it: the index's room is taken first, so that
// once the bytes are in, nothing can fail.
template <typename Put>
void AppendBy(TextModel &model, WrapIndex &index, std::string_view bytes, Put put) {
  index.Reserve(index.AppendNeeded(model.bytes(), bytes));
  const std::size_t old_size = model.size();
  put();
  // Nothing below can fail.
  index.ApplyAppend(model.bytes(), old_size);
}

}  // namespace

void AppendWrapped(TextModel &model, WrapIndex &index, std::string_view bytes) {
  if (bytes.empty()) return;
  AppendBy(model, index, bytes, [&] {
    model.Reserve(model.size() + bytes.size());
    model.AppendAtEnd(bytes);
  });
}

RunAppender::~RunAppender() {
  try {
    Flush();
  } catch (...) {
    // Whole pieces only went in.
  }
}

void RunAppender::TakeRoom() noexcept {
  if (room_failed_) return;
  try {
    block_ = cursor_ = model_.AppendRoom(kBlockBytes);
  } catch (const std::bad_alloc &) {
    room_failed_ = true;
    return;
  }
  end_ = block_ + kBlockBytes;
  // The room is fresh storage, whose pages cost more to fault in one by
  // one as the pieces reach them than to write: they are asked for at once.
  Prefault(block_, kBlockBytes);
}

void RunAppender::WriteOther(std::string_view piece) {
  piece = piece.substr(0, piece.find('\0'));
  if (piece.empty()) return;
  if (piece.size() != piece_size_ || piece.size() > static_cast<std::size_t>(end_ - cursor_)) {
    Flush();
    TakeRoom();
  }
  if (piece.size() > static_cast<std::size_t>(end_ - cursor_)) {
    // No room, or a piece longer than a block: it goes on its own, which
    // may move the storage, room and all.
    block_ = cursor_ = end_ = nullptr;
    AppendWrapped(model_, index_, piece);
    return;
  }
  piece_size_ = piece.size();
  std::memcpy(cursor_, piece.data(), piece.size());
  cursor_ += piece.size();
}

void RunAppender::Add(std::string_view bytes) {
  Flush();
  AppendWrapped(model_, index_, bytes);
}

void RunAppender::Flush() {
  const char *const block = block_;
  const auto bytes = static_cast<std::size_t>(cursor_ - block_);
  const std::size_t size = piece_size_;
  block_ = cursor_ = end_ = nullptr;
  piece_size_ = kNoPieces;
  if (bytes != 0) AddPieces(block, bytes / size, size);
}

void RunAppender::AddPieces(const char *at, std::size_t count, std::size_t size) {
  try {
    const std::size_t n = count * size;
    AppendBy(model_, index_, std::string_view(at, n), [&] { model_.AppendWritten(n); });
    return;
  } catch (const std::bad_alloc &) {
    if (count == 1) throw;
  }
  // The model's append is all or nothing, so the halves keep a prefix of
  // whole pieces: the first half goes in whole, and the second half's bytes
  // then stand right behind the text, where the next call finds them.
  const std::size_t half = count / 2;
  AddPieces(at, half, size);
  AddPieces(at + half * size, count - half, size);
}

}  // namespace lettermill::text
