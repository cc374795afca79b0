// Counted, copy-on-write texts whose blocks come from the host's memory service:
// CSharedString (UTF-16) and CSharedBuffer (bytes: 8-bit text or binary data).
// Not for module-private text (CTString); the block layout is host ABI.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "abi/HostServices.h"

namespace rurir {

// Results of the operations that can fail; any other non-zero value is the
// host memory service's own code, passed on unchanged.
enum : int {
  kSharedOk = 0,
  kSharedConversionFailed = 105,
  kSharedTooLarge = 108,
};

// Largest length in units (characters for strings, bytes for buffers).
constexpr int32_t kSharedMaxUnits = 0x7FFFFEFF;

// Drops one reference to a text block (null does nothing); the last one gives
// the block back to the host.
void ReleaseSharedText(void *pText);

// Length of a 0-terminated wide text; 0 for null.
int nTextLength(const char16_t *pszText);

// The one member common to both kinds: the text pointer (null for the empty
// text). The header lies just in front of it.
class CSharedTextBase {
 public:
  // Header fields as stored (bytes for capacity and length); 0 without a block.
  uint32_t nGetFlagsRaw() const;
  uint32_t nGetRefCount() const;
  uint32_t nGetCapacityBytes() const;
  // Inline: every column read asks its buffer's length.
  uint32_t nGetLengthBytes() const {
    return m_pText ? reinterpret_cast<const abi::SharedTextHeader *>(m_pText)[-1].nLength : 0;
  }
  bool bHasBlock() const { return m_pText != nullptr; }
  // Shared means a count of 2 or more (read atomically).
  bool bIsShared() const;
  // The raw text pointer (null when empty), e.g. to hand a block to the host.
  void *pGetRaw() const { return m_pText; }
  // Drops the reference to the block: the empty text.
  void Empty() { ReleaseBlock(); }
  // Exchanges the blocks of two texts of the same kind; no count changes.
  void SwapBlock(CSharedTextBase &other) noexcept {
    void *p = m_pText;
    m_pText = other.m_pText;
    other.m_pText = p;
  }

 protected:
  // Copies share the block, moves take it over; both kinds use these.
  CSharedTextBase() = default;
  CSharedTextBase(const CSharedTextBase &other);
  CSharedTextBase(CSharedTextBase &&other) noexcept;
  CSharedTextBase &operator=(const CSharedTextBase &other);
  CSharedTextBase &operator=(CSharedTextBase &&other) noexcept;
  ~CSharedTextBase();
  void ReleaseBlock();
  void ShareBlock(const CSharedTextBase &other);
  abi::SharedTextHeader *pHeader() const;
  void SetLengthBytes(uint32_t nBytes);  // also writes the two zero bytes

  // Block helpers, in bytes (already checked against the limit by callers).
  int nAllocateBytes(uint64_t nCapacity);  // releases any own block first
  int nReallocateBytes(uint64_t nCapacity);
  // Unshared: grow when needed. Shared: a new block with min(n, length) bytes
  // copied, flags taken when bKeepFlags. No block: a new empty block.
  int nReserveBytes(uint64_t nCapacity, bool bKeepFlags);

  void *m_pText = nullptr;
};

class CSharedString : public CSharedTextBase {
 public:
  CSharedString() = default;
  explicit CSharedString(const char16_t *pszText);
  CSharedString(const char16_t *pText, int n);
  CSharedString(const CSharedString &other) = default;  // shares
  CSharedString(CSharedString &&other) noexcept = default;
  CSharedString &operator=(const CSharedString &other) = default;  // Share
  CSharedString &operator=(CSharedString &&other) noexcept = default;
  ~CSharedString() = default;

  // Reading. pszGet never answers null (the static empty text instead).
  const char16_t *pszGet() const;
  operator const char16_t *() const { return pszGet(); }
  // Writable text of the own block (null when empty); write only into an
  // unshared block and within its capacity.
  char16_t *pszGetBuffer() { return static_cast<char16_t *>(m_pText); }
  int nGetLength() const { return static_cast<int>(nGetLengthBytes() / 2); }
  int nGetCapacity() const { return static_cast<int>(nGetCapacityBytes() / 2); }
  bool bIsEmpty() const { return nGetLength() == 0; }
  bool bGetFlag() const { return (nGetFlagsRaw() & 1u) != 0; }

  void Share(const CSharedString &other) { ShareBlock(other); }

  int nAllocate(int n, const char16_t *pSource, int nCount);
  int nSetN(const char16_t *pText, int n = -1);
  int nSet(const char16_t *pszText) { return nSetN(pszText, -1); }
  int nSetChars(const char16_t *pText, int n);
  int nAppend(const char16_t *pText, int n);
  int nAppendText(const char16_t *pszText);
  int nAppendNonEmpty(const char16_t *pszText);
  int nAppendString(const CSharedString &other);
  // nCount texts (const char16_t *, null or empty allowed).
  int nSetConcat(int nCount, ...);
  int nSetConcatV(int nCount, va_list args);
  int nReserve(int n);
  int nReserveShared(int n);
  int nMakeUnique();
  // No growth, no unsharing: the block must be unshared and large enough.
  void CopyAt(const char16_t *pText, int n, int nIndex);
  void SetLength(int n);
  void Truncate(int n);
  void TrimRight();
  void Trim();
  int nMid(CSharedString &out, int nStart) const;
  void SetFlag(bool bSet);
  int nFormat(const char16_t *pszFormat, ...);
  int nFormatV(const char16_t *pszFormat, va_list args);
  int nFind(const char16_t *pszText) const;
  int nFindN(const char16_t *pText, int n, int nStart) const;
  int ReplaceAll(const char16_t *pszFind, const char16_t *pszReplacement);
  int ReplaceAllN(const char16_t *pFind, int n, const char16_t *pReplacement, int m);
  int MakeLowerAscii();
  int nSetFromCodePage(const char *pText, int nBytes, int nCodePage);
};

class CSharedBuffer : public CSharedTextBase {
 public:
  // 32 zero bytes (asserts that the host memory service is bound).
  CSharedBuffer();
  explicit CSharedBuffer(const char *pszText);
  CSharedBuffer(const CSharedBuffer &other) = default;  // shares
  CSharedBuffer(CSharedBuffer &&other) noexcept = default;
  CSharedBuffer &operator=(const CSharedBuffer &other) = default;  // Share
  CSharedBuffer &operator=(CSharedBuffer &&other) noexcept = default;
  ~CSharedBuffer() = default;

  // Reading. pszGet never answers null (an empty 8-bit text instead).
  const uint8_t *pGetBytes() const;
  const char *pszGet() const { return reinterpret_cast<const char *>(pGetBytes()); }
  uint8_t *pGetBuffer() { return static_cast<uint8_t *>(m_pText); }
  int nGetLength() const { return static_cast<int>(nGetLengthBytes()); }
  int nGetCapacity() const { return static_cast<int>(nGetCapacityBytes()); }
  bool bIsEmpty() const { return nGetLength() == 0; }

  void Share(const CSharedBuffer &other) { ShareBlock(other); }

  int nAllocate(int n, const void *pSource, int nCount);
  int _nAllocateCopy(int n, const void *pSource, int nLength);
  int nSet(const void *pBytes, int n);
  int nSetText(const char *pText, int n = -1);
  // No growth, no unsharing: the block must be unshared and large enough.
  void CopyBytes(const void *pBytes, int n);
  // Null fills with zero bytes.
  int nFill32(const uint8_t *pByte);
  int nReserve(int n);
  int nReserveShared(int n);
  int _nUnshare(int n);
  int nReserveInPlace(int n);
  int nSetLength(int n);
  // Writes the length field only (the block must be unshared).
  void SetLengthRaw(int n);
  int nSetFromWide(const char16_t *pText, int n, int nCodePage);
  int nSetFromUtf8(const char *pText, int n, int nCodePage);
};

static_assert(sizeof(CSharedString) == sizeof(void *));
static_assert(sizeof(CSharedBuffer) == sizeof(void *));

}  // namespace rurir
