// Throughput of the two runs on 1 MiB of input, into a field that collects
// the bytes as the window's field does before it hands them to the widget.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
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

std::string RandomBytes(std::size_t n) {
  std::mt19937 rng(20261222);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(byte(rng));
  return s;
}

void BM_Encode(benchmark::State &state) {
  const std::string input = RandomBytes(kInputBytes);
  CollectingField field;
  field.text.reserve(4 * kInputBytes + 2);
  for (auto _ : state) {
    field.text.clear();
    lettermill::TextToHex(input, field);
    benchmark::DoNotOptimize(field.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

// Hex that the encoding wrote: every group yields a byte.
void BM_Decode_EncodedText(benchmark::State &state) {
  CollectingField encoded;
  lettermill::TextToHex(RandomBytes(kInputBytes / 4), encoded);
  const std::string input = encoded.text.substr(0, kInputBytes);
  CollectingField field;
  field.text.reserve(kInputBytes / 4 + 2);
  for (auto _ : state) {
    field.text.clear();
    lettermill::HexToText(input, field);
    benchmark::DoNotOptimize(field.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Decode_EncodedText)->Unit(benchmark::kMillisecond);

// Arbitrary bytes: most groups are skipped, the rest give scattered bytes.
void BM_Decode_RandomBytes(benchmark::State &state) {
  const std::string input = RandomBytes(kInputBytes);
  CollectingField field;
  field.text.reserve(kInputBytes / 4 + 2);
  for (auto _ : state) {
    field.text.clear();
    lettermill::HexToText(input, field);
    benchmark::DoNotOptimize(field.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Decode_RandomBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
