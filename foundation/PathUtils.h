// Splitting of wide paths with either separator ('\' and '/') into drive or
// share, directory, name and extension, full paths and path texts, and the
// module's and host's file names. No file is opened or changed here.
#pragma once
#include <cstdint>

namespace rurir {

class CSharedString;
class CTString;

// Lengths of the parts, each read from the start of the text it is given.
// Drive: "X:" or "\\server\share" (the whole path when nothing follows the share).
int64_t nGetDrivePart(const char16_t *pszPath);
// Directory (of the text behind the drive): up to and including the last separator.
int64_t nGetDirPart(const char16_t *pszRest);
// Name (of the text behind the directory): up to its last '.', or all of it.
int64_t nGetNamePart(const char16_t *pszRest);
// Index of the last '\' or '/' among the first nLength units (-1: whole text);
// -1 when there is none.
int64_t FindLastSlash(const char16_t *pszText, int64_t nLength = -1);

// Any output may be null. Paths of any length (no 261-character limit).
void SplitPath4(const char16_t *pszPath, CTString *pDrive, CTString *pDir, CTString *pName,
                CTString *pExt);
void SplitPath3(const char16_t *pszPath, CTString *pDriveDir, CTString *pName, CTString *pExt);
void SplitPathDirName(const char16_t *pszPath, CTString *pDriveDir, CTString *pNameExt);
void AppendTextW(CTString &sText, const char16_t *pszMore);

// ---- Full paths, the current directory, UNC and long-path texts ----
// Output of 261 units: false when the directory does not fit.
bool bGetCurrentDirectory(char16_t *pOut);
// platform::DRIVE_* of the file system holding the path (trailing white
// space ignored).
int nGetDriveType(const char16_t *pszPath);
// Two backslashes and a further one: a UNC name (never a Linux path).
bool bIsUNCPath(const char16_t *pszText);
// Appends the separator ('/' here) to a non-empty path not ending with one.
void AppendBackslash(CTString &path);
// The lexical full path; the length when it fits nCapacity units with the
// terminator, else the units needed; 0 on failure.
uint32_t dwGetFullPathName(const char16_t *pszPath, uint32_t nCapacity, char16_t *pOut);
// The long-path prefix "\\?\" as text only: it is never put before a path
// here. nAddLongPathPrefix answers the shared string's result code.
int nAddLongPathPrefix(CSharedString &text);
bool bHasLongPathPrefix(const char16_t *pszText);

// The full file name of a loaded module (a dlopen handle), or of the host's
// executable for null; false when the system cannot tell.
bool bGetModuleFileName(void *hModule, CTString &sPath);
// The full file name of this module itself (found through one of its addresses).
bool bGetOwnModuleFileName(CTString &sPath);
// The host executable's file name without directory and extension
// (CTString::bSetToHostExeName builds on it).
bool bGetHostExeName(CTString &sName);

namespace testing {
// From now on bGetHostExeName answers this name (it may be empty) instead of
// asking the system, until Reset. Not exported: only white-box tests, linked
// with the internal library, reach it.
void OverrideHostExeName(const char16_t *pszName);
void ResetHostExeNameOverride();
}  // namespace testing

}  // namespace rurir
