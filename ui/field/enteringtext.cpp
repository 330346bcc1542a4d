#include "enteringtext.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cp1251.h"
#include "memoryroom.h"
#include "prefault.h"

namespace lettermill {
namespace {

// A field of lines may write two bytes for one (CR before a lone LF): it
// counts the LFs of a step of this many bytes, still in the cache when it
// decodes them, so that its room follows the text exactly.
constexpr std::size_t kStep = std::size_t{64} << 10;
// The sixteen-byte stores may write that far past the last byte kept.
constexpr std::size_t kOverrun = 16;

// The byte a field keeps for each Latin-1 character: '?' where the code
// page has none; NUL marks the one left out (NUL itself).
const std::array<char, 256> &Latin1Table() {
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t{};
    for (int c = 1; c < 256; ++c) {
      const int held = cp1251::FromUnicode(static_cast<char16_t>(c));
      t[static_cast<std::size_t>(c)] = held < 0 ? '?' : static_cast<char>(held);
    }
    return t;
  }();
  return table;
}

// How many bytes the UTF-8 sequence that `lead` begins takes, for the
// leads the fast path decodes (two and three bytes); 0 for every other.
std::size_t SequenceSize(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  return 0;
}

bool Continues(unsigned char b) { return (b & 0xC0) == 0x80; }

// Puts `held` at out[n], with the field's rule for line ends: a one-line
// field leaves CR and LF out, a field of lines writes a CR before a lone
// LF. `previous` is the last byte put.
inline void PutHeld(char *out, std::size_t &n, char &previous, bool multi_line, char held) {
  if (held == '\r' || held == '\n') {
    if (!multi_line) return;
    if (held == '\n' && previous != '\r') out[n++] = '\r';
  }
  out[n++] = held;
  previous = held;
}

}  // namespace

EnteringText::EnteringText(Encoding encoding, bool multi_line)
    : encoding_(encoding), multi_line_(multi_line) {}

void EnteringText::Commit() noexcept {
  if (size_ < out_.size()) {
    // The slow path took back what it decodes again.
    out_.Erase(size_, out_.size() - size_);
    room_ = size_;
  } else {
    out_.AppendWritten(size_ - out_.size());
  }
}

void EnteringText::Room(std::size_t n) {
  Commit();
  if (n <= room_ - size_) return;
  // The storage grows geometrically: a sender that announces no size
  // (xclip) costs a few reallocations, which move no bytes once the block
  // has pages of its own.
  if (size_ + n > out_.capacity() && !RoomToGrow(size_ + n - out_.capacity())) {
    throw std::bad_alloc();
  }
  base_ = out_.AppendRoom(n) - size_;
  room_ = size_ + n;
}

std::size_t EnteringText::Bound(const char *p, std::size_t n) const {
  const auto breaks = multi_line_ ? static_cast<std::size_t>(std::count(p, p + n, '\n')) : 0;
  return n + breaks + kOverrun;
}

void EnteringText::Reserve(std::size_t n) { Room(n + kOverrun); }

void EnteringText::Put(char held) { PutHeld(base_, size_, previous_, multi_line_, held); }

void EnteringText::DecodeLatin1(std::string_view piece) {
  const auto &table = Latin1Table();
  for (std::size_t at = 0; at < piece.size(); at += kStep) {
    const std::string_view step = piece.substr(at, kStep);
    Room(Bound(step.data(), step.size()));
    for (const char c : step) {
      const char held = table[static_cast<unsigned char>(c)];
      if (held != '\0') Put(held);
    }
  }
}

void EnteringText::StartSlowTail(const char *piece, const char *from, const char *end) {
  slow_ = true;
  // The last character written goes again with what follows it, unless
  // this piece holds it already.
  if (from == piece && last_size_ > 0) {
    tail_.assign(last_, last_size_);
    size_ = last_at_;
    previous_ = last_previous_;
  }
  tail_.append(from, static_cast<std::size_t>(end - from));
}

const char *EnteringText::DecodeUtf8(const char *p, const char *end) {
  const char *const first = p;
  // The last character written in this range, for the slow path.
  const char *last = nullptr;
  char *const out = base_;
  std::size_t n = size_;
  char previous = previous_;
  std::size_t last_at = last_at_;
  char last_previous = last_previous_;
  // The bytes go through locals, which stay in registers.
  const auto put = [&](char held) { PutHeld(out, n, previous, multi_line_, held); };
#if defined(__SSE2__)
  const __m128i nul = _mm_setzero_si128(), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
#endif
  while (p < end) {
#if defined(__SSE2__)
    // Sixteen bytes a step while they are ASCII other than NUL, CR and
    // LF, which is nearly all text: they are kept as they are.
    if (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      const __m128i special = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, cr));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(v, special)));
      const int plain = mask == 0 ? 16 : __builtin_ctz(mask);
      if (plain > 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n), v);
        last = p + plain - 1;
        last_at = n + static_cast<std::size_t>(plain) - 1;
        last_previous = plain > 1 ? p[plain - 2] : previous;
        previous = p[plain - 1];
        n += static_cast<std::size_t>(plain);
        p += plain;
        continue;
      }
    }
#endif
    const auto lead = static_cast<unsigned char>(*p);
    if (lead < 0x80) {
      last = p;
      last_at = n;
      last_previous = previous;
      if (lead != 0) put(static_cast<char>(lead));
      ++p;
      continue;
    }
    const std::size_t size = SequenceSize(lead);
    if (size > 0 && static_cast<std::size_t>(end - p) < size) break;  // cut off: the next piece
    char32_t c = 0;
    if (size == 2 && Continues(static_cast<unsigned char>(p[1]))) {
      c = (char32_t{lead} & 0x1F) << 6 | (static_cast<unsigned char>(p[1]) & 0x3F);
    } else if (size == 3 && Continues(static_cast<unsigned char>(p[1])) &&
               Continues(static_cast<unsigned char>(p[2]))) {
      c = (char32_t{lead} & 0x0F) << 12 | (char32_t{static_cast<unsigned char>(p[1])} & 0x3F) << 6 |
          (static_cast<unsigned char>(p[2]) & 0x3F);
      // An overlong form or a surrogate is malformed: the slow path.
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) c = 0;
    }
    int held = -1;
    if (c >= 0x410 && c <= 0x44F) {
      held = static_cast<int>(c) - 0x350;  // the 64 letters, in order from 0xC0
    } else if (c != 0) {
      held = cp1251::FromUnicode(static_cast<char16_t>(c));
      // Below U+0300 nothing composes with what comes before it.
      if (held < 0 && c < 0x300) held = '?';
    }
    if (held < 0) {
      // Composing, malformed UTF-8 or a character beyond the BMP: from the
      // last character written on, the old way.
      size_ = n;
      previous_ = previous;
      if (last != nullptr) {
        size_ = last_at;
        previous_ = last_previous;
        slow_ = true;
        tail_.assign(last, static_cast<std::size_t>(end - last));
      } else {
        last_at_ = last_at;
        last_previous_ = last_previous;
        StartSlowTail(first, p, end);
      }
      return end;
    }
    last = p;
    last_at = n;
    last_previous = previous;
    put(static_cast<char>(held));
    p += size;
  }
  size_ = n;
  previous_ = previous;
  last_at_ = last_at;
  last_previous_ = last_previous;
  if (last != nullptr) {
    const std::size_t size =
        std::max<std::size_t>(1, SequenceSize(static_cast<unsigned char>(*last)));
    std::memcpy(last_, last, size);
    last_size_ = size;
  }
  return p;
}

void EnteringText::Append(std::string_view piece) {
  if (slow_) {
    tail_.append(piece);
    return;
  }
  if (encoding_ == Encoding::kLatin1) return DecodeLatin1(piece);
  const char *p = piece.data();
  const char *const end = p + piece.size();
  if (!pending_.empty()) {
    // The character the last piece cut off, made whole from this one.
    const std::size_t size = SequenceSize(static_cast<unsigned char>(pending_[0]));
    const std::size_t take = std::min(size - pending_.size(), static_cast<std::size_t>(end - p));
    pending_.append(p, take);
    p += take;
    if (pending_.size() < size) return;
    const std::string whole = std::move(pending_);
    pending_.clear();
    Room(4 + kOverrun);
    DecodeUtf8(whole.data(), whole.data() + whole.size());
    if (slow_) {
      tail_.append(p, static_cast<std::size_t>(end - p));
      return;
    }
  }
  // The pages this piece writes, asked for at once rather than one fault
  // at a time.
  Room(static_cast<std::size_t>(end - p) + kOverrun);
  text::Prefault(base_ + size_, static_cast<std::size_t>(end - p));
  while (p < end) {
    const std::size_t step = std::min(kStep, static_cast<std::size_t>(end - p));
    Room(Bound(p, step));
    const char *const stop = DecodeUtf8(p, p + step);
    if (slow_) {
      tail_.append(p + step, static_cast<std::size_t>(end - (p + step)));
      return;
    }
    if (stop < p + step) {
      // A character cut off inside a step is finished by the next step.
      if (p + step < end) {
        p = stop;
        continue;
      }
      pending_.assign(stop, static_cast<std::size_t>(end - stop));
      return;
    }
    p += step;
  }
}

text::GapBuffer EnteringText::Finish() && {
  if (!slow_ && !pending_.empty()) {
    // Cut off for good: the toolkit's decoder says what it stands for.
    const std::string rest = std::move(pending_);
    StartSlowTail(rest.data(), rest.data(), rest.data() + rest.size());
  }
  if (slow_) {
    // The text as characters, composed, and its bytes, beside the tail.
    if (tail_.size() > static_cast<std::size_t>(-1) / 8 || !RoomToGrow(tail_.size() * 7)) {
      throw std::bad_alloc();
    }
    QByteArray held;
    {
      const QString text = QString::fromUtf8(tail_.data(), static_cast<qsizetype>(tail_.size()));
      std::string().swap(tail_);
      held = cp1251::HeldBytes(text);
    }
    Room(Bound(held.constData(), static_cast<std::size_t>(held.size())));
    for (const char c : held) Put(c);
  }
  Commit();
  return std::move(out_);
}

text::GapBuffer EnteringText::Of(Encoding encoding, bool multi_line, std::string_view text) {
  EnteringText entering(encoding, multi_line);
  entering.Append(text);
  return std::move(entering).Finish();
}

}  // namespace lettermill
