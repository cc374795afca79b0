// libFuzzer target for the LZW unpacker (built only with -DRURIR_FUZZ=ON and
// clang: cmake/parts/fuzz.cmake). Crash inputs go to tests/fuzz/crashes/lzw/,
// where the plain tests replay them with the corpus.
#include <cstdio>
#include <cstdlib>

#include "fuzz/LzwFuzzOne.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t nSize) {
  static rurir::CLZWCodec *pCodec = new rurir::CLZWCodec;
  const char *pszWhy;
  if (!rurir::fuzz::bLzwDecompressOne(*pCodec, pData, nSize, &pszWhy)) {
    std::fprintf(stderr, "lzw_decompress_fuzz: %s\n", pszWhy);
    std::abort();
  }
  return 0;
}
