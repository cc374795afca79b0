// A host connection description held in the test itself: plain fields that a
// test sets, counted like the host's. For tests that need no test-host library.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "abi/HostCnxDesc.h"

namespace rurir::testing {

// Answers the host interface straight from public fields, so a test changes an answer by assigning
// a field, even after the object has been handed out. Text getters return pointers into those
// fields, valid only until that field is reassigned or the object dies. The count is kept for
// inspection: nRelease never deletes, so the test owns the object and can hold it as a local or a
// member.
class CFakeCnxDesc final : public abi::IHostCnxDesc {
 public:
  using Text = std::optional<std::u16string>;

  Text name = u"cnx";
  Text provider;
  Text extendedInfo;
  Text dataSource = u"srv";
  Text user = u"u";
  Text password = u"pw";
  Text database;
  int32_t nAccess = 0;
  int32_t nVersion = 4;
  int32_t nConnectionTimeout = -1;
  int32_t nCommandTimeout = -1;
  int32_t nCursorFlags = 0;
  int32_t nOptionQuery = 0;
  int64_t nCacheSize = -1;
  // Starts at 0, not 1: a balanced AddRef and nRelease ends at 0 again, and a surplus release
  // shows as -1.
  int32_t nRefs = 0;

  int32_t nGetInterfaceVersion() override { return nVersion; }
  void AddRef() override { ++nRefs; }
  int32_t nRelease() override { return --nRefs; }
  const char16_t *pszGetUser() override { return psz(user); }
  const char16_t *pszGetPassword() override { return psz(password); }
  const char16_t *pszGetDataSource() override { return psz(dataSource); }
  const char16_t *pszGetProvider() override { return psz(provider); }
  int32_t nGetConnectionTimeout() override { return nConnectionTimeout; }
  int32_t nGetCommandTimeout() override { return nCommandTimeout; }
  const char16_t *pszGetExtendedInfo() override { return psz(extendedInfo); }
  int32_t nGetCursorFlags() override { return nCursorFlags; }
  int32_t nGetOptionQuery() override { return nOptionQuery; }
  const char16_t *pszGetDatabase() override { return psz(database); }
  int32_t nQueryForDatabase(const char16_t *, const char16_t *) override { return 0; }
  const char16_t *pszGetConnectionName() override { return psz(name); }
  int32_t nGetAccessMode() override { return nAccess; }
  int64_t nGetCacheSize() override { return nCacheSize; }

 private:
  // An unset field gives null, a set but empty one a pointer to a terminator. The reference
  // parameter matters: a copy's buffer would be gone on return.
  static const char16_t *psz(const Text &t) { return t ? t->c_str() : nullptr; }
};

}  // namespace rurir::testing
