// Key=value lists. The list is walked entry by entry (';' ends an entry, except
// inside a value that begins with '{', which runs to its closing '}' with "}}"
// as a literal '}'), so a key is never found as the tail of another key or as
// text inside a value.
#include "foundation/KeyValueList.h"

#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

#include "foundation/TString.h"
#include "foundation/TextUtils.h"
#include "foundation/HostBinding.h"

namespace rurir {
namespace {

struct Entry {
  int64_t nKeyStart = 0;    // first non-blank of the key
  int64_t nKeyEnd = 0;      // behind its last non-blank
  int64_t nValueStart = 0;  // behind '=' and blanks
  int64_t nEnd = 0;         // the ';' that ends the entry, or the list's length
  int64_t nInnerEnd = -1;   // a braced or quoted value: where its closing mark stands
  bool bHasEquals = false;
};

// How a list is read: the lookups' own rule (blanks around keys, braced
// values), or also tabs and values quoted with '"' or '\'' as some
// providers write them.
enum class EReading { kBraces, kBracesQuotesTabs };

bool bIsBlank(char16_t ch, EReading eReading) {
  return ch == u' ' || (eReading == EReading::kBracesQuotesTabs && ch == u'\t');
}

// The entry that starts at nPos (nPos < nLength).
Entry ReadEntry(const char16_t *p, int64_t nLength, int64_t nPos, EReading eReading = EReading::kBraces) {
  Entry e;
  int64_t i = nPos;
  while (i < nLength && p[i] != u'=' && p[i] != u';') ++i;
  if (i >= nLength || p[i] == u';') {
    e.nEnd = i;
    return e;
  }
  e.bHasEquals = true;
  e.nKeyStart = nPos;
  while (e.nKeyStart < i && bIsBlank(p[e.nKeyStart], eReading)) ++e.nKeyStart;
  e.nKeyEnd = i;
  while (e.nKeyEnd > e.nKeyStart && bIsBlank(p[e.nKeyEnd - 1], eReading)) --e.nKeyEnd;
  int64_t v = i + 1;
  while (v < nLength && bIsBlank(p[v], eReading)) ++v;
  e.nValueStart = v;
  const bool bQuoted = eReading == EReading::kBracesQuotesTabs && v < nLength && (p[v] == u'"' || p[v] == u'\'');
  if (v < nLength && (p[v] == u'{' || bQuoted)) {
    // To the closing mark; a doubled one is part of the value.
    const char16_t close = p[v] == u'{' ? u'}' : p[v];
    e.nInnerEnd = nLength;
    for (++v; v < nLength; ++v) {
      if (p[v] != close) continue;
      if (v + 1 < nLength && p[v + 1] == close) {
        ++v;
        continue;
      }
      e.nInnerEnd = v;
      ++v;
      break;
    }
  }
  while (v < nLength && p[v] != u';') ++v;
  e.nEnd = v;
  return e;
}

// Compared where the key stands in the list (the host's compare takes lengths).
bool bKeyEquals(const char16_t *p, const Entry &e, const char16_t *pszKey) {
  return gpHostStringService.load()->nCompare(abi::IHostStringService::kLocaleDefault,
                                              abi::IHostStringService::kIgnoreCaseAccents, p + e.nKeyStart,
                                              static_cast<int>(e.nKeyEnd - e.nKeyStart), pszKey, -1) == 0;
}

}  // namespace

bool bFindKeyValue(const CTString &sList, const char16_t *pszKey, int64_t *pnKeyPos, int64_t *pnValueStart,
                   int64_t *pnValueEnd) {
  assert(gpHostStringService && "keys compare through the host string service");
  if (pnKeyPos) *pnKeyPos = 0;
  if (pnValueStart) *pnValueStart = -1;
  if (pnValueEnd) *pnValueEnd = -1;
  if (sList.bIsEmpty() || !pszKey || !pszKey[0]) return false;
  const char16_t *p = sList.pszGet();
  const int64_t nLength = sList.nGetLength();
  for (int64_t nPos = 0; nPos < nLength;) {
    const Entry e = ReadEntry(p, nLength, nPos);
    if (e.bHasEquals && bKeyEquals(p, e, pszKey)) {
      if (pnKeyPos) *pnKeyPos = e.nKeyStart;
      if (pnValueStart) *pnValueStart = e.nValueStart;
      if (pnValueEnd) *pnValueEnd = e.nEnd - 1;
      return true;
    }
    nPos = e.nEnd + 1;
  }
  return false;
}

bool bHasKey(const CTString &sList, const char16_t *pszKey) {
  return bFindKeyValue(sList, pszKey, nullptr, nullptr, nullptr);
}

bool ExtractKeyValue(CTString &sValue, bool *pbFound, CTString &sList, const char16_t *pszKey, bool bRemove) {
  sValue.Empty();
  int64_t nKeyPos, nValueStart, nValueEnd;
  const bool bFound = bFindKeyValue(sList, pszKey, &nKeyPos, &nValueStart, &nValueEnd);
  if (pbFound) *pbFound = bFound;
  if (!bFound) return true;
  const char16_t *p = sList.pszGet();
  if (nValueEnd >= nValueStart) {
    int64_t nEnd = nValueEnd + 1;
    while (nEnd > nValueStart && p[nEnd - 1] == u' ') --nEnd;
    sValue.SetN(p + nValueStart, static_cast<int>(nEnd - nValueStart));
  }
  if (bRemove) {
    const int64_t nLength = sList.nGetLength();
    int64_t nFrom = nKeyPos;
    while (nFrom > 0 && p[nFrom - 1] == u' ') --nFrom;
    int64_t nTo = nValueEnd + 1;
    if (nTo < nValueStart) nTo = nValueStart;
    while (nTo < nLength && (p[nTo] == u' ' || p[nTo] == u';')) ++nTo;
    sList.Delete(static_cast<int>(nFrom), static_cast<int>(nTo - nFrom));
    const char16_t *q = sList.pszGet();
    int64_t nLead = 0;
    while (q[nLead] == u' ' || q[nLead] == u';') ++nLead;
    if (nLead) sList.Delete(0, static_cast<int>(nLead));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Password masking. Who reads a provider text is not known (a provider may
// take quoted values, a driver only braced ones), so a value is masked
// wherever either reading finds a password.

const char16_t kPasswordMask[] = u"********";

namespace {
// The password values of [nFrom, nTo) under both readings, and those of lists
// nested in braced or quoted values ("Extended Properties=\"PWD=x;...\""):
// whoever unpacks such a value would show its password otherwise.
void CollectPasswordValues(const char16_t *p, int64_t nFrom, int64_t nTo, int nDepth,
                           std::vector<std::pair<int64_t, int64_t>> &aValues) {
  for (EReading eReading : {EReading::kBraces, EReading::kBracesQuotesTabs}) {
    for (int64_t nPos = nFrom; nPos < nTo;) {
      const Entry e = ReadEntry(p, nTo, nPos, eReading);
      if (e.bHasEquals && (bKeyEquals(p, e, u"PWD") || bKeyEquals(p, e, u"Password")))
        aValues.emplace_back(e.nValueStart, e.nEnd);
      else if (e.bHasEquals && e.nInnerEnd > e.nValueStart && nDepth < 4)
        CollectPasswordValues(p, e.nValueStart + 1, e.nInnerEnd, nDepth + 1, aValues);
      nPos = e.nEnd + 1;
    }
  }
}
}  // namespace

void MaskPasswordValues(CTString &sList, PasswordReplaceFn pReplace) {
  if (sList.bIsEmpty()) return;
  const char16_t *p = sList.pszGet();
  const int64_t nLength = sList.nGetLength();
  std::vector<std::pair<int64_t, int64_t>> aValues;  // [start, end) of each password value
  CollectPasswordValues(p, 0, nLength, 0, aValues);
  if (aValues.empty()) return;
  std::sort(aValues.begin(), aValues.end());
  CTString sMasked;
  int64_t nCopied = 0;
  for (size_t i = 0; i < aValues.size();) {
    int64_t nEnd = aValues[i].second;
    size_t j = i + 1;
    // Overlapping readings of one value give one mask.
    while (j < aValues.size() && (aValues[j].first < nEnd || aValues[j].first == aValues[i].first)) {
      nEnd = std::max(nEnd, aValues[j].second);
      ++j;
    }
    sMasked.AppendN(p + nCopied, static_cast<int>(aValues[i].first - nCopied));
    if (pReplace)
      pReplace(p + aValues[i].first, nEnd - aValues[i].first, sMasked);
    else
      sMasked.Append(kPasswordMask);  // an empty value too: nothing tells how long it was
    nCopied = nEnd;
    i = j;
  }
  sMasked.AppendN(p + nCopied, static_cast<int>(nLength - nCopied));
  sList.MoveFrom(sMasked);
}

}  // namespace rurir
