// The formatter of message texts: inserts by argument number with the
// argument's own kind, escapes, and the literal fall-backs. Not the lookup.
#include "foundation/MessageFormat.h"

#include <cstring>

#include "foundation/TString.h"
#include "platform/WideFormat.h"
#include "platform/WideLength.h"

namespace rurir {

// Expands message texts into finished strings. One left-to-right scan copies plain runs,
// translates escapes and hands each insert to a helper, which rebuilds a printf spec from the
// insert's options and the argument's stored kind. An insert the helper refuses is copied through
// as written. Output collects in one buffer and reaches the caller's string only at the end, while
// a shared out-of-memory flag stops the scan and empties the result. Text arguments are held as
// bare pointers, so their strings must stay alive and unchanged until formatting is done.
CMessageArg::CMessageArg(const CTString &s) : m_eKind(kWideText) { m_u.pszW = s.pszGet(); }

// ---- Formatting ----------------------------------------------------------------

namespace {

// Writes one argument with the insert's options; false when the options do
// not suit the argument (the insert is then written literally) or memory ran out
// (bOutOfMemory set).
bool bFormatInsert(platform::CWideFormatBuffer &out, const CMessageArg &arg, const char16_t *pOptions,
                   size_t nOptions, bool &bOutOfMemory) {
  // flags, width, precision of the options; the size prefix is replaced by
  // the argument's own size.
  char16_t aSpec[48];
  // The longest spec fits the 48 units: '%' and 19 flags make 20, width 6, point 1, precision 6,
  // tail 4 such as I64d, and the terminator, 38 in all.
  size_t n = 0;
  aSpec[n++] = u'%';
  size_t i = 0;
  char16_t chConv = 0;
  if (nOptions) {
    while (i < nOptions && (pOptions[i] == u'-' || pOptions[i] == u'+' || pOptions[i] == u' ' ||
                            pOptions[i] == u'#' || pOptions[i] == u'0')) {
      if (n >= 20) return false;
      aSpec[n++] = pOptions[i++];
    }
    // At most six digits are taken. A seventh stays unread and makes the checks further down
    // refuse the insert, which keeps the spec within its array.
    size_t nDigits = 0;
    while (i < nOptions && pOptions[i] >= u'0' && pOptions[i] <= u'9' && nDigits < 6) aSpec[n++] = pOptions[i++], ++nDigits;
    if (i < nOptions && pOptions[i] == u'.') {
      aSpec[n++] = pOptions[i++];
      nDigits = 0;
      while (i < nOptions && pOptions[i] >= u'0' && pOptions[i] <= u'9' && nDigits < 6) aSpec[n++] = pOptions[i++], ++nDigits;
    }
    // Size prefixes are read and dropped: the argument's kind decides.
    static const char16_t *const kPrefixes[] = {u"I64", u"I32", u"ll", u"hh", u"h", u"l", u"L", u"w", u"I", u"j", u"z", u"t"};
    // Longer prefixes stand before their own beginnings, so I64 is not taken as I, nor ll as l.
    // Only one is dropped, and a conversion letter must still follow it.
    for (const char16_t *pszPrefix : kPrefixes) {
      const size_t nLen = platform::nWideLength(pszPrefix);
      if (i + nLen < nOptions && std::memcmp(pOptions + i, pszPrefix, nLen * sizeof(char16_t)) == 0) {
        i += nLen;
        break;
      }
    }
    // Exactly one unit must be left, the conversion letter. For -10s the index is 3 of 4 and s is
    // taken; a bare 5 leaves nothing and is refused. A '*' fails here or in the kind checks, so
    // the spec never asks for a second value.
    if (i + 1 != nOptions) return false;
    chConv = pOptions[i];
  }

  // The tail must name the very type of value, since a printf-style call trusts the spec. A failed
  // append sets the flag, which tells the caller not to treat the false as a refused insert.
  auto append = [&](const char16_t *pszTail, auto value) {
    for (const char16_t *p = pszTail; *p; ++p) aSpec[n++] = *p;
    aSpec[n] = 0;
    if (!out.bAppendFormat(aSpec, value)) bOutOfMemory = true;
    return !bOutOfMemory;
  };

  switch (arg.eKind()) {
    case CMessageArg::kInt32:
    case CMessageArg::kUInt32:
    case CMessageArg::kInt64:
    case CMessageArg::kUInt64: {
      bool b64 = arg.eKind() == CMessageArg::kInt64 || arg.eKind() == CMessageArg::kUInt64;
      bool bSigned = arg.eKind() == CMessageArg::kInt32 || arg.eKind() == CMessageArg::kInt64;
      if (!chConv) chConv = bSigned ? u'd' : u'u';
      char16_t aTail[5] = {0};
      int t = 0;
      if (chConv == u'c' || chConv == u'C') {
        aTail[0] = u'c';
        return append(aTail, static_cast<int>(arg.i64()));
      }
      // Refusing other letters keeps an integer from being read as a pointer or a double, as !s!
      // or !f! would do.
      if (chConv != u'd' && chConv != u'i' && chConv != u'u' && chConv != u'o' && chConv != u'x' && chConv != u'X')
        return false;
      if (b64) {
        aTail[t++] = u'I';
        aTail[t++] = u'6';
        aTail[t++] = u'4';
      }
      aTail[t] = chConv;
      if (b64) return append(aTail, static_cast<long long>(arg.i64()));
      // Only the low 32 bits are passed. An int of -1 is stored sign-extended to 64 bits, yet with
      // !x! it prints as ffffffff.
      return append(aTail, static_cast<int>(static_cast<uint32_t>(arg.u64())));
    }
    case CMessageArg::kDouble:
      if (!chConv) chConv = u'g';
      if (chConv != u'e' && chConv != u'E' && chConv != u'f' && chConv != u'F' && chConv != u'g' && chConv != u'G' &&
          chConv != u'a' && chConv != u'A')
        return false;
      {
        char16_t aTail[2] = {chConv, 0};
        return append(aTail, arg.d());
      }
    case CMessageArg::kWideText:
    case CMessageArg::kNarrowText:
      if (chConv && chConv != u's' && chConv != u'S') return false;
      // The stored kind picks the width of the text, so s and S mean the same here. A null pointer
      // prints as empty text.
      if (arg.eKind() == CMessageArg::kWideText) return append(u"s", arg.pszWide() ? arg.pszWide() : u"");
      return append(u"hs", arg.pszNarrow() ? arg.pszNarrow() : "");
    case CMessageArg::kPointer:
      if (chConv && chConv != u'p') return false;
      return append(u"p", arg.p());
  }
  return false;
}

}  // namespace

// The result is stored only after the scan, so the format or a text argument may point into out's
// own text.
int nFormatMessageTextV(const char16_t *pszFormat, CTString &out, const CMessageArgs &args) {
  platform::CWideFormatBuffer text;
  bool bOutOfMemory = false;
  const char16_t *p = pszFormat ? pszFormat : u"";
  auto write = [&](const char16_t *pUnits, size_t n) {
    if (n && !text.bWrite(pUnits, n)) bOutOfMemory = true;
  };
  while (*p && !bOutOfMemory) {
    if (*p != u'%') {
      const char16_t *q = p;
      while (*q && *q != u'%') ++q;
      write(p, static_cast<size_t>(q - p));
      p = q;
      continue;
    }
    // Reading one unit ahead stays inside the text, because the current unit is '%' and at worst
    // the terminator follows.
    char16_t c = p[1];
    if (c == 0) {
      write(p, 1);
      break;
    }
    if (c == u'0') break;
    if (c == u'%' || c == u'.' || c == u'!') { write(&p[1], 1); p += 2; continue; }
    if (c == u'n') { write(u"\r\n", 2); p += 2; continue; }
    if (c == u'r') { write(u"\r", 1); p += 2; continue; }
    if (c == u't') { write(u"\t", 1); p += 2; continue; }
    if (c < u'1' || c > u'9') {
      write(p, 1);  // a lone '%' stands as it is
      ++p;
      continue;
    }
    // An insert: %N or %NN, then optional !options!.
    const char16_t *q = p + 1;
    // Two digits at most are read, so %123 is argument 12 followed by a plain 3.
    int nArg = 0;
    for (int k = 0; k < 2 && *q >= u'0' && *q <= u'9'; ++k, ++q) nArg = nArg * 10 + (*q - u'0');
    const char16_t *pOptions = nullptr;
    size_t nOptions = 0;
    // Without a closing '!' the options do not count: %1!d writes argument 1 by its own kind, then
    // !d as plain text.
    if (*q == u'!') {
      const char16_t *pEnd = q + 1;
      while (*pEnd && *pEnd != u'!') ++pEnd;
      if (*pEnd == u'!') {
        pOptions = q + 1;
        nOptions = static_cast<size_t>(pEnd - pOptions);
        q = pEnd + 1;
      }
    }
    bool bDone = false;
    // Empty options, as in %1!!, are refused here because the helper would take a zero length for
    // no options at all.
    if (nArg >= 1 && nArg <= args.nCount() && !(pOptions && nOptions == 0))
      bDone = bFormatInsert(text, args[nArg - 1], pOptions, nOptions, bOutOfMemory);
    // The helper refuses before it appends anything, so the literal copy, options and both '!'
    // included, never follows half an insert.
    if (!bDone && !bOutOfMemory) write(p, static_cast<size_t>(q - p));  // written literally
    p = q;
  }
  if (bOutOfMemory || text.nLength() == 0) {
    out.Empty();
    return 0;
  }
  out.Set(text.pszGet());
  return static_cast<int>(text.nLength());
}

}  // namespace rurir
