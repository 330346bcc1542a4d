#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace lettermill::text {

class TextModel;
class WrapIndex;

// Adds `bytes` at the end of `model`'s text and wraps them into `index`,
// the index of that text's lines, whole or not at all: the index's room is
// taken first, so once the bytes are in, nothing can fail. Clears the
// model's history, as TextModel::AppendAtEnd does. Throws std::bad_alloc,
// with both as they were, when memory is short. Empty `bytes` add nothing.
//
//   AppendWrapped(model, index, "\r\n");  // model and index gain a line end
void AppendWrapped(TextModel &model, WrapIndex &index, std::string_view bytes);

// The way a writer that makes text in many small pieces (a conversion run)
// adds them at the end of a model's text and of the index of its lines.
//
// Pieces are written straight into the model's storage, into room taken
// behind its text a block of up to kBlockBytes at a time, whose pages are
// asked for at once, and added to the text and the index a block at a
// time: one append per block instead of one per piece, and no copy. A block
// holds pieces of one length only, so that its piece boundaries are known
// without being kept.
//
// The promise on running out of memory is the one a piece-by-piece append
// gives: the model ends up holding every whole piece written before memory
// ran out, and nothing of the piece that failed. A block that cannot be
// added is added by halves, down to single pieces; the piece that fails
// there makes Write or Flush throw std::bad_alloc, and the pieces gathered
// behind it are dropped. Without memory for a block's room, each piece goes
// in on its own (AppendWrapped) for the rest of the appender's life.
//
// A piece keeps its bytes before its first NUL (the output field holds no
// NUL), so the piece "\0" adds nothing. What is gathered is in the text
// only after Flush (or Add, or the end of the appender, which flushes as
// far as memory allows). Nothing else may change the model or the index
// while this lives.
//
//   RunAppender out(model, index);
//   out.Write("0048");
//   out.Write("0069");
//   out.Add("\r\n");  // model gains "00480069" in one block, then "\r\n"
class RunAppender {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{64} << 10;

  RunAppender(TextModel &model, WrapIndex &index) noexcept : model_(model), index_(index) {}
  ~RunAppender();
  RunAppender(const RunAppender &) = delete;
  RunAppender &operator=(const RunAppender &) = delete;

  // Gathers `piece` behind the text; may first add the block gathered so
  // far, and so throw std::bad_alloc as Flush does.
  //
  // Inline, so that a run templated on its sink stores a piece instead of
  // calling out: the common piece is as long as the ones before it, fits,
  // and holds no NUL. An encoding's group goes as one 4-byte store, which,
  // unlike a char store, the compiler need not assume changes this object
  // (the block's ends still go through memory from piece to piece, since
  // the slow path may change them).
  void Write(std::string_view piece) {
    if (piece.size() == 4) {
      if (piece_size_ == 4 && end_ - cursor_ >= 4) {
        std::uint32_t word;
        std::memcpy(&word, piece.data(), 4);
        if (!HasNul(word)) {
          *reinterpret_cast<UnalignedWord *>(cursor_) = word;
          cursor_ += 4;
          return;
        }
      }
    } else if (piece.size() == 1 && piece_size_ == 1 && cursor_ != end_ && piece[0] != '\0') {
      *cursor_++ = piece[0];
      return;
    }
    WriteOther(piece);
  }
  // Where whole pieces of `size` bytes can be written in place, behind
  // those gathered: the rest of the block, cut to whole pieces, while the
  // block holds pieces of that size (else, or when it is full, nothing:
  // Write the next piece, which takes room again). Wrote(bytes) then
  // gathers the first `bytes` written there, whole pieces with no NUL in
  // them, as Write of each would; nothing else may come in between.
  //   std::span<char> room = out.PieceRoom(4);  // after a Write of 4 bytes
  //   std::memcpy(room.data(), "00480069", 8);
  //   out.Wrote(8);
  std::span<char> PieceRoom(std::size_t size) noexcept {
    if (size != piece_size_) return {};
    const auto left = static_cast<std::size_t>(end_ - cursor_);
    return {cursor_, left - left % size};
  }
  void Wrote(std::size_t bytes) noexcept { cursor_ += bytes; }
  // Adds what is gathered, and then `bytes` (no NUL in them) on their own:
  // for what is not one of many pieces, such as a line end. Throws
  // std::bad_alloc as Flush does, or when `bytes` do not fit, with the
  // gathered pieces in.
  void Add(std::string_view bytes);
  // Adds the gathered pieces to the text and the index, by halves when
  // memory is short, and lets go of the room, also when it throws
  // std::bad_alloc: the whole pieces in front of the one that failed are
  // in, the rest are dropped.
  void Flush();

 private:
  typedef std::uint32_t __attribute__((aligned(1))) UnalignedWord;
  // Whether one of the four bytes of `word` is 0x00.
  static bool HasNul(std::uint32_t word) {
    return ((word - 0x01010101u) & ~word & 0x80808080u) != 0;
  }

  void WriteOther(std::string_view piece);
  // Takes room for a block behind the text, unless that failed before;
  // without it, no room.
  void TakeRoom() noexcept;
  // Adds `count` pieces of `size` bytes, written right behind the text at
  // `at`, by halves when memory is short; throws std::bad_alloc once a
  // single piece fails.
  void AddPieces(const char *at, std::size_t count, std::size_t size);

  TextModel &model_;
  WrapIndex &index_;
  char *block_ = nullptr;   // the room's start, or nullptr
  char *cursor_ = nullptr;  // behind the gathered pieces
  char *end_ = nullptr;     // the room's end; == cursor_ when there is no room
  bool room_failed_ = false;
  // The length of every gathered piece; kNoPieces while none is, which no
  // piece has, so that the first piece of a block takes the slow path.
  static constexpr std::size_t kNoPieces = static_cast<std::size_t>(-1);
  std::size_t piece_size_ = kNoPieces;
};

}  // namespace lettermill::text
