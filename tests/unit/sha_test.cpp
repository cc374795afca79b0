// SHA-1/SHA-2 against published vectors and padding boundaries, double
// SHA-256, random bytes (sources, fallback) and the UUID form. The hash's
// callers (typed values) are tested with them, not here.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/RandomBytes.h"
#include "foundation/SharedString.h"
#include "foundation/ShaHash.h"
#include "support/TestHost.h"

namespace rurir {
namespace {

// Puts the high nibble first, so the byte 0x0A becomes "0a" and n bytes become 2 * n lowercase
// characters. The digest literals below are lowercase for the same reason: the comparison is on
// text.
std::string Hex(const uint8_t *p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// Hashes on a fresh object, so no earlier data can reach the result. The 64-byte buffer holds the
// longest digest, that of SHA-512, and nGetDigestSize() is asked after Final, which relies on
// Final keeping the selected algorithm.
std::string HashHex(int nAlgorithm, const std::string &sMessage) {
  CSHAHash hash(nAlgorithm);
  hash.Update(sMessage.data(), sMessage.size());
  uint8_t aOut[64];
  hash.Final(aOut);
  return Hex(aOut, size_t(hash.nGetDigestSize()));
}

// 56 bytes (448 bits). With the 0x80 byte and the 8-byte length that makes 65, one more than a
// 64-byte block, so SHA-1 and SHA-256 have to pad into a second block.
const std::string kTwoBlock448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes (896 bits). With the 0x80 byte and the 16-byte length that makes 129, one more than a
// 128-byte block, so it does for SHA-384 and SHA-512 what the 56-byte text does for the other two.
const std::string kTwoBlock896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

struct Vector {
  int nAlgorithm;
  std::string sMessage;
  const char *pszDigest;
};

TEST(ShaHash, PublishedVectorsForAllFourAlgorithms) {
  // 1,000,000 is 15,625 whole 64-byte blocks, so SHA-1 and SHA-256 put the padding in a block of
  // its own. For 128-byte blocks it is 7,812 blocks and a half, and the padding shares the last
  // one.
  const std::string sMillion(1000000, 'a');
  const Vector aVectors[] = {
      {CSHAHash::kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {CSHAHash::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {CSHAHash::kSha1, kTwoBlock448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {CSHAHash::kSha1, kTwoBlock896, "a49b2446a02c645bf419f995b67091253a04a259"},
      {CSHAHash::kSha1, sMillion, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {CSHAHash::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {CSHAHash::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {CSHAHash::kSha256, kTwoBlock448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {CSHAHash::kSha256, kTwoBlock896, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {CSHAHash::kSha256, sMillion, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {CSHAHash::kSha384, "",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
      {CSHAHash::kSha384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {CSHAHash::kSha384, kTwoBlock448,
       "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
      {CSHAHash::kSha384, kTwoBlock896,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {CSHAHash::kSha384, sMillion,
       "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
      {CSHAHash::kSha512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b9"
       "31bd47417a81a538327af927da3e"},
      {CSHAHash::kSha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d"
       "4423643ce80e2a9ac94fa54ca49f"},
      {CSHAHash::kSha512, kTwoBlock448,
       "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad"
       "85c7a71dd70354ec631238ca3445"},
      {CSHAHash::kSha512, kTwoBlock896,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d3"
       "29eeb6dd26545e96e55b874be909"},
      {CSHAHash::kSha512, sMillion,
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb00"
       "9c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const Vector &v : aVectors) {
    // The left side is a std::string, so this compares the text and not the pointers. The message
    // gives the size rather than the content, which can be a million characters.
    EXPECT_EQ(HashHex(v.nAlgorithm, v.sMessage), v.pszDigest)
        << "algorithm " << v.nAlgorithm << ", " << v.sMessage.size() << " bytes";
  }
}

// Messages of n 'a' bytes around the padding limits of both block sizes.
TEST(ShaHash, PaddingBoundariesOfBothBlockSizes) {
  // One message length with its expected digest under each algorithm; the column order matches the
  // four checks in the loop below.
  struct Row {
    size_t n;
    const char *psz1, *psz256, *psz384, *psz512;
  };
  // For 64-byte blocks 55 is the last length whose padding fits (55 + 1 + 8 = 64), 56 needs
  // another block, and 64 fills a block exactly. For 128-byte blocks the same steps are at 111
  // (111 + 1 + 16 = 128), 112 and 128, with 129 starting a new block.
  const Row aRows[] = {
      {55, "c1c8bbdc22796e28c0e15163d20899b65621d65a", "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318",
       "5d91ac7e74e62b5c728904b40f10784d66b7af9cb6302123e48c92f0432ceb8d2a92c02de77dcb29ed75c4b42bde46f4",
       "b0220c772cbf6c1822e2cb38a437d0e1d58772417a4bbb21c961364f8b6143e05aa6316dca8d1d7b19e16448419076395f6086cb55101fbd6d5497b148e1745f"},
      {56, "c2db330f6083854c99d4b5bfb6e8f29f201be699", "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a",
       "8a8d9649ea04e993a6ca7135af7e3392cc5fca84f8531cac7aa3feed4eb98f55dcbe0f3284b61c6f35f98b02cc644b4c",
       "962b64aae357d2a4fee3ded8b539bdc9d325081822b0bfc55583133aab44f18bafe11d72a7ae16c79ce2ba620ae2242d5144809161945f1367f41b3972e26e04"},
      {63, "03f09f5b158a7a8cdad920bddc29b81c18a551f5", "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34",
       "7e7f097e95b52bb8f53383450ecaf9868187c130981730c03b6d573adfc0b991e365244e5b4bfa082bfb43c517d37120",
       "c1b0f5c6d3b03dfe4a2602e67242f54e344090b66e01100a469b129f583f016c7e27dddeaa438393dcc7ec54b0b57c9ba7af007f9b56db5f6fb677d972a31362"},
      {64, "0098ba824b5c16427bd7a1122a5a442a25ec644d", "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb",
       "2e404b9339da795776e510d96930b3be2904c500395b8cb7413334b82d4dec413b4b8113045a05bbbcff846f027423f6",
       "01d35c10c6c38c2dcf48f7eebb3235fb5ad74a65ec4cd016e2354c637a8fb49b695ef3c1d6f7ae4cd74d78cc9c9bcac9d4f23a73019998a7f73038a5c9b2dbde"},
      {111, "ac877859d427d9192054eea8feb3b8a403ef83a5", "6374f73208854473827f6f6a3f43b1f53eaa3b82c21c1a6d69a2110b2a79baad",
       "3c37955051cb5c3026f94d551d5b5e2ac38d572ae4e07172085fed81f8466b8f90dc23a8ffcdea0b8d8e58e8fdacc80a",
       "fa9121c7b32b9e01733d034cfc78cbf67f926c7ed83e82200ef86818196921760b4beff48404df811b953828274461673c68d04e297b0eb7b2b4d60fc6b566a2"},
      {112, "689993727ba37386bb032495e9dbdfb4dd1ba744", "f54353008a2553262ecdc4a34749563ba0950e8b0fc8652780b0a614b99683c1",
       "187d4e07cb306103c69967bf544d0dfbe9042577599c73c330abc0cb64c61236d5ed565ee19119d8c31779a38f791fcd",
       "c01d080efd492776a1c43bd23dd99d0a2e626d481e16782e75d54c2503b5dc32bd05f0f1ba33e568b88fd2d970929b719ecbb152f58f130a407c8830604b70ca"},
      {127, "89d95fa32ed44a7c610b7ee38517ddf57e0bb975", "c57e9278af78fa3cab38667bef4ce29d783787a2f731d4e12200270f0c32320a",
       "9bd06b1763c2cf7aef40e795dc65bc96d59c41b537f3ad72ebdefd485476b5717c1aeb37c327fe9c1831b12b9efd08ae",
       "828613968b501dc00a97e08c73b118aa8876c26b8aac93df128502ab360f91bab50a51e088769a5c1eff4782ace147dce3642554199876374291f5d921629502"},
      {128, "ad5b3fdbcb526778c2839d2f151ea753995e26a0", "6836cf13bac400e9105071cd6af47084dfacad4e5e302c94bfed24e013afb73e",
       "edb12730a366098b3b2beac75a3bef1b0969b15c48e2163c23d96994f8d1bef760c7e27f3c464d3829f56c0d53808b0b",
       "b73d1929aa615934e61a871596b3f3b33359f42b8175602e89f7e06e5f658a243667807ed300314b95cacdd579f3e33abdfbe351909519a846d465c59582f321"},
      {129, "d96debf1bdcbc896e6c134ea76e8141f40d78536", "c12cb024a2e5551cca0e08fce8f1c5e314555cc3fef6329ee994a3db752166ae",
       "39b6f5a7b0e781dbc419f72e49b30eaac10f2c98c4403bc610da31067fd1b48f324138c8615d2b496d08d73d5e865326",
       "4f681e0bd53cda4b5a2041cc8a06f2eabde44fb16c951fbd5b87702f07aeab611565b19c47fde30587177ebb852e3971bbd8d3fd30da18d71037dfbd98420429"},
  };
  for (const Row &r : aRows) {
    // Every algorithm gets the same text, so a length that is an edge for one block size is also
    // checked as an ordinary length for the other.
    const std::string s(r.n, 'a');
    EXPECT_EQ(HashHex(CSHAHash::kSha1, s), r.psz1) << r.n;
    EXPECT_EQ(HashHex(CSHAHash::kSha256, s), r.psz256) << r.n;
    EXPECT_EQ(HashHex(CSHAHash::kSha384, s), r.psz384) << r.n;
    EXPECT_EQ(HashHex(CSHAHash::kSha512, s), r.psz512) << r.n;
  }
}

TEST(ShaHash, FeedingInPiecesGivesTheOneShotDigest) {
  // The fixed seed gives the same data and the same cuts on each run, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  std::vector<uint8_t> data(5000);
  for (auto &b : data) b = uint8_t(rng());
  // Walks the selectors as consecutive integers from kSha1 to kDoubleSha256. A selector added
  // outside that range is not reached by this loop.
  for (int nAlgorithm = CSHAHash::kSha1; nAlgorithm <= CSHAHash::kDoubleSha256; ++nAlgorithm) {
    uint8_t aWhole[64], aPieces[64];
    CSHAHash::Digest(nAlgorithm, data.data(), data.size(), aWhole);
    CSHAHash hash(nAlgorithm);
    size_t nAt = 0;
    while (nAt < data.size()) {
      // Pieces are 0 to 199 bytes long: empty ones, ones that leave a block part filled, and ones
      // that run across a block end. An empty piece does not move nAt and the loop just draws
      // again; the min keeps the last piece inside the data.
      size_t nTake = std::min(data.size() - nAt, size_t(rng() % 200));
      hash.Update(data.data() + nAt, nTake);
      nAt += nTake;
    }
    hash.Final(aPieces);
    // Compares the digest's length only, because the bytes behind it in both arrays were not
    // initialised by the test.
    EXPECT_EQ(std::memcmp(aWhole, aPieces, size_t(hash.nGetDigestSize())), 0) << nAlgorithm;
  }
}

TEST(ShaHash, DoubleSha256IsTheSha256OfTheSha256Digest) {
  const std::string aMessages[] = {"", "abc", kTwoBlock896, std::string(1000, 'x')};
  for (const std::string &s : aMessages) {
    uint8_t aFirst[32], aSecond[32], aDouble[32];
    CSHAHash::Digest(CSHAHash::kSha256, s.data(), s.size(), aFirst);
    // The second pass takes the 32 raw digest bytes, not their hex text.
    CSHAHash::Digest(CSHAHash::kSha256, aFirst, 32, aSecond);
    CSHAHash::Digest(CSHAHash::kDoubleSha256, s.data(), s.size(), aDouble);
    EXPECT_EQ(Hex(aDouble, 32), Hex(aSecond, 32)) << s.size();
  }
  // A fixed digest as well, because the loop above compares the class with itself and would still
  // pass if both ways were wrong alike.
  EXPECT_EQ(HashHex(CSHAHash::kDoubleSha256, "abc"),
            "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358");
}

TEST(ShaHash, FinalResetsSoASecondFinalGivesTheEmptyDigest) {
  for (int nAlgorithm = CSHAHash::kSha1; nAlgorithm <= CSHAHash::kDoubleSha256; ++nAlgorithm) {
    CSHAHash hash(nAlgorithm);
    hash.Update("abc", 3);
    EXPECT_TRUE(hash.bHasData());
    uint8_t aOut[64];
    hash.Final(aOut);
    EXPECT_FALSE(hash.bHasData());
    hash.Final(aOut);
    // The selector has to survive Final: the second digest is compared with the empty digest of
    // the same algorithm, and its size is read from the same object.
    EXPECT_EQ(Hex(aOut, size_t(hash.nGetDigestSize())), HashHex(nAlgorithm, "")) << nAlgorithm;
  }
}

TEST(ShaHash, SizesSelectorsAndQueries) {
  // nReset here is the expected outcome, 0 for an accepted selector and 1 for a refused one; the
  // two sizes are in bytes.
  struct Row {
    int nAlgorithm, nBlock, nDigest, nReset;
  };
  // Selectors 0 to 4 are accepted. 5 and -1 lie just outside the range on either side: nReset
  // answers nonzero, yet both sizes read 64, so a caller that sizes its buffer from them still
  // gets room for the widest digest.
  const Row aRows[] = {{0, 64, 20, 0}, {1, 64, 32, 0}, {2, 128, 48, 0}, {3, 128, 64, 0},
                       {4, 64, 32, 0}, {5, 64, 64, 1}, {-1, 64, 64, 1}};
  for (const Row &r : aRows) {
    CSHAHash hash;
    // Only zero against nonzero is compared, so the exact value answered for a bad selector is
    // left open.
    EXPECT_EQ(hash.nReset(r.nAlgorithm) != 0, r.nReset != 0) << r.nAlgorithm;
    EXPECT_EQ(hash.nGetBlockSize(), r.nBlock) << r.nAlgorithm;
    EXPECT_EQ(hash.nGetDigestSize(), r.nDigest) << r.nAlgorithm;
  }
  CSHAHash hash;
  // An object made without a selector is ready for SHA-256; the null-input test below relies on
  // this default too.
  EXPECT_EQ(hash.nGetAlgorithm(), CSHAHash::kSha256);
  EXPECT_EQ(hash.nQueryIdentity1(), 1);
  EXPECT_EQ(hash.nQueryIdentity2(), 1);
  EXPECT_EQ(hash.nGetModuleNumber(), 74);
  EXPECT_EQ(hash.nQueryZero(), 0);

  // An unknown selector ignores data and gives zeros rather than stale state.
  hash.nReset(9);
  hash.Update("abc", 3);
  uint8_t aOut[64];
  // The 0xAA fill makes the zero check mean something: Final has to write all 64 bytes itself,
  // which is the digest size reported for an unknown selector.
  std::memset(aOut, 0xAA, sizeof aOut);
  hash.Final(aOut);
  for (uint8_t b : aOut) EXPECT_EQ(b, 0);
}

TEST(ShaHash, NullInputIsIgnoredAndNullOutputOnlyResets) {
  CSHAHash hash;
  // A null pointer is ignored even with a nonzero length, and the object does not count as having
  // data.
  hash.Update(nullptr, 10);
  EXPECT_FALSE(hash.bHasData());
  hash.Update("abc", 3);
  // "abc" is dropped although no digest is handed out, so the next Final gives the digest of the
  // empty message.
  hash.Final(nullptr);
  EXPECT_FALSE(hash.bHasData());
  uint8_t aOut[32];
  hash.Final(aOut);
  EXPECT_EQ(Hex(aOut, 32), HashHex(CSHAHash::kSha256, ""));
}

TEST(ShaHash, CountedObjectDestroysItselfOnLastRelease) {
  auto *pHash = new CSHAHash;
  // A new object starts with a count of 0, and the first nAddRef makes it 1. The creator therefore
  // has to take its own reference before it can release one.
  EXPECT_EQ(pHash->nAddRef(), 1);
  EXPECT_EQ(pHash->nAddRef(), 2);
  EXPECT_EQ(pHash->nRelease(), 1);
  EXPECT_EQ(pHash->nRelease(), 0);  // deleted here (the sanitizer build checks the leak)
}

// ---- Random bytes and UUIDs ---------------------------------------------------

bool bAllEqual(const uint8_t *p, size_t n) {
  // Compares with the first byte, so a length of 0 or 1 gives true. The callers pass at least 32
  // bytes, where equal random bytes are practically impossible.
  for (size_t i = 1; i < n; ++i)
    if (p[i] != p[0]) return false;
  return true;
}

TEST(RandomBytes, SourcesFillTheWholeBufferWithVaryingBytes) {
  // From a single byte up to 1 MiB, so both a tiny request and one much larger than a digest or a
  // block are filled.
  for (size_t n : {size_t(1), size_t(32), size_t(1000), size_t(1) << 20}) {
    std::vector<uint8_t> a(n, 0), b(n, 0);
    EXPECT_TRUE(bGenRandomBytes(a.data(), n));
    EXPECT_TRUE(bGenRandomBytes(b.data(), n));
    // Two random one-byte buffers are equal once in 256 runs, so the difference checks start at 32
    // bytes.
    if (n >= 32) {
      EXPECT_NE(a, b) << n;
      EXPECT_FALSE(bAllEqual(a.data(), n)) << n;
      // The tail is filled too (a short read would leave zeros).
      EXPECT_FALSE(bAllEqual(a.data() + n - 32, 32)) << n;
    }
  }
  // Here the two sources are called directly, since bGenRandomBytes does not tell which one
  // answered.
  std::vector<uint8_t> c(4096, 0), d(4096, 0);
  EXPECT_TRUE(bGenRandomBCrypt(c.data(), c.size()));
  EXPECT_TRUE(bGenRandomCryptoAPI(d.data(), d.size()));
  // 4064 is 4096 - 32, the last 32 bytes. They started as zeros, so a source that stopped early
  // would show here.
  EXPECT_FALSE(bAllEqual(c.data() + 4064, 32));
  EXPECT_FALSE(bAllEqual(d.data() + 4064, 32));
  EXPECT_NE(c, d);
  // A null buffer answers true even with a nonzero length.
  EXPECT_TRUE(bGenRandomBytes(nullptr, 10));
}

TEST(RandomBytes, FallbackGivesChainedSha256Blocks) {
  // 64 bytes are exactly two SHA-256 digests, so the first half can be hashed and compared with
  // the second.
  uint8_t a[64];
  GenRandomFromProcessValues(a, sizeof a);
  EXPECT_NE(std::memcmp(a, a + 32, 32), 0);
  // Each further block is the SHA-256 of the previous one.
  uint8_t aNext[32];
  CSHAHash::Digest(CSHAHash::kSha256, a, 32, aNext);
  EXPECT_EQ(std::memcmp(aNext, a + 32, 32), 0);
  // Two calls in the same tick differ through the counter.
  uint8_t b[64];
  GenRandomFromProcessValues(b, sizeof b);
  // Since each block follows from the one before, a difference between two calls has to come from
  // the first block.
  EXPECT_NE(std::memcmp(a, b, 64), 0);
  // A cut last block: 40 bytes are the first 40 of the chain.
  uint8_t c[40], d[64];
  // 40 is one whole block of 32 and 8 bytes of the next. The chain is rebuilt in d from c's first
  // block, and the 8 leftover bytes have to match the start of that second digest.
  GenRandomFromProcessValues(c, sizeof c);
  std::memcpy(d, c, 32);
  CSHAHash::Digest(CSHAHash::kSha256, c, 32, d + 32);
  EXPECT_EQ(std::memcmp(c + 32, d + 32, 8), 0);
}

TEST(RandomBytes, UuidV4HasVersionAndVariantBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    uint8_t a[16];
    GenerateUuidV4(a);
    // The high nibble of byte 6 is the version, 4, and the top two bits of byte 8 are 10, so byte
    // 8 lies between 0x80 and 0xBF. The low bits stay random.
    EXPECT_EQ(a[6] & 0xF0, 0x40);
    EXPECT_EQ(a[8] & 0xC0, 0x80);
    seen.insert(Hex(a, 16));
  }
  // 128 bits less the 6 fixed ones leave 122 random bits, so a repeat within 1000 values means the
  // generator is broken, not bad luck.
  EXPECT_EQ(seen.size(), 1000u);
}

// The text is 32 digits and 4 hyphens, so the terminator belongs at index 36. The '#' fill shows
// both a missing terminator and a write past it.
std::u16string GuidText(const uint8_t *p) {
  char16_t a[40];
  std::fill(std::begin(a), std::end(a), u'#');
  FormatGuidText(p, a);
  EXPECT_EQ(a[36], 0);
  EXPECT_EQ(a[37], u'#');  // nothing written behind the terminator
  return std::u16string(a);
}

TEST(RandomBytes, GuidTextIsLowercase8_4_4_4_12InStoredOrder) {
  const uint8_t aZero[16] = {};
  EXPECT_EQ(GuidText(aZero), u"00000000-0000-0000-0000-000000000000");
  // Bytes that all differ show the order. The first group prints as 01234567, straight from the
  // array; Windows' own GUID text would read the first three fields as little-endian numbers and
  // give 67452301.
  const uint8_t aBytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                              0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  EXPECT_EQ(GuidText(aBytes), u"01234567-89ab-cdef-fedc-ba9876543210");
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(HexDigitLower(i), u"0123456789abcdef"[i]);
}

TEST(RandomBytes, FillRandom32UnsharesAndFillsThirtyTwoBytes) {
  // This suite has no fixture that sets up the host's memory service, so the test binds it before
  // it makes a buffer.
  rurir::testing::BindTestHostServices();
  // Taken before the inner scope opens; the buffers are destroyed at its end, so the count must be
  // back at this value afterwards.
  const long nBlocks = rurir::testing::nLiveHostBlocks();
  {
    CSharedBuffer a;  // 32 zero bytes
    // b shares a's block, so filling b has to give it a block of its own; a must still read as
    // zeros.
    CSharedBuffer b(a);
    ASSERT_EQ(FillRandom32(b), 0);
    EXPECT_EQ(b.nGetLength(), 32);
    EXPECT_FALSE(b.bIsShared());
    EXPECT_FALSE(bAllEqual(b.pGetBytes(), 32));
    EXPECT_TRUE(bAllEqual(a.pGetBytes(), 32));
    EXPECT_EQ(a.pGetBytes()[0], 0);
    // A one-byte buffer has to grow, since the result is 32 bytes whatever the length was before.
    CSharedBuffer e("x");
    ASSERT_EQ(FillRandom32(e), 0);
    EXPECT_EQ(e.nGetLength(), 32);
  }
  EXPECT_EQ(rurir::testing::nLiveHostBlocks(), nBlocks);
}

}  // namespace
}  // namespace rurir
