// The index and search of the generated message blocks and the unpacker of
// their records (three symbols in two bytes, shift tables, literals), bounded
// by the record's own length. Not the lookup order (foundation/MessageText).
#include "foundation/MessageBlock.h"

#include <cstring>

#include "foundation/ModuleAllocated.h"
#include "platform/CodePage.h"
#include "rurir_messages.h"

namespace rurir {

namespace {

// Finds a message by language and number in generated record blocks and unpacks its text into
// UTF-16. A block is indexed once, on its first search; a binary search then fills the locator
// with a pointer into the block, the packed length, the encoding and the attribute. Unpacking runs
// in two stages: packed symbols become bytes, then these bytes, UTF-8 or little-endian 16-bit
// units, become the caller's text. The locator owns nothing and copies nothing.
inline int nRead16(const uint8_t *p) { return p[0] | (p[1] << 8); }

// The number comes from the host (command 3 and 4): compared, never subtracted.
int CompareWithRecord(int32_t nMessage, const uint8_t *pRecord) {
  // The record's number is 16 bits wide, the wanted one 32 bits and possibly negative; a
  // difference could overflow, for example with INT32_MIN.
  const int32_t nRecord = nRead16(pRecord + 2);
  return (nMessage > nRecord) - (nMessage < nRecord);
}

}  // namespace

// The blocks are built on the first call, which the language makes safe between threads, and live
// until the program ends. Any language other than 10 and 12 gets the kBlock_en block.
CMessageBlock &MessageBlockForLanguage(int32_t nLanguage) {
  static CMessageBlock sBlocks[3] = {
      CMessageBlock(msgdata::kBlock_es, &CompareWithRecord),
      CMessageBlock(msgdata::kBlock_en, &CompareWithRecord),
      CMessageBlock(msgdata::kBlock_fr, &CompareWithRecord),
  };
  return nLanguage == 10 ? sBlocks[0] : nLanguage == 12 ? sBlocks[2] : sBlocks[1];
}

// Walks the records by their length fields and notes where each starts, plus where the last one
// ends. Lengths 20, 30 and 0 give the offsets 0, 20 and 50, so the count is one more than the
// records. Concurrent callers wait until the index is complete.
void CMessageBlock::EnsureIndex() {
  std::call_once(m_once, [this] {
    uint32_t nOffset = 0;
    int n = 0;
    while (n < kIndexSize - 1) {
      int nLength = nRead16(m_pRecords + nOffset);
      // 7 bytes are the fixed head: length (2), number (2), flags (1) and packed length (2); the
      // packed text follows.
      if (nLength < 7) break;  // 0 ends the block; shorter cannot be a record
      m_anOffsets[n++] = nOffset;
      nOffset += static_cast<uint32_t>(nLength);
    }
    m_anOffsets[n++] = nOffset;
    m_nOffsets = n;
    m_bBuilt.store(true, std::memory_order_release);
  });
}

// Needs the records in ascending order of their numbers. When nothing is found the locator keeps
// its former contents.
bool bFindInBlock(CMessageLocator *pLocator, CMessageBlock &block) {
  block.EnsureIndex();
  // The offset count includes the end of the block. An empty block gives nRecords 0 and hi -1, so
  // the loop does not run.
  int nRecords = block.nOffsetCount() - 1;
  // The first record of a block is not a message.
  int lo = 1, hi = nRecords - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    const uint8_t *pRecord = block.pRecords() + block.nOffsetAt(mid);
    int c = block.pfnCompare()(pLocator->nMessage, pRecord);
    if (c == 0) {
      pLocator->pPacked = pRecord + 7;
      pLocator->nPackedLength = nRead16(pRecord + 5);
      pLocator->nEncoding = (pRecord[4] & 0x40) ? 2 : 1;
      pLocator->nAttribute = pRecord[4] & 3;
      return true;
    }
    if (c < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  return false;
}

bool bFindMessageRecord(CMessageLocator *pLocator) {
  return bFindInBlock(pLocator, MessageBlockForLanguage(pLocator->nLanguage));
}

// ---- Unpacking -----------------------------------------------------------------

namespace {

// Turns packed bytes into text bytes through four character tables. A locked table stays in force
// until another is locked; a pending one serves just the next character and may carry over into
// the next pair.
class CMessageUnpacker {
 public:
  CMessageUnpacker(const uint8_t *pPacked, int nPacked, uint8_t *pOut, size_t nCapacity)
      : m_p(pPacked), m_n(static_cast<size_t>(nPacked)), m_pOut(pOut), m_nCapacity(nCapacity) {}

  // 0, or the failure result.
  int nRun() {
    while (m_i < m_n) {
      if (m_n - m_i == 1) {
        int s = static_cast<int>(m_p[m_i++]) - 1;  // the last symbol, stored + 1
        bool bEscaped = false;
        return nApply(s, bEscaped);
      }
      int d = m_p[m_i], e = m_p[m_i + 1];
      if (d == 0 || e == 0) return kUnpackBadText;
      m_i += 2;
      // Neither byte is 0, so this is (d - 1) * 255 + (e - 1), read as three digits to base 40.
      // The bytes 60 and 100 give 15144 = 9 * 1600 + 18 * 40 + 24, hence the symbols 9, 18 and 24.
      // Values from 64000 up give a first symbol of 40, which nApply refuses.
      int f = d * 255 + e - 256;
      const int aSymbols[3] = {f / 1600, (f % 1600) / 40, f % 40};
      for (int s : aSymbols) {
        bool bEscaped = false;
        int r = nApply(s, bEscaped);
        if (r) return r;
        // Literals are taken from behind this pair, so its remaining symbols are dropped and
        // reading goes on after the literals.
        if (bEscaped) break;
      }
    }
    return 0;
  }

  size_t nProduced() const { return m_nOut; }

 private:
  int nApply(int s, bool &bEscaped) {
    // The tables have 32 bytes: a symbol above 39 (or the -1 of a last byte 0)
    // would read past them.
    if (s < 0 || s > 39) return kUnpackBadText;
    // Symbols 0 to 3 choose a table for one character, 4 to 7 lock one, and 8 to 39 are places 0
    // to 31 in the table in force.
    if (s < 4) {
      m_nPending = s;
      return 0;
    }
    if (s < 8) {
      m_nLocked = s - 4;
      m_nPending = -1;
      return 0;
    }
    int t = m_nPending >= 0 ? m_nPending : m_nLocked;
    m_nPending = -1;
    // In table 3 the last two places are escapes: 38 copies one raw byte, 39 first reads how many
    // to copy.
    if (t == 3 && s >= 38) {
      size_t nLiteral = 1;
      if (s == 39) {
        if (m_i >= m_n) return kUnpackLiteralOverrun;
        nLiteral = m_p[m_i++];
      }
      if (nLiteral > m_n - m_i) return kUnpackLiteralOverrun;
      for (size_t k = 0; k < nLiteral; ++k) Emit(m_p[m_i + k]);
      m_i += nLiteral;
      bEscaped = true;
      return 0;
    }
    Emit(msgdata::kCharTables[t][s - 8]);
    return 0;
  }
  void Emit(uint8_t b) {
    if (m_nOut + 1 < m_nCapacity) m_pOut[m_nOut] = b;  // room kept for the final 0
    // Counted even when not stored, so the caller can see that bytes were cut.
    ++m_nOut;
  }

  const uint8_t *m_p;
  size_t m_n;
  size_t m_i = 0;
  uint8_t *m_pOut;
  size_t m_nCapacity;
  size_t m_nOut = 0;
  int m_nLocked = 0;
  int m_nPending = -1;
};

}  // namespace

// On entry *pnSize is the buffer's room in units, on success the full text length without the
// terminator, even when the text was cut. A failure code leaves both buffer and size as they were.
int nUnpackMessage(char16_t *pBuffer, int32_t *pnSize, const CMessageLocator &locator) {
  if (!pnSize) return 0;
  if (!pBuffer || *pnSize < 1) {
    *pnSize = 0;
    return 0;
  }
  const int32_t nSize = *pnSize;
  if (locator.nPackedLength < 0 || (!locator.pPacked && locator.nPackedLength > 0)) return kUnpackBadText;
  if (locator.nEncoding != 1 && locator.nEncoding != 2) return kUnpackBadText;

  // Two packed bytes give at most three, and a literal byte gives one; 2 is added for the odd byte
  // and the final 0. Up to 169 packed bytes fit the stack buffer (253 + 2 = 255).
  size_t nCapacity = 2 + static_cast<size_t>(locator.nPackedLength) * 3 / 2;
  uint8_t aStack[256];
  MemBlockPtr<uint8_t> heap;
  uint8_t *pBytes = aStack;
  if (nCapacity > sizeof(aStack)) {
    heap = pAllocBlock<uint8_t>(nCapacity);
    if (!heap) return kUnpackBadText;
    pBytes = heap.get();
  }
  CMessageUnpacker unpacker(locator.pPacked, locator.nPackedLength, pBytes, nCapacity);
  int r = unpacker.nRun();
  if (r) return r;
  size_t nStored = unpacker.nProduced();
  bool bBytesCut = nStored + 1 > nCapacity;
  if (bBytesCut) nStored = nCapacity - 1;
  pBytes[nStored] = 0;

  const char *pText = reinterpret_cast<const char *>(pBytes);
  int64_t nNeed = locator.nEncoding == 1
                      ? platform::nMultiByteToWide(platform::kCodePageUtf8, 0, pText, static_cast<int64_t>(nStored), nullptr, 0)
                      : static_cast<int64_t>(nStored / 2);
  if (nStored == 0) nNeed = 0;
  if (nNeed > INT32_MAX) return kUnpackBadText;

  // Strictly less, to leave a place for the terminator: a buffer of 10 holds 9 units, and a text
  // of 10 is cut to 9.
  if (nNeed < nSize) {
    if (locator.nEncoding == 1) {
      if (nNeed > 0)
        platform::nMultiByteToWide(platform::kCodePageUtf8, 0, pText, static_cast<int64_t>(nStored), pBuffer, nSize);
    } else {
      for (int64_t k = 0; k < nNeed; ++k)
        pBuffer[k] = static_cast<char16_t>(pBytes[2 * k] | (pBytes[2 * k + 1] << 8));
    }
    pBuffer[nNeed] = 0;
    *pnSize = static_cast<int32_t>(nNeed);
    return bBytesCut ? kUnpackCut : kUnpackComplete;
  }

  // Cut to the caller's buffer: its last place holds the terminator.
  int64_t nKeep = nSize - 1;
  if (locator.nEncoding == 1) {
    // The whole text is converted into a block of its own and its beginning copied, so the
    // conversion is not asked to fit a buffer that is too small.
    MemBlockPtr<char16_t> wide = pAllocBlock<char16_t>(static_cast<size_t>(nNeed + 1));
    if (!wide) return kUnpackBadText;
    char16_t *pWide = wide.get();
    platform::nMultiByteToWide(platform::kCodePageUtf8, 0, pText, static_cast<int64_t>(nStored), pWide, nNeed + 1);
    std::memcpy(pBuffer, pWide, static_cast<size_t>(nKeep) * sizeof(char16_t));
  } else {
    for (int64_t k = 0; k < nKeep; ++k)
      pBuffer[k] = static_cast<char16_t>(pBytes[2 * k] | (pBytes[2 * k + 1] << 8));
  }
  pBuffer[nKeep] = 0;
  *pnSize = static_cast<int32_t>(nNeed);
  return kUnpackCut;
}

// Sizes the buffer by the largest possible expansion, so 100 packed bytes get 152 units. The
// caller owns the returned block; a text that is cut or damaged gives null, not a part of it.
char16_t *pszUnpackMessage(const CMessageLocator &locator) {
  if (locator.nPackedLength < 0) return nullptr;
  int32_t nSize = static_cast<int32_t>(1.5 * locator.nPackedLength + 2);
  MemBlockPtr<char16_t> buffer = pAllocBlock<char16_t>(static_cast<size_t>(nSize));
  if (!buffer) return nullptr;
  if (nUnpackMessage(buffer.get(), &nSize, locator) != kUnpackComplete) return nullptr;
  return buffer.release();
}

}  // namespace rurir
