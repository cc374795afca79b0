// Files over POSIX with the calling conventions the file stream was written
// for: UTF-16 paths, Win32 access, share and disposition values, 64-bit
// offsets, OFD byte-range locks and Win32 codes in the thread's last error.
// Not a stream (no kept position, no error objects): see foundation/FileStream.h.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rurir::platform {

// Access mask bits (the Windows values, defined here).
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
constexpr uint32_t GENERIC_ALL = 0x10000000u;
// Share modes: accepted and ignored (Linux has no sharing modes).
constexpr uint32_t FILE_SHARE_READ = 0x1u;
constexpr uint32_t FILE_SHARE_WRITE = 0x2u;
constexpr uint32_t FILE_SHARE_DELETE = 0x4u;
// Creation dispositions.
constexpr uint32_t CREATE_NEW = 1;
constexpr uint32_t CREATE_ALWAYS = 2;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t OPEN_ALWAYS = 4;
constexpr uint32_t TRUNCATE_EXISTING = 5;
// Flags: write-through becomes O_DSYNC, the two access hints posix_fadvise;
// the others are accepted and ignored.
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80u;
constexpr uint32_t FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr uint32_t FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr uint32_t FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
// Move methods.
constexpr uint32_t FILE_BEGIN = 0;
constexpr uint32_t FILE_CURRENT = 1;
constexpr uint32_t FILE_END = 2;
// Drive types.
constexpr int DRIVE_UNKNOWN = 0;
constexpr int DRIVE_NO_ROOT_DIR = 1;
constexpr int DRIVE_REMOVABLE = 2;
constexpr int DRIVE_FIXED = 3;
constexpr int DRIVE_REMOTE = 4;
constexpr int DRIVE_CDROM = 5;
constexpr int DRIVE_RAMDISK = 6;

// A file descriptor; -1 while closed.
using FileHandle = int;
constexpr FileHandle kInvalidFileHandle = -1;

// Every function below that can fail answers false (or -1, or 0 where said)
// with the thread's last error set to a Win32 code, and leaves the last
// error alone on success unless said otherwise.

// Opens a regular file (anything else is refused with code 5; a missing
// directory on the way gives 3, a missing file 2). Open always
// and create always on an existing file succeed with last error 183, and 0
// otherwise; *pbExisted (when given) says whether the file was there.
FileHandle hOpenFile(const char16_t *pszPath, uint32_t nAccess, uint32_t nShare,
                     uint32_t nDisposition, uint32_t nFlags, bool *pbExisted = nullptr);
// The descriptor is freed even when close reports an error; the handle
// always becomes -1. False with the error close reported.
bool bCloseFile(FileHandle &hFile);

// Moves all n bytes, or stops at end of file (reads); retries interrupted
// calls. *pnDone receives the bytes moved, also on failure.
bool bReadFile(FileHandle hFile, void *pBuffer, size_t n, size_t *pnDone);
bool bWriteFile(FileHandle hFile, const void *pBuffer, size_t n, size_t *pnDone);
// nMethod FILE_BEGIN, FILE_CURRENT or FILE_END; a position before 0 gives 131.
bool bSeekFile(FileHandle hFile, int64_t nDistance, uint32_t nMethod, int64_t *pnNewPosition);
// Ends the file at the descriptor's current offset.
bool bSetEndOfFile(FileHandle hFile);
bool bFlushFile(FileHandle hFile);
// Reserves (and zero-fills) the bytes from nOffset on; the size grows to
// nOffset + n when it was smaller.
bool bAllocateFile(FileHandle hFile, int64_t nOffset, int64_t n);
bool bGetFileSize(FileHandle hFile, int64_t *pnSize);

// Byte-range locks of the open file description (OFD locks: they belong to
// the handle, like those of Windows, not to the process). Shared
// locks need read access and exclusive ones write access. A conflict gives
// 33; bWait waits for the lock instead. A length of 0 locks nothing and
// succeeds. Locks are advisory here: reads and writes are not blocked.
bool bLockFile(FileHandle hFile, uint64_t nOffset, uint64_t nLength, bool bExclusive, bool bWait);
bool bUnlockFile(FileHandle hFile, uint64_t nOffset, uint64_t nLength);

// The path the handle was opened with, as the kernel knows it now (links
// resolved; without the " (deleted)" mark of a removed file). False when it
// does not fit nCapacity units with the terminator, or is not valid UTF-8.
bool bGetPathFromHandle(FileHandle hFile, char16_t *pOut, size_t nCapacity);

// The full path, made lexically ("." and ".." and repeated separators taken
// out, relative paths put behind the current directory; nothing needs to
// exist and links are not resolved). The GetFullPathName convention: the
// length when it fits nCapacity units with the terminator, else the units
// needed with the terminator (nothing written); 0 on failure.
size_t nGetFullPathName(const char16_t *pszPath, char16_t *pOut, size_t nCapacity);
// The current directory: the same convention.
size_t nGetCurrentDirectory(char16_t *pOut, size_t nCapacity);
bool bDeleteFile(const char16_t *pszPath);
// The type of the file system holding the path (or its nearest existing
// parent): fixed, remote, RAM disk, or no root when nothing can be asked.
int nGetDriveType(const char16_t *pszPath);

}  // namespace rurir::platform
