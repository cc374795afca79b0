// Row keys: binary and value keys, their stored forms and index callbacks.
#include "sqlaccess/CacheKey.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "foundation/TString.h"
#include "sqlaccess/RowData.h"
#include "values/ColumnValue.h"
#include "values/ColumnValueLinks.h"

namespace rurir {

namespace {

// Implements two kinds of row key, one pointing at a row's image and one holding a counted column
// value, and flattens them into stored blocks. WriteStored starts each block with a 32-bit hash
// and a 32-bit length, and SetupIndex gives the hash map callbacks that read these blocks by
// address, without building key objects. The hash in a block is the one computed when it was
// written, while nGetHash on a key computes it anew from the current bytes.
template <class T>
T ReadAt(const uint8_t *p) {
  T v;
  // memcpy reads the value whatever the alignment of p; a stored block is only a byte pointer
  // here.
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t nStoredHash(uintptr_t nKey) { return ReadAt<uint32_t>(reinterpret_cast<const uint8_t *>(nKey)); }

// Answers only equal (0) or different (1), with no order, so it serves lookup and not sorting.
int nCompareStoredBinary(uintptr_t nA, uintptr_t nB) {
  const auto *pA = reinterpret_cast<const uint8_t *>(nA);
  const auto *pB = reinterpret_cast<const uint8_t *>(nB);
  const uint32_t nLength = ReadAt<uint32_t>(pA + 4);
  if (nLength != ReadAt<uint32_t>(pB + 4)) return 1;
  // The block holds the image's address, not its bytes, so the images of both blocks must still be
  // alive whenever the index compares them.
  const auto *pImageA = ReadAt<const uint8_t *>(pA + 8);
  const auto *pImageB = ReadAt<const uint8_t *>(pB + 8);
  return nLength == 0 || std::memcmp(pImageA, pImageB, nLength) == 0 ? 0 : 1;
}

int nCompareStoredValues(uintptr_t nA, uintptr_t nB) {
  return nCompareStoredValueKeys(reinterpret_cast<const uint8_t *>(nA), reinterpret_cast<const uint8_t *>(nB));
}

}  // namespace

// Bytes 01 02 03 04 05 give 0x04030201 + 5 = 0x04030206. Swapping two whole words leaves the sum
// unchanged, so an equal hash never proves equal content and the compare callback must still run.
uint32_t nHashBytes(const void *pBytes, uint32_t nBytes) {
  const auto *p = static_cast<const uint8_t *>(pBytes);
  uint32_t nSum = 0;
  const uint32_t nWords = nBytes / 4;
  for (uint32_t i = 0; i < nWords; ++i)
    nSum += uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
            uint32_t(p[4 * i + 3]) << 24;
  for (uint32_t i = nWords * 4; i < nBytes; ++i) nSum += p[i];
  return nSum;
}

void RegisterRowCacheHash() { RegisterValueHashBytes(&nHashBytes); }

// Lengths 2 and 3 with the same first two bytes give 0 from memcmp and then -1. The order is that
// of raw bytes, not of values: a little-endian 16-bit 256 (00 01) sorts before 1 (01 00).
int nCompareStoredValueKeys(const uint8_t *pA, const uint8_t *pB) {
  const uint32_t nA = ReadAt<uint32_t>(pA + 4);
  const uint32_t nB = ReadAt<uint32_t>(pB + 4);
  const int n = std::memcmp(pA + 8, pB + 8, std::min(nA, nB));
  if (n != 0) return n;
  return nA == nB ? 0 : (nA < nB ? -1 : 1);
}

// ---- Binary keys ----

CBinaryCacheKey *CBinaryCacheKey::pNewForRow(CRowData &row) {
  // The key borrows the image and does not copy it, so it must not be used after the row's buffer
  // goes away or moves. A row without a buffer gives a null image of length 0.
  CRecordBuffer *pImage = row.pGetBuffer();
  return new (std::nothrow) CBinaryCacheKey(pImage ? pImage->pGetImage() : nullptr,
                                            pImage ? pImage->nGetTotalSize() : 0, row.pGetValueList());
}

CCacheKey *CBinaryCacheKey::pCloneForRow(CRowData &row, CErrorStatus *pStatus) {
  CCacheKey *p = pNewForRow(row);
  if (!p) CErrorStatus::AddOutOfMemory(pStatus);
  return p;
}

bool CBinaryCacheKey::bEquals(const CCacheKey &other) const {
  if (other.nGetKind() != kKeyKindBinary) return false;
  const auto &o = static_cast<const CBinaryCacheKey &>(other);
  // The length test comes first so that memcmp never reads past the shorter image; with length 0
  // the pointers may be null and are not touched.
  return o.m_nLength == m_nLength && (m_nLength == 0 || std::memcmp(o.m_pImage, m_pImage, m_nLength) == 0);
}

bool CBinaryCacheKey::bCopyFrom(const CCacheKey &, CRowData &row, CErrorStatus *) {
  CRecordBuffer *pImage = row.pGetBuffer();
  m_pImage = pImage ? pImage->pGetImage() : nullptr;
  m_nLength = pImage ? pImage->nGetTotalSize() : 0;
  m_pValueList = row.pGetValueList();
  return true;
}

// Hash at 0, length at 4, image pointer at 8 and list pointer at 16 fill the 24 bytes of
// kStoredBytes with 8-byte pointers. ReadStored and the index callbacks use the same offsets, so a
// change here must be made there too.
void CBinaryCacheKey::WriteStored(uint8_t *pOut) const {
  const uint32_t nHash = nGetHash();
  std::memcpy(pOut, &nHash, 4);
  std::memcpy(pOut + 4, &m_nLength, 4);
  std::memcpy(pOut + 8, &m_pImage, sizeof m_pImage);
  std::memcpy(pOut + 16, &m_pValueList, sizeof m_pValueList);
}

bool CBinaryCacheKey::ReadStored(const uint8_t *pStored, CErrorStatus *) {
  m_nLength = ReadAt<uint32_t>(pStored + 4);
  m_pImage = ReadAt<const uint8_t *>(pStored + 8);
  m_pValueList = ReadAt<const void *>(pStored + 16);
  return true;
}

void CBinaryCacheKey::GetDumpText(CTString &out, const char16_t *pszPrefix) const {
  out.Set(pszPrefix);
  out.Append(CTString(kFormatted, u"record values (%d bytes)", static_cast<int>(m_nLength)));
}

void CBinaryCacheKey::SetupIndex(CHashMap &index) const {
  index.SetHash(&nStoredHash);
  index.SetCompare(&nCompareStoredBinary);
}

// ---- Value keys ----

CValueCacheKey::CValueCacheKey(CColumnValue *pValue) : m_pValue(pValue) {}
CValueCacheKey::~CValueCacheKey() = default;

// The row is not consulted: the new key gets a copy of the value this key holds, or none when it
// holds none.
CCacheKey *CValueCacheKey::pCloneForRow(CRowData &, CErrorStatus *pStatus) {
  CColumnValue *pCopy = m_pValue ? m_pValue->pCloneThroughDriver(pStatus) : nullptr;
  if (m_pValue && !pCopy) return nullptr;
  auto *pKey = new (std::nothrow) CValueCacheKey(pCopy);
  if (!pKey) {
    // No key took over the copy, so a temporary RefPtr takes it and lets it go.
    if (pCopy) RefPtr<CColumnValue>(pCopy).reset();
    CErrorStatus::AddOutOfMemory(pStatus);
  }
  return pKey;
}

bool CValueCacheKey::bEquals(const CCacheKey &other) const {
  if (other.nGetKind() != kKeyKindValue) return false;
  return bColumnValuesEqual(m_pValue.get(), static_cast<const CValueCacheKey &>(other).m_pValue.get());
}

bool CValueCacheKey::bCopyFrom(const CCacheKey &other, CRowData &, CErrorStatus *pStatus) {
  if (&other == this) return true;
  if (other.nGetKind() != kKeyKindValue) return false;
  CColumnValue *pSource = static_cast<const CValueCacheKey &>(other).m_pValue.get();
  if (!m_pValue) {
    if (!pSource) return true;
    // The clone goes into a local first, so a failure leaves this key without a value, as it was.
    CColumnValue *pCopy = pSource->pCloneThroughDriver(pStatus);
    if (!pCopy) return false;
    m_pValue.reset(pCopy);
    return true;
  }
  // The existing value object stays and takes the content in place. pSource may be null here, so
  // the value's own bCopyFrom decides the answer.
  return m_pValue->bCopyFrom(pSource, pStatus);
}

// Must agree with what WriteStored writes: 10 data bytes need 8 + 10 = 18, and a key without a
// value needs just the 8-byte header.
uint32_t CValueCacheKey::nGetStoredSize() const { return 8 + (m_pValue ? m_pValue->nGetDataSize() : 0); }

void CValueCacheKey::WriteStored(uint8_t *pOut) const {
  const uint32_t nHash = nGetHash();
  const uint32_t nLength = m_pValue ? m_pValue->nGetDataSize() : 0;
  std::memcpy(pOut, &nHash, 4);
  std::memcpy(pOut + 4, &nLength, 4);
  if (nLength) std::memcpy(pOut + 8, m_pValue->pGetData(), nLength);
}

bool CValueCacheKey::ReadStored(const uint8_t *pStored, CErrorStatus *pStatus) {
  // The stored form carries no type, so the bytes can only be read into a value object the key
  // already holds.
  if (!m_pValue) return false;
  return m_pValue->bSetTextBytes(pStored + 8, ReadAt<uint32_t>(pStored + 4), pStatus);
}

// Over the bytes the stored form holds (in value mode the held value's, as
// the value's own hash reads them).
uint32_t CValueCacheKey::nGetHash() const {
  // No value hashes to 0, as do zero data bytes, so both have the same stored form: hash 0, length
  // 0.
  return m_pValue ? nHashBytes(m_pValue->pGetData(), m_pValue->nGetDataSize()) : 0;
}

void CValueCacheKey::GetDumpText(CTString &out, const char16_t *pszPrefix) const {
  if (m_pValue) {
    m_pValue->GetDumpText(out, pszPrefix, false);
  } else {
    out.Set(pszPrefix);
  }
}

void CValueCacheKey::SetupIndex(CHashMap &index) const {
  index.SetHash(&nStoredHash);
  index.SetCompare(&nCompareStoredValues);
}

}  // namespace rurir
