// The key=value lists of connection parameters ("K1=v1;K2={v;2}"): locating a
// key, reading its value and cutting it out. Keys compare whole, through the
// host string service (it must be bound). Not a general connection-string parser.
#pragma once
#include <cstdint>

namespace rurir {

class CTString;

// Finds the entry whose key (the text before its first '=', blanks trimmed)
// equals pszKey. Out: the entry's key position (its first unit), the value start
// (behind '=' and blanks) and the value end (the unit before the ';' or the end
// of the list). Not found: false, 0, -1, -1. Outputs may be null.
bool bFindKeyValue(const CTString &sList, const char16_t *pszKey, int64_t *pnKeyPos,
                   int64_t *pnValueStart, int64_t *pnValueEnd);
bool bHasKey(const CTString &sList, const char16_t *pszKey);
// The value (trailing blanks removed) into sValue, found flag into *pbFound;
// with bRemove the entry, its leading blanks and the blanks and ';' behind it
// leave the list, then the list's leading blanks and ';'. Always true.
bool ExtractKeyValue(CTString &sValue, bool *pbFound, CTString &sList, const char16_t *pszKey,
                     bool bRemove);

// ---- Password masking ----
// Replaces the value of every entry whose key is "PWD" or "Password" (any
// case, blanks and tabs around it, every occurrence; a braced value to its
// closing brace, a value quoted with '"' or '\'' to its closing quote, and
// also to the next ';' as a reader without quotes would take it) by a fixed
// mask, so that a list can go into an error or a dump. With pReplace, each
// value is replaced by what it writes for the value's units instead.
using PasswordReplaceFn = void (*)(const char16_t *pValue, int64_t nUnits, CTString &sOut);
void MaskPasswordValues(CTString &sList, PasswordReplaceFn pReplace = nullptr);
extern const char16_t kPasswordMask[];

}  // namespace rurir
