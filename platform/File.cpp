// POSIX implementation of the file layer: open with the Windows
// dispositions, full moves over short reads and writes, OFD locks, lexical
// full paths. No stream state and no error objects live here.
#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/CodePage.h"
#include "platform/LastError.h"
#include "platform/Memory.h"
#include "platform/WideLength.h"

namespace rurir::platform {

namespace {

// Larger moves are split: Linux moves at most about 2 GB per call anyway.
constexpr size_t kMaxMovePerCall = size_t{1} << 30;

// EBADF on a descriptor that is open means it lacks the access the call
// needs: Windows says "access denied" there.
void SetLastErrorFromIoErrno(FileHandle hFile, int nErrno) {
  if (nErrno == EBADF && hFile >= 0 && fcntl(hFile, F_GETFL) >= 0)
    SetLastErrorCode(kErrorAccessDenied);
  else
    SetLastErrorFromErrno(nErrno);
}

// A MemAlloc block freed with its owner.
template <class T>
class CBlock {
 public:
  CBlock() = default;
  CBlock(const CBlock &) = delete;
  CBlock &operator=(const CBlock &) = delete;
  ~CBlock() { MemFree(m_p); }
  // Room for n elements; false (last error 14) when out of memory.
  bool bAllocate(size_t n) {
    void *p = MemRealloc(m_p, n * sizeof(T));
    if (!p) {
      SetLastErrorCode(kErrorOutOfMemory);
      return false;
    }
    m_p = static_cast<T *>(p);
    return true;
  }
  T *p() const { return m_p; }

 private:
  T *m_p = nullptr;
};

// ENOENT says "file not found" also when a directory on the way is missing,
// where Windows says "path not found".
void SetLastErrorFromNameErrno(const char *pszPath, int nErrno) {
  if (nErrno == ENOENT) {
    const char *pSlash = std::strrchr(pszPath, '/');
    if (pSlash && pSlash != pszPath) {
      size_t nParent = static_cast<size_t>(pSlash - pszPath);
      CBlock<char> parent;
      if (parent.bAllocate(nParent + 1)) {
        std::memcpy(parent.p(), pszPath, nParent);
        parent.p()[nParent] = 0;
        struct stat st;
        if (stat(parent.p(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          SetLastErrorCode(kErrorPathNotFound);
          return;
        }
      }
    }
  }
  SetLastErrorFromErrno(nErrno);
}

// UTF-16 path to UTF-8 for the system; a lone surrogate is no name (123).
bool bToUtf8(const char16_t *pszPath, size_t nUnits, CBlock<char> &out) {
  if (!pszPath) {
    SetLastErrorCode(kErrorInvalidParameter);
    return false;
  }
  if (nUnits == 0) {
    if (!out.bAllocate(1)) return false;
    out.p()[0] = 0;
    return true;
  }
  int64_t nBytes = nWideToMultiByte(kCodePageUtf8, WC_ERR_INVALID_CHARS, pszPath,
                                    static_cast<int64_t>(nUnits), nullptr, 0);
  if (nBytes <= 0) {
    SetLastErrorCode(kErrorInvalidName);
    return false;
  }
  if (!out.bAllocate(static_cast<size_t>(nBytes) + 1)) return false;
  nWideToMultiByte(kCodePageUtf8, WC_ERR_INVALID_CHARS, pszPath, static_cast<int64_t>(nUnits), out.p(),
                   nBytes);
  out.p()[nBytes] = 0;
  return true;
}

bool bToUtf8Path(const char16_t *pszPath, CBlock<char> &out) {
  if (!pszPath) {
    SetLastErrorCode(kErrorInvalidParameter);
    return false;
  }
  if (!*pszPath) {
    SetLastErrorCode(kErrorPathNotFound);
    return false;
  }
  return bToUtf8(pszPath, nWideLength(pszPath), out);
}

// UTF-8 from the system to UTF-16; false when it is not valid UTF-8.
bool bToUtf16(const char *p, size_t nBytes, CBlock<char16_t> &out, size_t *pnUnits) {
  if (nBytes == 0) {
    if (!out.bAllocate(1)) return false;
    out.p()[0] = 0;
    *pnUnits = 0;
    return true;
  }
  int64_t nUnits =
      nMultiByteToWide(kCodePageUtf8, MB_ERR_INVALID_CHARS, p, static_cast<int64_t>(nBytes), nullptr, 0);
  if (nUnits <= 0) {
    SetLastErrorCode(kErrorInvalidName);
    return false;
  }
  if (!out.bAllocate(static_cast<size_t>(nUnits) + 1)) return false;
  nMultiByteToWide(kCodePageUtf8, MB_ERR_INVALID_CHARS, p, static_cast<int64_t>(nBytes), out.p(), nUnits);
  out.p()[nUnits] = 0;
  *pnUnits = static_cast<size_t>(nUnits);
  return true;
}

// The current directory in UTF-8.
bool bGetCwdUtf8(CBlock<char> &out) {
  size_t nSize = 256;
  for (;;) {
    if (!out.bAllocate(nSize)) return false;
    if (getcwd(out.p(), nSize)) return true;
    if (errno != ERANGE) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    nSize *= 2;
  }
}

bool bGetCwdUtf16(CBlock<char16_t> &out, size_t *pnUnits) {
  CBlock<char> cwd;
  if (!bGetCwdUtf8(cwd)) return false;
  return bToUtf16(cwd.p(), std::strlen(cwd.p()), out, pnUnits);
}

// The GetFullPathName answer for a text of n units.
size_t nHandOut(const char16_t *pText, size_t n, char16_t *pOut, size_t nCapacity) {
  if (n + 1 > nCapacity) return n + 1;
  std::memcpy(pOut, pText, n * sizeof(char16_t));
  pOut[n] = 0;
  return n;
}

bool bLockRange(FileHandle hFile, uint64_t nOffset, uint64_t nLength, short nType, int nCommand) {
  if (hFile < 0) {
    SetLastErrorCode(kErrorInvalidHandle);
    return false;
  }
  if (nOffset > static_cast<uint64_t>(INT64_MAX)) {
    SetLastErrorCode(kErrorInvalidParameter);
    return false;
  }
  // Offsets beyond the signed range cannot be locked here; the range is cut
  // there (no file reaches it).
  uint64_t nRoom = static_cast<uint64_t>(INT64_MAX) - nOffset;
  if (nLength > nRoom) nLength = nRoom;
  // A length of 0 would mean "to the end and beyond" to the system.
  if (nLength == 0) return true;
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = nType;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(nOffset);
  lock.l_len = static_cast<off_t>(nLength);
  lock.l_pid = 0;  // required for OFD locks
  int nResult;
  do {
    nResult = fcntl(hFile, nCommand, &lock);
  } while (nResult < 0 && errno == EINTR);
  if (nResult == 0) return true;
  int nErrno = errno;
  if (nErrno == EAGAIN || nErrno == EACCES)
    SetLastErrorCode(kErrorLockViolation);
  else if (nErrno == EBADF)
    SetLastErrorCode(kErrorAccessDenied);  // open without the access the lock needs
  else
    SetLastErrorFromErrno(nErrno);
  return false;
}

}  // namespace

FileHandle hOpenFile(const char16_t *pszPath, uint32_t nAccess, uint32_t nShare, uint32_t nDisposition,
                     uint32_t nFlags, bool *pbExisted) {
  // Share modes have no equivalent here: other openers are never refused and
  // nShare is ignored on purpose.
  (void)nShare;
  if (pbExisted) *pbExisted = false;
  bool bRead = (nAccess & (GENERIC_READ | GENERIC_ALL)) != 0;
  bool bWrite = (nAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  int nOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  nOpenFlags |= bRead && bWrite ? O_RDWR : bWrite ? O_WRONLY : O_RDONLY;
  switch (nDisposition) {
    case CREATE_NEW: nOpenFlags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: nOpenFlags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: nOpenFlags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!bWrite) {
        SetLastErrorCode(kErrorInvalidParameter);
        return kInvalidFileHandle;
      }
      nOpenFlags |= O_TRUNC;
      break;
    default: SetLastErrorCode(kErrorInvalidParameter); return kInvalidFileHandle;
  }
  if (nFlags & FILE_FLAG_WRITE_THROUGH) nOpenFlags |= O_DSYNC;

  CBlock<char> path;
  if (!bToUtf8Path(pszPath, path)) return kInvalidFileHandle;
  // Only regular files: a directory, device or pipe is refused before the
  // open can truncate it or wait for a pipe's other end.
  struct stat st;
  bool bExisted = stat(path.p(), &st) == 0;
  if (bExisted && !S_ISREG(st.st_mode)) {
    SetLastErrorCode(kErrorAccessDenied);
    return kInvalidFileHandle;
  }
  int hFile;
  do {
    hFile = open(path.p(), nOpenFlags, 0666);
  } while (hFile < 0 && errno == EINTR);
  if (hFile < 0) {
    SetLastErrorFromNameErrno(path.p(), errno);
    return kInvalidFileHandle;
  }
  // Again on the descriptor: the name may have changed since the stat.
  if (fstat(hFile, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(hFile);
    SetLastErrorCode(kErrorAccessDenied);
    return kInvalidFileHandle;
  }
  int nStatus = fcntl(hFile, F_GETFL);
  if (nStatus >= 0) fcntl(hFile, F_SETFL, nStatus & ~O_NONBLOCK);
  if (nFlags & FILE_FLAG_RANDOM_ACCESS) posix_fadvise(hFile, 0, 0, POSIX_FADV_RANDOM);
  if (nFlags & FILE_FLAG_SEQUENTIAL_SCAN) posix_fadvise(hFile, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (pbExisted) *pbExisted = bExisted;
  bool bReportExisting = bExisted && (nDisposition == OPEN_ALWAYS || nDisposition == CREATE_ALWAYS);
  SetLastErrorCode(bReportExisting ? kErrorAlreadyExists : kErrorSuccess);
  return hFile;
}

bool bCloseFile(FileHandle &hFile) {
  if (hFile < 0) {
    SetLastErrorCode(kErrorInvalidHandle);
    return false;
  }
  // Linux frees the descriptor even when close fails (also on EINTR): never
  // close it twice.
  int nResult = close(hFile);
  hFile = kInvalidFileHandle;
  if (nResult != 0 && errno != EINTR) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool bReadFile(FileHandle hFile, void *pBuffer, size_t n, size_t *pnDone) {
  size_t nDone = 0;
  auto *p = static_cast<unsigned char *>(pBuffer);
  while (nDone < n) {
    size_t nChunk = n - nDone < kMaxMovePerCall ? n - nDone : kMaxMovePerCall;
    ssize_t nRead = read(hFile, p + nDone, nChunk);
    if (nRead < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromIoErrno(hFile, errno);
      if (pnDone) *pnDone = nDone;
      return false;
    }
    if (nRead == 0) break;  // end of file
    nDone += static_cast<size_t>(nRead);
  }
  if (pnDone) *pnDone = nDone;
  return true;
}

bool bWriteFile(FileHandle hFile, const void *pBuffer, size_t n, size_t *pnDone) {
  size_t nDone = 0;
  auto *p = static_cast<const unsigned char *>(pBuffer);
  while (nDone < n) {
    size_t nChunk = n - nDone < kMaxMovePerCall ? n - nDone : kMaxMovePerCall;
    ssize_t nWritten = write(hFile, p + nDone, nChunk);
    if (nWritten < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromIoErrno(hFile, errno);
      if (pnDone) *pnDone = nDone;
      return false;
    }
    if (nWritten == 0) {  // no progress: the device takes nothing more
      SetLastErrorCode(kErrorDiskFull);
      if (pnDone) *pnDone = nDone;
      return false;
    }
    nDone += static_cast<size_t>(nWritten);
  }
  if (pnDone) *pnDone = nDone;
  return true;
}

bool bSeekFile(FileHandle hFile, int64_t nDistance, uint32_t nMethod, int64_t *pnNewPosition) {
  int nWhence;
  switch (nMethod) {
    case FILE_BEGIN: nWhence = SEEK_SET; break;
    case FILE_CURRENT: nWhence = SEEK_CUR; break;
    case FILE_END: nWhence = SEEK_END; break;
    default: SetLastErrorCode(kErrorInvalidParameter); return false;
  }
  off_t nResult = lseek(hFile, static_cast<off_t>(nDistance), nWhence);
  if (nResult < 0) {
    // With a valid method, EINVAL means a position before the start.
    SetLastErrorCode(errno == EINVAL ? kErrorNegativeSeek : nWin32FromErrno(errno));
    return false;
  }
  if (pnNewPosition) *pnNewPosition = static_cast<int64_t>(nResult);
  return true;
}

bool bSetEndOfFile(FileHandle hFile) {
  off_t nPosition = lseek(hFile, 0, SEEK_CUR);
  if (nPosition < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  int nResult;
  do {
    nResult = ftruncate(hFile, nPosition);
  } while (nResult < 0 && errno == EINTR);
  if (nResult != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool bFlushFile(FileHandle hFile) {
  int nResult;
  do {
    nResult = fsync(hFile);
  } while (nResult < 0 && errno == EINTR);
  if (nResult != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool bAllocateFile(FileHandle hFile, int64_t nOffset, int64_t n) {
  if (nOffset < 0 || n < 0) {
    SetLastErrorCode(kErrorInvalidParameter);
    return false;
  }
  if (n == 0) return true;
  int nResult;
  do {
    nResult = posix_fallocate(hFile, static_cast<off_t>(nOffset), static_cast<off_t>(n));
  } while (nResult == EINTR);
  if (nResult != 0) {
    SetLastErrorFromErrno(nResult);
    return false;
  }
  return true;
}

bool bGetFileSize(FileHandle hFile, int64_t *pnSize) {
  struct stat st;
  if (fstat(hFile, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  *pnSize = static_cast<int64_t>(st.st_size);
  return true;
}

bool bLockFile(FileHandle hFile, uint64_t nOffset, uint64_t nLength, bool bExclusive, bool bWait) {
  return bLockRange(hFile, nOffset, nLength, bExclusive ? F_WRLCK : F_RDLCK,
                    bWait ? F_OFD_SETLKW : F_OFD_SETLK);
}

bool bUnlockFile(FileHandle hFile, uint64_t nOffset, uint64_t nLength) {
  return bLockRange(hFile, nOffset, nLength, F_UNLCK, F_OFD_SETLK);
}

bool bGetPathFromHandle(FileHandle hFile, char16_t *pOut, size_t nCapacity) {
  if (hFile < 0) {
    SetLastErrorCode(kErrorInvalidHandle);
    return false;
  }
  char aLink[64];
  std::snprintf(aLink, sizeof aLink, "/proc/self/fd/%d", hFile);
  CBlock<char> target;
  size_t nSize = 512;
  ssize_t nLength;
  for (;;) {
    if (!target.bAllocate(nSize)) return false;
    nLength = readlink(aLink, target.p(), nSize);
    if (nLength < 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (static_cast<size_t>(nLength) < nSize) break;
    nSize *= 2;
  }
  // A removed file is named with this mark; only then is it taken off.
  static const char kDeleted[] = " (deleted)";
  const size_t nMark = sizeof kDeleted - 1;
  struct stat st;
  if (static_cast<size_t>(nLength) > nMark &&
      std::memcmp(target.p() + nLength - nMark, kDeleted, nMark) == 0 && fstat(hFile, &st) == 0 &&
      st.st_nlink == 0)
    nLength -= static_cast<ssize_t>(nMark);
  CBlock<char16_t> wide;
  size_t nUnits = 0;
  if (!bToUtf16(target.p(), static_cast<size_t>(nLength), wide, &nUnits)) return false;
  if (nUnits + 1 > nCapacity) {
    SetLastErrorCode(kErrorInsufficientBuffer);
    return false;
  }
  std::memcpy(pOut, wide.p(), (nUnits + 1) * sizeof(char16_t));
  return true;
}

size_t nGetFullPathName(const char16_t *pszPath, char16_t *pOut, size_t nCapacity) {
  if (!pszPath || !*pszPath) {
    SetLastErrorCode(kErrorInvalidName);
    return 0;
  }
  size_t nPath = nWideLength(pszPath);
  CBlock<char16_t> cwd;
  size_t nCwd = 0;
  bool bRelative = pszPath[0] != u'/';
  if (bRelative && !bGetCwdUtf16(cwd, &nCwd)) return 0;
  // Whole text to clean: the directory, a separator, the path.
  CBlock<char16_t> whole;
  if (!whole.bAllocate(nCwd + 1 + nPath + 1)) return 0;
  size_t nWhole = 0;
  if (bRelative) {
    std::memcpy(whole.p(), cwd.p(), nCwd * sizeof(char16_t));
    nWhole = nCwd;
    whole.p()[nWhole++] = u'/';
  }
  std::memcpy(whole.p() + nWhole, pszPath, nPath * sizeof(char16_t));
  nWhole += nPath;

  CBlock<char16_t> result;
  if (!result.bAllocate(nWhole + 2)) return 0;
  char16_t *r = result.p();
  size_t n = 0;
  r[n++] = u'/';
  const char16_t *w = whole.p();
  size_t i = 0;
  while (i < nWhole) {
    while (i < nWhole && w[i] == u'/') ++i;
    size_t nStart = i;
    while (i < nWhole && w[i] != u'/') ++i;
    size_t nPart = i - nStart;
    if (nPart == 0 || (nPart == 1 && w[nStart] == u'.')) continue;
    if (nPart == 2 && w[nStart] == u'.' && w[nStart + 1] == u'.') {
      // Back to the previous separator; ".." of the root is the root.
      while (n > 1 && r[n - 1] != u'/') --n;
      if (n > 1) --n;
      continue;
    }
    if (n > 1) r[n++] = u'/';
    std::memcpy(r + n, w + nStart, nPart * sizeof(char16_t));
    n += nPart;
  }
  // A trailing separator says "directory": it stays.
  if (pszPath[nPath - 1] == u'/' && n > 1) r[n++] = u'/';
  return nHandOut(r, n, pOut, nCapacity);
}

size_t nGetCurrentDirectory(char16_t *pOut, size_t nCapacity) {
  CBlock<char16_t> cwd;
  size_t nCwd = 0;
  if (!bGetCwdUtf16(cwd, &nCwd)) return 0;
  return nHandOut(cwd.p(), nCwd, pOut, nCapacity);
}

bool bDeleteFile(const char16_t *pszPath) {
  CBlock<char> path;
  if (!bToUtf8Path(pszPath, path)) return false;
  if (unlink(path.p()) != 0) {
    SetLastErrorFromNameErrno(path.p(), errno);
    return false;
  }
  return true;
}

int nGetDriveType(const char16_t *pszPath) {
  // Asking the system must not change the caller's last error.
  uint32_t nSavedError = nGetLastErrorCode();
  auto bSpace = [](char16_t ch) { return ch == u' ' || (ch >= u'\t' && ch <= u'\r'); };
  size_t n = pszPath ? nWideLength(pszPath) : 0;
  while (n > 0 && bSpace(pszPath[n - 1])) --n;
  CBlock<char> path;
  int nType = DRIVE_NO_ROOT_DIR;
  bool bHavePath = n > 0 ? bToUtf8(pszPath, n, path) : path.bAllocate(2);
  if (bHavePath && n == 0) std::strcpy(path.p(), ".");
  if (bHavePath) {
    // The file system of the path, or of its nearest existing parent (a new
    // file's directory, as a Windows drive root always exists).
    char *p = path.p();
    struct statfs fs;
    for (;;) {
      if (statfs(p, &fs) == 0) {
        switch (static_cast<unsigned long>(fs.f_type)) {
          case 0x6969:      // NFS
          case 0x517B:      // SMB
          case 0xFF534D42:  // CIFS
          case 0xFE534D42:  // SMB2
          case 0x73757245:  // Coda
          case 0x5346414F:  // AFS
          case 0x01021997:  // 9P
          case 0x00C36400:  // Ceph
            nType = DRIVE_REMOTE;
            break;
          case 0x01021994:  // tmpfs
          case 0x858458F6:  // ramfs
            nType = DRIVE_RAMDISK;
            break;
          default:
            nType = DRIVE_FIXED;
        }
        break;
      }
      char *pSlash = std::strrchr(p, '/');
      if (!pSlash) {
        if (std::strcmp(p, ".") == 0) break;
        std::strcpy(p, ".");
      } else if (pSlash == p) {
        if (p[1] == 0) break;
        p[1] = 0;
      } else {
        *pSlash = 0;
      }
    }
  }
  SetLastErrorCode(nSavedError);
  return nType;
}

}  // namespace rurir::platform
