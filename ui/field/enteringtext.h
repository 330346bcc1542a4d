#pragma once

// Text from another program, in the pieces it arrives in, turned into the
// bytes a field keeps in one pass: no string of characters is made of the
// whole. Each piece is decoded as it comes, so that the work is done while
// the sender prepares the next one.
//
// What comes out is exactly what FieldClipboard::Entering() makes of the
// same text decoded whole: characters the code page lacks become '?' (a
// character outside the BMP one '?'), decomposed text is composed (NFC)
// first, NUL is left out, and line ends follow the field (a one-line field
// drops CR and LF; a field of lines makes CR LF of a lone LF). Malformed
// UTF-8 becomes what the toolkit's decoder makes of it.

#include <cstddef>
#include <string>
#include <string_view>

#include "gap_buffer.h"

namespace lettermill {

class EnteringText {
 public:
  // How the pieces encode their characters: UTF-8, or Latin-1 (one byte a
  // character, as the X11 target STRING carries it).
  enum class Encoding { kUtf8, kLatin1 };

  // For a field of lines when `multi_line`, else a one-line field.
  EnteringText(Encoding encoding, bool multi_line);

  // Room for what `n` more bytes of text will make, as a sender announces
  // them, so that the pieces need not grow the result. Throws
  // std::bad_alloc when the room is not there (RoomToGrow() says no, or
  // the allocation fails); nothing is changed then.
  //   entering.Reserve(announced);
  void Reserve(std::size_t n);

  // Takes the next piece. A character may be split between two pieces.
  // Throws std::bad_alloc when the room for what it makes is not there;
  // the result is then of no use, and the caller gives up the whole.
  //   entering.Append("\xD0");  // half of U+041F
  //   entering.Append("\x9F");  // now "\xCF"
  void Append(std::string_view piece);

  // The bytes the field keeps of all the pieces, in one stretch of storage
  // a field's text can take over (TextModel::ReplaceAll); call it once,
  // after the last. A character left unfinished at the end counts as the
  // decoder of the whole would count it. Throws std::bad_alloc as Append()
  // does. The storage may hold room behind the bytes that was never
  // written, and so takes no memory.
  //   EnteringText e(EnteringText::Encoding::kUtf8, true);
  //   e.Append("a\nb");
  //   std::move(e).Finish().ToString() == "a\r\nb"
  text::GapBuffer Finish() &&;

  // The whole of `text` at once: Append(text), then Finish().
  //   Of(EnteringText::Encoding::kUtf8, false, "a\r\nb").ToString() == "ab"
  static text::GapBuffer Of(Encoding encoding, bool multi_line, std::string_view text);

 private:
  // Makes sure `n` more bytes can be written at base_ + size_.
  void Room(std::size_t n);
  // Makes the bytes out_ holds the size_ written.
  void Commit() noexcept;
  // The most that the `n` bytes at `p` can put, with the stores' overrun.
  std::size_t Bound(const char *p, std::size_t n) const;
  // Decodes [p, end) while every character is one the fast path knows;
  // returns where it stopped: `end`, the start of a character that is cut
  // off at `end`, or the first character that needs the slow path.
  const char *DecodeUtf8(const char *p, const char *end);
  void DecodeLatin1(std::string_view piece);
  // From the last character written on, the rest goes whole through the
  // toolkit's decoder and composing: `from` is where this piece's part of
  // it starts.
  void StartSlowTail(const char *piece, const char *from, const char *end);
  // Puts one byte the field keeps, with the field's rule for line ends.
  void Put(char held);

  Encoding encoding_;
  bool multi_line_;
  // The bytes written: size_ of them from base_, in out_'s storage, of
  // which out_ holds those up to the last Commit(); room_ may be written.
  text::GapBuffer out_;
  char *base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
  char previous_ = '\0';  // the last byte put, for a lone LF
  // The last character written (its UTF-8, its first byte put, and the
  // byte put before it), which the slow path takes back: a combining mark
  // that follows composes with it.
  char last_[4] = {};
  std::size_t last_size_ = 0;
  std::size_t last_at_ = 0;
  char last_previous_ = '\0';
  // A character cut off at the end of the last piece.
  std::string pending_;
  // Once the slow path is taken: the rest of the text, as it came.
  bool slow_ = false;
  std::string tail_;
};

}  // namespace lettermill
