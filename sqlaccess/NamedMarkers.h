// Named-parameter markers in a host's SQL text (the dialect's prefix, a name,
// its suffix) and the name index that keeps each name once. Only the scan:
// what a marker becomes is the statement text's business.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/HashMap.h"

namespace rurir {

// Past a quoted run that opens at i and closes with chClose (the closing
// unit doubled stays inside); n when it does not close.
int nSkipQuoted(const char16_t *p, int n, int i, char16_t chClose);

// One marker: [nStart, nEnd) is the whole marker, [nNameStart, nNameEnd)
// its name; positions in the scanned text.
struct NamedMarker {
  int nStart;
  int nEnd;
  int nNameStart;
  int nNameEnd;
};

// The markers of the text, in order. Markers inside '...', "..." and [...]
// and inside comments are not markers; "@@name" (the prefix doubled) is not
// one; a name is letters, digits, "_" and any non-ASCII unit (so "%" ends it);
// a variable of a DECLARE (right after DECLARE or a top-level comma of its
// list, which ends at ";" or at a new line not behind a comma) is no marker,
// and neither is any later use of it (names compared through the host).
// False when a marker lacks its suffix: *pnBadMarker is where it starts.
bool bScanNamedMarkers(const char16_t *pText, int n, const char16_t *pszPrefix, const char16_t *pszSuffix,
                       std::vector<NamedMarker> &markers, int *pnBadMarker);

// Names (compared code unit by code unit) to one byte each, in a CHashMap
// hashed by djb2 over the UTF-16 units.
class CNameIndex {
 public:
  CNameIndex();
  ~CNameIndex();
  CNameIndex(const CNameIndex &) = delete;
  CNameIndex &operator=(const CNameIndex &) = delete;

  // An existing name keeps its data (answers true). False: out of memory.
  bool bInsert(const char16_t *pName, int n, uint8_t nData);
  bool bFind(const char16_t *pName, int n, uint8_t *pnData = nullptr) const;
  int nGetCount() const { return m_map.nGetCount(); }
  void RemoveAll();

  static uint32_t nHashName(const char16_t *pName, int n);

 private:
  struct Key;
  static uint32_t HashKey(uintptr_t nKey);
  static int nCompareKeys(uintptr_t nKey1, uintptr_t nKey2);

  CHashMap m_map;
};

}  // namespace rurir
