// Growable texts for assembling SQL and diagnostic text: CTextBuilder (UTF-16),
// CNarrowTextBuilder (8-bit, any code page) and CTextListBuilder (comma lists).
// Growth is by a fixed step, never doubling. Not shared, not thread-safe.
#pragma once
#include <cstddef>
#include <cstring>
#include <cstdint>

namespace rurir {

class CTString;

constexpr int32_t kTextBuilderGrowStep = 1024;
// Largest capacity in units; a larger need throws std::bad_alloc.
constexpr int32_t kTextBuilderMaxUnits = 0x7FFFFEFF;

// The operations both builders share, on units of TUnit (char16_t or char).
// Members in this order: data, length, capacity, grow step. The block holds
// capacity units and a terminator; a terminator follows the text after every
// change except Truncate to 0, which only sets the length. Readers take pszGet
// (the static empty text while the length is 0).
// Allocation failures and sizes past the limit throw std::bad_alloc. Sources
// may lie in the builder's own block.
template <class TUnit>
class TTextBuilder {
 public:
  explicit TTextBuilder(int nGrowStep = kTextBuilderGrowStep);
  TTextBuilder(const TTextBuilder &) = delete;
  TTextBuilder &operator=(const TTextBuilder &) = delete;
  ~TTextBuilder();

  // Null or n <= 0: nothing.
  void AppendN(const TUnit *pText, int n) {
    if (pText == nullptr || n <= 0) return;
    // Room enough: nothing moves, so even a source in the block stays valid.
    if (m_pData != nullptr && int64_t(m_nLength) + n <= m_nCapacity) {
      std::memmove(m_pData + m_nLength, pText, static_cast<size_t>(n) * sizeof(TUnit));
      m_nLength += n;
      m_pData[m_nLength] = 0;
      return;
    }
    AppendGrowing(pText, n);
  }
  void Append(const TUnit *pszText);
  // Other may be this builder.
  void AppendBuilder(const TTextBuilder &other);
  // Capacity becomes the next multiple of the step strictly above n (never
  // below the length); the content is kept.
  void Grow(int64_t n);
  // n < 1: length 0 only (the block keeps the old characters); n < length:
  // cut at n; otherwise nothing.
  void Truncate(int n);
  // The n units go in front of the text.
  void Prepend(const TUnit *pText, int n);
  // Every occurrence at or after nStart, left to right; replaced text is not
  // searched again. Nothing for an empty find text or builder.
  void ReplaceAll(const TUnit *pFind, int nFind, const TUnit *pReplacement, int nReplacement,
                  int nStart);
  // Decimal; a positive value is right-aligned in nWidth digits filled with '0'
  // (nWidth -1, a value of 0 or less, or more digits than nWidth: as it is).
  void AppendInt(int nValue, int nWidth);
  // Removes nCount units at nPos (clipped to the text).
  void Delete(int nPos, int nCount);

  // Searches answer -1 when nothing is found, when the builder is empty, or
  // when the start lies before 0 or beyond the text. nFind finds an empty text
  // at the start; nFindN with n <= 0 answers -1.
  int nFindChar(TUnit ch, int nStart) const;
  int nFind(const TUnit *pszText, int nStart) const;
  int nFindN(const TUnit *pText, int n, int nStart) const;

  const TUnit *pszGet() const { return m_nLength > 0 ? m_pData : kEmpty; }
  int nGetLength() const { return m_nLength; }
  bool bIsEmpty() const { return m_nLength == 0; }
  int nGetCapacity() const { return m_nCapacity; }
  int nGetGrowStep() const { return m_nGrowStep; }
  // The raw block (null until the first growth); valid up to the length.
  TUnit *pGetData() const { return m_pData; }
  void Swap(TTextBuilder &other) noexcept;

  static const TUnit kEmpty[1];

 protected:
  // Room for nMore units behind the text; answers where they go.
  TUnit *pMakeRoom(int64_t nMore);
  // Adds n units written behind the text and terminates.
  void Commit(int64_t n);
  // The next occurrence at or after nFrom; with a double-byte code page only
  // at character starts (nWalk: a character start at or before nFrom, kept
  // between calls). -1 when none.
  int64_t nNextMatch(const TUnit *pFind, int64_t nFind, int64_t nFrom, int32_t nCodePage,
                     int64_t &nWalk) const;
  void ReplaceAllIn(const TUnit *pFind, int nFind, const TUnit *pReplacement, int nReplacement,
                    int nStart, int32_t nCodePage);
  bool bInBlock(const TUnit *p) const;
  void AppendGrowing(const TUnit *pText, int n);

  TUnit *m_pData = nullptr;
  int m_nLength = 0;
  int m_nCapacity = 0;
  int m_nGrowStep;
};

extern template class TTextBuilder<char16_t>;
extern template class TTextBuilder<char>;

class CTextBuilder : public TTextBuilder<char16_t> {
 public:
  using TTextBuilder<char16_t>::TTextBuilder;

  void AppendString(const CTString &sText);
  // Converts n bytes of the code page (no flags) behind the text; a failed
  // conversion appends nothing.
  void AppendFromCodePage(const char *pText, int n, int32_t nCodePage);
  void AppendInt64(int64_t nValue);
  // Eight '0'/'1', most significant bit first.
  void AppendBinaryByte(uint8_t byte);
  int nFindQuote(int nStart) const { return nFindChar(u'\'', nStart); }
};

class CNarrowTextBuilder : public TTextBuilder<char> {
 public:
  using TTextBuilder<char>::TTextBuilder;

  // Converts n UTF-16 units into the code page (no flags; a character the code
  // page lacks becomes its default character).
  void AppendWide(const char16_t *pText, int n, int32_t nCodePage);
  // n bytes of the source code page appended as UTF-8.
  void AppendAsUtf8(const char *pText, int n, int32_t nSourceCodePage);
  // nFind and ReplaceAll that, in a double-byte code page, match only at the
  // start of a character (a trail byte is never taken for an ASCII one).
  int nFindInCodePage(const char *pFind, int nFind, int nStart, int32_t nCodePage) const;
  void ReplaceAllInCodePage(const char *pFind, int nFind, const char *pReplacement,
                            int nReplacement, int nStart, int32_t nCodePage);
};

// A CTextBuilder that separates its items by ",".
class CTextListBuilder : public CTextBuilder {
 public:
  CTextListBuilder() = default;

  void AppendItem(const char16_t *pszText);
  int nGetItemCount() const { return m_nItemCount; }

 private:
  int m_nItemCount = 0;
};

}  // namespace rurir
