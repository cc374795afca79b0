// Row keys of the row caches: the abstract key, the binary key over a row's
// image and the value key over one column value, their stored forms in the
// key pool and the index callbacks over those forms; the byte hash the value
// buffers use once registered. Not the cache itself (RecordCache.h).
#pragma once
#include <cstdint>

#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"

namespace rurir {

class CColumnValue;
class CErrorStatus;
class CHashMap;
class CRowData;
class CTString;

enum : int32_t { kKeyKindNone = 0, kKeyKindBinary = 1, kKeyKindValue = 3 };

// The sum of the n / 4 little-endian 32-bit words, plus each remaining byte,
// in wrapping 32-bit arithmetic.
uint32_t nHashBytes(const void *pBytes, uint32_t nBytes);
// Makes value-buffer hashes answer by content (idempotent).
void RegisterRowCacheHash();

class CCacheKey : public CKVUnknown, public CModuleAllocated {
 public:
  virtual int32_t nGetKind() const = 0;
  // A key of this kind for the row (null, with the reason, when none can be
  // made).
  virtual CCacheKey *pCloneForRow(CRowData &row, CErrorStatus *pStatus) = 0;
  virtual bool bEquals(const CCacheKey &other) const = 0;
  // Takes the other's content for the row (a binary key takes the row's
  // image, whatever the other holds).
  virtual bool bCopyFrom(const CCacheKey &other, CRowData &row, CErrorStatus *pStatus) = 0;
  virtual uint32_t nGetStoredSize() const = 0;
  virtual void WriteStored(uint8_t *pOut) const = 0;
  virtual bool ReadStored(const uint8_t *pStored, CErrorStatus *pStatus) = 0;
  virtual uint32_t nGetHash() const = 0;
  virtual void GetDumpText(CTString &out, const char16_t *pszPrefix) const = 0;
  // The index's hash and compare over stored forms of this kind.
  virtual void SetupIndex(CHashMap &index) const = 0;
};

using CacheKeyPtr = RefPtr<CCacheKey>;

// Kind 1: the row's whole image (bitmap and data) and its value list. The
// stored form here is 24 bytes: hash, length, image pointer, list pointer.
class CBinaryCacheKey : public CCacheKey {
 public:
  static constexpr uint32_t kStoredBytes = 24;
  CBinaryCacheKey(const uint8_t *pImage, uint32_t nLength, const void *pValueList)
      : m_pImage(pImage), m_nLength(nLength), m_pValueList(pValueList) {}
  // Over the row's current image and list.
  static CBinaryCacheKey *pNewForRow(CRowData &row);

  int32_t nGetKind() const override { return kKeyKindBinary; }
  CCacheKey *pCloneForRow(CRowData &row, CErrorStatus *pStatus) override;
  bool bEquals(const CCacheKey &other) const override;
  bool bCopyFrom(const CCacheKey &other, CRowData &row, CErrorStatus *pStatus) override;
  uint32_t nGetStoredSize() const override { return kStoredBytes; }
  void WriteStored(uint8_t *pOut) const override;
  bool ReadStored(const uint8_t *pStored, CErrorStatus *pStatus) override;
  uint32_t nGetHash() const override { return nHashBytes(m_pImage, m_nLength); }
  void GetDumpText(CTString &out, const char16_t *pszPrefix) const override;
  void SetupIndex(CHashMap &index) const override;

  const uint8_t *pGetImage() const { return m_pImage; }
  uint32_t nGetLength() const { return m_nLength; }

 private:
  const uint8_t *m_pImage;
  uint32_t m_nLength;
  const void *m_pValueList;
};

// Kind 3: one counted column value; stored as hash, data length, the data.
class CValueCacheKey : public CCacheKey {
 public:
  explicit CValueCacheKey(CColumnValue *pValue);
  ~CValueCacheKey() override;

  int32_t nGetKind() const override { return kKeyKindValue; }
  CCacheKey *pCloneForRow(CRowData &row, CErrorStatus *pStatus) override;
  bool bEquals(const CCacheKey &other) const override;
  bool bCopyFrom(const CCacheKey &other, CRowData &row, CErrorStatus *pStatus) override;
  uint32_t nGetStoredSize() const override;
  void WriteStored(uint8_t *pOut) const override;
  bool ReadStored(const uint8_t *pStored, CErrorStatus *pStatus) override;
  uint32_t nGetHash() const override;
  void GetDumpText(CTString &out, const char16_t *pszPrefix) const override;
  void SetupIndex(CHashMap &index) const override;

  CColumnValue *pGetValue() const { return m_pValue.get(); }

 private:
  RefPtr<CColumnValue> m_pValue;
};

// {length, bytes} of two stored value keys: memcmp over the shorter, then
// the shorter first.
int nCompareStoredValueKeys(const uint8_t *pA, const uint8_t *pB);

}  // namespace rurir
