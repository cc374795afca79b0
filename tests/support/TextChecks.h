// Small checks of the module's UTF-16 texts in tests: whether a report holds
// a part, and a report as ASCII for a failure message.
#pragma once
#include <string>

namespace rurir::testing {

inline bool bContains(const std::u16string &text, const char16_t *pszPart) {
  return text.find(pszPart) != std::u16string::npos;
}

// Characters outside ASCII become '?'.
inline std::string Utf8(const char16_t *psz) {
  std::string s;
  for (; *psz; ++psz) s += *psz < 0x80 ? char(*psz) : '?';
  return s;
}

}  // namespace rurir::testing
