// CDualText: one SQL text stored either as UTF-16 or as 8-bit text of a code
// page, with the other form made on demand (for the wide and the 8-bit ODBC
// entry points). Not a general converter; positions are in storage units.
#pragma once
#include <cstdint>

#include "foundation/TextBuilder.h"

namespace rurir {

class CTString;

// Storage code page that means UTF-16.
constexpr int32_t kDualTextWide = -2;

class CDualText {
 public:
  // nStorageCodePage -2: UTF-16 storage; otherwise the code page of the 8-bit
  // storage (65001 UTF-8). nOutputCodePage: the code page of the 8-bit form
  // made from UTF-16 storage, and the default of AppendNarrow.
  CDualText(int32_t nStorageCodePage, int32_t nOutputCodePage);
  CDualText(const CDualText &) = delete;
  CDualText &operator=(const CDualText &) = delete;
  ~CDualText() = default;

  // The forms (made from the storage when their cache is empty; never null).
  const char16_t *pszGetWide() const;
  const char *pszGetNarrow() const;
  // A character of the wide form; 0 when the index lies outside it.
  char16_t GetWideCharAt(int nIndex) const;
  // Whether the storage has a blank at the position.
  bool bIsSpaceAt(int nPos) const;

  // Null or n <= 0: nothing.
  void AppendWide(const char16_t *pText, int n);
  void AppendString(const CTString &sText);
  // nCodePage -1: the output code page.
  void AppendNarrow(const char *pText, int n, int32_t nCodePage = -1);
  // Other may be this text.
  void AppendDualText(const CDualText &other);
  void AppendInt(int nValue, int nWidth);
  void PrependWide(const char16_t *pText, int n);
  // Every occurrence of the one character of pszChar at or after nStart is
  // replaced (nReplacement -1: pReplacement is 0-terminated). In a double-byte
  // code page a trail byte is never taken for the character.
  void ReplaceChar(const char16_t *pszChar, const char16_t *pReplacement, int nReplacement,
                   int nStart);
  // Nothing when n exceeds the storage length.
  void Truncate(int n);
  // Empty, with new code pages (a text made before its connection was known).
  void Reinit(int32_t nStorageCodePage, int32_t nOutputCodePage);
  // Nothing when the position lies outside the storage.
  void Delete(int nPos, int nCount);
  int nFindQuote(int nStart) const;
  // The keyword "ESCAPE" (case as written); -1 when none.
  int nFindEscape(int nStart) const;

  int32_t nGetStorageCodePage() const { return m_nStorageCodePage; }
  int32_t nGetOutputCodePage() const { return m_nOutputCodePage; }
  bool bIsWideStorage() const { return m_nStorageCodePage == kDualTextWide; }
  // Length of the storage form in its units.
  int nGetLength() const;
  bool bIsEmpty() const { return nGetLength() == 0; }
  // The builders as they are (the cache one may be empty).
  const CNarrowTextBuilder &GetNarrowBuilder() const { return m_narrow; }
  const CTextBuilder &GetWideBuilder() const { return m_wide; }

 private:
  void StorageChanged();

  int32_t m_nStorageCodePage;
  int32_t m_nOutputCodePage;
  // One is the storage, the other a cache refilled on demand.
  mutable CNarrowTextBuilder m_narrow;
  mutable CTextBuilder m_wide;
};

}  // namespace rurir
