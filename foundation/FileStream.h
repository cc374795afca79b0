// IXStream, the module's file (a handle with a kept 64-bit position, exact and
// partial reads, locks, formatted writes, lines, copies) that records every
// failure in its own CXError; CXStreamProxy, its forwarding front; CLongPath.
// The path helpers are in foundation/PathUtils.h (included). Internal
// classes: never handed to the host as such.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/PathUtils.h"
#include "foundation/SharedString.h"
#include "platform/File.h"

namespace rurir {

class CXError;
class CTString;

// ---- File helpers -------------------------------------------------------------

// Plain system calls: Linux shows no error dialogs, so there is no error
// mode to switch around them as on Windows.
bool bDeleteFile(const char16_t *pszPath);
// Wide printf into 1024 units: answers the units written (longer results
// are cut), -1 on error.
int nVFormatTextW(char16_t *pOut, const char16_t *pszFormat, va_list args);

// ---- CLongPath -------------------------------------------------------------------

// A path inline up to 260 units, in a shared string beyond (the inline text
// is then empty). Longer paths get no prefix on this platform.
class CLongPath {
 public:
  static constexpr int kInlineUnits = 262;
  static constexpr int kInlineLimit = 260;

  CLongPath() { m_aInline[0] = 0; }
  CLongPath(const CLongPath &) = delete;
  CLongPath &operator=(const CLongPath &) = delete;
  ~CLongPath() = default;  // the shared part releases itself

  // Room for n units (and a terminator); the writable text, null when the
  // heap part cannot be had.
  char16_t *Reserve(int n);
  // Ends the text at n units; answers n, or -1 when the heap part cannot be
  // made unshared.
  int nSetLength(int n);
  // The full path of pszPath; false (text unchanged) when it cannot be made.
  bool SetFullPath(const char16_t *pszPath);
  bool MakeFull();
  // The text as it stands (no full path made); false without memory.
  bool bSetText(const char16_t *pszText);
  void Clear();

  const char16_t *pszGet() const { return m_sLong.bHasBlock() ? m_sLong.pszGet() : m_aInline; }
  int nGetLength() const;
  bool bIsLong() const { return m_sLong.bHasBlock(); }

 private:
  char16_t m_aInline[kInlineUnits];
  CSharedString m_sLong;
};

// ---- IXStream -----------------------------------------------------------------

class IXStream : public CKVUnknown {
 public:
  // Piece size of the line reads, in units.
  static constexpr int kLinePiece = 80;
  // Buffer of the copies.
  static constexpr uint32_t kCopyBuffer = 64 * 1024;
  // Formatting buffer of the printf operations, in units.
  static constexpr int kFormatUnits = 1024;

  // The stream's error is created with it (throws std::bad_alloc without
  // memory); pclCreate answers null instead.
  IXStream();
  static IXStream *pclCreate();
  ~IXStream() override;

  // Slots in declaration order (internal: not a host layout).
  // Path null: the stored one. *pbCreated (may be null) tells whether the
  // file was made by this open. An open stream is closed first.
  virtual bool bOpen(const char16_t *pszPath, uint32_t nAccess, uint32_t nShare, uint32_t nDisposition,
                     uint32_t nFlags, bool *pbCreated);
  virtual void Close();
  virtual bool bReopen(uint32_t nAccess, uint32_t nShare, uint32_t nDisposition, uint32_t nFlags);
  virtual bool bWrite(const void *pBuffer, uint32_t n, uint32_t *pnWritten);
  virtual bool bWriteAt(uint64_t nOffset, const void *pBuffer, uint32_t n, uint32_t *pnWritten);
  // Without pnRead the read is exact: fewer than n bytes is a failure.
  virtual bool bRead(void *pBuffer, uint32_t n, uint32_t *pnRead);
  virtual bool bReadAt(uint64_t nOffset, void *pBuffer, uint32_t n, uint32_t *pnRead);
  // nMethod 0 start, 1 current, 2 end.
  virtual bool bSeek(int64_t nDistance, uint32_t nMethod);
  // -1 when a seek fails.
  virtual int64_t qwGetSize();
  virtual int64_t qwSeekEnd();
  virtual bool bFlush();
  // nOrigin 0 start, 1 end; another origin gives false without an error.
  virtual bool bSetEnd(int64_t nOffset, int nOrigin);
  // Grows the file by n zero bytes; n = 0 writes nothing, a negative n is
  // refused.
  virtual bool bExtend(int64_t n);
  virtual bool bPrintfW(const char16_t *pszFormat, ...);
  virtual bool bPrintfA(const char *pszFormat, ...);
  virtual bool bVPrintfW(const char16_t *pszFormat, va_list args);
  virtual bool bVPrintfA(const char *pszFormat, va_list args);
  // nSize units with the terminator. CR LF, a lone LF and a lone CR end a
  // line; with flag bit 0 a lone CR is data.
  virtual bool bReadLineW(char16_t *pBuffer, int nSize, bool *pbTruncated, uint32_t nFlags);
  virtual bool bReadLineA(char *pBuffer, int nSize, bool *pbTruncated, uint32_t nFlags);
  // nCount < 0: from the position to the end. End of file ends it well.
  virtual bool bCopyTo(IXStream *pDestination, int64_t nCount);
  virtual bool bLockRegion(uint64_t nOffset, uint64_t nLength);
  virtual bool bUnlockRegion(uint64_t nOffset, uint64_t nLength);
  // Without error recording.
  virtual bool bLockFile(uint64_t nOffset, uint64_t nLength);
  virtual bool bUnlockFile(uint64_t nOffset, uint64_t nLength);
  virtual const char16_t *pszGetPath() const;
  virtual int64_t qwGetPosition() const;
  virtual bool bIsOpen() const;
  virtual CXError *pclGetError();
  virtual CXError *pclGetErrorObject();
  virtual bool bSetDisplayName(const char16_t *pszName);
  virtual uint32_t dwGetAccess() const;
  // pOut of at least 260 units.
  virtual bool bGetPathFromHandle(char16_t *pOut);
  virtual bool bLockHeader(bool bLock, bool bExclusive);
  virtual bool bPreallocate(int64_t nSize);
  virtual bool bCopyRangeToFile(const char16_t *pszPath, int64_t nOffset, int64_t nCount);
  virtual bool bAppendFromFile(const char16_t *pszPath, int64_t nOffset, int64_t nCount);
  virtual const char16_t *pszGetName() const;

  platform::FileHandle hGetHandle() const { return m_hFile; }
  // The name the messages use: the display name, else the path.
  const char16_t *pszMessageName() const;

 private:
  void ResetError();
  // The system part of a failure: level 3, component, code and text, the
  // handle line. The caller adds its lines, then FinishError.
  void BeginSystemError(uint32_t nCode);
  void FinishError(int nMessage);
  void FinishError(int nMessage, uint64_t nOffset, uint64_t nLength);
  void AddDebugLine(const char16_t *pszFormat, ...);
  bool bFailSystem(uint32_t nCode, int nMessage);
  bool bFailOutOfMemory();
  template <class Unit>
  bool bReadLine(Unit *pBuffer, int nSize, bool *pbTruncated, uint32_t nFlags);
  // The copy buffer (the spare pointer), made on first use.
  void *pCopyBuffer();

  RefPtr<CXError> m_pclError;
  CLongPath m_clPath;
  platform::FileHandle m_hFile = platform::kInvalidFileHandle;
  int64_t m_nPosition = 0;
  MemBlockPtr<> m_pSpare;
  uint32_t m_nAccess = 0;
  MemBlockPtr<char16_t> m_pszDisplayName;
};

// ---- CXStreamProxy -----------------------------------------------------------

class CXStreamProxy {
 public:
  CXStreamProxy() = default;
  CXStreamProxy(const CXStreamProxy &) = delete;
  CXStreamProxy &operator=(const CXStreamProxy &) = delete;
  virtual ~CXStreamProxy();

  // Creates its target on the first open; false when it cannot.
  virtual bool bOpen(const char16_t *pszPath, uint32_t nAccess, uint32_t nShare, uint32_t nDisposition,
                     uint32_t nFlags, bool *pbCreated);
  // Without a target: nothing, false, -1, null or 0 as their results go.
  virtual void Close();
  virtual bool bReopen(uint32_t nAccess, uint32_t nShare, uint32_t nDisposition, uint32_t nFlags);
  virtual bool bWrite(const void *pBuffer, uint32_t n, uint32_t *pnWritten);
  virtual bool bWriteAt(uint64_t nOffset, const void *pBuffer, uint32_t n, uint32_t *pnWritten);
  virtual bool bRead(void *pBuffer, uint32_t n, uint32_t *pnRead);
  virtual bool bReadAt(uint64_t nOffset, void *pBuffer, uint32_t n, uint32_t *pnRead);
  virtual bool bSeek(int64_t nDistance, uint32_t nMethod);
  virtual int64_t qwGetSize();
  virtual int64_t qwSeekEnd();
  virtual bool bFlush();
  virtual bool bSetEnd(int64_t nOffset, int nOrigin);
  virtual bool bExtend(int64_t n);
  virtual bool bPrintfW(const char16_t *pszFormat, ...);
  virtual bool bPrintfA(const char *pszFormat, ...);
  virtual bool bVPrintfW(const char16_t *pszFormat, va_list args);
  virtual bool bVPrintfA(const char *pszFormat, va_list args);
  virtual bool bReadLineW(char16_t *pBuffer, int nSize, bool *pbTruncated, uint32_t nFlags);
  virtual bool bReadLineA(char *pBuffer, int nSize, bool *pbTruncated, uint32_t nFlags);
  // The copy loop through this proxy's operations and the destination's write.
  virtual bool bCopyTo(CXStreamProxy *pDestination, int64_t nCount);
  virtual bool bLockRegion(uint64_t nOffset, uint64_t nLength);
  virtual bool bUnlockRegion(uint64_t nOffset, uint64_t nLength);
  virtual bool bLockFile(uint64_t nOffset, uint64_t nLength);
  virtual bool bUnlockFile(uint64_t nOffset, uint64_t nLength);
  virtual const char16_t *pszGetPath() const;
  virtual int64_t qwGetPosition() const;
  virtual bool bIsOpen() const;
  virtual CXError *pclGetError();
  virtual void ReleaseTarget();
  virtual IXStream *pclCreateTarget();
  virtual CXError *pclGetErrorObject();
  virtual bool bReadLine(char16_t *pBuffer, int nSize, bool *pbTruncated);
  virtual uint32_t dwGetAccess() const;

  // Releases the old target and keeps the new one with one more reference.
  void SetTarget(IXStream *pTarget);
  IXStream *pclGetTarget() const { return m_pTarget.get(); }
  bool bCreatedTarget() const { return m_bCreatedTarget; }

 private:
  RefPtr<IXStream> m_pTarget;
  bool m_bCreatedTarget = false;
};

}  // namespace rurir
