// The UTF-16 printf and its length estimate. Both walk the format with the same
// parser and fetch arguments with the same reader, so the estimate sees exactly
// the arguments the formatter will print. Floating digits come from
// std::to_chars (locale-free); everything else is done here.
#include "platform/WideFormat.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/CodePage.h"
#include "platform/Memory.h"

namespace rurir::platform {
namespace {

// Ceiling for widths and precisions, the largest 32-bit int. They are held in int64_t, so sums
// such as width + precision + 330 stay far from overflow.
constexpr int64_t kWidthLimit = 0x7FFFFFFF;

// A va_list may be an array type, which decays to a pointer when passed as a parameter. Wrapped in
// a struct it can be passed by reference, so the parser and the fetcher advance one and the same
// list.
struct ArgReader {
  va_list ap;
};

// The size prefix as written in the format. What it means depends on the conversion letter: kH
// narrows an integer to short, but selects narrow text for 's' and a narrow character for 'c'.
enum class SizePrefix : uint8_t { kNone, kH, kHH, kL, kLL, kLongDouble, kW, kI, kI32, kI64, kJ, kZ, kT };

struct ConvSpec {
  bool bLeft = false, bPlus = false, bSpace = false, bAlt = false, bZero = false;
  // 0 means no padding; the wide text path tests for it to skip measuring the text beforehand.
  int64_t nWidth = 0;
  int64_t nPrecision = -1;  // -1: none
  SizePrefix size = SizePrefix::kNone;
  char16_t chConv = 0;      // 0: the format ended inside the conversion
};

// Tells which field of ConvArg holds the value and which routine prints it. kNone marks a
// conversion without a printable argument.
enum class ArgKind : uint8_t { kNone, kSigned, kUnsigned, kPointer, kDouble, kWideChar, kNarrowChar,
                               kWideText, kNarrowText };

// One fetched argument. Characters and pointers travel in nUnsigned; a null text pointer is kept
// as null here and replaced when the text is measured or printed.
struct ConvArg {
  ArgKind kind = ArgKind::kNone;
  int64_t nSigned = 0;
  uint64_t nUnsigned = 0;
  double dValue = 0;
  const char16_t *pszWide = nullptr;
  const char *pszNarrow = nullptr;
};

// Decides whether an 'F' or 'N' in front of the letter is a prefix. The floating letters are
// absent, so in "%Ff" the 'F' is the conversion and the 'f' is plain text.
bool bIsConversionLetter(char16_t ch) {
  switch (ch) {
    case u's': case u'S': case u'p': case u'n': case u'c': case u'C': case u'd': case u'i':
    case u'o': case u'u': case u'x': case u'X':
      return true;
    default:
      return false;
  }
}

// Moves p behind the digits; without digits the result is 0, which is how "%.f" gets precision 0.
int64_t nReadNumber(const char16_t *&p) {
  int64_t n = 0;
  while (*p >= u'0' && *p <= u'9') {
    // Testing before the multiplication keeps n below about 2.2e10, so it can't overflow. Further
    // digits are still skipped, so that they aren't taken for the conversion letter: "99999999999"
    // is consumed whole and gives 2147483647.
    if (n < kWidthLimit) n = n * 10 + (*p - u'0');
    ++p;
  }
  return n > kWidthLimit ? kWidthLimit : n;
}

// Reads one conversion behind its '%' (p points behind the '%'); "*" widths and
// precisions are taken from the argument list. Answers the position behind it.
const char16_t *ParseConversion(const char16_t *p, ArgReader &args, ConvSpec &spec) {
  // Flags may come in any order and repeat. A leading 0 is taken here as a flag, so "%05d" gives
  // bZero and then width 5.
  for (;; ++p) {
    if (*p == u'-') spec.bLeft = true;
    else if (*p == u'+') spec.bPlus = true;
    else if (*p == u' ') spec.bSpace = true;
    else if (*p == u'#') spec.bAlt = true;
    else if (*p == u'0') spec.bZero = true;
    else break;
  }
  if (*p == u'*') {
    ++p;
    // Held in 64 bits so that the negation below also works for the smallest int: -2147483648
    // becomes 2147483648 and is then cut to kWidthLimit.
    int64_t n = va_arg(args.ap, int);
    // A negative "*" width means left alignment with its absolute value: -8 acts like "%-8".
    if (n < 0) {
      spec.bLeft = true;
      n = -n;
    }
    spec.nWidth = n > kWidthLimit ? kWidthLimit : n;
  } else {
    spec.nWidth = nReadNumber(p);
  }
  if (*p == u'.') {
    ++p;
    if (*p == u'*') {
      ++p;
      int n = va_arg(args.ap, int);
      // A negative "*" precision counts as none given, which differs from precision 0.
      spec.nPrecision = n < 0 ? -1 : n;
    } else {
      spec.nPrecision = nReadNumber(p);
    }
  }
  switch (*p) {
    case u'h':
      ++p;
      spec.size = SizePrefix::kH;
      if (*p == u'h') { ++p; spec.size = SizePrefix::kHH; }
      break;
    case u'l':
      ++p;
      spec.size = SizePrefix::kL;
      if (*p == u'l') { ++p; spec.size = SizePrefix::kLL; }
      break;
    case u'L': ++p; spec.size = SizePrefix::kLongDouble; break;
    case u'w': ++p; spec.size = SizePrefix::kW; break;
    case u'j': ++p; spec.size = SizePrefix::kJ; break;
    case u'z': ++p; spec.size = SizePrefix::kZ; break;
    case u't': ++p; spec.size = SizePrefix::kT; break;
    case u'I':
      ++p;
      // The second digit is looked at only if the first one matched, so the format's terminator is
      // not passed. "%I64d" takes the digits with it; a bare "%Id" leaves kI.
      if (p[0] == u'3' && p[1] == u'2') { p += 2; spec.size = SizePrefix::kI32; }
      else if (p[0] == u'6' && p[1] == u'4') { p += 2; spec.size = SizePrefix::kI64; }
      else spec.size = SizePrefix::kI;
      break;
    // p[1] can be read because *p is not the terminator. In "%Fs" the 'F' is skipped and 's'
    // becomes the conversion; in "%F " the 'F' itself stays.
    case u'F': case u'N':
      // Far/near pointer prefixes of old; "%F" alone is the conversion.
      if (bIsConversionLetter(p[1])) ++p;
      break;
    default:
      break;
  }
  spec.chConv = *p;
  // On an unfinished conversion p stays on the terminating 0, so the callers' loops end there
  // instead of running past the format.
  if (*p) ++p;
  return p;
}

// kL and kW are not among them: "%ld" reads a 32-bit int, as where long has 32 bits. kI, kJ, kZ
// and kT read 64 bits.
bool bIs64(SizePrefix size) {
  switch (size) {
    case SizePrefix::kLL: case SizePrefix::kI: case SizePrefix::kI64: case SizePrefix::kJ:
    case SizePrefix::kZ: case SizePrefix::kT:
      return true;
    default:
      return false;
  }
}

// The type given to va_arg has to match what the caller passed, or the arguments that follow are
// read from the wrong place. Has to run after ParseConversion, since "*" values come before the
// value itself in the list.
void FetchArgument(const ConvSpec &spec, ArgReader &args, ConvArg &arg) {
  switch (spec.chConv) {
    case u'd': case u'i':
      arg.kind = ArgKind::kSigned;
      if (bIs64(spec.size)) arg.nSigned = va_arg(args.ap, long long);
      else if (spec.size == SizePrefix::kH) arg.nSigned = static_cast<short>(va_arg(args.ap, int));
      else if (spec.size == SizePrefix::kHH) arg.nSigned = static_cast<signed char>(va_arg(args.ap, int));
      else arg.nSigned = va_arg(args.ap, int);
      break;
    case u'u': case u'o': case u'x': case u'X':
      arg.kind = ArgKind::kUnsigned;
      if (bIs64(spec.size)) arg.nUnsigned = va_arg(args.ap, unsigned long long);
      else if (spec.size == SizePrefix::kH) arg.nUnsigned = static_cast<unsigned short>(va_arg(args.ap, unsigned));
      else if (spec.size == SizePrefix::kHH) arg.nUnsigned = static_cast<unsigned char>(va_arg(args.ap, unsigned));
      else arg.nUnsigned = va_arg(args.ap, unsigned);
      break;
    case u'p':
      arg.kind = ArgKind::kPointer;
      arg.nUnsigned = reinterpret_cast<uintptr_t>(va_arg(args.ap, void *));
      break;
    case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A':
      arg.kind = ArgKind::kDouble;
      arg.dValue = va_arg(args.ap, double);
      break;
    case u'c':
      // 'c' is wide unless 'h' is given; 'C' below is narrow unless 'l' or 'w' is given. 's' and
      // 'S' follow the same pattern.
      arg.kind = spec.size == SizePrefix::kH ? ArgKind::kNarrowChar : ArgKind::kWideChar;
      arg.nUnsigned = static_cast<unsigned>(va_arg(args.ap, int));
      break;
    case u'C':
      arg.kind = (spec.size == SizePrefix::kL || spec.size == SizePrefix::kW) ? ArgKind::kWideChar
                                                                             : ArgKind::kNarrowChar;
      arg.nUnsigned = static_cast<unsigned>(va_arg(args.ap, int));
      break;
    case u's':
      if (spec.size == SizePrefix::kH) {
        arg.kind = ArgKind::kNarrowText;
        arg.pszNarrow = va_arg(args.ap, const char *);
      } else {
        arg.kind = ArgKind::kWideText;
        arg.pszWide = va_arg(args.ap, const char16_t *);
      }
      break;
    case u'S':
      if (spec.size == SizePrefix::kL || spec.size == SizePrefix::kW) {
        arg.kind = ArgKind::kWideText;
        arg.pszWide = va_arg(args.ap, const char16_t *);
      } else {
        arg.kind = ArgKind::kNarrowText;
        arg.pszNarrow = va_arg(args.ap, const char *);
      }
      break;
    case u'n':
      (void)va_arg(args.ap, void *);  // not implemented: consumed, never written
      break;
    // An unknown letter, '%' or the end of the format consumes no argument and leaves the kind at
    // kNone.
    default:
      break;
  }
}

// Printed in place of a null text pointer, subject to width and precision like other text: "%.3s"
// prints "(nu". The estimate uses 6 as its length, so the two have to change together.
constexpr char16_t kNullWide[] = u"(null)";
constexpr char kNullNarrow[] = "(null)";

// The limit is tested before the read, so a text without a terminator is fine as long as nMax
// units are readable.
size_t nScanUnitsByUnit(const char16_t *psz, size_t nMax) {
  size_t n = 0;
  while (n < nMax && psz[n]) ++n;
  return n;
}

#if defined(__x86_64__)
// Long texts are measured 32 bytes at a time. The reads are whole aligned
// 32-byte blocks (256-byte lines in the main loop), each holding at least one
// unit still to be examined: a read never touches a page the text does not
// reach, but it does read the bytes around the text within its block, which is
// why the address and thread sanitizers are kept out of these functions (the
// copy that follows goes through memcpy and is checked).
constexpr uintptr_t kBlock = 32, kLine = 256;

// One mask bit per byte, so a 0 unit sets two neighbouring bits and the lowest set bit is its byte
// offset: a 0 in unit 3 sets bits 6 and 7. nAt has to be 32-byte aligned for the load.
__attribute__((target("avx2"), no_sanitize_address, no_sanitize_thread, always_inline)) inline uint32_t
nZeroMask(uintptr_t nAt) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi16(_mm256_load_si256(reinterpret_cast<const __m256i *>(nAt)), _mm256_setzero_si256())));
}

// The unsigned minimum in a lane is 0 exactly when one of the four blocks has a 0 unit in that
// lane, so one comparison can stand for all four. A signed minimum would not do: units from 0x8000
// up would count as less than 0.
__attribute__((target("avx2"), no_sanitize_address, no_sanitize_thread, always_inline)) inline __m256i
Least4(const __m256i *p) {
  return _mm256_min_epu16(_mm256_min_epu16(_mm256_load_si256(p), _mm256_load_si256(p + 1)),
                          _mm256_min_epu16(_mm256_load_si256(p + 2), _mm256_load_si256(p + 3)));
}

// Folds 256 bytes into a single comparison. It tells that a 0 is there but not where; the scan
// then goes through the line again block by block.
__attribute__((target("avx2"), no_sanitize_address, no_sanitize_thread, always_inline)) inline bool
bLineHasZero(uintptr_t nAt) {
  const auto *p = reinterpret_cast<const __m256i *>(nAt);
  const __m256i least = _mm256_min_epu16(Least4(p), Least4(p + 4));
  return _mm256_movemask_epi8(_mm256_cmpeq_epi16(least, _mm256_setzero_si256())) != 0;
}

__attribute__((target("avx2"), no_sanitize_address, no_sanitize_thread)) size_t
nScanUnitsAvx2(const char16_t *psz, size_t nMax) {
  const uintptr_t nStart = reinterpret_cast<uintptr_t>(psz);
  // Where the limit lies; the end of the address space when there is none.
  const uintptr_t nEnd = nMax < (UINTPTR_MAX - nStart) / 2 ? nStart + nMax * 2 : UINTPTR_MAX;
  // Rounds down, so the first block may begin in front of the text.
  uintptr_t nAt = nStart & ~(kBlock - 1);
  uintptr_t nZeroAt = 0;
  // The shift drops the mask bits of the bytes in front of the text. With psz 6 bytes into its
  // block and the 0 at psz[2], bit 10 becomes bit 4, so nZeroAt is nStart + 4 and the result is 2.
  if (uint32_t nMask = nZeroMask(nAt) >> (nStart & (kBlock - 1))) {
    nZeroAt = nStart + __builtin_ctz(nMask);
  } else {
    // Single blocks up to the next 256-byte boundary, since the line loop below needs whole
    // aligned lines to stay within a page.
    for (nAt += kBlock; nAt < nEnd && (nAt & (kLine - 1)); nAt += kBlock)
      if ((nMask = nZeroMask(nAt))) break;
    // nMask is 0 here unless the block loop found a 0. The line loop leaves nAt at the start of
    // the line containing one, or at or past the limit.
    if (!nMask)
      for (; nAt < nEnd; nAt += kLine)
        if (bLineHasZero(nAt)) break;
    // Finds the exact block within the line reported above. If that line's 0 lies in a block that
    // starts at or after nEnd, the loop ends with nMask still 0 and the limit is the answer.
    if (!nMask)
      for (; nAt < nEnd; nAt += kBlock)
        if ((nMask = nZeroMask(nAt))) break;
    if (!nMask) return nMax;
    nZeroAt = nAt + __builtin_ctz(nMask);
  }
  // The block with the 0 may reach past the limit, so a 0 found behind nEnd must not lengthen the
  // result. Halving turns bytes into units.
  return (std::min(nZeroAt, nEnd) - nStart) / 2;
}

// One block of 16 units from an aligned address; false when the 0 is in it
// (nothing written then).
__attribute__((target("avx2"), no_sanitize_address, no_sanitize_thread, always_inline)) inline bool
bCopyBlock(char16_t *pOut, const char16_t *psz, size_t &n) {
  // psz + n has to be 32-byte aligned, while the output may have any alignment and is stored
  // unaligned. The caller must have made sure that 16 more units fit.
  const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i *>(psz + n));
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(a, _mm256_setzero_si256()))) return false;
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(pOut + n), a);
  n += kBlock / 2;
  return true;
}

// Copies the text into pOut while measuring it, at most nMax units; answers
// the units copied (up to the first 0). The source is read in whole aligned
// blocks as the scan reads it (four at a time only within an aligned 128-byte
// line, so never on a page the text does not reach) and never beyond nMax; the
// output is written only within the nMax units.
__attribute__((target("avx2"), no_sanitize_address, no_sanitize_thread)) size_t
nCopyUnitsAvx2(char16_t *pOut, const char16_t *psz, size_t nMax) {
  constexpr size_t kUnitsPerBlock = kBlock / 2, kQuad = 4 * kBlock;
  const uintptr_t nStart = reinterpret_cast<uintptr_t>(psz);
  size_t n = 0;
  // Copies unit by unit up to the first 32-byte boundary of the source. With psz 6 bytes into its
  // block, 26 bytes or 13 units are left; an aligned source gives 0. It relies on an even address,
  // or the boundary would never be met.
  for (const size_t nHead = std::min<size_t>(((kBlock - (nStart & (kBlock - 1))) & (kBlock - 1)) / 2, nMax);
       n < nHead; ++n) {
    if (!psz[n]) return n;
    pOut[n] = psz[n];
  }
  const __m256i zero = _mm256_setzero_si256();
  // Set when a block held the 0, which ends the block loops. Single blocks go first, until the
  // source is on a 128-byte boundary, so that four can be read together.
  bool bZero = false;
  while (!bZero && nMax - n >= kUnitsPerBlock && ((nStart + 2 * n) & (kQuad - 1))) bZero = !bCopyBlock(pOut, psz, n);
  while (!bZero && nMax - n >= 4 * kUnitsPerBlock) {
    const auto *p = reinterpret_cast<const __m256i *>(psz + n);
    const __m256i a = _mm256_load_si256(p), b = _mm256_load_si256(p + 1), c = _mm256_load_si256(p + 2),
                  d = _mm256_load_si256(p + 3);
    const __m256i least = _mm256_min_epu16(_mm256_min_epu16(a, b), _mm256_min_epu16(c, d));
    // Leaves before anything of these four blocks is stored. bZero stays false on purpose: the
    // single-block loop below then copies the blocks in front of the one with the 0.
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(least, zero))) break;
    auto *q = reinterpret_cast<__m256i *>(pOut + n);
    _mm256_storeu_si256(q, a);
    _mm256_storeu_si256(q + 1, b);
    _mm256_storeu_si256(q + 2, c);
    _mm256_storeu_si256(q + 3, d);
    n += 4 * kUnitsPerBlock;
  }
  while (!bZero && nMax - n >= kUnitsPerBlock) bZero = !bCopyBlock(pOut, psz, n);
  // The block with the 0 or the limit in it.
  for (; n < nMax && psz[n]; ++n) pOut[n] = psz[n];
  return n;
}

bool bHasAvx2() {
  // The processor is asked once, on the first call; initialisation of a local static is
  // thread-safe. The AVX2 functions may only run where this holds, since they are compiled for
  // that instruction set regardless of the rest of the program.
  static const bool bAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return bAvx2;
}

// Long enough to be worth the blocks, and on the char16_t grid (an odd address
// would split units across them).
bool bBlockwise(const char16_t *psz, size_t nMax) {
  return nMax > kBlock / 2 && !(reinterpret_cast<uintptr_t>(psz) & 1) && bHasAvx2();
}
#endif

// Units before the first 0 among the first nMax, or nMax when there is none.
size_t nScanUnits(const char16_t *psz, size_t nMax) {
#if defined(__x86_64__)
  // Both ways give the same answer; the choice affects speed only.
  if (bBlockwise(psz, nMax)) return nScanUnitsAvx2(psz, nMax);
#endif
  return nScanUnitsByUnit(psz, nMax);
}

// At most nMax units (no limit when negative).
int64_t nWideLengthMax(const char16_t *psz, int64_t nMax) {
  // A negative limit, the mark for no precision, becomes SIZE_MAX, with which the scan runs to the
  // terminator.
  return static_cast<int64_t>(nScanUnits(psz, nMax < 0 ? SIZE_MAX : static_cast<size_t>(nMax)));
}

int64_t nNarrowLength(const char *psz, int64_t nMax) {
  if (nMax < 0) return static_cast<int64_t>(std::strlen(psz));
  // With a precision the text needn't be terminated: the search stays within nMax bytes. Without
  // one, strlen needs the terminator.
  const void *pEnd = std::memchr(psz, 0, static_cast<size_t>(nMax));
  return pEnd ? static_cast<const char *>(pEnd) - psz : nMax;
}

// Expects b to be 0 or more; with a negative b the subtraction itself would overflow. The test is
// made by subtraction because a + b can't be formed first.
int64_t nSaturatingAdd(int64_t a, int64_t b) {
  return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// The estimate of one conversion, from its spec and its argument.
int64_t nEstimateConversion(const ConvSpec &spec, const ConvArg &arg) {
  const int64_t nPrecision = spec.nPrecision < 0 ? 0 : spec.nPrecision;
  // Room for the two prefix units "0x" that '#' can add, granted whatever the conversion.
  int64_t n = spec.bAlt ? 2 : 0;
  const char16_t ch = spec.chConv;
  if (ch == u'c' || ch == u'C') return n + std::max<int64_t>(2, spec.nWidth);
  if (arg.kind == ArgKind::kWideText || arg.kind == ArgKind::kNarrowText) {
    int64_t nLength;
    if (arg.kind == ArgKind::kWideText)
      nLength = arg.pszWide ? nWideLengthMax(arg.pszWide, spec.nPrecision) : 6;
    else
      nLength = arg.pszNarrow ? nNarrowLength(arg.pszNarrow, spec.nPrecision) : 6;
    // Matters for null text, whose 6 units were not measured against the precision: "%.3s" counts
    // 3.
    if (spec.nPrecision >= 0 && nLength > spec.nPrecision) nLength = spec.nPrecision;
    return n + std::max<int64_t>(1, std::max(spec.nWidth, nLength));
  }
  // Consumes an argument but prints nothing, so it adds nothing, not even for '#' or a width.
  if (ch == u'n') return 0;
  const bool bFloating = ch == u'e' || ch == u'f' || ch == u'g' || ch == u'E' || ch == u'F' ||
                         ch == u'G' || ch == u'a' || ch == u'A';
  // The slack covers a sign or "0x" beside precision digits, and every digit
  // of a double in fixed notation (309) beside its precision.
  if (!bFloating && (ch >= u'd' || ch == u'X' || ch == u'p'))
    return n + std::max<int64_t>(32, spec.nWidth + nPrecision + 2);
  // Also taken by letters that are neither floating nor in the integer range above. "%.400f" of
  // 1e308 prints 309 + 1 + 400 = 710 units and is granted max(512, 730) = 730.
  return n + std::max<int64_t>(512, spec.nWidth + nPrecision + 330);
}

// ---- Output -------------------------------------------------------------------

class CFormatter {
 public:
  // Holds a reference, so the sink has to outlive the formatter.
  explicit CFormatter(CWideFormatSink &sink) : m_sink(sink) {}
  bool bFailed() const { return m_bFailed; }
  int64_t nCount() const { return m_nCount; }

  void Write(const char16_t *p, size_t n) {
    // Empty pieces never reach the sink, so callers may pass a null pointer with length 0, as the
    // texts do for their prefix.
    if (m_bFailed || n == 0) return;
    // A refused write is not counted, and the failure sticks: later pieces are dropped, so the
    // output doesn't go on with a gap.
    if (!m_sink.bWrite(p, n)) m_bFailed = true;
    else m_nCount += static_cast<int64_t>(n);
  }
  void Fill(char16_t ch, int64_t n) {
    // Counts of 0 or less are ignored, so the callers can pass computed padding without testing
    // it.
    if (m_bFailed || n <= 0) return;
    if (!m_sink.bFill(ch, static_cast<size_t>(n))) m_bFailed = true;
    else m_nCount += n;
  }
  // Converts in pieces through a fixed buffer, with no allocation. One byte gives exactly one
  // unit, which is why the byte length can be used for padding and for the count.
  void WriteNarrow(const char *p, size_t n) {
    char16_t buf[128];
    while (n > 0 && !m_bFailed) {
      size_t nChunk = n < 128 ? n : 128;
      for (size_t i = 0; i < nChunk; ++i) buf[i] = Cp1252ByteToUnicode(static_cast<uint8_t>(p[i]));
      Write(buf, nChunk);
      p += nChunk;
      n -= nChunk;
    }
  }
  // As WriteNarrow but without the code page; meant for digits and signs, whose values are the
  // same in UTF-16.
  void WriteAscii(const char *p, size_t n) {
    char16_t buf[128];
    while (n > 0 && !m_bFailed) {
      size_t nChunk = n < 128 ? n : 128;
      for (size_t i = 0; i < nChunk; ++i) buf[i] = static_cast<unsigned char>(p[i]);
      Write(buf, nChunk);
      p += nChunk;
      n -= nChunk;
    }
  }

  void Conversion(const ConvSpec &spec, const ConvArg &arg);

 private:
  // nBody is the length of pNarrow when bNarrowBody is set, and of pBody otherwise; the pointer
  // not chosen is ignored and may be null.
  void Padded(const ConvSpec &spec, const char16_t *pPrefix, size_t nPrefix, int64_t nZeros,
              const char16_t *pBody, size_t nBody, bool bNarrowBody, const char *pNarrow);
  void Integer(const ConvSpec &spec, const ConvArg &arg);
  void Floating(const ConvSpec &spec, double d);

  CWideFormatSink &m_sink;
  // Units the sink accepted. A sink that truncates still accepts, so this can exceed what was
  // stored.
  int64_t m_nCount = 0;
  bool m_bFailed = false;
};

// [spaces][prefix][zeros][body][spaces] within the width.
void CFormatter::Padded(const ConvSpec &spec, const char16_t *pPrefix, size_t nPrefix, int64_t nZeros,
                        const char16_t *pBody, size_t nBody, bool bNarrowBody, const char *pNarrow) {
  const int64_t nUsed = static_cast<int64_t>(nPrefix) + nZeros + static_cast<int64_t>(nBody);
  // "%8.4d" with -42 has prefix 1, zeros 2 and body 2, so 3 spaces go in front: "   -0042".
  const int64_t nPad = spec.nWidth > nUsed ? spec.nWidth - nUsed : 0;
  // As on Windows, '0' pads texts and characters with zeros too.
  if (!spec.bLeft && spec.bZero) {
    Write(pPrefix, nPrefix);
    // Zeros go behind the prefix, so that a sign stays in front of them. With '-' set this branch
    // is not taken: left alignment overrides '0'.
    Fill(u'0', nZeros + nPad);
  } else {
    if (!spec.bLeft) Fill(u' ', nPad);
    Write(pPrefix, nPrefix);
    Fill(u'0', nZeros);
  }
  if (bNarrowBody) WriteNarrow(pNarrow, nBody);
  else Write(pBody, nBody);
  if (spec.bLeft) Fill(u' ', nPad);
}

void CFormatter::Integer(const ConvSpec &spec, const ConvArg &arg) {
  // Digits are written from the end backwards, which avoids reversing them. The longest case is 64
  // bits in octal, 22 digits, plus the 0 that '#' may add.
  char16_t digits[32];
  char16_t *pEnd = digits + 32;
  char16_t *p = pEnd;
  char16_t prefix[2];
  size_t nPrefix = 0;
  uint64_t v;
  bool bNegative = false;
  if (arg.kind == ArgKind::kSigned) {
    bNegative = arg.nSigned < 0;
    // Negated as unsigned, because the smallest int64_t has no positive counterpart: its magnitude
    // 2^63 fits into v.
    v = bNegative ? 0 - static_cast<uint64_t>(arg.nSigned) : static_cast<uint64_t>(arg.nSigned);
    if (bNegative) prefix[nPrefix++] = u'-';
    else if (spec.bPlus) prefix[nPrefix++] = u'+';
    else if (spec.bSpace) prefix[nPrefix++] = u' ';
  } else {
    v = arg.nUnsigned;
  }
  const char16_t ch = spec.chConv;
  int64_t nPrecision = spec.nPrecision;
  if (ch == u'p') {
    // Overrides the format's precision, so a pointer shows all its digits with leading zeros: 16
    // on a 64-bit platform. As a precision is now set, the '0' flag no longer has an effect.
    nPrecision = 2 * sizeof(void *);
    do { *--p = u"0123456789ABCDEF"[v & 15]; v >>= 4; } while (v);
  } else if (ch == u'x' || ch == u'X') {
    const char16_t *pHex = ch == u'x' ? u"0123456789abcdef" : u"0123456789ABCDEF";
    // The value 0 gets no "0x" even with '#'.
    if (spec.bAlt && v != 0) {
      prefix[nPrefix++] = u'0';
      prefix[nPrefix++] = ch;
    }
    // Writes no digit for 0, unlike the pointer loop. The zero is decided further down, so that
    // precision 0 can print the value 0 as nothing.
    while (v) { *--p = pHex[v & 15]; v >>= 4; }
  } else if (ch == u'o') {
    // The extra 0 is added only where the precision won't supply one: "%#o" with 8 gives "010",
    // while "%#.4o" gives "0010" from the padding alone.
    while (v) { *--p = static_cast<char16_t>(u'0' + (v & 7)); v >>= 3; }
    // '#' makes the first digit a 0.
    if (spec.bAlt && (p == pEnd || *p != u'0') && nPrecision <= pEnd - p) *--p = u'0';
  } else {
    while (v) { *--p = static_cast<char16_t>(u'0' + v % 10); v /= 10; }
  }
  const int64_t nDigits = pEnd - p;
  int64_t nZeros = 0;
  // The '0' flag counts only without a precision. "%06d" with -42 uses 3 units, so 3 zeros go
  // between sign and digits: "-00042".
  if (nPrecision < 0) {
    if (nDigits == 0) nZeros = 1;  // the value 0 without a precision prints "0"
    if (spec.bZero && !spec.bLeft) {
      const int64_t nUsed = static_cast<int64_t>(nPrefix) + nDigits + nZeros;
      if (spec.nWidth > nUsed) nZeros += spec.nWidth - nUsed;
    }
  } else if (nPrecision > nDigits) {
    // A precision is the least number of digits: "%.5d" with 42 gets 3 zeros. The rest of the
    // width is then filled with spaces, even if '0' was given.
    nZeros = nPrecision - nDigits;
  }
  ConvSpec padding = spec;
  padding.bZero = false;  // the zeros were counted above
  Padded(padding, prefix, nPrefix, nZeros, p, static_cast<size_t>(nDigits), false, nullptr);
}

// Digits asked of to_chars at most. A double's exact expansion has at most 1074
// decimals and 767 significant digits (and 13 hex digits), so the digits behind
// this many are zeros: they are written as a fill, whatever the precision.
constexpr int64_t kMaxConvertedDigits = 1100;

void CFormatter::Floating(const ConvSpec &spec, double d) {
  const char16_t ch = spec.chConv;
  const bool bUpper = ch == u'E' || ch == u'F' || ch == u'G' || ch == u'A';
  // Room for a sign and "0x".
  char16_t prefix[3];
  size_t nPrefix = 0;
  // Looks at the sign bit instead of comparing with 0, so that -0.0 prints its minus sign.
  if (std::signbit(d)) prefix[nPrefix++] = u'-';
  else if (spec.bPlus) prefix[nPrefix++] = u'+';
  else if (spec.bSpace) prefix[nPrefix++] = u' ';
  // The sign is already in the prefix; without this to_chars would write a second one, behind any
  // zero padding.
  d = std::fabs(d);
  if (!std::isfinite(d)) {
    const char *pszText = std::isnan(d) ? (bUpper ? "NAN" : "nan") : (bUpper ? "INF" : "inf");
    ConvSpec plain = spec;
    // Zero padding would give "000inf", so these are padded with spaces.
    plain.bZero = false;
    char16_t body[3] = {static_cast<char16_t>(pszText[0]), static_cast<char16_t>(pszText[1]),
                        static_cast<char16_t>(pszText[2])};
    Padded(plain, prefix, nPrefix, 0, body, 3, false, nullptr);
    return;
  }
  int64_t nPrecision = spec.nPrecision;
  // Hexadecimal notation keeps -1, which later selects the shortest exact form instead of six
  // digits.
  if (nPrecision < 0 && ch != u'a' && ch != u'A') nPrecision = 6;
  // Fixed notation of a double needs 309 digits before the point.
  char buf[kMaxConvertedDigits + 340];
  char *pEnd = buf + sizeof buf - 2;  // room for an inserted '.'
  enum class Notation : uint8_t { kFixed, kScientific, kHex } notation = Notation::kFixed;
  // Digits behind the converted ones (zeros), written in front of the exponent.
  int64_t nExtraZeros = 0;
  // Caps the request and, as a side effect, records the missing zeros: for "%.2000f" it answers
  // 1100 and sets nExtraZeros to 900. A request within the cap leaves an earlier nExtraZeros in
  // place.
  auto digits = [&nExtraZeros](int64_t n) {
    if (n <= kMaxConvertedDigits) return static_cast<int>(n);
    nExtraZeros = n - kMaxConvertedDigits;
    return static_cast<int>(kMaxConvertedDigits);
  };
  std::to_chars_result r{};
  bool bKeepPoint = spec.bAlt;
  if (ch == u'f' || ch == u'F') {
    // The longest result is 309 digits, a point and 1100 decimals, 1410 characters, which fits the
    // 1438 up to pEnd.
    r = std::to_chars(buf, pEnd, d, std::chars_format::fixed, digits(nPrecision));
  } else if (ch == u'e' || ch == u'E') {
    notation = Notation::kScientific;
    r = std::to_chars(buf, pEnd, d, std::chars_format::scientific, digits(nPrecision));
  } else if (ch == u'g' || ch == u'G') {
    // For 'g' the precision counts significant digits, and 0 counts as 1.
    const int64_t nP = nPrecision == 0 ? 1 : nPrecision;
    if (!spec.bAlt) {
      // Trailing zeros go, so no digit behind the cap is ever shown; the
      // choice of notation only compares the precision with the exponent (< 309).
      r = std::to_chars(buf, pEnd, d, std::chars_format::general,
                        static_cast<int>(std::min(nP, kMaxConvertedDigits)));
      // to_chars chose the notation itself; an 'e' in the text is the sign of it, as a finite
      // decimal number has no other letter.
      notation = std::memchr(buf, 'e', static_cast<size_t>(r.ptr - buf)) ? Notation::kScientific
                                                                          : Notation::kFixed;
      bKeepPoint = false;
    } else {
      // '#' keeps trailing zeros: the C rule applied by hand.
      r = std::to_chars(buf, pEnd, d, std::chars_format::scientific, digits(nP - 1));
      // The exponent is read from the rounded text, since rounding can raise it: with six digits
      // 999999.9 becomes 1.00000e+06, so the exponent is 6 and not 5, and scientific notation
      // stays.
      notation = Notation::kScientific;
      const char *pExp = static_cast<const char *>(std::memchr(buf, 'e', static_cast<size_t>(r.ptr - buf)));
      int nExp = 0;
      if (pExp) {
        // The digits end at r.ptr (the buffer is not terminated).
        const char *q = pExp + 1;
        const bool bMinus = *q == '-';
        if (*q == '-' || *q == '+') ++q;
        for (; q < r.ptr; ++q) nExp = nExp * 10 + (*q - '0');
        if (bMinus) nExp = -nExp;
      }
      if (nP > nExp && nExp >= -4) {
        // The scientific attempt may have set it, and its text is discarded here.
        nExtraZeros = 0;
        // Keeps nP significant digits in all: 100.0 with precision 6 has exponent 2, so 3 decimals
        // give "100.000". With 123456 no decimals remain, and the point is added below.
        r = std::to_chars(buf, pEnd, d, std::chars_format::fixed, digits(nP - 1 - nExp));
        notation = Notation::kFixed;
      }
    }
  } else {  // a, A
    notation = Notation::kHex;
    // to_chars writes hexadecimal floats without "0x". As part of the prefix it stays in front of
    // zero padding.
    prefix[nPrefix++] = u'0';
    prefix[nPrefix++] = bUpper ? u'X' : u'x';
    r = nPrecision < 0 ? std::to_chars(buf, pEnd, d, std::chars_format::hex)
                       : std::to_chars(buf, pEnd, d, std::chars_format::hex, digits(nPrecision));
  }
  size_t nLength = r.ec == std::errc() ? static_cast<size_t>(r.ptr - buf) : 0;
  // Where the mantissa ends: the exponent's letter, or the end.
  const char chExp = notation == Notation::kScientific ? 'e' : notation == Notation::kHex ? 'p' : 0;
  size_t nMantissa = nLength;
  if (chExp)
    for (size_t i = 0; i < nLength; ++i)
      if (buf[i] == chExp) { nMantissa = i; break; }
  // With '#' the point is shown even without decimals, and it belongs in front of the exponent:
  // "5e+00" becomes "5.e+00". The regions overlap, hence memmove.
  if (bKeepPoint && !std::memchr(buf, '.', nMantissa)) {
    std::memmove(buf + nMantissa + 1, buf + nMantissa, nLength - nMantissa);
    buf[nMantissa] = '.';
    ++nLength;
  }
  // Has to come after the search for the exponent, which looks for a lower-case letter. It also
  // covers hexadecimal digits.
  if (bUpper)
    for (size_t i = 0; i < nLength; ++i)
      if (buf[i] >= 'a' && buf[i] <= 'z') buf[i] = static_cast<char>(buf[i] - 'a' + 'A');
  const int64_t nBody = static_cast<int64_t>(nPrefix + nLength) + nExtraZeros;
  int64_t nZeros = 0;
  // "%010.2f" with -3.14159 has a body of 5 units with its sign, so 5 zeros follow the sign:
  // "-000003.14". No room is left for spaces then.
  if (spec.bZero && !spec.bLeft && spec.nWidth > nBody) nZeros = spec.nWidth - nBody;
  const int64_t nPad = spec.nWidth > nBody + nZeros ? spec.nWidth - nBody - nZeros : 0;
  if (!spec.bLeft) Fill(u' ', nPad);
  Write(prefix, nPrefix);
  Fill(u'0', nZeros);
  WriteAscii(buf, nMantissa);
  // These zeros continue the decimals, so they go between mantissa and exponent. For "%.1200e"
  // 1100 decimals come from buf and 100 from here.
  Fill(u'0', nExtraZeros);
  WriteAscii(buf + nMantissa, nLength - nMantissa);
  if (spec.bLeft) Fill(u' ', nPad);
}

void CFormatter::Conversion(const ConvSpec &spec, const ConvArg &arg) {
  switch (arg.kind) {
    case ArgKind::kSigned:
    case ArgKind::kUnsigned:
    case ArgKind::kPointer:
      Integer(spec, arg);
      return;
    case ArgKind::kDouble:
      Floating(spec, arg.dValue);
      return;
    case ArgKind::kWideChar:
    case ArgKind::kNarrowChar: {
      // Only the low 16 bits are kept, or the low 8 for a narrow character. The length is fixed at
      // 1, so the character 0 is written and counted like others.
      char16_t c = arg.kind == ArgKind::kWideChar
                       ? static_cast<char16_t>(arg.nUnsigned)
                       : Cp1252ByteToUnicode(static_cast<uint8_t>(arg.nUnsigned));
      Padded(spec, nullptr, 0, 0, &c, 1, false, nullptr);
      return;
    }
    case ArgKind::kWideText: {
      const char16_t *psz = arg.pszWide ? arg.pszWide : kNullWide;
      if (spec.nWidth == 0) {
        // Nothing to pad: the sink may copy the text as it measures it.
        if (m_bFailed) return;
        const size_t nMax = spec.nPrecision < 0 ? SIZE_MAX : static_cast<size_t>(spec.nPrecision);
        const int64_t n = m_sink.nWriteText(psz, nMax);
        // A negative answer is the sink's failure; otherwise the sink reports the full length,
        // which is counted even if it stored less.
        if (n < 0) m_bFailed = true;
        else m_nCount += n;
        return;
      }
      // With a width the length must be known before the first unit goes out, because the padding
      // may come in front.
      const int64_t n = nWideLengthMax(psz, spec.nPrecision);
      Padded(spec, nullptr, 0, 0, psz, static_cast<size_t>(n), false, nullptr);
      return;
    }
    case ArgKind::kNarrowText: {
      const char *psz = arg.pszNarrow ? arg.pszNarrow : kNullNarrow;
      const int64_t n = nNarrowLength(psz, spec.nPrecision);
      Padded(spec, nullptr, 0, 0, nullptr, static_cast<size_t>(n), true, psz);
      return;
    }
    case ArgKind::kNone:
      break;
  }
  // A lone '%' at the end of the format prints nothing.
  if (spec.chConv == u'n' || spec.chConv == 0) return;
  // The width is not applied here: "%5%" prints a single "%".
  Write(&spec.chConv, 1);  // "%%" and conversions of no meaning print their character
}

int64_t nRun(CWideFormatSink &sink, const char16_t *pszFormat, ArgReader &args) {
  CFormatter out(sink);
  // A null format counts as an empty one and gives 0, not a failure.
  if (!pszFormat) return 0;
  const char16_t *p = pszFormat;
  while (*p && !out.bFailed()) {
    const char16_t *pStart = p;
    while (*p && *p != u'%') ++p;
    out.Write(pStart, static_cast<size_t>(p - pStart));
    if (!*p) break;
    ConvSpec spec;
    // Parsing comes before fetching, since "*" takes its arguments ahead of the value.
    p = ParseConversion(p + 1, args, spec);
    ConvArg arg;
    FetchArgument(spec, args, arg);
    out.Conversion(spec, arg);
  }
  return out.bFailed() ? -1 : out.nCount();
}

// Keeps what fits and drops the rest without reporting a failure, so formatting goes on and the
// count becomes the full length. It writes no terminator; nFormatWideV adds that.
class CBoundedSink final : public CWideFormatSink {
 public:
  CBoundedSink(char16_t *pOut, size_t nRoom) : m_pOut(pOut), m_nRoom(nRoom) {}
  bool bWrite(const char16_t *p, size_t n) override {
    // m_nUsed never exceeds m_nRoom, so the subtraction can't wrap.
    size_t nTake = n < m_nRoom - m_nUsed ? n : m_nRoom - m_nUsed;
    // With no room at all m_pOut may be null, and memcpy must not be called with it.
    if (nTake) std::memcpy(m_pOut + m_nUsed, p, nTake * sizeof(char16_t));
    m_nUsed += nTake;
    return true;
  }
  bool bFill(char16_t ch, size_t n) override {
    size_t nTake = n < m_nRoom - m_nUsed ? n : m_nRoom - m_nUsed;
    for (size_t i = 0; i < nTake; ++i) m_pOut[m_nUsed + i] = ch;
    m_nUsed += nTake;
    return true;
  }
  int64_t nWriteText(const char16_t *psz, size_t nMax) override {
#if defined(__x86_64__)
    const size_t nRoom = m_nRoom - m_nUsed;
    // Copies and measures in one pass if both the text limit and the free room are more than one
    // block; otherwise the base class measures first and then writes.
    if (nRoom > kBlock / 2 && bBlockwise(psz, nMax)) {
      const size_t nCopied = nCopyUnitsAvx2(m_pOut + m_nUsed, psz, std::min(nMax, nRoom));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
      // The sanitizers do not see the blocks: the units written go once more
      // through a checked copy onto themselves.
      std::memmove(m_pOut + m_nUsed, psz, nCopied * sizeof(char16_t));
#endif
      // With room 20 and a text of 50 units, 20 are copied here, the remaining 30 are counted
      // below, and the answer is 50.
      m_nUsed += nCopied;
      // Out of room: the rest is only counted.
      if (nCopied == nRoom && nCopied < nMax)
        return static_cast<int64_t>(nCopied + nScanUnits(psz + nCopied, nMax - nCopied));
      return static_cast<int64_t>(nCopied);
    }
#endif
    return CWideFormatSink::nWriteText(psz, nMax);
  }
  size_t nUsed() const { return m_nUsed; }

 private:
  char16_t *m_pOut;
  size_t m_nRoom;
  size_t m_nUsed = 0;
};

}  // namespace

int64_t CWideFormatSink::nWriteText(const char16_t *psz, size_t nMax) {
  // Stops at nMax, so a text limited by its precision needn't have a terminator. An empty text
  // succeeds without a call to bWrite.
  const size_t n = nScanUnits(psz, nMax);
  if (n && !bWrite(psz, n)) return -1;
  return static_cast<int64_t>(n);
}

int64_t nFormatWideToV(CWideFormatSink &sink, const char16_t *pszFormat, va_list args) {
  ArgReader reader;
  // Works on a copy, so the caller's list is not advanced and can be used again, for instance to
  // measure first and format afterwards.
  va_copy(reader.ap, args);
  const int64_t n = nRun(sink, pszFormat, reader);
  va_end(reader.ap);
  return n;
}

int64_t nFormatWideV(char16_t *pOut, size_t nOutSize, const char16_t *pszFormat, va_list args) {
  // One unit is held back for the terminator. A size of 0 gives no room, so pOut is not touched
  // and may be null.
  CBoundedSink sink(pOut, nOutSize ? nOutSize - 1 : 0);
  const int64_t n = nFormatWideToV(sink, pszFormat, args);
  if (nOutSize) pOut[sink.nUsed()] = 0;
  // The full length even if the text was cut: size 4 with "hello" stores "hel" and answers 5. A
  // result of nOutSize or more therefore means truncation.
  return n;
}

int64_t nFormatWide(char16_t *pOut, size_t nOutSize, const char16_t *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  const int64_t n = nFormatWideV(pOut, nOutSize, pszFormat, args);
  va_end(args);
  return n;
}

int64_t nFormattedLengthV(const char16_t *pszFormat, va_list args) {
  // No room, so the null pointer is not written to. The exact length comes from formatting
  // everything, unlike the estimate below, which converts no numbers.
  CBoundedSink sink(nullptr, 0);
  return nFormatWideToV(sink, pszFormat, args);
}

int64_t nEstimateFormatLengthV(const char16_t *pszFormat, va_list args) {
  if (!pszFormat) return 0;
  ArgReader reader;
  va_copy(reader.ap, args);
  int64_t nTotal = 0;
  const char16_t *p = pszFormat;
  while (*p) {
    if (*p != u'%') {
      // Two are counted for a plain unit although it prints one, so the result is an allowance and
      // not a length.
      nTotal = nSaturatingAdd(nTotal, 2);
      ++p;
      continue;
    }
    if (p[1] == u'%') {
      nTotal = nSaturatingAdd(nTotal, 2);
      p += 2;
      continue;
    }
    ConvSpec spec;
    p = ParseConversion(p + 1, reader, spec);
    ConvArg arg;
    FetchArgument(spec, reader, arg);
    // The format ended inside a conversion. The arguments of its "*" are consumed, but there is no
    // letter to estimate by.
    if (spec.chConv == 0) {
      nTotal = nSaturatingAdd(nTotal, 2);
      break;
    }
    // Several large widths could add up beyond the range, so the total stays at the maximum
    // instead of turning negative.
    nTotal = nSaturatingAdd(nTotal, nEstimateConversion(spec, arg));
  }
  va_end(reader.ap);
  return nTotal;
}

int64_t nEstimateFormatLength(const char16_t *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  const int64_t n = nEstimateFormatLengthV(pszFormat, args);
  va_end(args);
  return n;
}

// ---- CWideFormatBuffer --------------------------------------------------------

CWideFormatBuffer::~CWideFormatBuffer() { MemFree(m_pText); }

// Hands the block to the caller, who then has to release it with MemFree. It is null if nothing
// was allocated yet. The buffer is empty afterwards and can be filled again.
char16_t *CWideFormatBuffer::pDetach() {
  char16_t *p = m_pText;
  m_pText = nullptr;
  m_nLength = m_nCapacity = 0;
  return p;
}

// m_nCapacity leaves out the terminator, for which one more unit is allocated. So the callers may
// write a 0 at m_nLength even when the buffer is full.
bool CWideFormatBuffer::bReserve(size_t nMore) {
  // The test for m_pText makes a request for 0 units allocate the first block.
  if (nMore <= m_nCapacity - m_nLength && m_pText) return true;
  // Compared by subtraction, so that m_nLength + nMore can't wrap around further down.
  if (nMore > (SIZE_MAX / sizeof(char16_t)) / 2 - m_nLength) return false;
  // Doubling keeps the number of reallocations low when many small pieces are appended; a larger
  // request is met exactly. A buffer of 64 asked for 10 more when full goes to 128, asked for 300
  // more it goes to 364.
  size_t nNew = m_nCapacity < 64 ? 64 : m_nCapacity * 2;
  if (nNew < m_nLength + nMore) nNew = m_nLength + nMore;
  auto *p = static_cast<char16_t *>(MemRealloc(m_pText, (nNew + 1) * sizeof(char16_t)));
  // The members are changed only after success, so length and capacity still describe the old
  // block here.
  if (!p) return false;
  m_pText = p;
  m_nCapacity = nNew;
  return true;
}

bool CWideFormatBuffer::bWrite(const char16_t *pUnits, size_t nUnits) {
  // May move the text, so pUnits must not point into this buffer.
  if (!bReserve(nUnits)) return false;
  std::memcpy(m_pText + m_nLength, pUnits, nUnits * sizeof(char16_t));
  m_nLength += nUnits;
  m_pText[m_nLength] = 0;
  return true;
}

bool CWideFormatBuffer::bFill(char16_t ch, size_t nUnits) {
  if (!bReserve(nUnits)) return false;
  for (size_t i = 0; i < nUnits; ++i) m_pText[m_nLength + i] = ch;
  m_nLength += nUnits;
  m_pText[m_nLength] = 0;
  return true;
}

bool CWideFormatBuffer::bAppendFormatV(const char16_t *pszFormat, va_list args) {
  const size_t nBefore = m_nLength;
  // Makes sure there is a block before formatting, because the failure path below writes a
  // terminator into it.
  if (!bReserve(0)) return false;
  if (nFormatWideToV(*this, pszFormat, args) < 0) {
    // Pieces written before the failure are cut off again, so the call appends the whole text or
    // nothing. Capacity gained on the way is kept.
    m_nLength = nBefore;
    m_pText[m_nLength] = 0;
    return false;
  }
  return true;
}

bool CWideFormatBuffer::bAppendFormat(const char16_t *pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  // Held in a variable because va_end has to run on failure as well.
  const bool b = bAppendFormatV(pszFormat, args);
  va_end(args);
  return b;
}

}  // namespace rurir::platform
