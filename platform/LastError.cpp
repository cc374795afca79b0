// Thread-local last error, errno mapping and the table of system texts.
// Not a message catalogue: the module's own texts are foundation/messages.
#include "platform/LastError.h"

#include <cerrno>
#include <string>

namespace rurir::platform {
namespace {

// Each thread keeps its own code and optional detail text in the three variables here, so the
// setters and getters need no lock and a failure on one thread is unseen by the others. Failing
// calls record a code directly or through the errno mapping, and a reader fetches the code and the
// detail on that same thread. The mapping and the text lookup touch none of this state.
thread_local uint32_t tnLastError = 0;
thread_local std::string tsLastDetail;
// Separates an empty detail text, which is still reported, from no detail at all, which reads as
// null.
thread_local bool tbHasDetail = false;

struct SystemText {
  uint32_t nCode;
  const char16_t *pszText;
};

// Row order is free, since the lookup compares codes one by one. Each code nWin32FromErrno can
// answer has a row, so a new mapping needs one too or its text comes back null.
constexpr SystemText kSystemTexts[] = {
    {kErrorSuccess, u"The operation completed successfully."},
    {kErrorInvalidFunction, u"Incorrect function."},
    {kErrorFileNotFound, u"The system cannot find the file specified."},
    {kErrorPathNotFound, u"The system cannot find the path specified."},
    {kErrorTooManyOpenFiles, u"The system cannot open the file."},
    {kErrorAccessDenied, u"Access is denied."},
    {kErrorInvalidHandle, u"The handle is invalid."},
    {kErrorNotEnoughMemory, u"Not enough memory resources are available to process this command."},
    {kErrorInvalidData, u"The data is invalid."},
    {kErrorOutOfMemory, u"Not enough memory resources are available to complete this operation."},
    {kErrorNotSameDevice, u"The system cannot move the file to a different disk drive."},
    {kErrorNoMoreFiles, u"There are no more files."},
    {kErrorWriteProtect, u"The media is write protected."},
    {kErrorSharingViolation,
     u"The process cannot access the file because it is being used by another process."},
    {kErrorLockViolation,
     u"The process cannot access the file because another process has locked a portion of the file."},
    {kErrorHandleEof, u"Reached the end of the file."},
    {kErrorNotSupported, u"The request is not supported."},
    {kErrorFileExists, u"The file exists."},
    {kErrorInvalidParameter, u"The parameter is incorrect."},
    {kErrorBrokenPipe, u"The pipe has been ended."},
    {kErrorBufferOverflow, u"The file name is too long."},
    {kErrorDiskFull, u"There is not enough space on the disk."},
    {kErrorInsufficientBuffer, u"The data area passed to a system call is too small."},
    {kErrorInvalidName, u"The filename, directory name, or volume label syntax is incorrect."},
    {kErrorModNotFound, u"The specified module could not be found."},
    {kErrorProcNotFound, u"The specified procedure could not be found."},
    {kErrorNegativeSeek,
     u"An attempt was made to move the file pointer before the beginning of the file."},
    {kErrorDirNotEmpty, u"The directory is not empty."},
    {kErrorBadPathName, u"The specified path is invalid."},
    {kErrorBusy, u"The requested resource is in use."},
    {kErrorAlreadyExists, u"Cannot create a file when that file already exists."},
    {kErrorBadExeFormat, u"The file is not a valid application for this operating system."},
    {kErrorFilenameExcedRange, u"The filename or extension is too long."},
    {kErrorDirectory, u"The directory name is invalid."},
    {kErrorIoDevice, u"The request could not be performed because of an I/O device error."},
};

}  // namespace

void SetLastErrorCode(uint32_t nCode) {
  tnLastError = nCode;
  // Without this a detail from an earlier failure would be reported beside the new code.
  tbHasDetail = false;
  tsLastDetail.clear();
}

void SetLastErrorCodeWithDetail(uint32_t nCode, const char *pszDetail) {
  // The code is stored before the copy that may throw, so it survives a failed allocation.
  tnLastError = nCode;
  tbHasDetail = false;
  tsLastDetail.clear();
  if (!pszDetail) return;
  try {
    tsLastDetail = pszDetail;
    // Set only after the copy succeeded; if the assignment throws, the flag stays false and the
    // detail reads as null.
    tbHasDetail = true;
  } catch (...) {
    // Without memory for the detail the code alone is kept.
  }
}

uint32_t nGetLastErrorCode() { return tnLastError; }

// The pointer refers to this thread's own string, so it holds only until the thread next sets an
// error or ends. Copy the text to keep it longer.
const char *pszLastErrorDetail() { return tbHasDetail ? tsLastDetail.c_str() : nullptr; }

uint32_t nWin32FromErrno(int nErrno) {
  switch (nErrno) {
    case 0: return kErrorSuccess;
    // ENOENT is also what a missing directory on the way gives, so a caller that must answer 3 for
    // that case has to tell the two apart itself.
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR:
    case ELOOP: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorOutOfMemory;
    case EXDEV: return kErrorNotSameDevice;
    case EROFS: return kErrorWriteProtect;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    // EWOULDBLOCK has the same value on Linux, so a separate case for it would not compile.
    case EAGAIN: return kErrorLockViolation;
    case ENOSYS:
    case EOPNOTSUPP: return kErrorNotSupported;
    // An existing file gives 80 here, never 183.
    case EEXIST: return kErrorFileExists;
    case EINVAL:
    case EFAULT:
    case ERANGE: return kErrorInvalidParameter;
    case EPIPE: return kErrorBrokenPipe;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrorDiskFull;
    case ESPIPE: return kErrorNegativeSeek;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENOEXEC:
    case ELIBBAD: return kErrorBadExeFormat;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case EIO: return kErrorIoDevice;
    default: return kErrorInvalidFunction;
  }
}

// For example, ENOSPC stores and returns 112 and drops any older detail; an argument of 0 resets
// the last error to success.
uint32_t SetLastErrorFromErrno(int nErrno) {
  uint32_t nCode = nWin32FromErrno(nErrno);
  SetLastErrorCode(nCode);
  return nCode;
}

const char16_t *pszSystemText(uint32_t nCode) {
  // The texts are literals, so the returned pointer stays valid and is not to be freed.
  for (const SystemText &entry : kSystemTexts)
    if (entry.nCode == nCode) return entry.pszText;
  return nullptr;
}

}  // namespace rurir::platform
