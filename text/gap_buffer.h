#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "split_vector.h"

namespace lettermill::text {

// Bytes kept with a gap at the last place they changed, so that edits near
// one another move only the bytes between them; an edit nearer the start
// than the gap moves the bytes in front of it instead, into room kept
// before them (for a text that started large). Nothing here knows about
// characters, lines or widgets.
//
// Every operation that can allocate gives the strong guarantee: if it throws
// std::bad_alloc, the buffer is as it was. The storage grows as a
// SplitVector grows (geometrically, smaller steps when memory is short,
// asking text::MayGrow first) and shrinks only when asked (GiveBackRoom),
// so that until then undoing an edit that made the text shorter needs no
// new memory.
//
//   GapBuffer b;
//   b.Insert(0, "held");   // "held"
//   b.Insert(0, "be");     // "beheld"
//   b.Erase(2, 2);         // "beld"
class GapBuffer {
 public:
  GapBuffer() = default;
  ~GapBuffer();
  GapBuffer(const GapBuffer &) = delete;
  GapBuffer &operator=(const GapBuffer &) = delete;
  GapBuffer(GapBuffer &&other) noexcept;
  GapBuffer &operator=(GapBuffer &&other) noexcept;

  std::size_t size() const { return v_.size(); }
  bool empty() const { return size() == 0; }
  std::size_t capacity() const { return v_.capacity(); }

  // The byte at `pos`, which must be below size().
  char operator[](std::size_t pos) const { return v_[pos]; }
  unsigned char At(std::size_t pos) const { return static_cast<unsigned char>((*this)[pos]); }

  // Puts `bytes` in front of the byte at `pos` (clamped to size()).
  void Insert(std::size_t pos, std::string_view bytes);

  // Removes up to `n` bytes from `pos`; never allocates, never throws.
  void Erase(std::size_t pos, std::size_t n) noexcept;

  // Replaces up to `n` bytes at `pos` with `bytes`, as one change.
  void Replace(std::size_t pos, std::size_t n, std::string_view bytes);

  // Makes room for `total` bytes, so that edits up to that size do not
  // allocate.
  void Reserve(std::size_t total);

  // Room for `n` more bytes at the end, for a writer that makes text piece
  // by piece (a conversion run, through text::RunAppender) to write it
  // where it stays, with no copy; AppendWritten then adds what was written.
  // Moves the gap to the end. The room is valid until the next call that
  // changes the buffer but AppendWritten, and what lies in it is not text
  // until added. Strong guarantee.
  //
  // The room's pages are left to the writer, who may ask for them at once
  // with text::Prefault (prefault.h).
  //
  //   char *room = b.AppendRoom(4);  // may throw
  //   std::memcpy(room, "0041", 4);
  //   b.AppendWritten(4);            // "...0041"; cannot
  char *AppendRoom(std::size_t n);
  // Adds the first `n` bytes written at the room AppendRoom gave (which
  // held at least `n`), with nothing changed in between. Never allocates,
  // and the room's rest stays where it was: behind the new end, so that a
  // second call adds the bytes written behind the first call's.
  void AppendWritten(std::size_t n) noexcept;

  // Lets go of every byte and of the storage.
  void Clear() noexcept;

  // Gives most of the storage back once the bytes take less than a
  // quarter of it (and at least 1 MiB would go), keeping room for as many
  // bytes again: after a large deletion, so that the room serves what
  // comes next. Never fails, never changes the bytes; putting a large
  // deletion back afterwards needs memory again.
  //   b.Erase(0, b.size());  // 64 MiB of storage
  //   b.GiveBackRoom();      // none
  void GiveBackRoom() noexcept;

  // The bytes [pos, pos + n), clamped to the text, as at most two views in
  // order; valid until the next change.
  std::pair<std::string_view, std::string_view> Spans(std::size_t pos, std::size_t n) const;
  std::pair<std::string_view, std::string_view> Spans() const { return Spans(0, size()); }

  // A copy of the bytes [pos, pos + n), clamped to the text.
  std::string Copy(std::size_t pos, std::size_t n) const;
  std::string ToString() const { return Copy(0, size()); }

  // Writes the bytes [pos, pos + n), clamped, to `out`; returns how many.
  std::size_t CopyTo(std::size_t pos, std::size_t n, char *out) const;

 private:
  // Replace by moving the bytes in front of `pos`, when that is cheaper than
  // moving the gap and the room in front allows; false if not done.
  bool EditFront(std::size_t pos, std::size_t n, std::string_view bytes) noexcept;

  SplitVector<char> v_;
};

}  // namespace lettermill::text
