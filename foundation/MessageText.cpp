// Message lookup (host callback, then the module's packed blocks), the
// unpacker of the block records, the typed-argument message formatter and the
// commands behind CommandeComposante. The blocks themselves are generated.
#include "foundation/MessageText.h"

#include <cstring>
#include <new>

#include "foundation/TString.h"
#include "foundation/TextUtils.h"
#include "foundation/HostBinding.h"
#include "platform/CodePage.h"
#include "platform/Memory.h"
#include "platform/WideFormat.h"
#include "rurir_messages.h"

namespace rurir {

CMessageArg::CMessageArg(const CTString &s) : m_eKind(kWideText) { m_u.pszW = s.pszGet(); }

namespace {

std::atomic<abi::HostMessageCallback> gpfnHostMessageCallback{nullptr};

// The module's language is set when it is loaded, before any host binds.
struct CLanguageAtLoad {
  CLanguageAtLoad() { gnMessageLanguage.store(nLanguageFromBuildTag()); }
} gLanguageAtLoad;

inline int nRead16(const uint8_t *p) { return p[0] | (p[1] << 8); }

// The number comes from the host (command 3 and 4): compared, never subtracted.
int CompareWithRecord(int32_t nMessage, const uint8_t *pRecord) {
  const int32_t nRecord = nRead16(pRecord + 2);
  return (nMessage > nRecord) - (nMessage < nRecord);
}

// Owns a MemAlloc block.
struct CMemBlock {
  void *p = nullptr;
  ~CMemBlock() { platform::MemFree(p); }
};

}  // namespace

// ---- Language and blocks -----------------------------------------------------

int32_t nLanguageFromBuildTag(char16_t chTag) {
  switch (chTag) {
    case u'A': return 9;
    case u'C': return 4;
    case u'E': return 10;
    default: return 12;
  }
}

int32_t nLanguageFromBuildTag() { return nLanguageFromBuildTag(GetBuildTagLanguage()); }

int32_t nCurrentMessageLanguage() {
  std::atomic<int32_t> *pWord = gpnMessageLanguage.load();
  return pWord ? pWord->load() : gnMessageLanguage.load();
}

CMessageBlock &MessageBlockForLanguage(int32_t nLanguage) {
  static CMessageBlock sBlocks[3] = {
      CMessageBlock(msgdata::kBlock_es, &CompareWithRecord),
      CMessageBlock(msgdata::kBlock_en, &CompareWithRecord),
      CMessageBlock(msgdata::kBlock_fr, &CompareWithRecord),
  };
  return nLanguage == 10 ? sBlocks[0] : nLanguage == 12 ? sBlocks[2] : sBlocks[1];
}

void CMessageBlock::EnsureIndex() {
  std::call_once(m_once, [this] {
    uint32_t nOffset = 0;
    int n = 0;
    while (n < kIndexSize - 1) {
      int nLength = nRead16(m_pRecords + nOffset);
      if (nLength < 7) break;  // 0 ends the block; shorter cannot be a record
      m_anOffsets[n++] = nOffset;
      nOffset += static_cast<uint32_t>(nLength);
    }
    m_anOffsets[n++] = nOffset;
    m_nOffsets = n;
    m_bBuilt.store(true, std::memory_order_release);
  });
}

bool bFindInBlock(CMessageLocator *pLocator, CMessageBlock &block) {
  block.EnsureIndex();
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
      int f = d * 255 + e - 256;
      const int aSymbols[3] = {f / 1600, (f % 1600) / 40, f % 40};
      for (int s : aSymbols) {
        bool bEscaped = false;
        int r = nApply(s, bEscaped);
        if (r) return r;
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

int nUnpackMessage(char16_t *pBuffer, int32_t *pnSize, const CMessageLocator &locator) {
  if (!pnSize) return 0;
  if (!pBuffer || *pnSize < 1) {
    *pnSize = 0;
    return 0;
  }
  const int32_t nSize = *pnSize;
  if (locator.nPackedLength < 0 || (!locator.pPacked && locator.nPackedLength > 0)) return kUnpackBadText;
  if (locator.nEncoding != 1 && locator.nEncoding != 2) return kUnpackBadText;

  size_t nCapacity = 2 + static_cast<size_t>(locator.nPackedLength) * 3 / 2;
  uint8_t aStack[256];
  CMemBlock heap;
  uint8_t *pBytes = aStack;
  if (nCapacity > sizeof(aStack)) {
    heap.p = platform::MemAlloc(nCapacity);
    if (!heap.p) return kUnpackBadText;
    pBytes = static_cast<uint8_t *>(heap.p);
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
    CMemBlock wide;
    wide.p = platform::MemAlloc(static_cast<size_t>(nNeed + 1) * sizeof(char16_t));
    if (!wide.p) return kUnpackBadText;
    auto *pWide = static_cast<char16_t *>(wide.p);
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

char16_t *pszUnpackMessage(const CMessageLocator &locator) {
  if (locator.nPackedLength < 0) return nullptr;
  int32_t nSize = static_cast<int32_t>(1.5 * locator.nPackedLength + 2);
  auto *pBuffer = static_cast<char16_t *>(platform::MemAlloc(static_cast<size_t>(nSize) * sizeof(char16_t)));
  if (!pBuffer) return nullptr;
  if (nUnpackMessage(pBuffer, &nSize, locator) != kUnpackComplete) {
    platform::MemFree(pBuffer);
    return nullptr;
  }
  return pBuffer;
}

// ---- Host callback -----------------------------------------------------------

void SetHostMessageCallback(abi::HostMessageCallback pfnCallback) { gpfnHostMessageCallback.store(pfnCallback); }

abi::HostMessageCallback pfnGetHostMessageCallback() { return gpfnHostMessageCallback.load(); }

int32_t nCallHostMessageCallback(int32_t nMessage, char16_t *pBuffer, int32_t nSize) {
  abi::HostMessageCallback pfn = gpfnHostMessageCallback.load();
  return pfn ? pfn(nMessage, pBuffer, nSize) : 0;
}

bool bLoadHostMessage(int32_t nMessage, CTString &out) {
  enum : int32_t { kFirstSize = 256 };
  char16_t aBuffer[kFirstSize + 1];
  int32_t n = nCallHostMessageCallback(nMessage, aBuffer, kFirstSize);
  if (n <= 0) return false;
  if (n <= kFirstSize) {
    out.SetN(aBuffer, n);  // by the length the host gave, never by a terminator
    return true;
  }
  const int32_t nSize = n;
  CMemBlock block;
  block.p = platform::MemAlloc((static_cast<size_t>(nSize) + 1) * sizeof(char16_t));
  if (!block.p) throw std::bad_alloc();
  auto *pBig = static_cast<char16_t *>(block.p);
  n = nCallHostMessageCallback(nMessage, pBig, nSize);
  if (n <= 0) return false;
  out.SetN(pBig, n < nSize ? n : nSize);
  return true;
}

// ---- Module side -------------------------------------------------------------

int32_t nGetMessageText(int32_t nMessage, char16_t *pBuffer, int32_t nSize) {
  if (!pBuffer || nSize < 1) return 0;
  if (gpfnHostMessageCallback.load()) {
    int32_t n = nCallHostMessageCallback(nMessage, pBuffer, nSize);
    if (n > 0) {
      pBuffer[n < nSize ? n : nSize - 1] = 0;  // the host's text ends within the buffer
      return n;
    }
  }
  CMessageLocator locator;
  locator.nMessage = nMessage;
  locator.nLanguage = nCurrentMessageLanguage();
  if (!bFindMessageRecord(&locator)) return 0;
  int32_t nLength = nSize;
  int r = nUnpackMessage(pBuffer, &nLength, locator);
  if (r == kUnpackComplete) return nLength;
  if (r == kUnpackCut) return nSize - 1;
  pBuffer[0] = 0;
  return 0;
}

int32_t nGetMessageAttribute(int32_t nMessage) {
  CMessageLocator locator;
  locator.nMessage = nMessage;
  locator.nLanguage = nCurrentMessageLanguage();
  return bFindMessageRecord(&locator) ? locator.nAttribute : -1;
}

bool bLoadMessageEx(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out, int32_t nLanguage) {
  if (gpfnHostMessageCallback.load() && bLoadHostMessage(nMessage, out)) return true;
  if (!pModule) pModule = &gstModuleDescriptor;
  CMessageLocator locator;
  locator.nMessage = nMessage;
  locator.nLanguage = nLanguage ? nLanguage : nCurrentMessageLanguage();
  if (!pModule->pfnFindMessage || !pModule->pfnFindMessage(&locator)) return false;
  char16_t *pszText = pszUnpackMessage(locator);
  if (!pszText) {
    out.Empty();  // the record exists: an empty load, not an absent one
    return true;
  }
  CMemBlock owner;
  owner.p = pszText;
  out.Set(pszText);
  return true;
}

bool bLoadMessage(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out) {
  return bLoadMessageEx(pModule, nMessage, out, 0);
}

bool _bLoadMessageFormatV(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out,
                          const CMessageArgs &args) {
  CTString format;
  if (!bLoadMessageEx(pModule, nMessage, format, 0)) return false;
  return nFormatMessageTextV(format.pszGet(), out, args) > 0;
}

bool bLoadMessageFormatV(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out,
                         const CMessageArgs &args) {
  return _bLoadMessageFormatV(pModule, nMessage, out, args);
}

// ---- Formatting ----------------------------------------------------------------

namespace {

// Writes one argument with the insert's options; false when the options do
// not suit the argument (the insert is then written literally) or memory ran out
// (bOutOfMemory set).
bool bFormatInsert(platform::CWideFormatBuffer &out, const CMessageArg &arg, const char16_t *pOptions,
                   size_t nOptions, bool &bOutOfMemory) {
  // flags, width, precision of the options; the size prefix is replaced by
  // the argument's own size.
  char16_t aSpec[48];
  size_t n = 0;
  aSpec[n++] = u'%';
  size_t i = 0;
  char16_t chConv = 0;
  if (nOptions) {
    while (i < nOptions && (pOptions[i] == u'-' || pOptions[i] == u'+' || pOptions[i] == u' ' ||
                            pOptions[i] == u'#' || pOptions[i] == u'0')) {
      if (n >= 20) return false;
      aSpec[n++] = pOptions[i++];
    }
    size_t nDigits = 0;
    while (i < nOptions && pOptions[i] >= u'0' && pOptions[i] <= u'9' && nDigits < 6) aSpec[n++] = pOptions[i++], ++nDigits;
    if (i < nOptions && pOptions[i] == u'.') {
      aSpec[n++] = pOptions[i++];
      nDigits = 0;
      while (i < nOptions && pOptions[i] >= u'0' && pOptions[i] <= u'9' && nDigits < 6) aSpec[n++] = pOptions[i++], ++nDigits;
    }
    // Size prefixes are read and dropped: the argument's kind decides.
    static const char16_t *const kPrefixes[] = {u"I64", u"I32", u"ll", u"hh", u"h", u"l", u"L", u"w", u"I", u"j", u"z", u"t"};
    for (const char16_t *pszPrefix : kPrefixes) {
      size_t nLen = 0;
      while (pszPrefix[nLen]) ++nLen;
      if (i + nLen < nOptions && std::memcmp(pOptions + i, pszPrefix, nLen * sizeof(char16_t)) == 0) {
        i += nLen;
        break;
      }
    }
    if (i + 1 != nOptions) return false;
    chConv = pOptions[i];
  }

  auto append = [&](const char16_t *pszTail, auto value) {
    for (const char16_t *p = pszTail; *p; ++p) aSpec[n++] = *p;
    aSpec[n] = 0;
    if (!out.bAppendFormat(aSpec, value)) bOutOfMemory = true;
    return !bOutOfMemory;
  };

  switch (arg.eKind()) {
    case CMessageArg::kInt32:
    case CMessageArg::kUInt32:
    case CMessageArg::kInt64:
    case CMessageArg::kUInt64: {
      bool b64 = arg.eKind() == CMessageArg::kInt64 || arg.eKind() == CMessageArg::kUInt64;
      bool bSigned = arg.eKind() == CMessageArg::kInt32 || arg.eKind() == CMessageArg::kInt64;
      if (!chConv) chConv = bSigned ? u'd' : u'u';
      char16_t aTail[5] = {0};
      int t = 0;
      if (chConv == u'c' || chConv == u'C') {
        aTail[0] = u'c';
        return append(aTail, static_cast<int>(arg.i64()));
      }
      if (chConv != u'd' && chConv != u'i' && chConv != u'u' && chConv != u'o' && chConv != u'x' && chConv != u'X')
        return false;
      if (b64) {
        aTail[t++] = u'I';
        aTail[t++] = u'6';
        aTail[t++] = u'4';
      }
      aTail[t] = chConv;
      if (b64) return append(aTail, static_cast<long long>(arg.i64()));
      return append(aTail, static_cast<int>(static_cast<uint32_t>(arg.u64())));
    }
    case CMessageArg::kDouble:
      if (!chConv) chConv = u'g';
      if (chConv != u'e' && chConv != u'E' && chConv != u'f' && chConv != u'F' && chConv != u'g' && chConv != u'G' &&
          chConv != u'a' && chConv != u'A')
        return false;
      {
        char16_t aTail[2] = {chConv, 0};
        return append(aTail, arg.d());
      }
    case CMessageArg::kWideText:
    case CMessageArg::kNarrowText:
      if (chConv && chConv != u's' && chConv != u'S') return false;
      if (arg.eKind() == CMessageArg::kWideText) return append(u"s", arg.pszWide() ? arg.pszWide() : u"");
      return append(u"hs", arg.pszNarrow() ? arg.pszNarrow() : "");
    case CMessageArg::kPointer:
      if (chConv && chConv != u'p') return false;
      return append(u"p", arg.p());
  }
  return false;
}

}  // namespace

int nFormatMessageTextV(const char16_t *pszFormat, CTString &out, const CMessageArgs &args) {
  platform::CWideFormatBuffer text;
  bool bOutOfMemory = false;
  const char16_t *p = pszFormat ? pszFormat : u"";
  auto write = [&](const char16_t *pUnits, size_t n) {
    if (n && !text.bWrite(pUnits, n)) bOutOfMemory = true;
  };
  while (*p && !bOutOfMemory) {
    if (*p != u'%') {
      const char16_t *q = p;
      while (*q && *q != u'%') ++q;
      write(p, static_cast<size_t>(q - p));
      p = q;
      continue;
    }
    char16_t c = p[1];
    if (c == 0) {
      write(p, 1);
      break;
    }
    if (c == u'0') break;
    if (c == u'%' || c == u'.' || c == u'!') { write(&p[1], 1); p += 2; continue; }
    if (c == u'n') { write(u"\r\n", 2); p += 2; continue; }
    if (c == u'r') { write(u"\r", 1); p += 2; continue; }
    if (c == u't') { write(u"\t", 1); p += 2; continue; }
    if (c < u'1' || c > u'9') {
      write(p, 1);  // a lone '%' stands as it is
      ++p;
      continue;
    }
    // An insert: %N or %NN, then optional !options!.
    const char16_t *q = p + 1;
    int nArg = 0;
    for (int k = 0; k < 2 && *q >= u'0' && *q <= u'9'; ++k, ++q) nArg = nArg * 10 + (*q - u'0');
    const char16_t *pOptions = nullptr;
    size_t nOptions = 0;
    if (*q == u'!') {
      const char16_t *pEnd = q + 1;
      while (*pEnd && *pEnd != u'!') ++pEnd;
      if (*pEnd == u'!') {
        pOptions = q + 1;
        nOptions = static_cast<size_t>(pEnd - pOptions);
        q = pEnd + 1;
      }
    }
    bool bDone = false;
    if (nArg >= 1 && nArg <= args.nCount() && !(pOptions && nOptions == 0))
      bDone = bFormatInsert(text, args[nArg - 1], pOptions, nOptions, bOutOfMemory);
    if (!bDone && !bOutOfMemory) write(p, static_cast<size_t>(q - p));  // written literally
    p = q;
  }
  if (bOutOfMemory || text.nLength() == 0) {
    out.Empty();
    return 0;
  }
  out.Set(text.pszGet());
  return static_cast<int>(text.nLength());
}

// ---- CommandeComposante ----------------------------------------------------------

intptr_t nCommandeComposante(int nCommand, intptr_t nParam) {
  switch (nCommand) {
    case abi::kComponentSetMessageCallback:
      SetHostMessageCallback(reinterpret_cast<abi::HostMessageCallback>(nParam));
      return 1;
    case abi::kComponentGetMessageText: {
      auto *pRequest = reinterpret_cast<abi::MessageTextRequest *>(nParam);
      if (!pRequest) return 0;
      int32_t n = nGetMessageText(pRequest->nMessage, pRequest->pBuffer, pRequest->nSize);
      pRequest->nResult = n;
      return n;
    }
    case abi::kComponentGetMessageAttribute:
      return nGetMessageAttribute(static_cast<int32_t>(nParam));
    default:
      return 0;
  }
}

}  // namespace rurir
