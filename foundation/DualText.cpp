// CDualText: the storage builder takes every change, the other builder is a
// cache emptied by each change and refilled by conversion when asked for.
// Not thread-safe (the caches are filled by readers).
#include "foundation/DualText.h"

#include "foundation/SharedString.h"
#include "foundation/TString.h"
#include "foundation/TextUtils.h"
#include "platform/CodePage.h"
#include "platform/WideLength.h"

namespace rurir {

namespace {

// Stands in for an empty narrow form, so pszGetNarrow has a terminated text to return whatever the
// builder holds.
const char kEmptyNarrow[1] = {0};


}  // namespace

CDualText::CDualText(int32_t nStorageCodePage, int32_t nOutputCodePage)
    : m_nStorageCodePage(nStorageCodePage), m_nOutputCodePage(nOutputCodePage) {}

// Both builders are emptied, because the new storage page may make the former cache the storage
// and its leftover text would then count as content.
void CDualText::Reinit(int32_t nStorageCodePage, int32_t nOutputCodePage) {
  m_wide.Truncate(0);
  m_narrow.Truncate(0);
  m_nStorageCodePage = nStorageCodePage;
  m_nOutputCodePage = nOutputCodePage;
}

// The readers convert only when the cache is empty. A change that skipped this call would leave
// them returning the conversion of the earlier text.
void CDualText::StorageChanged() {
  if (bIsWideStorage())
    m_narrow.Truncate(0);
  else
    m_wide.Truncate(0);
}

int CDualText::nGetLength() const {
  return bIsWideStorage() ? m_wide.nGetLength() : m_narrow.nGetLength();
}

const char16_t *CDualText::pszGetWide() const {
  // The 8-bit storage is read in the storage code page. A later change empties this cache, so the
  // pointer should not be kept across one.
  if (m_wide.bIsEmpty() && !bIsWideStorage() && !m_narrow.bIsEmpty())
    m_wide.AppendFromCodePage(m_narrow.pGetData(), m_narrow.nGetLength(), m_nStorageCodePage);
  return m_wide.pszGet();
}

const char *CDualText::pszGetNarrow() const {
  // The output code page applies only here, to text made from UTF-16. With 8-bit storage the bytes
  // are returned as stored, in the storage code page.
  if (m_narrow.bIsEmpty() && bIsWideStorage() && !m_wide.bIsEmpty())
    m_narrow.AppendWide(m_wide.pGetData(), m_wide.nGetLength(), m_nOutputCodePage);
  return m_narrow.bIsEmpty() ? kEmptyNarrow : m_narrow.pszGet();
}

char16_t CDualText::GetWideCharAt(int nIndex) const {
  // Fetched before the range check, since an unfilled cache has length 0 and would reject every
  // index. The index counts wide characters: in UTF-8 storage "é=" takes three bytes, yet index 1
  // gives "=".
  const char16_t *p = pszGetWide();
  if (nIndex < 0 || nIndex >= m_wide.nGetLength()) return 0;
  return p[nIndex];
}

bool CDualText::bIsSpaceAt(int nPos) const {
  if (nPos < 0 || nPos >= nGetLength()) return false;
  return bIsWideStorage() ? m_wide.pGetData()[nPos] == u' ' : m_narrow.pGetData()[nPos] == ' ';
}

void CDualText::AppendWide(const char16_t *pText, int n) {
  if (pText == nullptr || n <= 0) return;
  if (bIsWideStorage())
    m_wide.AppendN(pText, n);
  else
    m_narrow.AppendWide(pText, n, m_nStorageCodePage);
  // After the append: the text may have been the cache's own.
  StorageChanged();
}

void CDualText::AppendString(const CTString &sText) { AppendWide(sText.pszGet(), sText.nGetLength()); }

void CDualText::AppendNarrow(const char *pText, int n, int32_t nCodePage) {
  // Resolved before the branches below, which compare the page with that of the storage.
  if (nCodePage == -1) nCodePage = m_nOutputCodePage;
  if (pText == nullptr || n <= 0) return;
  if (bIsWideStorage()) {
    m_wide.AppendFromCodePage(pText, n, nCodePage);
  } else if (nCodePage == m_nStorageCodePage) {
    m_narrow.AppendN(pText, n);
  } else if (m_nStorageCodePage == platform::kCodePageUtf8) {
    m_narrow.AppendAsUtf8(pText, n, nCodePage);
  } else {
    // Two different 8-bit pages, such as 1252 text for 932 storage, meet through UTF-16. A failed
    // conversion leaves the text unchanged, and AppendWide empties the cache itself.
    CSharedString sWide;
    if (sWide.nSetFromCodePage(pText, n, nCodePage) != 0) return;
    AppendWide(sWide.pszGet(), sWide.nGetLength());
    return;
  }
  StorageChanged();
}

void CDualText::AppendDualText(const CDualText &other) {
  // Equal 8-bit pages need no conversion, so the bytes are taken as they are. An 8-bit text
  // appended to itself also ends here.
  if (!bIsWideStorage() && !other.bIsWideStorage() &&
      m_nStorageCodePage == other.m_nStorageCodePage) {
    m_narrow.AppendBuilder(other.m_narrow);
    StorageChanged();
    return;
  }
  // This call has to come before the length is read, as it may be what fills the other text's wide
  // cache.
  const char16_t *pWide = other.pszGetWide();
  AppendWide(pWide, other.m_wide.nGetLength());
}

void CDualText::AppendInt(int nValue, int nWidth) {
  if (bIsWideStorage())
    m_wide.AppendInt(nValue, nWidth);
  else
    m_narrow.AppendInt(nValue, nWidth);
  StorageChanged();
}

void CDualText::PrependWide(const char16_t *pText, int n) {
  if (pText == nullptr || n <= 0) return;
  if (bIsWideStorage()) {
    m_wide.Prepend(pText, n);
  } else {
    // Allows four bytes per wide character, so 10 characters give 40. The product is formed in 64
    // bits because a large n would overflow an int, and is capped before the cast.
    const int64_t nStep = 4 * int64_t(n);
    CNarrowTextBuilder bytes(nStep > kTextBuilderGrowStep * 1024 ? kTextBuilderGrowStep * 1024
                                                                  : static_cast<int>(nStep));
    bytes.AppendWide(pText, n, m_nStorageCodePage);
    m_narrow.Prepend(bytes.pGetData(), bytes.nGetLength());
  }
  StorageChanged();
}

void CDualText::ReplaceChar(const char16_t *pszChar, const char16_t *pReplacement,
                            int nReplacement, int nStart) {
  if (bIsEmpty() || pszChar == nullptr || pszChar[0] == 0) return;
  // Comes before the length is measured: a null replacement given with -1 becomes a deletion and
  // is not scanned for its terminator.
  if (pReplacement == nullptr) nReplacement = 0;
  if (nReplacement < 0) nReplacement = static_cast<int>(platform::nWideLength(pReplacement));
  if (bIsWideStorage()) {
    m_wide.ReplaceAll(pszChar, 1, pReplacement, nReplacement, nStart);
  } else {
    CSharedBuffer find(static_cast<const char *>(nullptr));
    CSharedBuffer replacement(static_cast<const char *>(nullptr));
    // Both conversions finish before the storage is touched, so a failure of either leaves the
    // text as it was.
    if (find.nSetFromWide(pszChar, 1, m_nStorageCodePage) != 0 || find.bIsEmpty()) return;
    if (nReplacement > 0 &&
        replacement.nSetFromWide(pReplacement, nReplacement, m_nStorageCodePage) != 0)
      return;
    // Lead-byte aware: in 932, 936, 950 and 1361 "[" is also a trail byte.
    m_narrow.ReplaceAllInCodePage(find.pszGet(), find.nGetLength(),
                                  replacement.bIsEmpty() ? nullptr : replacement.pszGet(),
                                  replacement.nGetLength(), nStart, m_nStorageCodePage);
  }
  StorageChanged();
}

void CDualText::Truncate(int n) {
  // Positions are storage units: bytes of 8-bit storage, not wide characters.
  if (n > nGetLength()) return;
  if (bIsWideStorage())
    m_wide.Truncate(n);
  else
    m_narrow.Truncate(n);
  StorageChanged();
}

void CDualText::Delete(int nPos, int nCount) {
  const int nLength = nGetLength();
  if (nPos < 0 || nPos > nLength || nCount <= 0) return;
  // Added in 64 bits, since nPos 5 with a count of INT_MAX would overflow an int. A count reaching
  // the end or beyond it simply cuts the text at nPos.
  if (int64_t(nPos) + nCount >= nLength) {
    Truncate(nPos);
    return;
  }
  if (bIsWideStorage())
    m_wide.Delete(nPos, nCount);
  else
    m_narrow.Delete(nPos, nCount);
  StorageChanged();
}

int CDualText::nFindQuote(int nStart) const {
  if (bIsWideStorage()) return m_wide.nFindQuote(nStart);
  return m_narrow.nFindChar(WideCharToByte(u'\'', m_nStorageCodePage), nStart);
}

int CDualText::nFindEscape(int nStart) const {
  static const char16_t kEscape[] = u"ESCAPE";
  if (bIsWideStorage()) return m_wide.nFind(kEscape, nStart);
  CNarrowTextBuilder keyword(16);
  keyword.AppendWide(kEscape, 6, m_nStorageCodePage);
  // A keyword that could not be converted counts as not found, so no search runs with an empty
  // pattern.
  if (keyword.bIsEmpty()) return -1;
  // Needs the code page because capital letters are also trail bytes in pages such as 932, so a
  // bytewise match could begin in the middle of a character.
  return m_narrow.nFindInCodePage(keyword.pGetData(), keyword.nGetLength(), nStart,
                                  m_nStorageCodePage);
}

}  // namespace rurir
