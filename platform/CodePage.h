// Conversion between UTF-16 and 8-bit code pages with the semantics the module's
// callers were written for (size query, whole characters on a short buffer,
// substitution unless strict). Own codecs for 1252, 42 and UTF-8; tables built
// once from iconv for the other code pages. Not a charset-detection or locale API.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rurir::platform {

// Flags (the Windows values; defined here, not taken from Windows headers).
constexpr uint32_t MB_PRECOMPOSED = 0x00000001;
constexpr uint32_t MB_COMPOSITE = 0x00000002;
constexpr uint32_t MB_USEGLYPHCHARS = 0x00000004;
constexpr uint32_t MB_ERR_INVALID_CHARS = 0x00000008;
constexpr uint32_t WC_DISCARDNS = 0x00000010;
constexpr uint32_t WC_SEPCHARS = 0x00000020;
constexpr uint32_t WC_DEFAULTCHAR = 0x00000040;
constexpr uint32_t WC_ERR_INVALID_CHARS = 0x00000080;
constexpr uint32_t WC_COMPOSITECHECK = 0x00000200;
constexpr uint32_t WC_NO_BEST_FIT_CHARS = 0x00000400;

// Code pages with a meaning of their own.
constexpr int32_t kCodePageAnsi = 0;      // the "ANSI" code page: 1252 here
constexpr int32_t kCodePage1252 = 1252;
constexpr int32_t kCodePageSymbol = 42;
constexpr int32_t kCodePageUtf8 = 65001;
constexpr int32_t kCodePageUtf16 = -2;    // 8-bit side holds UTF-16LE bytes

// Failure codes (Windows last-error values).
constexpr uint32_t kCodePageErrorInvalidParameter = 87;
constexpr uint32_t kCodePageErrorInsufficientBuffer = 122;
constexpr uint32_t kCodePageErrorInvalidFlags = 1004;
constexpr uint32_t kCodePageErrorNoUnicodeTranslation = 1113;

// Why a conversion answered 0 (0 when it succeeded).
struct CodePageStatus {
  uint32_t nError = 0;
};

// 8-bit (or UTF-8) text to UTF-16, MultiByteToWideChar-like.
// nBytes -1: the text is 0-terminated and the terminator is converted too.
// nOutSize 0 (pOut may be null): the size query, the units needed.
// A short buffer: the whole characters that fit are written (a surrogate pair
// never split), the answer is 0 and the error 122.
// Bytes the code page does not define become U+FFFD, unless MB_ERR_INVALID_CHARS
// is given: then 0 and error 1113. Flags other than the MB_ ones: 0, error 1004.
int64_t nMultiByteToWide(int32_t nCodePage, uint32_t nFlags, const char *pText, int64_t nBytes,
                         char16_t *pOut, int64_t nOutSize, CodePageStatus *pStatus = nullptr);

// UTF-16 to 8-bit (or UTF-8), WideCharToMultiByte-like, same size conventions.
// A character the code page lacks becomes the default character (pszDefault's
// first byte, "?" when null) and *pbUsedDefault is set (in the size query too);
// a surrogate pair is one character. Lone surrogates become U+FFFD in UTF-8 and
// the default character elsewhere. WC_ERR_INVALID_CHARS makes it strict: lone
// surrogates, and characters the code page lacks, give 0 and error 1113.
// No "best fit": a character is either in the code page or it is not, so
// WC_NO_BEST_FIT_CHARS changes nothing.
int64_t nWideToMultiByte(int32_t nCodePage, uint32_t nFlags, const char16_t *pText, int64_t nUnits,
                         char *pOut, int64_t nOutSize, const char *pszDefault = nullptr,
                         bool *pbUsedDefault = nullptr, CodePageStatus *pStatus = nullptr);

// Whether conversions to and from the code page work here (0 is 1252).
bool bIsCodePageSupported(int32_t nCodePage);
// The code pages whose characters take one or two bytes: 932, 936, 949, 950, 1361.
bool bIsDoubleByteCodePage(int32_t nCodePage);
// Whether the byte begins a two-byte character in that code page (false for
// every byte of a single-byte code page and of UTF-8).
bool bIsLeadByte(int32_t nCodePage, uint8_t byte);
// Most bytes one character takes (1, 2, 4 for UTF-8); 0 when unsupported.
int nMaxCharBytes(int32_t nCodePage);

// The module's own Windows-1252 table: the 27 assigned bytes of 0x80-0x9F go to
// their characters, the five unassigned ones (0x81 0x8D 0x8F 0x90 0x9D) and every
// other byte map to the same code point.
char16_t Cp1252ByteToUnicode(uint8_t byte);

}  // namespace rurir::platform
