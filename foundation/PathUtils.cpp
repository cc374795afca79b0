// Path splitting over both separators, full paths and path texts (UNC names,
// the long-path prefix, the separator), and the file names of modules and of
// the host executable as wide texts.
#include "foundation/PathUtils.h"

#include <string>

#include "foundation/SharedString.h"
#include "foundation/TString.h"
#include "platform/CodePage.h"
#include "platform/DynLib.h"
#include "platform/File.h"
#include "platform/LastError.h"
#include "platform/ModulePath.h"
#include "platform/WideLength.h"

namespace rurir {
namespace {

// Splits path texts into drive, directory, name and extension, and supplies full paths, prefix
// tests and module file names as wide text. Splitting runs front to back: each helper measures its
// part of what remains and the pointer moves on by that length, so the four parts joined again
// give the original. The coarser splits and the host's base name build on the four-way split.
// Module paths arrive as UTF-8 and are converted first. The state kept between calls is the tests'
// override of the host name.
bool bIsSlash(char16_t ch) { return ch == u'\\' || ch == u'/'; }

// The text from the first separator at or after i, or the end.
int64_t nNextSlash(const char16_t *p, int64_t i) {
  while (p[i] && !bIsSlash(p[i])) ++i;
  return i;
}

// A null output means the caller does not want that part. An empty part clears the string, so no
// text from an earlier use remains.
void SetPart(CTString *pOut, const char16_t *p, int64_t n) {
  if (!pOut) return;
  if (n <= 0) pOut->Empty();
  else pOut->SetN(p, static_cast<int>(n));
}

// Converts in two passes, first with no buffer to learn the length, then into a string of that
// size. The work is done in a local string, so sOut keeps its text on failure.
bool bWideFromUtf8(const std::string &path, CTString &sOut) {
  if (path.empty()) return false;
  const int64_t nBytes = static_cast<int64_t>(path.size());
  const int64_t nUnits =
      platform::nMultiByteToWide(platform::kCodePageUtf8, 0, path.data(), nBytes, nullptr, 0);
  // The limit is checked before the length is narrowed to int for the reservation.
  if (nUnits <= 0 || nUnits > kTStringMaxLength) return false;
  CTString sWide;
  sWide.Reserve(static_cast<int>(nUnits));
  char16_t *p = sWide.pGetBuffer();
  if (!p) return false;
  const int64_t n = platform::nMultiByteToWide(platform::kCodePageUtf8, 0, path.data(), nBytes, p, nUnits);
  if (n != nUnits) return false;
  // The byte count passed leaves out the source's terminator, so the conversion writes none and it
  // is added here.
  p[n] = 0;
  sOut.MoveFrom(sWide);
  return true;
}

}  // namespace

// Measures the drive or share prefix without its trailing separator: 2 for C:\dir, and 11 for
// \\srv\share\dir, where the server ends at 5 and the share at 11. Both leading separators must be
// the same character.
int64_t nGetDrivePart(const char16_t *pszPath) {
  if (!pszPath || !pszPath[0]) return 0;
  if (pszPath[1] == u':') return 2;
  if ((pszPath[0] == u'\\' && pszPath[1] == u'\\') || (pszPath[0] == u'/' && pszPath[1] == u'/')) {
    const int64_t nServerEnd = nNextSlash(pszPath, 2);
    if (!pszPath[nServerEnd]) return nServerEnd;  // the whole path
    return nNextSlash(pszPath, nServerEnd + 1);
  }
  return 0;
}

// A negative nLength searches up to the terminator, which also ends a bounded search early. The
// answer is -1 when there is no separator.
int64_t FindLastSlash(const char16_t *pszText, int64_t nLength) {
  if (!pszText) return -1;
  int64_t nLast = -1;
  for (int64_t i = 0; (nLength < 0 || i < nLength) && pszText[i]; ++i)
    if (bIsSlash(pszText[i])) nLast = i;
  return nLast;
}

// Adding 1 keeps the separator in the directory part and turns the -1 of no separator into 0. For
// dir\sub\file the last one is at 7, so the part is 8 long.
int64_t nGetDirPart(const char16_t *pszRest) { return pszRest ? FindLastSlash(pszRest) + 1 : 0; }

// Expects text past the last separator, since a dot in a directory name would count too. The last
// dot decides: archive.tar.gz gives 11, and .config gives 0, an empty name with all of it as
// extension.
int64_t nGetNamePart(const char16_t *pszRest) {
  if (!pszRest) return 0;
  int64_t nDot = -1, i = 0;
  for (; pszRest[i]; ++i)
    if (pszRest[i] == u'.') nDot = i;
  return nDot < 0 ? i : nDot;
}

// C:\dir\a.txt gives C:, \dir\, a and .txt. The path must not lie in an output string, because the
// first parts are written while later ones are still to be read.
void SplitPath4(const char16_t *pszPath, CTString *pDrive, CTString *pDir, CTString *pName, CTString *pExt) {
  const char16_t *p = pszPath ? pszPath : u"";
  const int64_t nDrive = nGetDrivePart(p);
  SetPart(pDrive, p, nDrive);
  p += nDrive;
  const int64_t nDir = nGetDirPart(p);
  SetPart(pDir, p, nDir);
  p += nDir;
  const int64_t nName = nGetNamePart(p);
  SetPart(pName, p, nName);
  p += nName;
  SetPart(pExt, p, nTextLength(p));
}

void SplitPath3(const char16_t *pszPath, CTString *pDriveDir, CTString *pName, CTString *pExt) {
  CTString sDrive, sDir;
  SplitPath4(pszPath, &sDrive, &sDir, pName, pExt);
  if (pDriveDir) {
    // The directory part brings its own separators and the extension its dot, so rejoining parts
    // needs nothing between them.
    sDrive.AppendString(sDir);
    pDriveDir->MoveFrom(sDrive);
  }
}

void SplitPathDirName(const char16_t *pszPath, CTString *pDriveDir, CTString *pNameExt) {
  CTString sName, sExt;
  SplitPath3(pszPath, pDriveDir, &sName, &sExt);
  if (pNameExt) {
    sName.AppendString(sExt);
    pNameExt->MoveFrom(sName);
  }
}

void AppendTextW(CTString &sText, const char16_t *pszMore) { sText.Append(pszMore); }

bool bGetModuleFileName(void *hModule, CTString &sPath) {
  std::string path;
  if (!platform::bGetModuleFileNameUtf8(hModule, &path)) return false;
  return bWideFromUtf8(path, sPath);
}

bool bGetOwnModuleFileName(CTString &sPath) {
  std::string path;
  if (!platform::bGetOwnModulePathUtf8(&path)) return false;
  return bWideFromUtf8(path, sPath);
}

namespace {
// Set only by tests; calls arrive under the module lock.
bool gbHostExeNameOverridden = false;
CTString gsHostExeNameOverride;
}  // namespace

namespace testing {
void OverrideHostExeName(const char16_t *pszName) {
  gsHostExeNameOverride = pszName;
  gbHostExeNameOverridden = true;
}
void ResetHostExeNameOverride() {
  gbHostExeNameOverridden = false;
  gsHostExeNameOverride.Empty();
}
}  // namespace testing

// Answers the base name alone, so C:\app\host.exe gives host. A failed lookup leaves sName
// unchanged.
bool bGetHostExeName(CTString &sName) {
  if (gbHostExeNameOverridden) {
    sName = gsHostExeNameOverride;
    return true;
  }
  CTString sPath;
  if (!bGetModuleFileName(nullptr, sPath)) return false;
  CTString sBase;
  SplitPath4(sPath.pszGet(), nullptr, nullptr, &sBase, nullptr);
  sName.MoveFrom(sBase);
  return true;
}


// ---- Full paths, the current directory, UNC and long-path texts -------------

bool bGetCurrentDirectory(char16_t *pOut) {
  // The caller's buffer must hold 261 units, as this size is passed on without a check.
  constexpr size_t kUnits = 261;
  size_t n = platform::nGetCurrentDirectory(pOut, kUnits);
  return n != 0 && n < kUnits;
}

int nGetDriveType(const char16_t *pszPath) { return platform::nGetDriveType(pszPath); }

bool bIsUNCPath(const char16_t *pszText) {
  if (!pszText || pszText[0] != u'\\' || pszText[1] != u'\\') return false;
  for (const char16_t *p = pszText + 2; *p; ++p)
    if (*p == u'\\') return true;
  return false;
}

void AppendBackslash(CTString &path) {
  int n = path.nGetLength();
  if (n > 0 && path.GetAt(n - 1) != u'/') path.AppendChar(u'/');
}

uint32_t dwGetFullPathName(const char16_t *pszPath, uint32_t nCapacity, char16_t *pOut) {
  size_t n = platform::nGetFullPathName(pszPath, pOut, nCapacity);
  // A larger count would be cut by the 32-bit result and look like a valid short length, so it
  // becomes 0 with an error code.
  if (n > UINT32_MAX) {
    platform::SetLastErrorCode(platform::kErrorFilenameExcedRange);
    return 0;
  }
  return static_cast<uint32_t>(n);
}

// Does not look for a prefix already present, so a second call adds a second one. The joined text
// is built aside, which leaves the original whole when joining fails.
int nAddLongPathPrefix(CSharedString &text) {
  static const char16_t kPrefix[] = u"\\\\?\\";
  if (text.bIsEmpty()) return text.nSet(kPrefix);
  CSharedString joined;
  int nResult = joined.nSetConcat(2, kPrefix, text.pszGet());
  if (nResult != kSharedOk) return nResult;
  text = joined;
  return kSharedOk;
}

bool bHasLongPathPrefix(const char16_t *pszText) {
  // The length test comes first so that the four units compared all exist; the bare prefix, 4
  // long, passes.
  return platform::nWideLength(pszText) > 3 && pszText[0] == u'\\' && pszText[1] == u'\\' && pszText[2] == u'?' &&
         pszText[3] == u'\\';
}

}  // namespace rurir
