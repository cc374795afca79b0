// The named-marker scan over a host's SQL text and the name index.
#include "sqlaccess/NamedMarkers.h"

#include <new>
#include <string>

#include "foundation/TextUtils.h"
#include "platform/Memory.h"
#include "sqlaccess/StatementRewrite.h"

namespace rurir {

namespace {

// Any unit from 0x80 up counts, so both halves of a surrogate pair belong to the name and a
// non-ASCII name is never cut in the middle.
bool bIsNameUnit(char16_t ch) {
  return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9') || ch == u'_' ||
         ch >= 0x80;
}

// A null string has length 0, so the scan treats a null prefix or suffix like an empty one.
int nLength(const char16_t *psz) { return psz ? static_cast<int>(std::char_traits<char16_t>::length(psz)) : 0; }

// An empty word never matches, and the length test comes before any unit is read, so callers may
// pass a position at the very end of the text with nLeft 0.
bool bStartsWith(const char16_t *p, int nLeft, const char16_t *pszWord, int nWord) {
  if (nWord == 0 || nLeft < nWord) return false;
  for (int k = 0; k < nWord; ++k)
    if (p[k] != pszWord[k]) return false;
  return true;
}

// Matches the whole word in any case: a name unit on either side rules it out, so DECLARED and
// xDECLARE both fail.
bool bIsDeclareAt(const char16_t *p, int n, int i) {
  static constexpr char16_t kWord[] = u"DECLARE";
  if (n - i < 7 || (i > 0 && bIsNameUnit(p[i - 1])) || (i + 7 < n && bIsNameUnit(p[i + 7]))) return false;
  for (int k = 0; k < 7; ++k) {
    char16_t ch = p[i + k];
    if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - 32);
    if (ch != kWord[k]) return false;
  }
  return true;
}


// Past a block comment opening at i (T-SQL nests them).
int nSkipBlockComment(const char16_t *p, int n, int i) {
  int nDepth = 0;
  while (i < n) {
    if (i + 1 < n && p[i] == u'/' && p[i + 1] == u'*') {
      ++nDepth;
      i += 2;
    } else if (i + 1 < n && p[i] == u'*' && p[i + 1] == u'/') {
      i += 2;
      if (--nDepth == 0) return i;
    } else {
      ++i;
    }
  }
  return n;
}

}  // namespace

// Past a quoted run that opens at i with chOpen and closes with chClose (the
// closing unit doubled stays inside).
int nSkipQuoted(const char16_t *p, int n, int i, char16_t chClose) {
  ++i;
  while (i < n) {
    if (p[i] == chClose) {
      // In 'a''b' starting at 0 the pair at 2 and 3 is stepped over together, the unit at 5 closes
      // the run and the result is 6.
      if (i + 1 < n && p[i + 1] == chClose) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return n;
}

// One pass from left to right in which each branch moves i forward. Quotes and comments are tested
// before the prefix, so a marker inside them is never seen. With prefix "@" and no suffix, "SELECT
// @a" gives one marker {7, 9, 8, 9}. No text or an empty prefix is a success with no markers.
bool bScanNamedMarkers(const char16_t *p, int n, const char16_t *pszPrefix, const char16_t *pszSuffix,
                       std::vector<NamedMarker> &markers, int *pnBadMarker) {
  markers.clear();
  const int nPrefix = nLength(pszPrefix);
  const int nSuffix = nLength(pszSuffix);
  if (p == nullptr || n <= 0 || nPrefix == 0) return true;
  // Variables of DECLARE statements seen so far.
  std::vector<std::u16string> declared;
  bool bInDeclare = false;
  bool bExpectVariable = false;
  int nDepth = 0;
  char16_t chLastSignificant = 0;
  auto isDeclared = [&](const char16_t *pName, int nName) {
    // The name is a slice of the text without a terminator, and the host's comparison takes
    // terminated strings, hence the copy.
    const std::u16string s(pName, static_cast<size_t>(nName));
    for (const std::u16string &d : declared)
      if (nHostCompareNoCase(d.c_str(), s.c_str()) == 0) return true;
    return false;
  };
  int i = 0;
  while (i < n) {
    const char16_t ch = p[i];
    if (ch == u'\'' || ch == u'"' || ch == u'[') {
      i = nSkipQuoted(p, n, i, ch == u'[' ? u']' : ch);
      bExpectVariable = false;
      chLastSignificant = ch;
      continue;
    }
    if (ch == u'-' && i + 1 < n && p[i + 1] == u'-') {
      while (i < n && p[i] != u'\n') ++i;
      // The scan stops on the line end, not behind it, so the DECLARE handling below still sees
      // the new line. chLastSignificant is left alone too: a comma before the comment still
      // carries the list onto the next line.
      continue;
    }
    if (ch == u'/' && i + 1 < n && p[i + 1] == u'*') {
      i = nSkipBlockComment(p, n, i);
      continue;
    }
    if (bStartsWith(p + i, n - i, pszPrefix, nPrefix)) {
      const int nStart = i;
      int j = i + nPrefix;
      // "@@ROWCOUNT" and the like: the prefix doubled is the server's own.
      if (bStartsWith(p + j, n - j, pszPrefix, nPrefix)) {
        j += nPrefix;
        while (j < n && bIsNameUnit(p[j])) ++j;
        i = j;
        bExpectVariable = false;
        chLastSignificant = u'@';
        continue;
      }
      const int nNameStart = j;
      while (j < n && bIsNameUnit(p[j])) ++j;
      const int nNameEnd = j;
      // A prefix with no name behind it is plain text. Stepping over it also guarantees progress,
      // as nPrefix is above 0 here.
      if (nNameEnd == nNameStart) {
        i = j;
        continue;
      }
      if (nSuffix > 0) {
        // The scan ends at the first bad marker; those found before it stay in the vector.
        if (!bStartsWith(p + j, n - j, pszSuffix, nSuffix)) {
          if (pnBadMarker) *pnBadMarker = nStart;
          return false;
        }
        j += nSuffix;
      }
      i = j;
      chLastSignificant = u'@';
      // The declared name is kept without prefix and suffix, the same slice that isDeclared
      // compares. A use that stands before its DECLARE has already been reported as a marker.
      if (bInDeclare && bExpectVariable) {
        declared.emplace_back(p + nNameStart, static_cast<size_t>(nNameEnd - nNameStart));
        bExpectVariable = false;
        continue;
      }
      bExpectVariable = false;
      if (isDeclared(p + nNameStart, nNameEnd - nNameStart)) continue;
      // With prefix "{" and suffix "}", the text "{a}" gives {0, 3, 1, 2}.
      markers.push_back(NamedMarker{nStart, nNameEnd + nSuffix, nNameStart, nNameEnd});
      continue;
    }
    if (bIsDeclareAt(p, n, i)) {
      bInDeclare = true;
      bExpectVariable = true;
      nDepth = 0;
      i += 7;
      chLastSignificant = u'E';
      continue;
    }
    if (bInDeclare) {
      // The depth keeps commas inside a type from starting a new variable: in "DECLARE @a
      // decimal(10,2), @b int" only the comma behind the bracket makes @b a declared name.
      if (ch == u'(') {
        ++nDepth;
      } else if (ch == u')') {
        if (nDepth > 0) --nDepth;
      } else if (ch == u',' && nDepth == 0) {
        bExpectVariable = true;
      } else if (ch == u';' || (ch == u'\n' && chLastSignificant != u',')) {
        bInDeclare = false;
        bExpectVariable = false;
      }
    }
    // Blanks change neither state, so any number may stand between DECLARE or a comma and the
    // variable. Any other unit except a comma ends the wait for one.
    if (!bIsSqlBlank(ch)) {
      if (ch != u',') bExpectVariable = false;
      chLastSignificant = ch;
    }
    ++i;
  }
  return true;
}

// ---- Name index ----

struct CNameIndex::Key {
  // For a stored key this points just behind the struct, in the same block; for a lookup probe it
  // points at the caller's text, which needs no terminator.
  const char16_t *pText;
  int n;
  uint8_t nData;
};

// Wraps modulo 2^32. "ab" gives 5381 * 33 + 97 = 177670, then 177670 * 33 + 98 = 5863208; an empty
// name gives 5381.
uint32_t CNameIndex::nHashName(const char16_t *pName, int n) {
  uint32_t h = 5381;
  for (int k = 0; k < n; ++k) h = h * 33 + pName[k];
  return h;
}

// Hashes the text and not the address, so a probe on the stack finds the stored key of the same
// name.
uint32_t CNameIndex::HashKey(uintptr_t nKey) {
  const Key *pKey = reinterpret_cast<const Key *>(nKey);
  return nHashName(pKey->pText, pKey->n);
}

// Tells only equal (0) from different (1); the result is no order. Case counts here, unlike in the
// scan's comparison of declared names.
int CNameIndex::nCompareKeys(uintptr_t nKey1, uintptr_t nKey2) {
  const Key *a = reinterpret_cast<const Key *>(nKey1);
  const Key *b = reinterpret_cast<const Key *>(nKey2);
  if (a->n != b->n) return 1;
  for (int k = 0; k < a->n; ++k)
    if (a->pText[k] != b->pText[k]) return 1;
  return 0;
}

CNameIndex::CNameIndex() : m_map(0, &CNameIndex::nCompareKeys, &CNameIndex::HashKey) {}

CNameIndex::~CNameIndex() { RemoveAll(); }

// The blocks are freed while the map still holds their addresses, so no lookup may come between
// the walk and the emptying of the map.
void CNameIndex::RemoveAll() {
  int nPosition = 0;
  uintptr_t nKey = 0;
  while (m_map.bNext(&nPosition, true, nullptr, &nKey)) platform::MemFree(reinterpret_cast<void *>(nKey));
  m_map.RemoveAll(0);
}

// n is used as given; only bInsert measures a negative one.
bool CNameIndex::bFind(const char16_t *pName, int n, uint8_t *pnData) const {
  Key probe{pName, n, 0};
  uintptr_t nFound = 0;
  if (!m_map.bFind(reinterpret_cast<uintptr_t>(&probe), nullptr, &nFound)) return false;
  if (pnData) *pnData = reinterpret_cast<const Key *>(nFound)->nData;
  return true;
}

bool CNameIndex::bInsert(const char16_t *pName, int n, uint8_t nData) {
  if (n < 0) n = nLength(pName);
  if (bFind(pName, n, nullptr)) return true;
  // The key and its text in one block.
  void *pBlock = platform::MemAlloc(sizeof(Key) + sizeof(char16_t) * static_cast<size_t>(n + 1));
  if (pBlock == nullptr) return false;
  Key *pKey = static_cast<Key *>(pBlock);
  char16_t *pText = reinterpret_cast<char16_t *>(pKey + 1);
  for (int k = 0; k < n; ++k) pText[k] = pName[k];
  pText[n] = 0;
  pKey->pText = pText;
  pKey->n = n;
  pKey->nData = nData;
  // From here the map's entry is the only hold on the block, which RemoveAll frees; when the
  // insert fails it must be freed at once.
  if (!m_map.bInsert(reinterpret_cast<uintptr_t>(pKey), 0)) {
    platform::MemFree(pBlock);
    return false;
  }
  return true;
}

}  // namespace rurir
