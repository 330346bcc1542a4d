// Throughput of the two runs on 1 MiB of input, into two kinds of field:
// - through the virtual interface, into a field that collects the bytes
//   (a call per piece);
// - into a final sink whose append is inline, writing pieces straight into
//   the field's storage a block of 64 KiB at a time, as the window's run
//   does (a store per piece; the encoding's groups written in place, a
//   block at a time). Built against a core without run templates,
//   the second kind goes through the interface too.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>

#include "conversion.h"

namespace {

constexpr std::size_t kInputBytes = 1 << 20;

class CollectingField : public lettermill::OutputField {
 public:
  void Append(std::string_view piece) override { text.append(piece); }
  void EndLine() override { text.append("\r\n"); }
  std::string text;
};

// As the window's run writes: pieces go straight into the field's storage,
// into room taken a block of 64 KiB at a time and added a block at a time,
// a group of four as one 4-byte store (which the compiler knows cannot
// change the sink's own pointers), a decoded byte as one store, anything
// else by the slow path.
class RoomSink final : public lettermill::OutputField {
 public:
  void Append(std::string_view piece) override {
    if (piece.size() == 4 && end_ - cursor_ >= 4) {
      std::uint32_t word;
      std::memcpy(&word, piece.data(), 4);
      *reinterpret_cast<UnalignedWord *>(cursor_) = word;
      cursor_ += 4;
      return;
    }
    if (piece.size() == 1 && cursor_ != end_) {
      *cursor_++ = piece[0];
      return;
    }
    AppendOther(piece);
  }
  void EndLine() override { AppendOther("\r\n"); }
  // And as the window's field gives room for the encoding's groups to be
  // written in place, the rest of the block at a time.
  std::span<char> PieceRoom(std::size_t size) {
    const auto left = static_cast<std::size_t>(end_ - cursor_);
    return {cursor_, left - left % size};
  }
  void Wrote(std::size_t bytes) { cursor_ += bytes; }

  // Room for `capacity` bytes, and none of them held.
  void Empty(std::size_t capacity) {
    if (capacity > capacity_) {
      storage_ = std::make_unique<char[]>(capacity);
      capacity_ = capacity;
    }
    size_ = 0;
    cursor_ = end_ = nullptr;
  }
  const char *data() const { return storage_.get(); }

 private:
  typedef std::uint32_t __attribute__((aligned(1))) UnalignedWord;
  static constexpr std::size_t kBlock = 64 << 10;

  [[gnu::noinline]] void AppendOther(std::string_view piece) {
    if (cursor_ != nullptr) size_ = static_cast<std::size_t>(cursor_ - storage_.get());
    cursor_ = storage_.get() + size_;
    end_ = cursor_ + std::min(kBlock, capacity_ - size_);
    if (piece.size() > static_cast<std::size_t>(end_ - cursor_)) std::abort();  // sized to fit
    std::memcpy(cursor_, piece.data(), piece.size());
    cursor_ += piece.size();
  }

  std::unique_ptr<char[]> storage_;
  std::size_t capacity_ = 0, size_ = 0;
  char *cursor_ = nullptr;
  char *end_ = nullptr;
};

std::string RandomBytes(std::size_t n) {
  std::mt19937 rng(20261222);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(byte(rng));
  return s;
}

// Hex that the encoding wrote: every group yields a byte.
std::string EncodedText() {
  CollectingField encoded;
  lettermill::TextToHex(RandomBytes(kInputBytes / 4),
                        static_cast<lettermill::OutputField &>(encoded));
  return encoded.text.substr(0, kInputBytes);
}

// The runs into the window's kind of sink, templated on it.
void RunInline(benchmark::State &state, const std::string &input, bool encode,
               std::size_t out_bytes) {
  RoomSink field;
  for (auto _ : state) {
    field.Empty(out_bytes + 2);
    if (encode) {
      lettermill::TextToHex(input, field);
    } else {
      lettermill::HexToText(input, field);
    }
    benchmark::DoNotOptimize(field.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The interface's runs, called through a reference to the interface.
void RunInterface(benchmark::State &state, const std::string &input, bool encode,
                  std::size_t out_bytes) {
  CollectingField field;
  lettermill::OutputField &out = field;
  field.text.reserve(out_bytes + 2);
  for (auto _ : state) {
    field.text.clear();
    if (encode) {
      lettermill::TextToHex(input, out);
    } else {
      lettermill::HexToText(input, out);
    }
    benchmark::DoNotOptimize(field.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

std::string RandomInput() { return RandomBytes(kInputBytes); }

// Each row: its name, the sink, the input, which way, and the room the
// output takes.
struct Row {
  const char *name;
  void (*run)(benchmark::State &, const std::string &, bool, std::size_t);
  std::string (*input)();
  bool encode;
  std::size_t out_bytes;
};
const Row kRows[] = {
    {"BM_Encode", RunInterface, RandomInput, true, 4 * kInputBytes},
    {"BM_Decode_EncodedText", RunInterface, EncodedText, false, kInputBytes / 4},
    // Arbitrary bytes: most groups are skipped, the rest give scattered bytes.
    {"BM_Decode_RandomBytes", RunInterface, RandomInput, false, kInputBytes / 4},
    {"BM_Encode_InlineSink", RunInline, RandomInput, true, 4 * kInputBytes},
    {"BM_Decode_EncodedText_InlineSink", RunInline, EncodedText, false, kInputBytes / 4},
    {"BM_Decode_RandomBytes_InlineSink", RunInline, RandomInput, false, kInputBytes / 4},
};

}  // namespace

int main(int argc, char **argv) {
  for (const Row &row : kRows) {
    benchmark::RegisterBenchmark(row.name, [&row](benchmark::State &state) {
      row.run(state, row.input(), row.encode, row.out_bytes);
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
