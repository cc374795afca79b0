// The module's shared text helpers: host-backed case mapping and comparison,
// bounded copies and heap texts, code-page conversions, number texts, the
// format-length estimate and the build tag. Key=value lists and paths have
// headers of their own (foundation/KeyValueList.h, foundation/PathUtils.h).
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace rurir {

class CTString;
class CSharedString;

// ---- Host string service (gpHostStringService must be bound) ----------------
// The host's character set; 127 is read as 0.
int nGetHostCharset();
// 0 when the host finds both texts equal ignoring case and accents.
int nHostCompareNoCase(const char16_t *pszText1, const char16_t *pszText2);
int nHostCompareNoCase2(const char16_t *pszText1, const char16_t *pszText2);
// Every character mapped through the host (in place). nLength -1: up to the
// terminator. An empty text and one of 2^30 characters or more stay unchanged.
void HostMakeUpper(char16_t *pszText, int64_t nLength = -1);
void HostMakeLower(char16_t *pszText, int64_t nLength = -1);
// The host's fold (ignoring case and accents) of pszText into pOut (nOutSize
// units with the terminator); answers the units written without it.
int HostFoldCase(char16_t *pOut, int nOutSize, const char16_t *pszText);

// ---- Bounded copies and heap texts -------------------------------------------
// Copies at most nCount units (all when -1), stopping at a 0, and always
// terminates within nDestSize; answers the units copied (0 when nDestSize is 0).
int64_t nCopyTextW(char16_t *pDest, int64_t nDestSize, const char16_t *pSrc, int64_t nCount = -1);
// nCopyTextW behind the destination's current text, with the size left.
int64_t nAppendTextW(char16_t *pDest, int64_t nDestSize, const char16_t *pSrc);
// Into a 10-byte field: at most 9 bytes and a terminator; answers the bytes copied.
int nCopyText10(char *pField10, const char *pSrc, int64_t nCount = -1);
// nCount -1: the whole text with its terminator. pDest null or nDestSize 0: the
// count needed. Otherwise min(count, size) units copied, no terminator added.
int64_t nCopyTextWN(const char16_t *pSrc, int64_t nCount, char16_t *pDest, int64_t nDestSize);
int64_t nStrLenMax(const char *pszText, int64_t nMax);
int64_t nWcsLenMax(const char16_t *pszText, int64_t nMax);
int64_t nStrLenA(const char *pszText);  // 0 for null
// Removes trailing white space in place: U+0009-U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
void TrimRightSpaceW(char16_t *pszText);
bool bIsWideSpace(char16_t ch);

// Heap texts (platform::MemAlloc; null when out of memory). Free with FreeText.
char16_t *AllocTextW(int64_t nChars);  // n characters and a terminator (set to 0)
char *AllocTextA(int64_t nBytes);
char *DupTextA(const char *pszText);
char16_t *DupTextW(const char16_t *pszText);
char *DupTextAN(int64_t nBytes, const char *pText);
char16_t *DupTextWN(int64_t nChars, const char16_t *pText);
void FreeText(void *pText);

inline bool bIsDigit(char16_t ch) { return ch >= u'0' && ch <= u'9'; }
inline int nDigitValue(char16_t ch) { return int(ch) - int(u'0'); }

// ---- Code pages (0 is 1252, 65001 UTF-8) ---------------------------------------
// Strict conversion (MB_ERR_INVALID_CHARS) into a new heap text; false (null, 0)
// on failure. *pnOutLength is the characters without the terminator.
bool bToWideAlloc(const char *pText, int64_t nBytes, int32_t nCodePage, char16_t **ppOut,
                  int64_t *pnOutLength);
// Conversion without flags into a new heap text; *pnOutLength counts the bytes
// produced including the terminator; false on failure.
bool bToNarrowAlloc(const char16_t *pszText, char **ppOut, int64_t *pnOutLength, int32_t nCodePage);
// The byte the code page gives for the character (its default "?" when none;
// the first byte of a longer sequence).
char WideCharToByte(char16_t ch, int32_t nCodePage);
// A new heap text of nBytes + 1 characters (nBytes -1: 0-terminated), converted
// without flags and terminated behind what was produced; null on failure.
char16_t *pszToWideAlloc(const char *pText, int64_t nBytes, int32_t nCodePage);
// The module's own Windows-1252 table (the five undefined bytes map to themselves).
char16_t Cp1252ToUnicode(uint8_t byte);
// Without pOut: the characters needed (nBytes, or length + 1 for -1). With it:
// converts at most nOutSize characters (the terminator too for -1) and answers them.
int64_t nCp1252ToWide(const char *pText, int64_t nBytes, char16_t *pOut, int64_t nOutSize);
// ASCII copied, runs of other bytes converted (a lead byte keeps its trail byte
// in its run). Answers the bytes written, 0 when a run fails; the rest of the
// output is zeroed. 65001: at most nOutSize - 1 bytes copied and terminated.
int64_t nCodePageToUtf8(int32_t nCodePage, const char *pText, int64_t nBytes, char *pOut,
                        int64_t nOutSize);
int64_t nCodePageRunToUtf8(int32_t nCodePage, const char *pRun, int64_t nBytes, char *pOut,
                           int64_t nOutSize);
// The reverse. 65001: a text at least as long as the output gives nOutSize - 1
// bytes and a terminator, a shorter one its bytes and zeros up to the size.
int64_t nUtf8ToCodePage(int32_t nCodePage, const char *pText, int64_t nBytes, char *pOut,
                        int64_t nOutSize);
int64_t nUtf8RunToCodePage(int32_t nCodePage, const char *pRun, int64_t nBytes, char *pOut,
                           int64_t nOutSize);
// Whether the text converts to the code page without a default character
// (empty or null: true). The code page must not be 65001.
bool bCanConvertToCodePage(const char16_t *pszText, int32_t nCodePage);
// Windows character-set number -> code page (0 when unknown).
int32_t CharsetToCodePage(int32_t nCharset);
// Always true here (kept for callers that branch on it).
bool bIsWindowsXPOrLater();

// ---- Numbers and formats -------------------------------------------------------
// Decimal digits into pOut (21 units at least), terminated; answers the length.
int Uint64ToText(uint64_t nValue, char16_t *pOut);
int Int64ToText(int64_t nValue, char16_t *pOut);
int Uint64ToText(uint64_t nValue, char *pOut);
int Int64ToText(int64_t nValue, char *pOut);
// The text to read as a number, or null when it is not numeric: the text itself,
// or a copy with its first 'd'/'D' made 'E' (in the 30-unit buffer when the text
// is shorter than 30 characters, else in sLong).
const char16_t *NormalizeNumberText(const char16_t *pszText, char16_t *pBuffer30,
                                    CSharedString &sLong);
// The normalised text read as a double in the C locale; 0 when not numeric.
double dParseNumber(const char16_t *pszText);
// An upper estimate of the characters the wide format produces (never short).
// The argument list is read through a copy: pass it on to the formatter after.
int64_t nFormatLength(const char16_t *pszFormat, va_list args);

// "70F250052 " and its third character.
const char16_t *pszGetBuildTag();
char16_t GetBuildTagLanguage();

// ---- Comparisons that read no locale --------------------------------------------
// Three-way compare folding A-Z only, unsigned units (the sort of SortNoCase).
int nCompareNoCaseAZ(const char16_t *pszText1, const char16_t *pszText2);
// True when both are equal folding A-Z only (an empty string is the empty text).
bool nCompareWordNoCase(const CTString &sText, const char16_t *pszText);

}  // namespace rurir
