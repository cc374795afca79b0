// printf-style formatting of UTF-16 (char16_t) text with the conventions of the
// wide-character printf our format texts are written for (%s is wide, %S/%hs
// 8-bit, "l" with integers 32-bit), and the length estimate that shares its parser.
// Not a general printf: no %n, no locale, no wchar_t anywhere.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace rurir::platform {

// Grammar: %[flags][width][.precision][prefix]conversion
//   flags  '-' '+' ' ' '#' '0'; width and precision digits or '*' (next int
//          argument; a negative width means '-', a negative precision none),
//          taken up to 2^31 - 1; any of them is counted in full but written
//          only as far as the output goes, and needs no scratch memory
//   prefix h hh l ll L w I I32 I64 j z t F N (l with integers is 32-bit; I, j, z, t
//          and %p are pointer-sized / 64-bit; L is accepted and reads a double)
//   %s %ls %lS %ws UTF-16 text (const char16_t *); %S %hs %hS 8-bit text
//          (const char *) widened through the Windows-1252 table; "(null)" for null
//   %c %lc %lC %wc UTF-16 unit (int); %C %hc %hC one 8-bit byte widened the same way
//   %d %i %u %o %x %X, %p (16 upper-case hex digits), %e %E %f %F %g %G %a %A
//          (always '.', two exponent digits at least, "inf"/"nan")
//   %% one '%'; %n consumes its pointer and writes nothing; any other conversion
//          character is copied as it is.
//
// Every function reads the argument list through its own copy (va_copy), so the
// caller may pass the same list to another of them afterwards.

// Destination of formatted output. Answers false to stop (out of memory); the
// formatter then stops and reports the failure.
class CWideFormatSink {
 public:
  virtual bool bWrite(const char16_t *pUnits, size_t nUnits) = 0;
  virtual bool bFill(char16_t ch, size_t nUnits) = 0;
  // Writes the text up to its first 0 but at most nMax units; answers the
  // units the text had, or -1 to stop. A sink may copy as it measures.
  virtual int64_t nWriteText(const char16_t *psz, size_t nMax);

 protected:
  ~CWideFormatSink() = default;
};

// Formats into any sink. Answers the number of units produced, or -1 when the
// sink refused output.
int64_t nFormatWideToV(CWideFormatSink &sink, const char16_t *pszFormat, va_list args);

// Formats into pOut, which holds nOutSize units including the terminator: at
// most nOutSize - 1 units are written, always followed by a 0 (nothing at all is
// written when nOutSize is 0). Answers the length of the whole formatted text,
// like snprintf: a result >= nOutSize means the output was cut. A null format
// formats as the empty text.
int64_t nFormatWideV(char16_t *pOut, size_t nOutSize, const char16_t *pszFormat, va_list args);
int64_t nFormatWide(char16_t *pOut, size_t nOutSize, const char16_t *pszFormat, ...);

// The length of the formatted text without writing it.
int64_t nFormattedLengthV(const char16_t *pszFormat, va_list args);

// An upper estimate, in units, of what the format produces with these arguments
// (the caller reserves it plus the terminator and formats with it as the limit).
// Never below the real length. The module's name for it is nFormatLength.
int64_t nEstimateFormatLengthV(const char16_t *pszFormat, va_list args);
int64_t nEstimateFormatLength(const char16_t *pszFormat, ...);

// A growable, 0-terminated UTF-16 target whose block comes from MemAlloc.
class CWideFormatBuffer final : public CWideFormatSink {
 public:
  CWideFormatBuffer() = default;
  CWideFormatBuffer(const CWideFormatBuffer &) = delete;
  CWideFormatBuffer &operator=(const CWideFormatBuffer &) = delete;
  ~CWideFormatBuffer();

  // Appends the formatted text; false when memory ran out (the text formatted
  // before this call stays, the partial output of this call is removed).
  bool bAppendFormatV(const char16_t *pszFormat, va_list args);
  bool bAppendFormat(const char16_t *pszFormat, ...);

  // The text (never null: the empty text when nothing was written) and length.
  const char16_t *pszGet() const { return m_pText ? m_pText : u""; }
  size_t nLength() const { return m_nLength; }
  void Clear() { m_nLength = 0; if (m_pText) m_pText[0] = 0; }
  // Hands the block (MemFree it; null when nothing was ever written) to the caller.
  char16_t *pDetach();

  bool bWrite(const char16_t *pUnits, size_t nUnits) override;
  bool bFill(char16_t ch, size_t nUnits) override;

 private:
  bool bReserve(size_t nMore);
  char16_t *m_pText = nullptr;
  size_t m_nLength = 0;
  size_t m_nCapacity = 0;  // units, without the terminator
};

}  // namespace rurir::platform
