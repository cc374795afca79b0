// The ODBC driver library the module loads itself (no driver manager): the
// process-wide library object, loading by directory or bare name, resolving
// the entry table and the check that a driver is usable. The table itself:
// sqlserver/OdbcEntryTable.h.
#pragma once
#include <cstdint>

#include "foundation/ErrorStatus.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/TString.h"
#include "platform/DynLib.h"
#include "sqlserver/OdbcEntryTable.h"

namespace rurir {

// Internal-error places: loading (unit 9) and the entry check (unit 16).
enum : uint32_t {
  kOdbcLoadUnit = 9,
  kPlaceLoadFailed = 1,
  kPlaceRequiredEntryMissing = 2,
  kOdbcCheckUnit = 16,
  kPlaceEntryCheckFailed = 1,
};

// Error identifiers: a library that cannot be loaded (27) and a function a
// driver lacks (37).
enum : int32_t { kErrorOdbcLibraryNotLoaded = 27, kErrorOdbcEntryMissing = 37 };

// Error 27's third argument: the process's pointer width in bits.
inline constexpr int kProcessBits = static_cast<int>(sizeof(void *) * 8);

class CODBCLibrary : public CModuleAllocated {
 public:
  // A library loaded but not yet published.
  struct SLoaded {
    platform::ModuleHandle hModule = nullptr;
    CTString sDirectory;
  };

  CODBCLibrary() = default;
  CODBCLibrary(const CODBCLibrary &) = delete;
  CODBCLibrary &operator=(const CODBCLibrary &) = delete;
  // Does not free the library (UnloadOdbcLibrary does).
  virtual ~CODBCLibrary();
  // Frees the published library, if any: the entry table goes back to the
  // fallbacks, the library path and directory are cleared.
  virtual void FreeLibrary();
  virtual const char16_t *pszGetDefaultLibraryName();

  // Loads the library (null or empty: the default name), resolves its
  // entries into a table of its own and publishes that table only when every
  // required entry is there; a library that fails is freed again. A library
  // published earlier is freed once the new one is published, and stays
  // when the new one fails. Errors go to the status; never throws.
  bool bLoad(CErrorStatus *pStatus, const char16_t *pszName);
  // A path with a directory loads from there; a bare name first from this
  // module's own directory, then through the loader's search.
  bool bLoadLibrary(uint32_t *pnLastError, const char16_t *pszPath, SLoaded *pLoaded);
  // Loads directory + file (the full path; the current directory is never
  // changed), or the bare file through the loader's search.
  bool bLoadLibraryFrom(uint32_t *pnLastError, const char16_t *pszFile, const char16_t *pszDirectory,
                        SLoaded *pLoaded);
  void GetDefaultLibraryName(CTString &sName);

  platform::ModuleHandle hGetModule() const { return m_hModule; }
  // Set only when the published library was loaded through a directory.
  const CTString &sGetDirectory() const { return m_sDirectory; }

 private:
  void Publish(const COdbcEntryTable &table, SLoaded &loaded);

  platform::ModuleHandle m_hModule = nullptr;
  CTString m_sDirectory;
};

// The library object, created on first need, destroyed at termination.
extern CODBCLibrary *gpclOdbcLibrary;

bool bIsOdbcLibraryLoaded();
// Creates gpclOdbcLibrary (the out-of-memory error when it cannot) and
// registers the unloading with the module's termination.
bool bCreateOdbcLibrary(CErrorStatus *pStatus);
bool bLoadOdbcLibrary(CErrorStatus *pStatus, const char16_t *pszName);
// Whether the published table holds what the module cannot do without. On
// failure (error 37) the table goes back to the fallbacks and the library is
// freed, so that a later set-up tries anew.
bool bCheckOdbcEntryPoints(CErrorStatus *pStatus);
// Frees the library and its object; the table holds the fallbacks after it,
// and the driver-faulted flag is cleared. Run by the module's termination.
void UnloadOdbcLibrary();

}  // namespace rurir
