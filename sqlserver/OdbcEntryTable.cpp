// The fallbacks (one distinct function per entry, so that comparing an entry
// with its fallback tells whether the driver provides the function) and the
// statically initialised table.
#include "sqlserver/OdbcEntryTable.h"

#include <cstring>

#include "foundation/TString.h"

namespace rurir {

void ThrowMissingOdbcEntry(const char *pszName) {
  CTString sName;
  sName.SetFromAnsi(pszName);
  throw sName;
}

namespace {

template <class Fn, const char *pszName>
struct CFallback;

template <class... Args, const char *pszName>
struct CFallback<SQLRETURN (*)(Args...), pszName> {
  static SQLRETURN SQL_API Call(Args...) { ThrowMissingOdbcEntry(pszName); }
};

#define RURIR_ODBC_ENTRY_NAME(name, sig, required) constexpr char kName_##name[] = #name;
RURIR_ODBC_ENTRIES(RURIR_ODBC_ENTRY_NAME)
#undef RURIR_ODBC_ENTRY_NAME

#define RURIR_ODBC_FALLBACK(name, sig, required) &CFallback<decltype(&::sig), kName_##name>::Call,
constexpr COdbcEntryTable kFallbacks = {RURIR_ODBC_ENTRIES(RURIR_ODBC_FALLBACK)};
#undef RURIR_ODBC_FALLBACK

#define RURIR_ODBC_INFO(name, sig, required) {#name, required},
constexpr SOdbcEntryInfo kInfo[kOdbcEntryCount] = {RURIR_ODBC_ENTRIES(RURIR_ODBC_INFO)};
#undef RURIR_ODBC_INFO

// Offsets of the fields, so that entries can be read and written by number.
#define RURIR_ODBC_OFFSET(name, sig, required) offsetof(COdbcEntryTable, pfn##name),
constexpr size_t kOffsets[kOdbcEntryCount] = {RURIR_ODBC_ENTRIES(RURIR_ODBC_OFFSET)};
#undef RURIR_ODBC_OFFSET

static_assert(sizeof(COdbcEntryTable) == kOdbcEntryCount * sizeof(void *));

}  // namespace

COdbcEntryTable gOdbcEntryTable = kFallbacks;

const COdbcEntryTable &OdbcFallbackTable() { return kFallbacks; }

void ResetOdbcEntryTable(COdbcEntryTable &table) { table = kFallbacks; }

const SOdbcEntryInfo &OdbcEntryInfo(int nEntry) { return kInfo[nEntry]; }

void *pGetOdbcEntry(const COdbcEntryTable &table, int nEntry) {
  void *p = nullptr;
  std::memcpy(&p, reinterpret_cast<const char *>(&table) + kOffsets[nEntry], sizeof p);
  return p;
}

void SetOdbcEntry(COdbcEntryTable &table, int nEntry, void *pAddress) {
  std::memcpy(reinterpret_cast<char *>(&table) + kOffsets[nEntry], &pAddress, sizeof pAddress);
}

bool bHasOdbcEntry(const COdbcEntryTable &table, int nEntry) {
  return pGetOdbcEntry(table, nEntry) != pGetOdbcEntry(kFallbacks, nEntry);
}

}  // namespace rurir
