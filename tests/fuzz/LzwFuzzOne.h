// One fuzz input for the LZW unpacker, shared by the libFuzzer target and the
// plain test that replays the corpus and crash inputs. Not a test by itself.
#pragma once
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/LzwCodec.h"

namespace rurir::fuzz {

// Unpacks the input as a block; the answer must lie in its range, and a
// block that unpacks must pack and unpack to the same bytes again. Answers
// false (with the reason) instead of aborting, so tests can report it.
inline bool bLzwDecompressOne(CLZWCodec &codec, const uint8_t *pData, size_t nSize,
                              const char **ppszWhy) {
  *ppszWhy = "";
  if (nSize > size_t(INT_MAX)) return true;
  int nCapacity = 1 << 20;
  if (nSize >= size_t(CLZWCodec::kPackedHeaderSize)) {
    const int nOriginal = codec.nGetOriginalSize(pData);
    if (nOriginal >= 0) nCapacity = std::min(nOriginal, 1 << 20);
  }
  // One guard byte behind the capacity: nothing may be written there.
  std::vector<uint8_t> out(size_t(nCapacity) + 1, 0xA5);
  const int n = codec.nDecompress(pData, int(nSize), out.data(), nCapacity);
  if (n < -1 || n > nCapacity) {
    *ppszWhy = "answer out of range";
    return false;
  }
  if (out[size_t(nCapacity)] != 0xA5) {
    *ppszWhy = "written past the output";
    return false;
  }
  if (n <= 0) return true;
  std::vector<uint8_t> packed(static_cast<size_t>(n) + 7), back(static_cast<size_t>(n));
  const int nPacked = codec.nCompress(out.data(), n, packed.data(), int(packed.size()));
  if (nPacked <= 0 || nPacked > n + 7 || (packed[0] == CLZWCodec::kKindPacked && nPacked >= n + 3)) {
    *ppszWhy = "repacking failed";
    return false;
  }
  if (codec.nDecompress(packed.data(), nPacked, back.data(), n) != n ||
      std::memcmp(back.data(), out.data(), size_t(n)) != 0) {
    *ppszWhy = "round trip differs";
    return false;
  }
  return true;
}

}  // namespace rurir::fuzz
