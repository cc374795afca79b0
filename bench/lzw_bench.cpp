// Throughput of the LZW block codec, packing and unpacking, on well packing,
// text-like and random data. The output is checked once outside the timing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/LzwCodec.h"

namespace {

using rurir::CLZWCodec;

// 0: zeros, 1: words from a small vocabulary, 2: random bytes.
std::vector<uint8_t> MakeInput(int nKind, size_t n) {
  // The fixed seed makes equal arguments give equal bytes, so the packing and unpacking runs work
  // on the same data.
  std::mt19937 rng(42);
  std::vector<uint8_t> v;
  v.reserve(n);
  if (nKind == 0) return std::vector<uint8_t>(n, 0);
  if (nKind == 2) {
    for (size_t i = 0; i < n; ++i) v.push_back(uint8_t(rng()));
    return v;
  }
  std::vector<std::string> words;
  for (int i = 0; i < 300; ++i) {
    std::string w;
    // The length l is drawn once, in the loop's initializer, and lies between 2 and 10 letters.
    for (int j = 0, l = 2 + int(rng() % 9); j < l; ++j) w += char('a' + rng() % 26);
    words.push_back(w);
  }
  while (v.size() < n) {
    const std::string &w = words[rng() % words.size()];
    v.insert(v.end(), w.begin(), w.end());
    v.push_back(' ');
  }
  // Whole words are appended until n is reached, so the last one may overshoot; this trims the
  // text to exactly n bytes.
  v.resize(n);
  return v;
}

// One codec serves both benchmarks. It is never deleted, so no destructor runs at exit.
CLZWCodec &Codec() {
  static auto *p = new CLZWCodec;
  return *p;
}

void BM_LzwCompress(benchmark::State &state) {
  const auto in = MakeInput(int(state.range(0)), size_t(state.range(1)));
  std::vector<uint8_t> out(in.size() + 7);
  int n = 0;
  for (auto _ : state) {
    n = Codec().nCompress(in.data(), int(in.size()), out.data(), int(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  // Packed size over input size, from the last pass: 1,024 bytes out of 4,096 would show as 0.25.
  state.counters["ratio"] = double(n) / double(in.size());
}

void BM_LzwDecompress(benchmark::State &state) {
  const auto in = MakeInput(int(state.range(0)), size_t(state.range(1)));
  std::vector<uint8_t> block(in.size() + 7), back(in.size());
  const int n = Codec().nCompress(in.data(), int(in.size()), block.data(), int(block.size()));
  // The block is unpacked once before timing, and both the returned length and the bytes must
  // match the input, otherwise no figure is reported.
  if (Codec().nDecompress(block.data(), n, back.data(), int(back.size())) != int(in.size()) || back != in) {
    state.SkipWithError("round trip failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(Codec().nDecompress(block.data(), n, back.data(), int(back.size())));
  }
  // The unpacked size is counted, not the block's, so the rate compares directly with the packing
  // one.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// Three kinds times two sizes give six runs; range(0) is the kind and range(1) the byte count.
BENCHMARK(BM_LzwCompress)->ArgNames({"kind", "bytes"})->ArgsProduct({{0, 1, 2}, {4096, 1 << 20}});
BENCHMARK(BM_LzwDecompress)->ArgNames({"kind", "bytes"})->ArgsProduct({{0, 1, 2}, {4096, 1 << 20}});

}  // namespace
