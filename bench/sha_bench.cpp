// Throughput of the SHA-family hash for small records and large buffers.
// Not a comparison with other implementations (the hash has one user, the
// random-bytes fallback).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "foundation/RandomBytes.h"
#include "foundation/ShaHash.h"

namespace {

using rurir::CSHAHash;

void BM_ShaHash(benchmark::State &state) {
  const int nAlgorithm = int(state.range(0));
  const size_t nBytes = size_t(state.range(1));
  std::vector<uint8_t> data(nBytes, 0x5A);
  uint8_t aDigest[64];
  for (auto _ : state) {
    CSHAHash::Digest(nAlgorithm, data.data(), data.size(), aDigest);
    benchmark::DoNotOptimize(aDigest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(nBytes));
}
BENCHMARK(BM_ShaHash)
    ->ArgNames({"algorithm", "bytes"})
    ->ArgsProduct({{CSHAHash::kSha1, CSHAHash::kSha256, CSHAHash::kSha384, CSHAHash::kSha512,
                    CSHAHash::kDoubleSha256},
                   {64, 1024, 1 << 20}});

void BM_RandomFallback64(benchmark::State &state) {
  uint8_t a[64];
  for (auto _ : state) {
    rurir::GenRandomFromProcessValues(a, sizeof a);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_RandomFallback64);

void BM_GenerateUuidV4(benchmark::State &state) {
  uint8_t a[16];
  for (auto _ : state) {
    rurir::GenerateUuidV4(a);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_GenerateUuidV4);

}  // namespace
