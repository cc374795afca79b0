// The test host's error side: filling an error object for the main service,
// and the host's error cells, used as a host uses them (read once and release
// after each failure; release once more on discarding). Sees only abi/.
#include "tests/host/TestHostErrors.h"

#include <cstring>
#include <iterator>

#include "abi/HostError.h"
#include "abi/HostErrorStatus.h"
#include "tests/host/TestHostErrorCells.h"

namespace rurir::testhost {
namespace {

// Appends an ASCII text and decimal numbers to a UTF-16 buffer.
class CTextOut {
 public:
  CTextOut(char16_t *pOut, size_t nSize) : m_pOut(pOut), m_nSize(nSize) { m_pOut[0] = 0; }
  CTextOut &operator<<(const char *psz) {
    while (*psz) Put(char16_t(uint8_t(*psz++)));
    return *this;
  }
  CTextOut &operator<<(uint64_t n) {
    char digits[24];
    int i = 0;
    do {
      digits[i++] = char('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (i > 0) Put(char16_t(digits[--i]));
    return *this;
  }

 private:
  void Put(char16_t ch) {
    if (m_nLength + 1 >= m_nSize) return;
    m_pOut[m_nLength++] = ch;
    m_pOut[m_nLength] = 0;
  }
  char16_t *m_pOut;
  size_t m_nSize;
  size_t m_nLength = 0;
};

void CopyText(char16_t *pOut, size_t nSize, const char16_t *psz) {
  size_t i = 0;
  if (psz)
    for (; psz[i] && i + 1 < nSize; ++i) pOut[i] = psz[i];
  pOut[i] = 0;
}

abi::IHostErrorStatus *gapCells[kTestHostErrorCells];

bool bValidCell(int n) { return n >= 0 && n < kTestHostErrorCells; }

}  // namespace

// The three values are the host's result code, the source type and the target
// type of a failed conversion: level 3, identifier and reported code the
// result code, a user message naming them.
void TestHostFillError(abi::IHostError *pError, uintptr_t v1, uintptr_t v2, uintptr_t v3) {
  if (pError == nullptr) return;
  abi::HostErrorHead *pHead = abi::pHostErrorHead(pError);
  pHead->nLevel = 3;
  pHead->nErrorId = int32_t(v1);
  pHead->nReportedCode = int32_t(v1);
  char16_t szText[160];
  CTextOut(szText, 160) << "Test host: conversion " << uint64_t(v1) << " failed (type "
                        << uint64_t(v2) << " to " << uint64_t(v3) << ")";
  pError->pszSetText(&pHead->pszUserMessage, szText);
}

}  // namespace rurir::testhost

using rurir::abi::IHostErrorStatus;
using rurir::testhost::gapCells;

RURIR_TESTHOST_ERRORS_EXPORT IHostErrorStatus **TestHostErrorCell(int n) {
  return rurir::testhost::bValidCell(n) ? &gapCells[n] : nullptr;
}

RURIR_TESTHOST_ERRORS_EXPORT int TestHostReadErrorCell(int n, TestHostErrorReading *pOut) {
  std::memset(pOut, 0, sizeof *pOut);
  if (!rurir::testhost::bValidCell(n) || gapCells[n] == nullptr) return 0;
  IHostErrorStatus *pStatus = gapCells[n];
  using rurir::testhost::CopyText;
  pOut->bHadStatus = 1;
  pOut->nInterfaceVersion = pStatus->nGetInterfaceVersion();
  pOut->nErrorId = pStatus->nGetErrorId();
  pOut->nCode = pStatus->nGetCode();
  pOut->nLevel = pStatus->nGetLevel();
  CopyText(pOut->szFileName, std::size(pOut->szFileName), pStatus->pszGetFileName());
  CopyText(pOut->szItemName, std::size(pOut->szItemName), pStatus->pszGetItemName());
  CopyText(pOut->szReport, std::size(pOut->szReport), pStatus->pszGetReport());
  if (rurir::abi::IHostError *pError = pStatus->pclGetError()) {
    const rurir::abi::HostErrorHead *pHead = rurir::abi::pHostErrorHead(pError);
    CopyText(pOut->szUserMessage, std::size(pOut->szUserMessage), pHead->pszUserMessage);
    pOut->nSystemCode = pHead->nSystemCode;
  }
  // The host's rule: one release after reading a failure's status.
  pOut->nCountAfterRelease = pStatus->nRelease();
  return 1;
}

RURIR_TESTHOST_ERRORS_EXPORT int TestHostDiscardErrorCell(int n) {
  if (!rurir::testhost::bValidCell(n) || gapCells[n] == nullptr) return -1;
  IHostErrorStatus *pStatus = gapCells[n];
  gapCells[n] = nullptr;
  return pStatus->nRelease();
}
