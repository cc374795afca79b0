// CTString: the module's owned UTF-16 text (one heap pointer, exact length,
// always 0-terminated; null is the empty text). Also the exception type that
// carries a text. Not counted or shared: see CSharedString for host-visible text.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace rurir {

// Longest text a CTString holds (characters); a longer request throws
// std::bad_alloc like an allocation failure.
constexpr int32_t kTStringMaxLength = 0x7FFFFEFF;

// Tag of the formatting constructor, so that (format, int) can never be taken
// for (text, count).
struct CFormatTag {};
inline constexpr CFormatTag kFormatted{};

// Allocation failures throw std::bad_alloc (no caller expects a result).
// Operations whose source text may lie in the string's own block are safe.
class CTString {
 public:
  CTString() noexcept = default;
  CTString(const char16_t *pszText);  // NOLINT: texts convert implicitly
  CTString(const CTString &other);
  CTString(CTString &&other) noexcept : m_pText(other.m_pText) { other.m_pText = nullptr; }
  // At most n characters, fewer when a 0 comes first (SetMax).
  CTString(const char16_t *pText, int n);
  // Formatted text: CTString(kFormatted, u"KVIDX%u%d", a, b).
  CTString(CFormatTag, const char16_t *pszFormat, ...);
  ~CTString();

  CTString &operator=(const char16_t *pszText) { Set(pszText); return *this; }
  CTString &operator=(const CTString &other) { SetString(other); return *this; }
  CTString &operator=(CTString &&other) noexcept;
  CTString &operator=(char16_t ch) { SetChar(ch); return *this; }

  // Assignment. Null or empty frees the block.
  void Set(const char16_t *pszText);
  void SetText(const char16_t *pszText) { Set(pszText); }
  void SetString(const CTString &other);
  // The character 0 empties the string.
  void SetChar(char16_t ch);
  // Exactly n characters (n <= 0 leaves an empty block); null empties.
  void SetN(const char16_t *pText, int n);
  // At most n characters, fewer when a 0 comes first; null empties.
  void SetMax(const char16_t *pText, int n);
  // From 8-bit text in code page 1252; null empties.
  void SetFromAnsi(const char *pszText);
  // Resizes the block for n characters (content kept, cut at n).
  void Reserve(int n);
  // The same without throwing: false (string unchanged) when the block cannot
  // be had or n is past the limit.
  bool bTryReserve(int64_t n);
  void Empty();
  // Takes the other's block and leaves the other empty.
  void MoveFrom(CTString &other) noexcept;
  void Swap(CTString &other) noexcept;

  // Appending.
  void Append(const char16_t *pszText);
  // n characters; a last character of 0 is not counted; n <= 0 does nothing.
  void AppendN(const char16_t *pText, int n);
  void AppendChar(char16_t ch);
  void AppendString(const CTString &other);

  // Reading. pszGet never answers null.
  const char16_t *pszGet() const { return m_pText ? m_pText : kEmptyText; }
  operator const char16_t *() const { return pszGet(); }  // NOLINT
  // The own block (null when none), e.g. to fill after Reserve.
  char16_t *pGetBuffer() { return m_pText; }
  int nGetLength() const;
  bool bIsEmpty() const { return m_pText == nullptr || m_pText[0] == 0; }
  // Whether a block is held (an empty text may be held in one).
  bool bHasBlock() const { return m_pText != nullptr; }
  // 0 when empty or when the index lies outside the text.
  char16_t GetAt(int nIndex) const;
  bool bEqual(const char16_t *pszText) const;
  // == would compare pointers through the conversion: say bEqual instead.
  bool operator==(const char16_t *) const = delete;
  bool operator==(const CTString &) const = delete;
  // Through the host string service (case and accents ignored).
  bool bEqualNoCase(const char16_t *pszText) const;

  // Searches answer -1 when nothing is found, when the string is empty, or
  // when the start lies before 0 or beyond the text. nFind finds an empty text
  // at the start; nFindN with n <= 0 answers -1.
  int nFindChar(char16_t ch, int nStart = 0) const;
  int nFind(const char16_t *pszText, int nStart = 0) const;
  int nFindN(const char16_t *pText, int n, int nStart = 0) const;
  int nCountDots() const;

  // Parts into a new string (out may be *this).
  void Mid(CTString &out, int nStart, int nCount) const;
  void MidFrom(CTString &out, int nStart) const;
  // At most the first ten characters.
  void Left(CTString &out) const;

  // Terminator at n when 0 <= n <= length; otherwise nothing.
  void Truncate(int n);
  // Trailing U+0020 only.
  void TrimRight();
  // Count characters at the index (clipped to the text).
  void Delete(int nIndex, int nCount);
  // Through the host string service's character mapping.
  void MakeUpper();
  void MakeLower();

  // Formatted through the module's UTF-16 printf; the arguments may point
  // into this string's own text.
  void Format(const char16_t *pszFormat, ...);
  void FormatV(const char16_t *pszFormat, va_list args);

  // The n-th field (from 0) split at the separator, into out (may be *this).
  // False when the string is null or has fewer fields.
  bool bGetToken(int n, const char16_t *pszSeparator, CTString &out) const;
  // The n-th part split at '.'; false when empty or fewer parts.
  bool bGetDotPart(int n, CTString &out) const;
  // Where the n-th field lies: start index and length in characters.
  bool bFindToken(int n, const char16_t *pszSeparator, int &nStart, int &nLength) const;
  bool bFindDotPart(int n, int &nStart, int &nLength) const;

  // The host executable's file name without directory and extension
  // (defined with the path utilities).
  bool bSetToHostExeName();

  static const char16_t kEmptyText[1];

 private:
  // Replaces the text by n units of pText (n >= 0), copying through a new
  // block when pText lies in the own block.
  void AssignUnits(const char16_t *pText, int64_t n);
  void AppendUnits(const char16_t *pText, int64_t n);
  bool bPointsIntoText(const char16_t *p) const;

  char16_t *m_pText = nullptr;
};

static_assert(sizeof(CTString) == sizeof(void *));

}  // namespace rurir
