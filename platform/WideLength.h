// The length of a 0-terminated UTF-16 text in code units (null gives 0).
#pragma once
#include <cstddef>

namespace rurir::platform {

inline size_t nWideLength(const char16_t *pText) noexcept {
  if (!pText) return 0;
  const char16_t *p = pText;
  while (*p) ++p;
  return static_cast<size_t>(p - pText);
}

// The same, reading at most nMax code units (unterminated fixed slots).
inline size_t nWideLength(const char16_t *pText, size_t nMax) noexcept {
  if (!pText) return 0;
  size_t n = 0;
  while (n < nMax && pText[n]) ++n;
  return n;
}

}  // namespace rurir::platform
