#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "conversion.h"

namespace lettermill {

class AnsiMemo;

// The output field as a run sees it.
//
// Pieces are gathered into blocks of up to kBlockBytes and handed to the
// field a block at a time, which costs the field one append per block
// instead of one per piece. A block holds pieces of one length only, so
// that its piece boundaries are known without being kept.
//
// The promise on running out of memory is the one a piece-by-piece append
// gives: the field ends up holding every whole piece the run produced before
// memory ran out, and nothing of the piece that failed. A block that cannot
// be appended is appended by halves, down to single pieces; the piece that
// fails there ends the run with std::bad_alloc, and the pieces gathered
// behind it are dropped. Without memory for the block itself, each piece
// goes to the field on its own.
//
// The run holds back kLeftBehind of address space beside the block, mapped
// apart from the heap and never touched, and hands it back when it ends: a
// run that fills memory leaves that room to what comes next (the error box,
// a thread's stack, the user's next edit), as a copy of its input would.
//
// A piece keeps its bytes before its first NUL: the field holds no NUL, so
// the piece 0x00 adds nothing. The field's view catches up once, when the
// run is over and this goes, whether the line was ended or the run left
// early; what is still gathered then is appended first.
//
//   MemoOutput out(memo);
//   TextToHex("Hi", out);  // memo gains "00480069\r\n" in one block
class MemoOutput final : public OutputField {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{64} << 10;
  static constexpr std::size_t kLeftBehind = std::size_t{4} << 20;

  explicit MemoOutput(AnsiMemo &memo);
  ~MemoOutput() override;
  MemoOutput(const MemoOutput &) = delete;
  MemoOutput &operator=(const MemoOutput &) = delete;

  // Inline, so that a run templated on this class stores a piece instead of
  // calling out: the common piece is as long as the ones before it, fits,
  // and holds no NUL.
  void Append(std::string_view piece) override {
    if (piece.size() == piece_size_ && piece.size() <= static_cast<std::size_t>(end_ - cursor_) &&
        !HasNul(piece)) {
      std::memcpy(cursor_, piece.data(), piece.size());
      cursor_ += piece.size();
      return;
    }
    AppendOther(piece);
  }
  void EndLine() override;

 private:
  // Whether `piece` holds a 0x00; one test of a word for the runs' pieces
  // of one and four bytes.
  static bool HasNul(std::string_view piece) {
    if (piece.size() == 1) return piece[0] == '\0';
    if (piece.size() == 4) {
      std::uint32_t word;
      std::memcpy(&word, piece.data(), 4);
      return ((word - 0x01010101u) & ~word & 0x80808080u) != 0;
    }
    return piece.find('\0') != std::string_view::npos;
  }

  void AppendOther(std::string_view piece);
  // Hands the gathered pieces to the field and empties the block, also when
  // it throws.
  void Flush();
  // Appends `count` pieces of `size` bytes from `bytes`, by halves when
  // memory is short; throws std::bad_alloc once a single piece fails.
  void AppendPieces(const char *bytes, std::size_t count, std::size_t size);

  void Unmap() noexcept;

  AnsiMemo &memo_;
  char *block_ = nullptr;  // the start of the mapping, or nullptr
  std::size_t mapped_ = 0;
  char *cursor_ = nullptr;  // behind the gathered pieces
  char *end_ = nullptr;     // the block's end; == cursor_ when there is no block
  // The length of every gathered piece; kNoPieces while none is, which no
  // piece has, so that the first piece of a block takes the slow path.
  static constexpr std::size_t kNoPieces = static_cast<std::size_t>(-1);
  std::size_t piece_size_ = kNoPieces;
};

}  // namespace lettermill
