#include "words.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>

#include "helper_thread.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LETTERMILL_WORDS_AVX2 1
#endif

namespace lettermill::text {
namespace {

constexpr ByteClass Classify(unsigned char b) {
  if (b == ' ' || b == 0xA0 || (b >= 0x09 && b <= 0x0D)) return ByteClass::kSpace;
  if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_') {
    return ByteClass::kWord;
  }
  // Windows-1251 letters: А-я, Ё ё, and the Serbian, Macedonian, Ukrainian
  // and Belarusian letters in the high half.
  if (b >= 0xC0) return ByteClass::kWord;
  switch (b) {
    case 0x80:
    case 0x81:
    case 0x83:
    case 0x8A:
    case 0x8C:
    case 0x8D:
    case 0x8E:
    case 0x8F:
    case 0x90:
    case 0x9A:
    case 0x9C:
    case 0x9D:
    case 0x9E:
    case 0x9F:
    case 0xA1:
    case 0xA2:
    case 0xA3:
    case 0xA5:
    case 0xA8:
    case 0xAA:
    case 0xAF:
    case 0xB2:
    case 0xB3:
    case 0xB4:
    case 0xB8:
    case 0xBA:
    case 0xBC:
    case 0xBD:
    case 0xBE:
    case 0xBF:
      return ByteClass::kWord;
    default:
      return ByteClass::kPunctuation;
  }
}

constexpr std::array<ByteClass, 256> kClasses = [] {
  std::array<ByteClass, 256> classes{};
  for (int b = 0; b < 256; ++b) classes[b] = Classify(static_cast<unsigned char>(b));
  return classes;
}();

inline ByteClass Of(char c) { return kClasses[static_cast<unsigned char>(c)]; }

#if defined(__SSE2__)
// The lanes of `x` that are surely of class C, as a 16-bit mask, judged by
// ranges rather than the table: every space; digits, Latin letters, '_' and
// 0xC0-0xFF of the letters; ASCII of the rest. The letters and signs of
// 0x80-0xBF are left to the table, so a lane not in the mask may still be
// of class C.
inline __m128i AtMost(__m128i x, char bound) {
  return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(bound)), x);
}

template <ByteClass C>
inline int SureMask(__m128i x) {
  const __m128i space =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')),
                                _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xA0)))),
                   AtMost(_mm_sub_epi8(x, _mm_set1_epi8(0x09)), 0x0D - 0x09));
  if constexpr (C == ByteClass::kSpace) return _mm_movemask_epi8(space);
  const __m128i digit = AtMost(_mm_sub_epi8(x, _mm_set1_epi8('0')), 9);
  const __m128i latin =
      AtMost(_mm_sub_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('a')), 'z' - 'a');
  const __m128i under = _mm_cmpeq_epi8(x, _mm_set1_epi8('_'));
  const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(static_cast<char>(0xC0))), x);
  const __m128i word = _mm_or_si128(_mm_or_si128(digit, latin), _mm_or_si128(under, high));
  if constexpr (C == ByteClass::kWord) return _mm_movemask_epi8(word);
  const __m128i ascii = _mm_cmpgt_epi8(x, _mm_set1_epi8(-1));
  return _mm_movemask_epi8(_mm_andnot_si128(_mm_or_si128(word, space), ascii));
}

inline __m128i Load(const char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
#endif

#if defined(LETTERMILL_WORDS_AVX2)
// The same tests as SureMask, 32 lanes at a time, for processors that have
// AVX2 (chosen when the program starts); a long run is then crossed at the
// speed memory gives it.
#define LETTERMILL_AVX2 __attribute__((target("avx2")))

LETTERMILL_AVX2 inline __m256i AtMost32(__m256i x, char bound) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(bound)), x);
}

template <ByteClass C>
LETTERMILL_AVX2 inline std::uint32_t SureMask32(__m256i x) {
  const __m256i space = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(' ')),
                      _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(0xA0)))),
      AtMost32(_mm256_sub_epi8(x, _mm256_set1_epi8(0x09)), 0x0D - 0x09));
  if constexpr (C == ByteClass::kSpace)
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(space));
  const __m256i digit = AtMost32(_mm256_sub_epi8(x, _mm256_set1_epi8('0')), 9);
  const __m256i latin =
      AtMost32(_mm256_sub_epi8(_mm256_or_si256(x, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a')),
               'z' - 'a');
  const __m256i under = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('_'));
  const __m256i high =
      _mm256_cmpeq_epi8(_mm256_max_epu8(x, _mm256_set1_epi8(static_cast<char>(0xC0))), x);
  const __m256i word = _mm256_or_si256(_mm256_or_si256(digit, latin), _mm256_or_si256(under, high));
  if constexpr (C == ByteClass::kWord)
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(word));
  const __m256i ascii = _mm256_cmpgt_epi8(x, _mm256_set1_epi8(-1));
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_andnot_si256(_mm256_or_si256(word, space), ascii)));
}

LETTERMILL_AVX2 inline __m256i Load32(const char *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The word lanes of SureMask32 by two table lookups, one for each half of
// the byte, in half the instructions: a lane is nonzero where the byte is
// surely of a word. Each bit stands for a set of low halves that some high
// halves share: 1, 0x30-0x39; 2, 0x41-0x4F and 0x61-0x6F; 4, 0x50-0x5A
// and '_'; 8, 0x70-0x7A; 16, 0xC0-0xFF.
LETTERMILL_AVX2 inline __m256i WordLanes32(__m256i x) {
  const __m256i low_halves =
      _mm256_setr_epi8(29, 31, 31, 31, 31, 31, 31, 31, 31, 31, 30, 18, 18, 18, 18, 22, 29, 31, 31,
                       31, 31, 31, 31, 31, 31, 31, 30, 18, 18, 18, 18, 22);
  const __m256i high_halves = _mm256_setr_epi8(0, 0, 0, 1, 2, 4, 2, 8, 0, 0, 0, 0, 16, 16, 16, 16,
                                               0, 0, 0, 1, 2, 4, 2, 8, 0, 0, 0, 0, 16, 16, 16, 16);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_and_si256(x, nibble);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
  return _mm256_and_si256(_mm256_shuffle_epi8(low_halves, low),
                          _mm256_shuffle_epi8(high_halves, high));
}

LETTERMILL_AVX2 inline bool NoZeroLane(__m256i x) {
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_setzero_si256())) == 0;
}

LETTERMILL_AVX2 inline __m256i WordLanes128(const char *p) {
  return _mm256_min_epu8(_mm256_min_epu8(WordLanes32(Load32(p)), WordLanes32(Load32(p + 32))),
                         _mm256_min_epu8(WordLanes32(Load32(p + 64)), WordLanes32(Load32(p + 96))));
}

// How far ahead of a long scan the next bytes are asked for. The
// processor's own prefetch keeps too few lines in flight on this class of
// machine: a 64 MiB word is crossed at 10-11 GB/s without, 14-15 with.
constexpr std::ptrdiff_t kAhead = 2048;

LETTERMILL_AVX2 inline void FetchAhead(const char *p) {
  _mm_prefetch(p, _MM_HINT_T0);
  _mm_prefetch(p + 64, _MM_HINT_T0);
}

// Crosses whole 32-byte chunks of class C from `p` forward, as far as the
// tests can tell; the caller finishes with the narrower scan.
template <ByteClass C>
LETTERMILL_AVX2 const char *SkipChunksForward(const char *p, const char *end) {
  if constexpr (C == ByteClass::kWord) {
    while (end - p >= 128 && NoZeroLane(WordLanes128(p))) {
      FetchAhead(p + kAhead);
      p += 128;
    }
    while (end - p >= 32 && NoZeroLane(WordLanes32(Load32(p)))) p += 32;
    return p;
  }
  while (end - p >= 128 &&
         (SureMask32<C>(Load32(p)) & SureMask32<C>(Load32(p + 32)) & SureMask32<C>(Load32(p + 64)) &
          SureMask32<C>(Load32(p + 96))) == 0xFFFFFFFFu) {
    FetchAhead(p + kAhead);
    p += 128;
  }
  while (end - p >= 32 && SureMask32<C>(Load32(p)) == 0xFFFFFFFFu) p += 32;
  return p;
}

template <ByteClass C>
LETTERMILL_AVX2 const char *SkipChunksBackward(const char *begin, const char *p) {
  if constexpr (C == ByteClass::kWord) {
    while (p - begin >= 128 && NoZeroLane(WordLanes128(p - 128))) {
      FetchAhead(p - kAhead - 128);
      p -= 128;
    }
    while (p - begin >= 32 && NoZeroLane(WordLanes32(Load32(p - 32)))) p -= 32;
    return p;
  }
  while (p - begin >= 128 &&
         (SureMask32<C>(Load32(p - 32)) & SureMask32<C>(Load32(p - 64)) &
          SureMask32<C>(Load32(p - 96)) & SureMask32<C>(Load32(p - 128))) == 0xFFFFFFFFu) {
    FetchAhead(p - kAhead - 128);
    p -= 128;
  }
  while (p - begin >= 32 && SureMask32<C>(Load32(p - 32)) == 0xFFFFFFFFu) p -= 32;
  return p;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

ScanWidth g_width = ScanWidth::kWidest;

// A scan's way through the bytes: forward, over the bytes from `p` on, or
// backward, over the ones before `p`; `bound` is where it must stop.
template <bool kForward>
struct Way {
  static std::ptrdiff_t Left(const char *p, const char *bound) {
    return kForward ? bound - p : p - bound;
  }
  static const char *Ahead(const char *p, std::ptrdiff_t n) { return kForward ? p + n : p - n; }
  // The 16 bytes that lie `k` * 16 bytes ahead, by where they start.
  static const char *Chunk(const char *p, std::ptrdiff_t k) {
    return kForward ? p + 16 * k : p - 16 * (k + 1);
  }
  static char Next(const char *p) { return kForward ? p[0] : p[-1]; }
};

// Past the bytes of class C from `p` towards `bound`: the first byte
// forward that is not of it, or backward the start of the run that ends
// at `p`; `bound` if the run reaches it.
template <ByteClass C, bool kForward>
const char *Skip(const char *p, const char *bound) {
  using W = Way<kForward>;
#if defined(LETTERMILL_WORDS_AVX2)
  if (kHaveAvx2 && g_width == ScanWidth::kWidest) {
    p = kForward ? SkipChunksForward<C>(p, bound) : SkipChunksBackward<C>(bound, p);
  }
#endif
#if defined(__SSE2__)
  while (g_width != ScanWidth::kBytes && W::Left(p, bound) >= 16) {
    if (W::Left(p, bound) >= 64 &&
        (SureMask<C>(Load(W::Chunk(p, 0))) & SureMask<C>(Load(W::Chunk(p, 1))) &
         SureMask<C>(Load(W::Chunk(p, 2))) & SureMask<C>(Load(W::Chunk(p, 3)))) == 0xFFFF) {
      p = W::Ahead(p, 64);
      continue;
    }
    if (SureMask<C>(Load(W::Chunk(p, 0))) != 0xFFFF) {
      for (const char *const chunk_end = W::Ahead(p, 16); p != chunk_end; p = W::Ahead(p, 1)) {
        if (Of(W::Next(p)) != C) return p;
      }
    } else {
      p = W::Ahead(p, 16);
    }
  }
#endif
  while (p != bound && Of(W::Next(p)) == C) p = W::Ahead(p, 1);
  return p;
}

// The first byte in [p, end) that is not of class C, or end.
template <ByteClass C>
const char *SkipForward(const char *p, const char *end) {
  return Skip<C, true>(p, end);
}

// The start of the bytes of class C that end at `p` (not before `begin`).
template <ByteClass C>
const char *SkipBackward(const char *begin, const char *p) {
  return Skip<C, false>(p, begin);
}

// A long run is crossed in parts, a thread each, when the process has cores
// to spare: one core reads 10-15 GB/s here, and a word of 64 M characters
// is the whole cost of a Ctrl+Right or a double click (and so of most of a
// triple click, which starts as one); eight parts read it in about two
// thirds of the time four take. The first kAlone
// bytes go on this thread alone, since nearly every run ends there; each
// part then looks between slices whether a part nearer the start of the
// scan has stopped already, which makes it unneeded. A part whose thread
// cannot be had is scanned here, after the others.
constexpr std::ptrdiff_t kAlone = std::ptrdiff_t{4} << 20;
constexpr std::ptrdiff_t kSlice = std::ptrdiff_t{1} << 20;
constexpr std::size_t kFewestParts = 4;
constexpr std::size_t kMostParts = 8;

std::atomic<bool> g_threads{true};

// The cores this process may run on (a taskset or a container's share
// gives fewer than the machine has), with the caller's own among them.
std::size_t CoresToRunOn() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

// A part a core, up to kMostParts. On fewer cores than kFewestParts the
// parts wait for one another's core and the scan is slower than on one
// thread (on 2 cores here, 5-10 ms against 4-6), so it takes one.
std::size_t PartCount() {
  static const std::size_t cores = CoresToRunOn();
  static const std::size_t parts = cores >= kFewestParts ? std::min(cores, kMostParts) : 1;
  return g_threads.load(std::memory_order_relaxed) ? parts : 1;
}

// Scans [from, to) in parts, in scan order (part 0 first); `skip(a, b)`
// scans one slice and returns where the run ends in it, or the slice's far
// end. `forward` says which end is far. Returns where the run ends.
template <typename Skip>
const char *InParts(const char *from, const char *to, bool forward, Skip skip) {
  const std::size_t parts = PartCount();
  const std::ptrdiff_t each =
      (to - from + static_cast<std::ptrdiff_t>(parts) - 1) / static_cast<std::ptrdiff_t>(parts);
  struct Part {
    const char *near, *far;  // in scan order
    const char *end = nullptr;
    HelperThread thread;
  };
  std::array<Part, kMostParts> part;
  for (std::size_t k = 0; k < parts; ++k) {
    const std::ptrdiff_t a = std::min(static_cast<std::ptrdiff_t>(k) * each, to - from);
    const std::ptrdiff_t b = k + 1 == parts ? to - from : std::min(a + each, to - from);
    part[k].near = forward ? from + a : to - a;
    part[k].far = forward ? from + b : to - b;
  }
  // The first part known to stop; parts behind it need not finish.
  std::atomic<std::size_t> first_stop{parts};
  const auto scan = [&](std::size_t k) {
    Part &at = part[k];
    const char *p = at.near;
    while (p != at.far) {
      if (first_stop.load(std::memory_order_relaxed) < k) return;
      const char *const slice_end =
          forward ? p + std::min(kSlice, at.far - p) : p - std::min(kSlice, p - at.far);
      const char *const end = skip(p, slice_end);
      if (end != slice_end) {
        at.end = end;
        std::size_t known = first_stop.load();
        while (k < known && !first_stop.compare_exchange_weak(known, k)) {
        }
        return;
      }
      p = slice_end;
    }
  };
  using Scan = decltype(scan);
  struct Job {
    const Scan *part_scan;
    std::size_t k;
  };
  std::array<Job, kMostParts> jobs;
  std::array<bool, kMostParts> started{};
  for (std::size_t k = 1; k < parts; ++k) {
    jobs[k] = {&scan, k};
    started[k] = part[k].thread.Start(
        [](void *job) {
          const auto *const j = static_cast<const Job *>(job);
          (*j->part_scan)(j->k);
        },
        &jobs[k]);
  }
  scan(0);
  for (std::size_t k = 1; k < parts; ++k) {
    if (started[k]) {
      part[k].thread.Join();
    } else {
      scan(k);
    }
  }
  for (std::size_t k = 0; k < parts; ++k) {
    if (part[k].end != nullptr) return part[k].end;
  }
  return forward ? to : from;
}

template <ByteClass C>
const char *SkipForwardLong(const char *p, const char *end) {
  if (end - p <= kAlone || PartCount() == 1) return SkipForward<C>(p, end);
  const char *const alone = SkipForward<C>(p, p + kAlone);
  if (alone != p + kAlone) return alone;
  return InParts(alone, end, true,
                 [](const char *a, const char *b) { return SkipForward<C>(a, b); });
}

template <ByteClass C>
const char *SkipBackwardLong(const char *begin, const char *p) {
  if (p - begin <= kAlone || PartCount() == 1) return SkipBackward<C>(begin, p);
  const char *const alone = SkipBackward<C>(p - kAlone, p);
  if (alone != p - kAlone) return alone;
  return InParts(begin, alone, false,
                 [](const char *a, const char *b) { return SkipBackward<C>(b, a); });
}

// The first position at or after `pos` whose byte is not of class `c`, over
// both parts of the buffer.
template <ByteClass C>
std::size_t ForwardOver(std::string_view a, std::string_view b, std::size_t pos) {
  if (pos < a.size()) {
    const char *stop = SkipForwardLong<C>(a.data() + pos, a.data() + a.size());
    if (stop != a.data() + a.size()) return static_cast<std::size_t>(stop - a.data());
    pos = a.size();
  }
  const std::size_t in_b = pos - a.size();
  if (in_b >= b.size()) return a.size() + b.size();
  return a.size() + static_cast<std::size_t>(
                        SkipForwardLong<C>(b.data() + in_b, b.data() + b.size()) - b.data());
}

template <ByteClass C>
std::size_t BackwardOver(std::string_view a, std::string_view b, std::size_t pos) {
  if (pos > a.size()) {
    const char *start = SkipBackwardLong<C>(b.data(), b.data() + (pos - a.size()));
    if (start != b.data()) return a.size() + static_cast<std::size_t>(start - b.data());
    pos = a.size();
  }
  return static_cast<std::size_t>(SkipBackwardLong<C>(a.data(), a.data() + pos) - a.data());
}

// Calls `over` with `c` as its template argument: the scans are made for
// each class apart.
template <typename Over>
std::size_t ForClass(ByteClass c, Over over) {
  switch (c) {
    case ByteClass::kSpace:
      return over.template operator()<ByteClass::kSpace>();
    case ByteClass::kWord:
      return over.template operator()<ByteClass::kWord>();
    case ByteClass::kPunctuation:
      break;
  }
  return over.template operator()<ByteClass::kPunctuation>();
}

std::size_t Forward(const GapBuffer &text, std::size_t pos, ByteClass c) {
  // (A lambda of clang 14 cannot take structured bindings.)
  const auto spans = text.Spans();
  return ForClass(c, [&]<ByteClass C>() { return ForwardOver<C>(spans.first, spans.second, pos); });
}

std::size_t Backward(const GapBuffer &text, std::size_t pos, ByteClass c) {
  const auto spans = text.Spans();
  return ForClass(c,
                  [&]<ByteClass C>() { return BackwardOver<C>(spans.first, spans.second, pos); });
}

}  // namespace

ByteClass ClassOf(unsigned char b) { return kClasses[b]; }

void SetScanWidth(ScanWidth width) noexcept { g_width = width; }

void SetScanThreads(bool on) noexcept { g_threads = on; }

std::size_t NextWordStart(const GapBuffer &text, std::size_t pos) {
  const std::size_t n = text.size();
  if (pos >= n) return n;
  const ByteClass run = ClassOf(text.At(pos));
  if (run != ByteClass::kSpace) pos = Forward(text, pos, run);
  return Forward(text, pos, ByteClass::kSpace);
}

std::size_t PreviousWordStart(const GapBuffer &text, std::size_t pos) {
  if (pos > text.size()) pos = text.size();
  pos = Backward(text, pos, ByteClass::kSpace);
  if (pos == 0) return 0;
  return Backward(text, pos, ClassOf(text.At(pos - 1)));
}

std::size_t WhiteSpaceStart(const GapBuffer &text, std::size_t pos) {
  return Backward(text, std::min(pos, text.size()), ByteClass::kSpace);
}

std::pair<std::size_t, std::size_t> WordAt(const GapBuffer &text, std::size_t pos) {
  const std::size_t n = text.size();
  if (n == 0) return {0, 0};
  if (pos >= n) pos = n - 1;
  const ByteClass run = ClassOf(text.At(pos));
  return {Backward(text, pos, run), Forward(text, pos + 1, run)};
}

std::size_t RunEnd(const GapBuffer &text, std::size_t pos, ByteClass c, std::size_t limit) {
  limit = std::min(limit, text.size());
  if (pos >= limit) return limit;
  // The scans stop at the end of what they are given: the spans cut at
  // `limit`.
  // (Not structured bindings: a lambda of clang 14 cannot take them.)
  const auto spans = text.Spans();
  std::string_view a = spans.first, b = spans.second;
  if (limit <= a.size()) {
    a = a.substr(0, limit);
    b = {};
  } else {
    b = b.substr(0, limit - a.size());
  }
  return ForClass(c, [&]<ByteClass C>() { return ForwardOver<C>(a, b, pos); });
}

std::size_t RunStart(const GapBuffer &text, std::size_t pos, ByteClass c) {
  return Backward(text, std::min(pos, text.size()), c);
}

}  // namespace lettermill::text
