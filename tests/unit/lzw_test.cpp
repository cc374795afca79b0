// The LZW block codec: round trips of many inputs (stored and packed kinds,
// 16-bit codes, full dictionary, both resets), the header queries, refused
// and corrupt blocks, and the replay of the fuzz corpus and crash inputs.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/LzwCodec.h"
#include "fuzz/LzwFuzzOne.h"
#include "support/FaultSweep.h"
#include "platform/Memory.h"

namespace rurir {
namespace {

using Bytes = std::vector<uint8_t>;

class LzwCodec : public ::testing::Test {
 protected:
  void TearDown() override { platform::testing::ResetAllocationFailures(); }

  Bytes Compress(const Bytes &in) {
    Bytes out(in.size() + 7, 0xEE);
    const int n = m_pCodec->nCompress(in.data(), int(in.size()), out.data(), int(out.size()));
    EXPECT_GT(n, 0);
    EXPECT_LE(n, m_pCodec->nGetMaxPackedSize(int(in.size())));
    out.resize(size_t(std::max(n, 0)));
    return out;
  }

  int Decompress(const Bytes &block, Bytes *pOut, int nCapacity = -1) {
    if (nCapacity < 0) nCapacity = block.size() >= 11 ? std::max(m_pCodec->nGetOriginalSize(block.data()), 0) : 0;
    pOut->assign(size_t(nCapacity) + 1, 0xEE);
    const int n = m_pCodec->nDecompress(block.data(), int(block.size()), pOut->data(), nCapacity);
    // Nothing is written past the capacity.
    EXPECT_EQ((*pOut)[size_t(nCapacity)], 0xEE);
    pOut->resize(size_t(std::max(n, 0)));
    return n;
  }

  void ExpectRoundTrip(const Bytes &in, const std::string &sWhat) {
    const Bytes block = Compress(in);
    ASSERT_FALSE(block.empty()) << sWhat;
    EXPECT_EQ(m_pCodec->nGetBlockSize(block.data()), int(block.size())) << sWhat;
    EXPECT_EQ(m_pCodec->nGetOriginalSize(block.data()), int(in.size())) << sWhat;
    Bytes back;
    ASSERT_EQ(Decompress(block, &back, int(in.size())), int(in.size())) << sWhat;
    EXPECT_TRUE(back == in) << sWhat;
  }

  std::unique_ptr<CLZWCodec> m_pCodec = std::make_unique<CLZWCodec>();
};

Bytes RandomBytes(size_t n, uint32_t nSeed, int nAlphabet = 256) {
  std::mt19937 rng(nSeed);
  Bytes b(n);
  for (auto &x : b) x = uint8_t(nAlphabet == 256 ? rng() : 'a' + rng() % uint32_t(nAlphabet));
  return b;
}

// Codes written least significant bit first, each in the width given.
class BitWriter {
 public:
  void Put(int nCode, int nWidth) {
    m_nBits |= uint64_t(nCode) << m_nCount;
    m_nCount += nWidth;
    while (m_nCount >= 8) {
      m_bytes.push_back(uint8_t(m_nBits));
      m_nBits >>= 8;
      m_nCount -= 8;
    }
  }
  // A kind-4 block of the codes so far with the unpacked length given.
  Bytes Block(uint32_t nUnpacked) {
    Bytes codes = m_bytes;
    if (m_nCount) codes.push_back(uint8_t(m_nBits));
    Bytes b(11 + codes.size(), 0);
    b[0] = 4;
    const uint32_t nPayload = uint32_t(codes.size());
    std::memcpy(&b[1], &nPayload, 4);
    std::memcpy(&b[5], &nUnpacked, 4);
    std::copy(codes.begin(), codes.end(), b.begin() + 11);
    return b;
  }

 private:
  Bytes m_bytes;
  uint64_t m_nBits = 0;
  int m_nCount = 0;
};

// ---- Kinds and sizes -------------------------------------------------------

TEST_F(LzwCodec, ShortInputsAreStoredWithAFiveByteHeader) {
  for (int n : {0, 1, 10, 19}) {
    const Bytes in = RandomBytes(size_t(n), uint32_t(n));
    const Bytes block = Compress(in);
    ASSERT_EQ(block.size(), size_t(n) + 5) << n;
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(m_pCodec->nGetBlockSize(block.data()), n + 5);
    EXPECT_EQ(m_pCodec->nGetOriginalSize(block.data()), n);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), block.begin() + 5));
    Bytes back;
    EXPECT_EQ(Decompress(block, &back, n), n);
    EXPECT_TRUE(back == in);
  }
}

TEST_F(LzwCodec, ZerosPackSmallAndRandomBytesAreStored) {
  const Bytes zeros(1000, 0);
  const Bytes packed = Compress(zeros);
  EXPECT_EQ(packed[0], 4);
  EXPECT_LT(packed.size(), 100u);
  EXPECT_EQ(packed[9], 0);
  EXPECT_EQ(packed[10], 0);
  Bytes back;
  EXPECT_EQ(Decompress(packed, &back), 1000);
  EXPECT_TRUE(back == zeros);

  const Bytes noise = RandomBytes(1000, 1);
  const Bytes stored = Compress(noise);
  EXPECT_EQ(stored[0], 0);
  EXPECT_EQ(stored.size(), 1005u);
  EXPECT_TRUE(m_pCodec->GetLastCompressStats().bStored);
}

TEST_F(LzwCodec, HeaderQueries) {
  uint8_t a[11] = {3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(m_pCodec->nGetBlockSize(a), -1);
  EXPECT_EQ(m_pCodec->nGetOriginalSize(a), -1);
  a[0] = 2;
  a[5] = 9;
  EXPECT_EQ(m_pCodec->nGetBlockSize(a), 12);
  EXPECT_EQ(m_pCodec->nGetOriginalSize(a), 9);
  a[0] = 0;
  a[4] = 0x80;  // 2^31 + 1 stored bytes: no int size
  EXPECT_EQ(m_pCodec->nGetBlockSize(a), -1);
  EXPECT_EQ(m_pCodec->nGetOriginalSize(a), -1);
  EXPECT_EQ(m_pCodec->nGetMaxPackedSize(100), 107);
  EXPECT_EQ(m_pCodec->nGetMaxPackedSize(INT_MAX - 7), INT_MAX);
  EXPECT_EQ(m_pCodec->nGetMaxPackedSize(INT_MAX - 6), -1);
  EXPECT_EQ(m_pCodec->nGetMaxPackedSize(-1), -1);
  EXPECT_EQ(m_pCodec->nGetBlockSize(nullptr), -1);
  EXPECT_EQ(m_pCodec->nGetOriginalSize(nullptr), -1);
}

TEST_F(LzwCodec, CompressRefusesBadSizesAndTooLittleRoom) {
  Bytes in(100, 'x'), out(200);
  EXPECT_EQ(m_pCodec->nCompress(in.data(), -1, out.data(), 200), -1);
  EXPECT_EQ(m_pCodec->nCompress(in.data(), INT_MAX - 6, out.data(), INT_MAX), -1);
  EXPECT_EQ(m_pCodec->nCompress(in.data(), 100, out.data(), 104), -1);
  EXPECT_EQ(m_pCodec->nCompress(nullptr, 100, out.data(), 200), -1);
  // The stored size is enough room: packing that does not fit falls back.
  const Bytes noise = RandomBytes(100, 5);
  Bytes tight(105);
  EXPECT_EQ(m_pCodec->nCompress(noise.data(), 100, tight.data(), 105), 105);
  EXPECT_EQ(tight[0], 0);
}

// The stop mark holds to the end: a packed block whose end code or last
// bits reach input + 3 bytes is stored instead (small inputs of few letters
// often land there).
TEST_F(LzwCodec, PackedBlocksStayBelowInputPlusThree) {
  int nPacked = 0, nStored = 0;
  for (int nAlphabet : {2, 3, 4, 8, 16}) {
    for (size_t n = 20; n <= 120; ++n) {
      for (uint32_t nSeed = 0; nSeed < 4; ++nSeed) {
        const Bytes in = RandomBytes(n, nSeed * 1000 + uint32_t(n), nAlphabet);
        const Bytes block = Compress(in);
        if (block[0] == 4) {
          ++nPacked;
          ASSERT_LT(block.size(), n + 3) << nAlphabet << " letters, " << n << " bytes";
        } else {
          ++nStored;
          ASSERT_EQ(block.size(), n + 5);
        }
        Bytes back;
        ASSERT_EQ(Decompress(block, &back, int(n)), int(n));
        ASSERT_TRUE(back == in);
      }
    }
  }
  EXPECT_GT(nPacked, 0);
  EXPECT_GT(nStored, 0);
}

// ---- Round trips ------------------------------------------------------------

TEST_F(LzwCodec, RoundTripsOfRandomAndRepetitiveDataOfManySizes) {
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 80; ++n) sizes.push_back(n);
  for (size_t n : {255, 256, 257, 511, 512, 513, 1000, 4095, 4096, 65535, 65536, 100000}) sizes.push_back(n);
  for (size_t n : sizes) {
    const uint32_t nSeed = uint32_t(n);
    ExpectRoundTrip(RandomBytes(n, nSeed), "random " + std::to_string(n));
    ExpectRoundTrip(RandomBytes(n, nSeed, 2), "two letters " + std::to_string(n));
    ExpectRoundTrip(RandomBytes(n, nSeed, 20), "twenty letters " + std::to_string(n));
    ExpectRoundTrip(Bytes(n, 0), "zeros " + std::to_string(n));
    Bytes period(n);
    for (size_t i = 0; i < n; ++i) period[i] = uint8_t("abcabcabd"[i % 9]);
    ExpectRoundTrip(period, "period " + std::to_string(n));
  }
}

TEST_F(LzwCodec, SeveralHundredKilobytesReachSixteenBitCodes) {
  const Bytes in = RandomBytes(400000, 11, 2);
  ExpectRoundTrip(in, "400 KB of two letters");
  const auto stats = m_pCodec->GetLastCompressStats();
  EXPECT_EQ(stats.nMaxWidth, 16);
  EXPECT_FALSE(stats.bStored);
  EXPECT_LT(m_pCodec->nGetBlockSize(Compress(in).data()), 400000 / 4);
}

// Once every code is taken the packer goes on with a full dictionary at 16
// bits; an unpacker that kept widening past 16 bits decodes this wrong.
TEST_F(LzwCodec, FullDictionaryKeepsSixteenBitCodes) {
  const Bytes in = RandomBytes(1000000, 12, 2);
  ExpectRoundTrip(in, "1 MB of two letters");
  const auto stats = m_pCodec->GetLastCompressStats();
  EXPECT_EQ(stats.nDictionaryFills, 1);
  EXPECT_EQ(stats.nAdaptiveResets, 0);
  EXPECT_EQ(stats.nProbeResets, 0);
  EXPECT_EQ(stats.nMaxWidth, 16);
}

// A full dictionary built on well packing data, then data it cannot pack:
// the ratio falls far below the best and the packer starts again.
TEST_F(LzwCodec, AdaptiveResetWhenTheRatioFalls) {
  Bytes in = RandomBytes(1000000, 12, 2);
  const Bytes noise = RandomBytes(300000, 13);
  in.insert(in.end(), noise.begin(), noise.end());
  ExpectRoundTrip(in, "1 MB of two letters, then noise");
  const auto stats = m_pCodec->GetLastCompressStats();
  EXPECT_GE(stats.nDictionaryFills, 1);
  EXPECT_GE(stats.nAdaptiveResets, 1);
  EXPECT_FALSE(stats.bStored);
}

TEST_F(LzwCodec, ProbeFailureResetRoundTrips) {
  int nResets = 0;
  for (uint32_t nSeed = 0; nSeed < 6; ++nSeed) {
    const Bytes in = RandomBytes(300000, 100 + nSeed, 16 + int(nSeed) * 8);
    ExpectRoundTrip(in, "letters, seed " + std::to_string(nSeed));
    nResets += m_pCodec->GetLastCompressStats().nProbeResets;
  }
  EXPECT_GT(nResets, 0);
}

// A probe failure exactly when the next code reaches the width limit: the
// unpacker has widened already, so the reset code goes out one bit wider.
// (This seed was searched for: the coincidence is rare.)
TEST_F(LzwCodec, ProbeFailureResetAtTheWidthLimitIsWrittenWider) {
  const Bytes in = RandomBytes(1000000, 293, 32);
  ExpectRoundTrip(in, "seed 293, 32 letters");
  EXPECT_GE(m_pCodec->GetLastCompressStats().nProbeResetsWidened, 1);
}

TEST_F(LzwCodec, SharedInstanceRoundTrips) {
  const Bytes in = RandomBytes(5000, 3, 4);
  Bytes block(in.size() + 7), back(in.size());
  const int n = gclLZWCodec.nCompress(in.data(), int(in.size()), block.data(), int(block.size()));
  ASSERT_GT(n, 0);
  EXPECT_EQ(gclLZWCodec.nDecompress(block.data(), n, back.data(), int(back.size())), int(in.size()));
  EXPECT_TRUE(back == in);
}

// Without dictionary storage the packer stores; the unpacker refuses.
TEST_F(LzwCodec, AllocationFailureStoresOrRefuses) {
  const Bytes in = RandomBytes(50000, 21, 2);
  Bytes packed;
  {
    auto pFresh = std::make_unique<CLZWCodec>();
    Bytes out(in.size() + 7);
    const int n = pFresh->nCompress(in.data(), int(in.size()), out.data(), int(out.size()));
    packed.assign(out.begin(), out.begin() + n);
    ASSERT_EQ(packed[0], 4);
  }
  rurir::testing::nSweepFaults<rurir::testing::ModuleAllocationFaults>([&](auto &run) {
    auto pFresh = std::make_unique<CLZWCodec>();
    Bytes out(in.size() + 7), back(in.size());
    int n = 0, m = 0;
    run.Armed([&] {
      n = pFresh->nCompress(in.data(), int(in.size()), out.data(), int(out.size()));
      m = pFresh->nDecompress(packed.data(), int(packed.size()), back.data(), int(back.size()));
    });
    ASSERT_GT(n, 0);
    Bytes block(out.begin(), out.begin() + n), again;
    EXPECT_EQ(Decompress(block, &again), int(in.size()));
    EXPECT_TRUE(again == in);
    EXPECT_TRUE(m == -1 || (m == int(in.size()) && back == in));
    run.SetSucceeded();
  });
}

// ---- Refused and corrupt blocks ------------------------------------------------

TEST_F(LzwCodec, OtherKindsAndSmallOutputsGiveZero) {
  Bytes block = Compress(Bytes(1000, 'q'));
  Bytes back;
  EXPECT_EQ(Decompress(block, &back, 999), 0);
  for (uint8_t nKind : {1, 2, 3, 5, 255}) {
    Bytes other = block;
    other[0] = nKind;
    EXPECT_EQ(Decompress(other, &back, 1000), 0) << int(nKind);
  }
  Bytes stored = Compress(Bytes{1, 2, 3});
  EXPECT_EQ(Decompress(stored, &back, 2), 0);
  EXPECT_EQ(Decompress(stored, &back, 3), 3);
}

// Every read stays within the block the caller passes, whatever the header
// claims (the sanitizer build checks the reads; the vectors are exact).
TEST_F(LzwCodec, CutBlocksAreRejectedAndNeverReadBeyondTheBlock) {
  const Bytes in = RandomBytes(3000, 31, 3);
  const Bytes block = Compress(in);
  ASSERT_EQ(block[0], 4);
  for (size_t nCut = 0; nCut < block.size(); ++nCut) {
    const Bytes cut(block.begin(), block.begin() + nCut);
    Bytes back;
    const int n = m_pCodec->nDecompress(cut.data(), int(cut.size()), (back.resize(3000), back.data()), 3000);
    // Only the last byte or two can hold nothing but the end code.
    if (n == 3000) {
      EXPECT_GE(nCut, block.size() - 2);
      EXPECT_TRUE(back == in);
    } else {
      EXPECT_EQ(n, -1) << nCut;
    }
  }
  // A header claiming more payload than the block holds is bounded by the block.
  Bytes claims = block;
  claims.resize(block.size() - 20);
  const uint32_t nHuge = 0x7FFFFFF0;
  std::memcpy(&claims[1], &nHuge, 4);
  Bytes back;
  EXPECT_EQ(Decompress(claims, &back, 3000), -1);
  // The stored kind: the length must lie within the block.
  Bytes stored = Compress(Bytes{1, 2, 3, 4});
  stored.pop_back();
  EXPECT_EQ(Decompress(stored, &back, 10), -1);
  EXPECT_EQ(Decompress(Bytes{0, 0, 0}, &back, 10), -1);
  EXPECT_EQ(Decompress(Bytes{4, 0, 0, 0, 0, 5, 0, 0, 0, 0}, &back, 10), -1);
  EXPECT_EQ(Decompress(Bytes{}, &back, 10), -1);
}

TEST_F(LzwCodec, BadCodesEarlyEndsAndWrongLengthsAreRejected) {
  struct Case {
    const char *pszWhat;
    std::vector<int> codes;  // all at 9 bits
    uint32_t nUnpacked;
    int nExpected;
  };
  const int a = 'a' + 1, b = 'b' + 1;
  const Case aCases[] = {
      {"valid", {a, b, 258, 257}, 4, 4},              // a b ab
      {"code equal to the next code", {a, 258, 257}, 3, 3},  // a aa
      {"code above the next code", {a, 259, 257}, 3, -1},
      {"far above the next code", {a, 500, 257}, 3, -1},
      {"first code not a byte", {258, 257}, 1, -1},
      {"first code the end code", {257}, 1, -1},
      {"first code zero", {0, a, 257}, 1, -1},
      {"early end code", {a, b, 257}, 5, -1},
      {"codes run out", {a, b}, 5, -1},
      {"string past the unpacked length", {a, b, 258}, 3, -1},
      {"reset then a bad first code", {a, 0, 258, 257}, 2, -1},
      {"reset then a byte", {a, 0, b, 257}, 2, 2},
      {"reset then the end code", {a, 0, 257}, 1, 1},
      {"unpacked length reached before the end code", {a, b, 258}, 4, 4},
  };
  for (const Case &c : aCases) {
    BitWriter w;
    for (int nCode : c.codes) w.Put(nCode, 9);
    Bytes back;
    EXPECT_EQ(Decompress(w.Block(c.nUnpacked), &back, 16), c.nExpected) << c.pszWhat;
  }
  BitWriter w;
  w.Put(a, 9);
  w.Put(257, 9);
  Bytes back;
  EXPECT_EQ(Decompress(w.Block(0x80000000u), &back, 16), -1) << "unpacked length beyond int";
}

// The unpacker widens one entry before the packer: with 254 codes after the
// first one the next code reaches 512 and the 256th code is read at 10 bits.
TEST_F(LzwCodec, UnpackerWidensOneEntryEarly) {
  BitWriter w;
  const int a = 'a' + 1;
  w.Put(a, 9);
  for (int i = 0; i < 254; ++i) w.Put(a, 9);  // adds codes 258..511
  w.Put(a, 10);
  w.Put(257, 10);
  Bytes back;
  EXPECT_EQ(Decompress(w.Block(256), &back, 256), 256);
  EXPECT_TRUE(back == Bytes(256, 'a'));
}

// The reset code of a probe failure at the limit comes one bit wider: 255
// codes bring the unpacker's next code to 512, so it reads the 0 at 10 bits.
TEST_F(LzwCodec, UnpackerReadsAResetAtTheWidenedWidth) {
  BitWriter w;
  const int a = 'a' + 1, b = 'b' + 1;
  for (int i = 0; i < 255; ++i) w.Put(a, 9);
  w.Put(0, 10);
  w.Put(b, 9);
  w.Put(257, 9);
  Bytes back, expected(255, 'a');
  expected.push_back('b');
  EXPECT_EQ(Decompress(w.Block(256), &back, 256), 256);
  EXPECT_TRUE(back == expected);
}

// ---- Fuzz corpus and crash inputs ----------------------------------------------

TEST_F(LzwCodec, FuzzCorpusAndCrashInputsReplay) {
  namespace fs = std::filesystem;
  int nFiles = 0;
  for (const char *pszDir : {"/fuzz/corpus/lzw", "/fuzz/crashes/lzw"}) {
    const fs::path dir = fs::path(RURIR_TEST_SOURCE_DIR).concat(pszDir);
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    for (const auto &entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
      std::ifstream f(entry.path(), std::ios::binary);
      const Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      const char *pszWhy;
      EXPECT_TRUE(fuzz::bLzwDecompressOne(*m_pCodec, data.data(), data.size(), &pszWhy))
          << entry.path() << ": " << pszWhy;
      ++nFiles;
    }
  }
  EXPECT_GE(nFiles, 5);
}

}  // namespace
}  // namespace rurir
