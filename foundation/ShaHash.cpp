// SHA-1 and SHA-2 as FIPS 180-4 defines them, written out here (nothing else
// depends on the object's internals). Not a general crypto library: no HMAC,
// no constant-time promises.
#include "foundation/ShaHash.h"

#include <cstring>

namespace rurir {
namespace {

// One constant for each of the 64 rounds of the SHA-256 branch in Compress32, which adds entry t
// in round t. Order and count are part of the algorithm: a changed entry gives digests that no
// other implementation matches.
constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Round constants of Compress64, one for each of its 80 rounds. SHA-384 and SHA-512 share them.
constexpr uint64_t kSha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// Only five words: SHA-1 uses the first five of the eight entries in m_aState32.
constexpr uint32_t kSha1Init[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
constexpr uint32_t kSha256Init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
// SHA-384 runs the same rounds as SHA-512. These starting words and the shorter output in Final64
// are what tell the two apart.
constexpr uint64_t kSha384Init[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                     0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                     0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr uint64_t kSha512Init[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                     0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                     0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// In these three helpers n must lie between 1 and the word width less 1. With n = 0 the opposite
// shift would be by the full width, which C++ leaves undefined.
inline uint32_t Rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t Rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint64_t Rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Reads big-endian one byte at a time, so neither the machine's byte order nor the alignment of p
// matters: 12 34 56 78 gives 0x12345678. The casts come before the shifts because a byte would
// otherwise be promoted to a signed int.
inline uint32_t Load32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t Load64(const uint8_t *p) {
  return (uint64_t(Load32(p)) << 32) | Load32(p + 4);
}
// The inverse of Load32, highest byte first. Digest words and the length fields in the padding
// both depend on this order.
inline void Store32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void Store64(uint8_t *p, uint64_t v) {
  Store32(p, uint32_t(v >> 32));
  Store32(p + 4, uint32_t(v));
}

// Relies on the selectors being consecutive from kSha1 to kDoubleSha256. A new one has to be
// placed inside that range or Update will ignore it.
bool bIsKnown(int nAlgorithm) { return nAlgorithm >= CSHAHash::kSha1 && nAlgorithm <= CSHAHash::kDoubleSha256; }
// Separates the two families: wide algorithms use m_aState64, the 128-bit count and 128-byte
// blocks, while the others use m_aState32, m_nBitCount and 64-byte blocks.
bool bIsWide(int nAlgorithm) { return nAlgorithm == CSHAHash::kSha384 || nAlgorithm == CSHAHash::kSha512; }

}  // namespace

// The selector comes from the member initialiser, kSha256, which has already run when nReset reads
// it.
CSHAHash::CSHAHash() { nReset(); }

CSHAHash::CSHAHash(int nAlgorithm) { nReset(nAlgorithm); }

int32_t CSHAHash::nAddRef() {
  return nAddRefKV();
}

int CSHAHash::nReset(int nAlgorithm) {
  // Stored before it is checked, so a failed reset still changes the selector.
  m_nAlgorithm = nAlgorithm;
  return nReset();
}

// Clears both families' state before loading the initial words, so nothing of an earlier message
// or algorithm survives a switch. For an unknown selector the state stays all zero.
int CSHAHash::nReset() {
  m_bHasData = false;
  m_nBitCount = 0;
  m_aBitCount128[0] = m_aBitCount128[1] = 0;
  std::memset(m_aBlock, 0, sizeof m_aBlock);
  std::memset(m_aState32, 0, sizeof m_aState32);
  std::memset(m_aState64, 0, sizeof m_aState64);
  switch (m_nAlgorithm) {
    case kSha1:
      // Copies 20 bytes; the last three state words keep the zeros set above.
      std::memcpy(m_aState32, kSha1Init, sizeof kSha1Init);
      return 0;
    case kSha256:
    case kDoubleSha256:
      std::memcpy(m_aState32, kSha256Init, sizeof kSha256Init);
      return 0;
    case kSha384:
      std::memcpy(m_aState64, kSha384Init, sizeof kSha384Init);
      return 0;
    case kSha512:
      std::memcpy(m_aState64, kSha512Init, sizeof kSha512Init);
      return 0;
    default:
      return 1;
  }
}

int CSHAHash::nGetBlockSize() const { return bIsWide(m_nAlgorithm) ? 128 : 64; }

int CSHAHash::nGetDigestSize() const {
  switch (m_nAlgorithm) {
    case kSha1: return 20;
    case kSha256:
    case kDoubleSha256: return 32;
    case kSha384: return 48;
    default: return 64;
  }
}

// The fill level of m_aBlock is derived from the bit count, so no second counter has to be kept in
// step. After 100 bytes the narrow count is 800 bits: 800 >> 3 is 100, and 100 & 63 leaves 36
// bytes buffered.
size_t CSHAHash::nBuffered() const {
  if (bIsWide(m_nAlgorithm)) return size_t((m_aBitCount128[0] >> 3) & 127);
  return size_t((m_nBitCount >> 3) & 63);
}

// Counts the input, completes a partly filled block, compresses whole blocks straight from the
// caller's memory and keeps the rest for the next call. How the input is cut into calls does not
// affect the digest.
void CSHAHash::Update(const void *pBytes, size_t n) {
  if (!bIsKnown(m_nAlgorithm) || n == 0 || !pBytes) return;
  m_bHasData = true;
  const auto *p = static_cast<const uint8_t *>(pBytes);
  const size_t nBlock = size_t(nGetBlockSize());
  // Must be read before the bit count grows, because nBuffered works from that count and would
  // otherwise include the new bytes.
  size_t nHave = nBuffered();
  if (bIsWide(m_nAlgorithm)) {
    uint64_t nBits = uint64_t(n) << 3;
    uint64_t nOld = m_aBitCount128[0];
    m_aBitCount128[0] += nBits;
    // A sum smaller than the old value means the low word wrapped, so one is carried into the high
    // word.
    if (m_aBitCount128[0] < nOld) ++m_aBitCount128[1];
    // The shift by 3 above drops the top three bits of n; they belong in the high word.
    m_aBitCount128[1] += uint64_t(n) >> 61;
  } else {
    m_nBitCount += uint64_t(n) << 3;
  }
  if (nHave > 0) {
    // Takes only what the open block still needs. With 60 bytes buffered and 10 arriving, 4
    // complete the 64-byte block and the other 6 start the next one.
    size_t nTake = nBlock - nHave < n ? nBlock - nHave : n;
    std::memcpy(m_aBlock + nHave, p, nTake);
    p += nTake;
    n -= nTake;
    // The block is still not full, which means the input is used up.
    if (nHave + nTake < nBlock) return;
    if (bIsWide(m_nAlgorithm)) Compress64(m_aBlock); else Compress32(m_aBlock);
  }
  while (n >= nBlock) {
    if (bIsWide(m_nAlgorithm)) Compress64(p); else Compress32(p);
    p += nBlock;
    n -= nBlock;
  }
  // Fewer than nBlock bytes remain, and they go to the start of the buffer, where nBuffered will
  // place the end of the data next time.
  if (n > 0) std::memcpy(m_aBlock, p, n);
}

// Mixes one 64-byte block into m_aState32, using the SHA-1 rounds for kSha1 and the SHA-256 rounds
// for kSha256 and kDoubleSha256.
void CSHAHash::Compress32(const uint8_t *pBlock) {
  if (m_nAlgorithm == kSha1) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = Load32(pBlock + 4 * t);
    // Stretches the 16 message words to 80; each new word depends on four earlier ones, so the
    // loop has to run upwards.
    for (int t = 16; t < 80; ++t) w[t] = Rotl32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = m_aState32[0], b = m_aState32[1], c = m_aState32[2], d = m_aState32[3],
             e = m_aState32[4];
    // Four stages of 20 rounds, each with its own mixing function and constant.
    for (int t = 0; t < 80; ++t) {
      uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      // Unsigned arithmetic, so the sum wraps modulo 2^32 as the algorithm requires.
      uint32_t tmp = Rotl32(a, 5) + f + e + k + w[t];
      // The words move along from the last to the first, so each takes its neighbour's old value
      // before that is overwritten.
      e = d;
      d = c;
      c = Rotl32(b, 30);
      b = a;
      a = tmp;
    }
    // The result is added to the state from before the block, not stored over it; this is what
    // chains the blocks together.
    m_aState32[0] += a;
    m_aState32[1] += b;
    m_aState32[2] += c;
    m_aState32[3] += d;
    m_aState32[4] += e;
    return;
  }
  uint32_t w[64];
  for (int t = 0; t < 16; ++t) w[t] = Load32(pBlock + 4 * t);
  // Same idea as in SHA-1, but 64 words and two mixing functions built from rotations and a plain
  // shift.
  for (int t = 16; t < 64; ++t) {
    uint32_t s0 = Rotr32(w[t - 15], 7) ^ Rotr32(w[t - 15], 18) ^ (w[t - 15] >> 3);
    uint32_t s1 = Rotr32(w[t - 2], 17) ^ Rotr32(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t v[8];
  std::memcpy(v, m_aState32, sizeof v);
  for (int t = 0; t < 64; ++t) {
    uint32_t S1 = Rotr32(v[4], 6) ^ Rotr32(v[4], 11) ^ Rotr32(v[4], 25);
    uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
    uint32_t t1 = v[7] + S1 + ch + kSha256K[t] + w[t];
    uint32_t S0 = Rotr32(v[0], 2) ^ Rotr32(v[0], 13) ^ Rotr32(v[0], 22);
    uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    uint32_t t2 = S0 + maj;
    // Runs from v[7] down, so each word is read before it is replaced. v[4] needs the old v[3],
    // and t1 and t2 were computed before anything moved.
    v[7] = v[6];
    v[6] = v[5];
    v[5] = v[4];
    v[4] = v[3] + t1;
    v[3] = v[2];
    v[2] = v[1];
    v[1] = v[0];
    v[0] = t1 + t2;
  }
  for (int i = 0; i < 8; ++i) m_aState32[i] += v[i];
}

// The SHA-256 scheme on 64-bit words: 128-byte blocks, 80 rounds and its own rotation distances.
// The rotation counts differ from those in Compress32 and cannot be shared with it.
void CSHAHash::Compress64(const uint8_t *pBlock) {
  uint64_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = Load64(pBlock + 8 * t);
  for (int t = 16; t < 80; ++t) {
    uint64_t s0 = Rotr64(w[t - 15], 1) ^ Rotr64(w[t - 15], 8) ^ (w[t - 15] >> 7);
    uint64_t s1 = Rotr64(w[t - 2], 19) ^ Rotr64(w[t - 2], 61) ^ (w[t - 2] >> 6);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint64_t v[8];
  std::memcpy(v, m_aState64, sizeof v);
  for (int t = 0; t < 80; ++t) {
    uint64_t S1 = Rotr64(v[4], 14) ^ Rotr64(v[4], 18) ^ Rotr64(v[4], 41);
    uint64_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
    uint64_t t1 = v[7] + S1 + ch + kSha512K[t] + w[t];
    uint64_t S0 = Rotr64(v[0], 28) ^ Rotr64(v[0], 34) ^ Rotr64(v[0], 39);
    uint64_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    uint64_t t2 = S0 + maj;
    v[7] = v[6];
    v[6] = v[5];
    v[5] = v[4];
    v[4] = v[3] + t1;
    v[3] = v[2];
    v[2] = v[1];
    v[1] = v[0];
    v[0] = t1 + t2;
  }
  for (int i = 0; i < 8; ++i) m_aState64[i] += v[i];
}

// Pads the message with 0x80, zeros and the 64-bit length in bits, then writes the state. For a
// 3-byte message 0x80 goes to offset 3, zeros fill 4 to 55 and the value 24 fills 56 to 63.
void CSHAHash::Final32(uint8_t *pOutput) {
  size_t nHave = nBuffered();
  uint64_t nBits = m_nBitCount;
  // There is room for this byte: Update compresses full blocks at once, so at most 63 bytes are
  // buffered here.
  m_aBlock[nHave++] = 0x80;
  // The length needs the last 8 bytes. With 60 bytes buffered nHave is now 61, so this block is
  // closed with zeros and the length goes into a second one.
  if (nHave > 56) {
    std::memset(m_aBlock + nHave, 0, 64 - nHave);
    Compress32(m_aBlock);
    nHave = 0;
  }
  std::memset(m_aBlock + nHave, 0, 56 - nHave);
  Store64(m_aBlock + 56, nBits);
  Compress32(m_aBlock);
  // Five words make the 20 bytes of SHA-1, eight the 32 bytes of SHA-256.
  int nWords = m_nAlgorithm == kSha1 ? 5 : 8;
  for (int i = 0; i < nWords; ++i) Store32(pOutput + 4 * i, m_aState32[i]);
}

// Same padding as Final32, but the length takes 16 bytes, high word first, so the data and the
// 0x80 must end by offset 112.
void CSHAHash::Final64(uint8_t *pOutput) {
  size_t nHave = nBuffered();
  uint64_t nLow = m_aBitCount128[0], nHigh = m_aBitCount128[1];
  m_aBlock[nHave++] = 0x80;
  if (nHave > 112) {
    std::memset(m_aBlock + nHave, 0, 128 - nHave);
    Compress64(m_aBlock);
    nHave = 0;
  }
  std::memset(m_aBlock + nHave, 0, 112 - nHave);
  Store64(m_aBlock + 112, nHigh);
  Store64(m_aBlock + 120, nLow);
  Compress64(m_aBlock);
  // Six words give the 48 bytes of SHA-384; the last two state words are left out of the digest.
  int nWords = m_nAlgorithm == kSha384 ? 6 : 8;
  for (int i = 0; i < nWords; ++i) Store64(pOutput + 8 * i, m_aState64[i]);
}

void CSHAHash::Final(uint8_t *pOutput) {
  if (!pOutput) {
    nReset();
    return;
  }
  switch (m_nAlgorithm) {
    case kSha1:
    case kSha256:
      Final32(pOutput);
      break;
    case kDoubleSha256: {
      // The first digest goes to a local array, so the caller's buffer receives only the final
      // result.
      uint8_t aFirst[32];
      Final32(aFirst);
      // A separate object does the second pass, because this one's state has been used up by
      // Final32 and is not reset until the end.
      CSHAHash second(kSha256);
      second.Update(aFirst, sizeof aFirst);
      second.Final(pOutput);
      break;
    }
    case kSha384:
    case kSha512:
      Final64(pOutput);
      break;
    default:
      std::memset(pOutput, 0, kMaxDigestSize);
      break;
  }
  nReset();
}

// The object lives on the stack with a count of 0 and is not released through the count, so it
// does not try to delete itself.
void CSHAHash::Digest(int nAlgorithm, const void *pBytes, size_t n, uint8_t *pOutput) {
  CSHAHash hash(nAlgorithm);
  hash.Update(pBytes, n);
  hash.Final(pOutput);
}

}  // namespace rurir
