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
// Pieces are written straight into the field's storage, into room taken
// behind its text a block of up to kBlockBytes at a time, and added to the
// text and its line index a block at a time: one append per block instead
// of one per piece, and no copy. A block holds pieces of one length only,
// so that its piece boundaries are known without being kept.
//
// The promise on running out of memory is the one a piece-by-piece append
// gives: the field ends up holding every whole piece the run produced before
// memory ran out, and nothing of the piece that failed. A block that cannot
// be added is added by halves, down to single pieces; the piece that fails
// there ends the run with std::bad_alloc, and the pieces gathered behind it
// are dropped. Without memory for a block's room, each piece goes to the
// field on its own for the rest of the run.
//
// The run holds back kLeftBehind of address space, mapped apart from the
// heap and never touched, and hands it back when it ends: a run that fills
// memory leaves that room to what comes next (the error box, a thread's
// stack, the user's next edit), as a copy of its input would.
//
// A piece keeps its bytes before its first NUL: the field holds no NUL, so
// the piece 0x00 adds nothing. The field's view catches up once, when the
// run is over and this goes, whether the line was ended or the run left
// early; what is still gathered then is added first. Nothing else may change
// the field while this lives.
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
  // and holds no NUL. An encoding's group goes as one 4-byte store, which,
  // unlike a char store, the compiler need not assume changes this object
  // (the block's ends still go through memory from piece to piece, since
  // the slow path may change them).
  void Append(std::string_view piece) override {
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
    AppendOther(piece);
  }
  void EndLine() override;

 private:
  typedef std::uint32_t __attribute__((aligned(1))) UnalignedWord;
  // Whether one of the four bytes of `word` is 0x00.
  static bool HasNul(std::uint32_t word) {
    return ((word - 0x01010101u) & ~word & 0x80808080u) != 0;
  }

  void AppendOther(std::string_view piece);
  // Adds the gathered pieces to the field and lets go of the room, also
  // when it throws.
  void Flush();
  // Takes room for a block behind the field's text, unless that failed
  // before in this run; without it, no room.
  void TakeRoom() noexcept;
  // Adds `count` written pieces of `size` bytes, by halves when memory is
  // short; throws std::bad_alloc once a single piece fails.
  void AddPieces(std::size_t count, std::size_t size);

  AnsiMemo &memo_;
  void *left_behind_ = nullptr;
  char *block_ = nullptr;   // the room's start, or nullptr
  char *cursor_ = nullptr;  // behind the gathered pieces
  char *end_ = nullptr;     // the room's end; == cursor_ when there is no room
  bool room_failed_ = false;
  // The length of every gathered piece; kNoPieces while none is, which no
  // piece has, so that the first piece of a block takes the slow path.
  static constexpr std::size_t kNoPieces = static_cast<std::size_t>(-1);
  std::size_t piece_size_ = kNoPieces;
};

}  // namespace lettermill
