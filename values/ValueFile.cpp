// Loading a file into a host value and saving a value's bytes to a file. The
// file is opened through the stream proxy, which closes it on every path.
#include "values/ValueFile.h"

#include <algorithm>
#include <cstring>

#include "foundation/ErrorStatus.h"
#include "foundation/FileStream.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/SharedString.h"
#include "foundation/XError.h"
#include "platform/File.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

enum : uint32_t { kValueFileUnit = 7, kPlaceReadBuffer = 0, kPlaceNoData = 1, kPlaceFileError = 2 };
enum : int32_t { kErrorInternal = 12, kErrorFileOpen = 15 };
constexpr uint32_t kReadPiece = 16384;

// Closes the stream whatever way the transfer ends.
struct CStreamCloser {
  CXStreamProxy &stream;
  ~CStreamCloser() { stream.Close(); }
};

// Error 15: the path and the stream's own system text.
void ReportFileError(CErrorStatus *pStatus, const char16_t *pszPath, CXStreamProxy &stream) {
  CXError *pError = stream.pclGetError();
  const char16_t *pszSystem = pError ? pError->pszGetSystemMessage() : nullptr;
  CErrorStatus::AddErrorById(pStatus, 0, {kValueFileUnit, kPlaceFileError}, nullptr, kErrorFileOpen,
                             CMessageArgs(pszPath ? pszPath : u"", pszSystem ? pszSystem : u""));
}

}  // namespace

bool bLoadFileIntoValue(const char16_t *pszPath, CTypedValue &value, CErrorStatus *pStatus, bool bBinary) {
  CXStreamProxy stream;
  CStreamCloser closer{stream};
  if (!stream.bOpen(pszPath, platform::GENERIC_READ, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                    platform::OPEN_EXISTING, platform::FILE_FLAG_RANDOM_ACCESS, nullptr)) {
    ReportFileError(pStatus, pszPath, stream);
    return false;
  }
  int64_t nFileSize = stream.qwGetSize();
  if (nFileSize < 0) {
    ReportFileError(pStatus, pszPath, stream);
    return false;
  }
  // Checked before it becomes a 32-bit length: a file of 4 GiB + n bytes must
  // not load as n bytes.
  if (nFileSize > kSharedMaxUnits) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  const int nCap = static_cast<int>(nFileSize);
  CSharedBuffer buffer(static_cast<const char *>(nullptr));
  if (nCap > 0 && buffer.nAllocate(nCap, nullptr, 0) != 0) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  MemBlockPtr<uint8_t> pPiece = pAllocBlock<uint8_t>(kReadPiece);
  if (!pPiece) {
    CErrorStatus::AddErrorById(pStatus, 0, {kValueFileUnit, kPlaceReadBuffer}, nullptr, kErrorInternal);
    return false;
  }
  int nLength = 0;
  for (;;) {
    uint32_t nRead = 0;
    if (!stream.bRead(pPiece.get(), kReadPiece, &nRead)) {
      ReportFileError(pStatus, pszPath, stream);
      return false;
    }
    if (nRead == 0) break;
    // The size measured at the open is the cap: a file that grows meanwhile
    // is cut there.
    int nTake = static_cast<int>(std::min<int64_t>(nRead, nCap - nLength));
    if (nTake > 0) {
      std::memcpy(buffer.pGetBuffer() + nLength, pPiece.get(), static_cast<size_t>(nTake));
      nLength += nTake;
      buffer.SetLengthRaw(nLength);
    }
  }
  if (bBinary) {
    value.SetBinary(buffer);
  } else {
    value.SetType(kHostTextNarrow);
    if (!bSetRawStored(value, buffer.pGetBytes(), nLength)) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
  }
  value.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
  return true;
}

bool bSaveValueToFile(const CTypedValue &value, const char16_t *pszPath, CErrorStatus *pStatus) {
  // The data first: a value without any must not truncate an existing file.
  const void *pData = nullptr;
  int nSize = 0;
  if (value.pValue()->nGetData(&pData) != 0 || value.pValue()->nGetDataSize(&nSize) != 0 || nSize < 0 ||
      (nSize > 0 && !pData)) {
    CErrorStatus::AddErrorById(pStatus, 0, {kValueFileUnit, kPlaceNoData}, nullptr, kErrorInternal);
    return false;
  }
  CXStreamProxy stream;
  CStreamCloser closer{stream};
  if (!stream.bOpen(pszPath, platform::GENERIC_READ | platform::GENERIC_WRITE, platform::FILE_SHARE_READ,
                    platform::CREATE_ALWAYS, platform::FILE_FLAG_RANDOM_ACCESS, nullptr)) {
    ReportFileError(pStatus, pszPath, stream);
    return false;
  }
  if (nSize == 0) return true;
  uint32_t nWritten = 0;
  if (!stream.bWrite(pData, static_cast<uint32_t>(nSize), &nWritten) || nWritten != static_cast<uint32_t>(nSize)) {
    ReportFileError(pStatus, pszPath, stream);
    return false;
  }
  return true;
}

}  // namespace rurir
