// The calling thread's last error, kept as the Win32 error codes the module's
// messages are written for, with errno mapped onto them, and the system's own
// texts for the codes used. Not an error object: see the foundation's errors.
#pragma once
#include <cstdint>

namespace rurir::platform {

enum : uint32_t {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidData = 13,
  kErrorOutOfMemory = 14,
  kErrorNotSameDevice = 17,
  kErrorNoMoreFiles = 18,
  kErrorWriteProtect = 19,
  kErrorSharingViolation = 32,
  kErrorLockViolation = 33,
  kErrorHandleEof = 38,
  kErrorNotSupported = 50,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorBufferOverflow = 111,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorModNotFound = 126,
  kErrorProcNotFound = 127,
  kErrorNegativeSeek = 131,
  kErrorDirNotEmpty = 145,
  kErrorBadPathName = 161,
  kErrorBusy = 170,
  kErrorAlreadyExists = 183,
  kErrorBadExeFormat = 193,
  kErrorFilenameExcedRange = 206,
  kErrorDirectory = 267,
  kErrorIoDevice = 1117,
};

// Sets the thread's last error and forgets any detail text.
void SetLastErrorCode(uint32_t nCode);
// Sets it with a detail text of the platform's own (copied; UTF-8), such as
// the dynamic loader's reason for a failed load.
void SetLastErrorCodeWithDetail(uint32_t nCode, const char *pszDetail);
uint32_t nGetLastErrorCode();
// The detail text kept with the last error, or null when there is none.
const char *pszLastErrorDetail();

// errno value -> Win32 code (0 -> 0; an unknown value -> 1).
uint32_t nWin32FromErrno(int nErrno);
// SetLastErrorCode(nWin32FromErrno(nErrno)); answers the code.
uint32_t SetLastErrorFromErrno(int nErrno);

// The system's text for a code ("The system cannot find the file
// specified."), or null for a code outside the table.
const char16_t *pszSystemText(uint32_t nCode);

}  // namespace rurir::platform
