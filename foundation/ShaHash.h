// The SHA-family hash object (SHA-1, SHA-256, SHA-384, SHA-512 of FIPS 180-4,
// and SHA-256 applied twice). Internal: never handed to the host; its only user
// is the random-bytes fallback (foundation/RandomBytes.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/RefCount.h"

namespace rurir {

// Counted through its CKVUnknown part (interlocked count, starts at 0).
// Slots follow the operations' order; the do-nothing slots are left out.
class CSHAHash final : public CKVUnknown {
 public:
  enum : int { kSha1 = 0, kSha256 = 1, kSha384 = 2, kSha512 = 3, kDoubleSha256 = 4 };
  static constexpr int kMaxDigestSize = 64;
  static constexpr int kMaxBlockSize = 128;

  // Count 0, selector SHA-256, reset.
  CSHAHash();
  explicit CSHAHash(int nAlgorithm);
  ~CSHAHash() override = default;

  virtual int nQueryIdentity1() { return 1; }
  virtual int nQueryIdentity2() { return 1; }
  virtual int nGetModuleNumber() { return 74; }
  int32_t nRelease() override { return CKVUnknown::nRelease(); }
  // The new count.
  virtual int32_t nAddRef();
  // Feeds n bytes. An unknown selector (or a null pointer) ignores them.
  virtual void Update(const void *pBytes, size_t n);
  // Writes the digest (nGetDigestSize bytes, big-endian words) and resets.
  // An unknown selector writes 64 zero bytes; a null output only resets.
  virtual void Final(uint8_t *pOutput);
  // Initial values of the current selector; non-zero when it is unknown.
  virtual int nReset();
  virtual int nGetBlockSize() const;
  virtual int nGetDigestSize() const;
  virtual int nQueryZero() { return 0; }

  // Selects an algorithm and resets: 0 on success, non-zero for an unknown
  // selector (which then stays selected: sizes 64/64, Final gives zeros).
  int nReset(int nAlgorithm);
  int nGetAlgorithm() const { return m_nAlgorithm; }
  bool bHasData() const { return m_bHasData; }

  // One-shot helper: the digest of n bytes with the given algorithm.
  static void Digest(int nAlgorithm, const void *pBytes, size_t n, uint8_t *pOutput);

 private:
  void Compress32(const uint8_t *pBlock);
  void Compress64(const uint8_t *pBlock);
  void Final32(uint8_t *pOutput);
  void Final64(uint8_t *pOutput);
  size_t nBuffered() const;

  bool m_bHasData = false;
  int m_nAlgorithm = kSha256;
  uint32_t m_aState32[8] = {};
  uint64_t m_nBitCount = 0;
  uint8_t m_aBlock[kMaxBlockSize] = {};
  uint64_t m_aState64[8] = {};
  uint64_t m_aBitCount128[2] = {};  // low, high
};

}  // namespace rurir
