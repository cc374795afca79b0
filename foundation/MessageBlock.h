// The module's own packed message blocks: the record index of a block (built
// once), the search by message number, and the unpacker of a record's text.
// The blocks are generated at build time. Not the host's texts.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace rurir {

// One lookup: filled by the search.
struct CMessageLocator {
  int32_t nMessage = 0;
  int32_t nLanguage = 0;
  const uint8_t *pPacked = nullptr;
  int32_t nPackedLength = 0;
  int32_t nEncoding = 0;  // 1 UTF-8, 2 UTF-16LE
  int32_t nAttribute = -1;
};

// A block of packed records and its index of record offsets, built once.
class CMessageBlock {
 public:
  enum : int { kIndexSize = 186 };  // offsets of 185 records and the end
  using CompareFn = int (*)(int32_t nMessage, const uint8_t *pRecord);
  CMessageBlock(const uint8_t *pRecords, CompareFn pfnCompare) : m_pRecords(pRecords), m_pfnCompare(pfnCompare) {}

  const uint8_t *pRecords() const { return m_pRecords; }
  CompareFn pfnCompare() const { return m_pfnCompare; }
  // Builds the index on first use; every caller sees it complete.
  void EnsureIndex();
  bool bIsIndexBuilt() const { return m_bBuilt.load(std::memory_order_acquire); }
  int nOffsetCount() const { return m_nOffsets; }
  uint32_t nOffsetAt(int n) const { return m_anOffsets[n]; }

 private:
  const uint8_t *m_pRecords;
  CompareFn m_pfnCompare;
  uint32_t m_anOffsets[kIndexSize] = {};
  std::atomic<bool> m_bBuilt{false};
  int m_nOffsets = 0;
  std::once_flag m_once;
};

// The block for a language: 10 the first, 12 the third, any other the second.
CMessageBlock &MessageBlockForLanguage(int32_t nLanguage);

bool bFindInBlock(CMessageLocator *pLocator, CMessageBlock &block);
// This module's message finder (the descriptor's).
bool bFindMessageRecord(CMessageLocator *pLocator);

// Unpacker results.
enum : int { kUnpackComplete = 0, kUnpackCut = 2, kUnpackBadText = 4, kUnpackLiteralOverrun = 5 };
// Unpacks the located text into pBuffer (*pnSize characters with the
// terminator). On return *pnSize is the text's length in characters. A null
// buffer or a size below 1 writes nothing, answers 0 and sets *pnSize to 0.
int nUnpackMessage(char16_t *pBuffer, int32_t *pnSize, const CMessageLocator &locator);
// A new MemAlloc block holding the located text; null when out of memory or
// when unpacking fails. The caller frees it with platform::MemFree.
char16_t *pszUnpackMessage(const CMessageLocator &locator);

}  // namespace rurir
