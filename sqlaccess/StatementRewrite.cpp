/*
 * Translates SQL text between dialects: it moves row limits between a trailing LIMIT and a TOP,
 * and prepares LIKE patterns with their ESCAPE clause. The row limit functions scan a UTF-16 copy
 * of the working text and write back only once a usable count has been read from it or handed in.
 * A LIKE operand runs from bAppendLikeValue through bMakeLikePattern, which undoes quote escaping
 * and doubles lone escapes, to bAppendPatternLiteral, which formats the literal and lets
 * AppendEscapeClause finish it. The 8-bit and UTF-16 pattern functions share one set of templates,
 * and the dialect is asked of the connection on each call.
 */
#include "sqlaccess/StatementRewrite.h"

#include <cstring>
#include <new>
#include <string>

#include "foundation/DualText.h"
#include "foundation/ErrorStatus.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/StatementParam.h"
#include "sqlaccess/StatementSQL.h"
#include "values/ColumnValue.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

// Folds ASCII letters only, so keyword matching does not depend on a locale and accented letters
// in identifiers stay distinct.
char16_t Upper(char16_t ch) { return (ch >= u'a' && ch <= u'z') ? char16_t(ch - 32) : ch; }

bool bIsDigit(char16_t ch) { return ch >= u'0' && ch <= u'9'; }

// Whether the word (ASCII, upper case) stands at p, any case.
bool bMatchesAt(const char16_t *p, int nLeft, const char16_t *pszWord) {
  int i = 0;
  for (; pszWord[i] != 0; ++i) {
    // The length test comes first, so a word longer than the remaining text fails without a read
    // past nLeft.
    if (i >= nLeft || Upper(p[i]) != pszWord[i]) return false;
  }
  return true;
}

// The whole word (bounded by a separator or the end) at p.
bool bWordAt(const char16_t *p, int nLeft, const char16_t *pszWord) {
  const int n = static_cast<int>(std::char_traits<char16_t>::length(pszWord));
  // p[n] is read only when the word ends before the text does. The semicolon is tested separately
  // because bIsSeparator does not count it.
  return bMatchesAt(p, nLeft, pszWord) && (n == nLeft || bIsSeparator(p[n]) || p[n] == u';');
}

// Reads a decimal number at i (moved past it); false when there is none or it
// does not fit 63 bits.
bool bReadInt64(const char16_t *p, int n, int &i, int64_t &nValue) {
  if (i >= n || !bIsDigit(p[i])) return false;
  int64_t v = 0;
  while (i < n && bIsDigit(p[i])) {
    const int d = p[i] - u'0';
    // Tested before the multiplication, since signed overflow is undefined. On failure i stays on
    // the digit that did not fit and nValue is untouched; ConvertLimitToTop relies on that
    // leftover digit to reject the text.
    if (v > (INT64_MAX - d) / 10) return false;
    v = v * 10 + d;
    ++i;
  }
  nValue = v;
  return true;
}

// The keyword (upper case, a blank standing for blanks) matched at p: its
// length, else -1.
int nKeywordLengthAt(const char16_t *p, int nLeft, const char16_t *pszKeyword) {
  int i = 0;
  for (const char16_t *k = pszKeyword; *k != 0; ++k) {
    // One blank in the keyword needs at least one in the text and takes the whole run, so the
    // length returned is that of the text: "ORDER BY" against "order   by" gives 10, not 8.
    if (*k == u' ') {
      if (i >= nLeft || !bIsSqlBlank(p[i])) return -1;
      while (i < nLeft && bIsSqlBlank(p[i])) ++i;
      continue;
    }
    if (i >= nLeft || Upper(p[i]) != *k) return -1;
    ++i;
  }
  return i;
}

// Where the text begins with SELECT as a word: the position behind it, else -1.
int nAfterSelect(const char16_t *p, int n) { return bWordAt(p, n, u"SELECT") ? 6 : -1; }

// Behind SELECT, the blanks and a DISTINCT or ALL: the position behind the
// word, else nAfter itself.
int nAfterSetQuantifier(const char16_t *p, int n, int nAfter) {
  int i = nAfter;
  while (i < n && bIsSqlBlank(p[i])) ++i;
  // Without a blank, as in "SELECT*", no quantifier can follow. Returning nAfter rather than i
  // leaves the skipped blanks to the caller, so they stay in the text it copies. For "SELECT
  // DISTINCT a" the result is 15.
  if (i == nAfter) return nAfter;
  if (bWordAt(p + i, n - i, u"DISTINCT")) return i + 8;
  if (bWordAt(p + i, n - i, u"ALL")) return i + 3;
  return nAfter;
}

// The string must not point into the working text, because that is emptied before the string is
// appended.
void ReplaceWorking(CDualText &working, const std::u16string &s) {
  working.Truncate(0);
  working.AppendWide(s.data(), static_cast<int>(s.size()));
}

// Shared core of the narrow and wide rewriters. Each unit is written through put, which alone
// checks the room, so the branches below only decide what to write. An escape is read together
// with the unit behind it, which is why those branches advance i a second time.
template <class TUnit>
int RewritePattern(const TUnit *pSource, int n, TUnit *pDest, int64_t nCapacity, uint32_t nSwitches,
                   TUnit chEscape) {
  int64_t nOut = 0;
  bool bFits = true;
  auto put = [&](TUnit ch) {
    // Quote doubling sits here so that it also reaches a quote that serves as the escape
    // character. That case is why nRewritePatternCapacity has a factor of 4.
    const int nUnits = (ch == TUnit('\'') && (nSwitches & kPatternDoubleQuotes)) ? 2 : 1;
    // A doubled quote is written as a pair or not at all. With a capacity of 7, at most 6 units
    // are written and the last stays free for the zero.
    if (nOut + nUnits >= nCapacity) {  // keep the terminator's room
      bFits = false;
      return;
    }
    for (int k = 0; k < nUnits; ++k) pDest[nOut++] = ch;
  };
  for (int i = 0; i < n && bFits; ++i) {
    const TUnit ch = pSource[i];
    // Comes before the backslash test, so when the backslash is itself the escape the
    // kPatternDoubleBackslashes branch is not reached.
    if (ch == chEscape) {
      const TUnit next = i + 1 < n ? pSource[i + 1] : TUnit(0);
      if (i + 1 < n && next == TUnit('%')) {
        put(chEscape);
        // With both percent switches on, an escape and a percent become three escapes and a
        // percent: an escaped escape followed by an escaped percent, so both are matched as plain
        // characters.
        if (nSwitches & kPatternDoubleEscapeBeforePercent) put(chEscape);
        if (nSwitches & kPatternEscapePercent) put(chEscape);
        put(next);
        ++i;
      } else if (i + 1 < n && next == TUnit('_')) {
        put(chEscape);
        if (nSwitches & kPatternDoubleEscapeBeforeUnderscore) put(chEscape);
        if (nSwitches & kPatternEscapeUnderscore) put(chEscape);
        put(next);
        ++i;
      } else if (i + 1 < n && next == chEscape) {
        // A pair of escapes stands for one literal escape and stays a pair. Quadrupled, it stands
        // for two, as a literal search for both characters needs.
        const int nCount = (nSwitches & kPatternQuadrupleEscapes) ? 4 : 2;
        for (int k = 0; k < nCount; ++k) put(chEscape);
        ++i;
      } else {
        // A lone escape is written as an escaped escape; what follows is read
        // as usual.
        put(chEscape);
        put(chEscape);
      }
    } else if (ch == TUnit('\\')) {
      put(ch);
      if (nSwitches & kPatternDoubleBackslashes) put(ch);
    } else if (ch == TUnit('%') && (nSwitches & kPatternEscapePercent)) {
      put(chEscape);
      put(ch);
    } else if (ch == TUnit('_') && (nSwitches & kPatternEscapeUnderscore)) {
      put(chEscape);
      put(ch);
    } else {
      put(ch);
    }
  }
  if (!bFits) return -1;
  pDest[nOut] = 0;
  return static_cast<int>(nOut);
}

template <class TUnit>
std::unique_ptr<TUnit[]> pszRewritePattern(const TUnit *pszText, TUnit chEscape) {
  // A null text counts as empty and yields a block holding only the terminator, so a null result
  // means failure alone.
  const int n = pszText ? static_cast<int>(std::char_traits<TUnit>::length(pszText)) : 0;
  // With all switches off the capacity is 2n + 1 whatever the escape is, so the narrowing of
  // chEscape here has no effect on the size.
  const int64_t nCapacity = nRewritePatternCapacity(n, 0, char16_t(static_cast<unsigned char>(chEscape)));
  std::unique_ptr<TUnit[]> p(new (std::nothrow) TUnit[static_cast<size_t>(nCapacity)]);
  if (!p) return p;
  // The new block stands in as a non-null source for a null text; n is 0 then, so it is not read.
  if (RewritePattern<TUnit>(pszText ? pszText : p.get(), n, p.get(), nCapacity, 0, chEscape) < 0) p.reset();
  return p;
}

template <class TUnit>
int StripTrailingQuotes(TUnit *p, int n) {
  if (p == nullptr) return 0;
  const int nBefore = n;
  // Stops at index 1 because a unit is judged together with the one before it. Working from the
  // end keeps the indexes still to be visited valid while the tail moves down.
  for (int i = n - 1; i > 0; --i) {
    if (p[i] == TUnit('\'') && (p[i - 1] == TUnit('\'') || p[i - 1] == TUnit('\\'))) {
      // The ranges overlap, hence memmove. For "it''s", i is 3: two units move down to index 2 and
      // the length drops from 5 to 4.
      std::memmove(p + i - 1, p + i, static_cast<size_t>(n - i) * sizeof(TUnit));
      --n;
      // Without this extra step the kept quote would be compared again with its new neighbour, and
      // a run would shrink too far: "''''" has to become "''", not "'".
      --i;  // the unit before the removed one comes next
    }
  }
  // Terminated again only inside the units given.
  if (n < nBefore) p[n] = 0;
  return n;
}

}  // namespace

bool bIsSqlBlank(char16_t ch) { return ch == u'\t' || ch == u'\n' || ch == u'\r' || ch == u' '; }

// Other characters that end a word, such as the semicolon, "<" or ">", are not in this set.
// Callers that accept a semicolon test for it themselves, and widening the set would change the
// backward search and the alias reading too.
bool bIsSeparator(char16_t ch) {
  switch (ch) {
    case u'!': case u'%': case u'(': case u')': case u'*': case u'+': case u',': case u'-': case u'/': case u'=':
      return true;
    default:
      return bIsSqlBlank(ch);
  }
}

// One forward pass that steps over each literal, comment and quoted name as a unit. It has to run
// forwards from the start, because only then is it known whether a quote opens or closes. Later
// hits overwrite earlier ones, which makes the last one win.
int nFindTopLevelKeyword(const CCnx &cnx, const char16_t *p, int n, const char16_t *pszKeyword) {
  if (p == nullptr || n <= 0 || pszKeyword == nullptr || *pszKeyword == 0) return -1;
  const char16_t *pszPrefix = cnx.pszGetQuotePrefix();
  const char16_t *pszSuffix = cnx.pszGetQuoteSuffix();
  const int nPrefix = static_cast<int>(std::char_traits<char16_t>::length(pszPrefix));
  const int nSuffix = static_cast<int>(std::char_traits<char16_t>::length(pszSuffix));
  const bool bBrackets = cnx.eGetDbmsKind() == DBMS_SQLSERVER;
  const bool bBackslash = cnx.bBackslashEscapesInLiterals();
  int nDepth = 0;
  int nFound = -1;
  int i = 0;
  while (i < n) {
    const char16_t ch = p[i];
    if (ch == u'\'') {
      for (++i; i < n; ++i) {
        // Only where the connection says a backslash escapes inside literals does it hide the next
        // unit; elsewhere 'a\' is a complete literal and its last quote closes it.
        if (bBackslash && p[i] == u'\\') {
          ++i;
        } else if (p[i] == u'\'') {
          if (i + 1 < n && p[i + 1] == u'\'') ++i;
          else break;
        }
      }
      // Steps past the closing quote. In an unterminated literal i ends beyond n, which simply
      // ends the outer loop.
      ++i;
    } else if (ch == u'-' && i + 1 < n && p[i + 1] == u'-') {
      while (i < n && p[i] != u'\n') ++i;
    } else if (ch == u'/' && i + 1 < n && p[i + 1] == u'*') {
      i += 2;
      while (i < n && !(p[i] == u'*' && i + 1 < n && p[i + 1] == u'/')) ++i;
      i += 2;
    } else if (nPrefix > 0 && nSuffix > 0 && i + nPrefix <= n &&
               std::char_traits<char16_t>::compare(p + i, pszPrefix, nPrefix) == 0) {
      // The connection's own quote strings may be longer than one unit, so they are compared whole
      // and tried before the fixed delimiters below.
      i += nPrefix;
      while (i < n && !(i + nSuffix <= n && std::char_traits<char16_t>::compare(p + i, pszSuffix, nSuffix) == 0)) ++i;
      i += nSuffix;
    } else if (ch == u'"' || (bBrackets && ch == u'[')) {
      const char16_t close = ch == u'"' ? u'"' : u']';
      // A doubled closer needs no case of its own: "a""b" is read as two quoted names side by
      // side, and the same units are skipped.
      for (++i; i < n && p[i] != close; ++i) {
      }
      ++i;
    } else if (ch == u'(') {
      ++nDepth;
      ++i;
    } else if (ch == u')') {
      // A stray closing parenthesis is ignored, since a negative depth would hide every later
      // keyword at top level.
      if (nDepth > 0) --nDepth;
      ++i;
    } else {
      // The unit before must be a boundary, so the LIMIT inside "ROWLIMIT" is not taken. The unit
      // behind the match is tested below, which rules out "LIMITS".
      if (nDepth == 0 && (i == 0 || bIsSeparator(p[i - 1]) || p[i - 1] == u';')) {
        const int nLength = nKeywordLengthAt(p + i, n - i, pszKeyword);
        if (nLength > 0 && (i + nLength == n || bIsSeparator(p[i + nLength]) || p[i + nLength] == u';')) {
          nFound = i;
          // Continues behind the match to look for a later one.
          i += nLength;
          continue;
        }
      }
      ++i;
    }
  }
  return nFound;
}

int nSkipBlanksAndMatch(const char16_t *pszText, const char16_t *pszWord) {
  if (pszText == nullptr || pszWord == nullptr) return -1;
  int i = 0;
  while (bIsSqlBlank(pszText[i])) ++i;
  const int nLeft = static_cast<int>(std::char_traits<char16_t>::length(pszText + i));
  const int nWord = static_cast<int>(std::char_traits<char16_t>::length(pszWord));
  if (nWord > nLeft) return -1;
  for (int k = 0; k < nWord; ++k) {
    if (Upper(pszText[i + k]) != Upper(pszWord[k])) return -1;
  }
  // A semicolon directly behind the word is not accepted here, unlike in nFindTopLevelKeyword.
  if (nWord < nLeft && !bIsSeparator(pszText[i + nWord])) return -1;
  return i;
}

// Walks backwards and returns the first hit, so it needs no pass over the text before it. Quotes
// are paired from the starting point, so nStart should lie outside a literal; otherwise the
// opening quote would be taken for a closing one. Parentheses and comments are not tracked.
int nFindKeyword(const CCnx &cnx, const char16_t *pszText, const char16_t *pszKeyword, int nStart) {
  if (pszText == nullptr || pszKeyword == nullptr || *pszText == 0 || *pszKeyword == 0) return -1;
  const int n = static_cast<int>(std::char_traits<char16_t>::length(pszText));
  const int nWord = static_cast<int>(std::char_traits<char16_t>::length(pszKeyword));
  const std::u16string sPrefix(cnx.pszGetQuotePrefix() ? cnx.pszGetQuotePrefix() : u"");
  const std::u16string sSuffix(cnx.pszGetQuoteSuffix() ? cnx.pszGetQuoteSuffix() : u"");
  auto endsWith = [&](int i, const std::u16string &s) {
    const int k = static_cast<int>(s.size());
    // An empty quote string matches nowhere, so a connection with an empty suffix leaves the
    // quoted name branch unused.
    if (k == 0 || i + 1 < k) return false;
    for (int j = 0; j < k; ++j)
      if (Upper(pszText[i + 1 - k + j]) != Upper(s[j])) return false;
    return true;
  };
  auto wordAt = [&](int i) {
    if (i + nWord > n) return false;
    for (int j = 0; j < nWord; ++j)
      if (Upper(pszText[i + j]) != Upper(pszKeyword[j])) return false;
    return (i == 0 || bIsSeparator(pszText[i - 1])) && (i + nWord == n || bIsSeparator(pszText[i + nWord]));
  };
  // An occurrence lies wholly at or before the start.
  const int nLastAllowed = (nStart < 0 || nStart >= n) ? n - 1 : nStart;
  int i = nLastAllowed;
  while (i >= 0) {
    const char16_t ch = pszText[i];
    if (ch == u'\'') {
      // Backwards through the string to its opening quote.
      --i;
      while (i >= 0) {
        // Such a quote belongs to the content, so it and the unit before it are skipped together.
        // Going back through 'it''s', the inner pair is passed and the scan stops at the first
        // quote.
        if (pszText[i] == u'\'' && i > 0 && (pszText[i - 1] == u'\'' || pszText[i - 1] == u'\\')) {
          i -= 2;
          continue;
        }
        if (pszText[i] == u'\'') break;
        --i;
      }
      --i;
      continue;
    }
    // A suffix counts as the end of a name only when a separator or the text's end follows.
    if (endsWith(i, sSuffix) && (i + 1 == n || bIsSeparator(pszText[i + 1]))) {
      // A quoted name, back to its prefix.
      i -= static_cast<int>(sSuffix.size());
      while (i >= 0 && !endsWith(i, sPrefix)) --i;
      i -= static_cast<int>(sPrefix.size());
      continue;
    }
    // The hit must also end by nLastAllowed: with nStart 10, a five-unit word may begin at 6 at
    // the latest.
    if (i + nWord - 1 <= nLastAllowed && wordAt(i)) return i;
    --i;
  }
  return -1;
}

bool bStartsWithEscape(const char16_t *pszText, int *pnPosition) {
  const int n = nSkipBlanksAndMatch(pszText, u"ESCAPE");
  if (n < 0) return false;
  if (pnPosition) *pnPosition = n;
  return true;
}

bool bIsStarItem(const char16_t *pszText) {
  if (pszText == nullptr) return false;
  int i = 0;
  while (bIsSqlBlank(pszText[i])) ++i;
  // The second unit is read only after a star was found, so the read does not pass the terminator.
  return pszText[i] == u'*' && (pszText[i + 1] == 0 || bIsSeparator(pszText[i + 1]));
}

bool bReadAliasWord(CTextBuilder &out, int *pnStart, int *pnEnd, const char16_t *pszText, int nStart) {
  out.Truncate(0);
  if (pszText == nullptr || nStart < 0) return false;
  const int n = static_cast<int>(std::char_traits<char16_t>::length(pszText));
  int i = nStart;
  while (i < n && bIsSeparator(pszText[i])) ++i;
  if (i >= n) return false;
  int nFirst = i, nLast = i;
  if (pszText[i] == u'"' || pszText[i] == u'[') {
    const char16_t chClose = pszText[i] == u'"' ? u'"' : u']';
    // The reported range is uneven for quoted words: it starts behind the opening delimiter but
    // ends on the closing one. For "a""b" in quotes at position 1, the word is a"b, the start is 2
    // and the end is 6.
    nFirst = i + 1;
    int j = nFirst;
    // A doubled closing delimiter stands for one inside the name.
    for (; j < n; ++j) {
      if (pszText[j] != chClose) {
        out.AppendN(pszText + j, 1);
        continue;
      }
      if (j + 1 < n && pszText[j + 1] == chClose) {
        out.AppendN(pszText + j, 1);
        ++j;
        continue;
      }
      break;
    }
    // An unclosed word runs to the end of the text and still counts as found.
    nLast = j < n ? j : n - 1;
  } else {
    int j = i;
    while (j < n && !bIsSeparator(pszText[j])) ++j;
    out.AppendN(pszText + i, j - i);
    nLast = j - 1;
  }
  if (pnStart) *pnStart = nFirst;
  if (pnEnd) *pnEnd = nLast;
  return true;
}

bool bEndsWithLimitZero(const char16_t *p, int n) {
  if (p == nullptr) return false;
  while (n > 0 && bIsSeparator(p[n - 1])) --n;
  // "LIMIT 0" takes 7 units and the separator before it one more, so p[n - 8] exists. Exactly one
  // blank is expected between the word and the zero.
  if (n < 8) return false;
  return bMatchesAt(p + n - 7, 7, u"LIMIT 0") && bIsSeparator(p[n - 8]);
}

bool bIsSelectWithLimit(const CCnx &cnx, const char16_t *pszText) {
  if (pszText == nullptr) return false;
  const int n = static_cast<int>(std::char_traits<char16_t>::length(pszText));
  if (!bMatchesAt(pszText, n, u"SELECT")) return false;
  const int nLimit = nFindTopLevelKeyword(cnx, pszText, n, u"LIMIT");
  if (nLimit >= 0) {
    // A row limit counts something (a number or a parameter); a column named
    // limit is followed by a comma, FROM, an operator or nothing.
    int i = nLimit + 5;
    while (i < n && bIsSqlBlank(pszText[i])) ++i;
    if (i < n && (bIsDigit(pszText[i]) || pszText[i] == u'?' || pszText[i] == u'@' || pszText[i] == u':')) return true;
  }
  // The shortest text with a TOP and its count, "SELECT TOP 1", has 12 units.
  if (n <= 11) return false;
  int i = 6;
  while (i < n && bIsSqlBlank(pszText[i])) ++i;
  return bMatchesAt(pszText + i, n - i, u"TOP") && i + 3 < n && bIsSqlBlank(pszText[i + 3]);
}

// Every check runs on a copy before anything is written, so each early return leaves the working
// text as it was. "SELECT DISTINCT a FROM t LIMIT 10" becomes "SELECT DISTINCT TOP 10  a FROM t";
// the blank that stood before the column is copied along, hence two blanks.
void ConvertLimitToTop(const CCnx &cnx, CDualText &working, bool bRawMode) {
  const int32_t nDialect = cnx.eGetDbmsKind();
  if (bRawMode || nDialect < DBMS_ORACLE || nDialect > DBMS_KIND3) return;
  const std::u16string s(working.pszGetWide());
  const char16_t *p = s.data();
  const int n = static_cast<int>(s.size());
  const int nHead = nAfterSelect(p, n);
  if (nHead < 0) return;
  const int nKeyword = nFindTopLevelKeyword(cnx, p, n, u"LIMIT");
  if (nKeyword < 0) return;
  int i = nKeyword + 5;
  while (i < n && bIsSeparator(p[i])) ++i;
  int64_t nCount = 0;
  // A LIMIT without its number (a column named limit) is no row limit.
  if (!bReadInt64(p, n, i, nCount)) return;
  while (i < n && (bIsSeparator(p[i]) || p[i] == u',')) ++i;
  int64_t nSecond = 0;
  // A TOP holds a single count, so a positive second number leaves the text alone. One too large
  // to read leaves digits at i, and the test for leftovers below rejects the text.
  if (bReadInt64(p, n, i, nSecond) && nSecond > 0) return;
  // Anything left but separators (an OFFSET, a FOR UPDATE ...) has no TOP form.
  while (i < n && (bIsSeparator(p[i]) || p[i] == u';')) ++i;
  if (i < n) return;
  const int nQuantified = nAfterSetQuantifier(p, n, nHead);
  // A TOP already written stays the only one.
  {
    int j = nQuantified;
    while (j < n && bIsSqlBlank(p[j])) ++j;
    if (bWordAt(p + j, n - j, u"TOP")) return;
  }
  // Drops the blanks before LIMIT, but does not go back beyond the end of the quantifier, where
  // the copied part begins.
  int nCut = nKeyword;
  while (nCut > nQuantified && bIsSqlBlank(p[nCut - 1])) --nCut;
  CTextBuilder tb;
  tb.Append(u"SELECT");
  tb.AppendN(p + nHead, nQuantified - nHead);
  tb.Append(u" TOP ");
  tb.AppendInt64(nCount);
  tb.Append(u" ");
  tb.AppendN(p + nQuantified, nCut - nQuantified);
  ReplaceWorking(working, std::u16string(tb.pszGet(), static_cast<size_t>(tb.nGetLength())));
}

void ConvertTopToLimit(const CCnx &cnx, CDualText &working, bool bRawMode, int64_t &nRowLimit,
                       int64_t nRowOffset) {
  const int32_t nDialect = cnx.eGetDbmsKind();
  if (bRawMode || (nDialect != DBMS_MYSQL && nDialect != DBMS_KIND6)) return;
  std::u16string s(working.pszGetWide());
  const int n = static_cast<int>(s.size());
  const int nHead = nAfterSelect(s.data(), n);
  if (nHead < 0) return;
  // The caller's row limit is the fallback; a TOP in the text takes precedence over it.
  int64_t nCount = nRowLimit;
  bool bTopTaken = false;
  if (n > 11) {
    int i = nAfterSetQuantifier(s.data(), n, nHead);
    while (i < n && bIsSqlBlank(s[i])) ++i;
    if (bMatchesAt(s.data() + i, n - i, u"TOP") && i + 3 < n && bIsSqlBlank(s[i + 3])) {
      const int nTop = i;
      i += 3;
      while (i < n && bIsSqlBlank(s[i])) ++i;
      int64_t nTopCount = 0;
      if (bReadInt64(s.data(), n, i, nTopCount)) {
        // Removes the word together with its count but not the blanks around them: "SELECT TOP 5 a
        // FROM t" becomes "SELECT  a FROM t", and " LIMIT 5" is added at the end.
        s.erase(static_cast<size_t>(nTop), static_cast<size_t>(i - nTop));
        nCount = nTopCount;
        // Tells the caller that the limit now comes from the statement itself. It changes only
        // when the count could be read.
        nRowLimit = -1;
        bTopTaken = true;
      }
    }
  }
  // A TOP 0 taken out is still a limit; a count of the statement's own only
  // when positive.
  if (!bTopTaken && nCount <= 0) return;
  // Has to happen before the return below, or a text ending in LIMIT 0 would keep its TOP. From
  // here on s and the working text agree, so the tests on s hold for what is appended.
  if (bTopTaken) ReplaceWorking(working, s);
  if (bEndsWithLimitZero(s.data(), static_cast<int>(s.size()))) return;
  // A text that already ends in a LIMIT would get a second one.
  if (!bTopTaken && nFindTopLevelKeyword(cnx, s.data(), static_cast<int>(s.size()), u"LIMIT") >= 0) return;
  CTextBuilder tb;
  tb.Append(u" LIMIT ");
  // The offset goes before the count: offset 20 and count 5 give " LIMIT 20, 5".
  if (nRowOffset > 0) {
    tb.AppendInt64(nRowOffset);
    tb.Append(u", ");
  }
  tb.AppendInt64(nCount);
  working.AppendWide(tb.pszGet(), tb.nGetLength());
}

int64_t nRewritePatternCapacity(int n, uint32_t nSwitches, char16_t chEscape) {
  if (n < 0) n = 0;
  // Every source unit gives at most two; an escape that is a quote doubled as
  // a quote too gives at most four.
  const int64_t nFactor = (chEscape == u'\'' && (nSwitches & kPatternDoubleQuotes)) ? 4 : 2;
  // Computed in 64 bits, since four times a large int would overflow. For 3 units the result is 7,
  // or 13 with the larger factor.
  return nFactor * n + 1;
}

int RewritePatternW(const char16_t *pSource, int n, char16_t *pDest, int64_t nCapacity, uint32_t nSwitches,
                    char16_t chEscape) {
  // At least one unit of room is needed because the terminator is written even for an empty
  // source. A null source is accepted only when there is nothing to read.
  if (pDest == nullptr || nCapacity < 1 || (pSource == nullptr && n > 0)) return -1;
  return RewritePattern<char16_t>(pSource, n, pDest, nCapacity, nSwitches, chEscape);
}

int RewritePatternA(const char *pSource, int n, char *pDest, int64_t nCapacity, uint32_t nSwitches, char chEscape) {
  if (pDest == nullptr || nCapacity < 1 || (pSource == nullptr && n > 0)) return -1;
  return RewritePattern<char>(pSource, n, pDest, nCapacity, nSwitches, chEscape);
}

std::unique_ptr<char16_t[]> pszRewritePatternW(const char16_t *pszText, char16_t chEscape) {
  return pszRewritePattern<char16_t>(pszText, chEscape);
}

std::unique_ptr<char[]> pszRewritePatternA(const char *pszText, char chEscape) {
  return pszRewritePattern<char>(pszText, chEscape);
}

int StripTrailingQuotesW(char16_t *pText, int n) { return StripTrailingQuotes<char16_t>(pText, n); }

int StripTrailingQuotesA(char *pText, int n) { return StripTrailingQuotes<char>(pText, n); }

void pszReplaceWildcards(CTextBuilder &out, const char16_t *pszPattern, const char16_t *const apszWildcards[6],
                         char16_t chEscape) {
  if (pszPattern == nullptr) return;
  for (const char16_t *p = pszPattern; *p != 0; ++p) {
    // Reading p[1] is within bounds because *p is not the terminator. An escape before any other
    // unit falls through and is copied as it is, like an unescaped wildcard.
    if (*p == chEscape && p[1] == u'%') {
      out.Append(apszWildcards[2]);
      out.Append(apszWildcards[0]);
      out.Append(apszWildcards[3]);
      ++p;
    } else if (*p == chEscape && p[1] == u'_') {
      out.Append(apszWildcards[4]);
      out.Append(apszWildcards[1]);
      out.Append(apszWildcards[5]);
      ++p;
    } else if (*p == chEscape && p[1] == chEscape) {
      out.AppendN(p, 1);
      ++p;
    } else {
      out.AppendN(p, 1);
    }
  }
}

void AppendEscapeClause(const CCnx &cnx, CDualText &working, char16_t chEscape, const char16_t *pszPattern,
                        const char16_t *pszHostText, int &nPosition) {
  if (chEscape == 0) chEscape = u'\\';
  const EDbmsKind eKind = cnx.eGetDbmsKind();
  const char16_t *pszAt = nullptr;
  // A position outside the host text counts as no clause there, so nothing is read beyond its end.
  if (pszHostText != nullptr && nPosition >= 0 &&
      nPosition <= static_cast<int>(std::char_traits<char16_t>::length(pszHostText))) {
    pszAt = pszHostText + nPosition;
  }
  const int nBlanks = pszAt ? nSkipBlanksAndMatch(pszAt, u"ESCAPE") : -1;
  // This dialect gets no clause at all. Only the reading position moves: for " ESCAPE '\' AND" at
  // position 0 it ends at 11, right behind the closing quote. Without a clause it stays put.
  if (eKind == DBMS_KIND3) {
    if (nBlanks < 0) return;
    // Past the keyword and its quoted character.
    int i = nPosition + nBlanks + 6;
    while (bIsSqlBlank(pszHostText[i])) ++i;
    if (pszHostText[i] == u'\'') {
      ++i;
      // A quote as the escape is written as two units inside the literal, so both are passed
      // before the closing quote is looked for.
      if (pszHostText[i] == u'\'' && pszHostText[i + 1] == u'\'') i += 2;
      else if (pszHostText[i] != 0) ++i;
      if (pszHostText[i] == u'\'') ++i;
    }
    nPosition = i;
    return;
  }
  if (pszPattern == nullptr || std::char_traits<char16_t>::find(
                                   pszPattern, std::char_traits<char16_t>::length(pszPattern), chEscape) == nullptr) {
    return;
  }
  // The clause already standing in the host text will serve, and a second one would be a syntax
  // error.
  if (nBlanks >= 0) return;
  if (chEscape != u'\\') {
    working.AppendWide(u" ESCAPE '", 9);
    // A quote as the escape is written doubled inside the literal.
    if (chEscape == u'\'') working.AppendWide(u"''", 2);
    else working.AppendWide(&chEscape, 1);
    working.AppendWide(u"'", 1);
    return;
  }
  // MySQL takes the backslash as the LIKE escape by default, so no clause is needed.
  if (eKind == DBMS_MYSQL) return;
  if ((eKind == DBMS_KIND6 && cnx.nGetServerMajor() < 9) || eKind == DBMS_KIND12) {
    // These servers get the backslash doubled inside the literal; the others get it once. The
    // lengths 12 and 11 count the units written, not the characters of the C++ source, and must
    // follow any change to the text.
    working.AppendWide(u" ESCAPE '\\\\'", 12);
  } else {
    working.AppendWide(u" ESCAPE '\\'", 11);
  }
}

bool bAppendPatternLiteral(CCnx &cnx, CErrorStatus *pStatus, CDualText &working, const CTypedValue &value,
                           int32_t nColumnType, int32_t nSize, char16_t chEscape, bool bBracketsEscaped,
                           const char16_t *pszHostText, int &nPosition) {
  if (chEscape == 0) chEscape = u'\\';
  try {
    // Formatted into a text of its own with the same code pages, so a failed format adds nothing
    // to the working text and the dialect changes below touch only this literal.
    CDualText literal(working.nGetStorageCodePage(), working.nGetOutputCodePage());
    if (!cnx.bFormatLiteral(pStatus, literal, value, nColumnType, nSize, false)) return false;
    std::u16string sLiteral(literal.pszGetWide());
    if (cnx.eGetDbmsKind() == DBMS_KIND3) {
      const char16_t *apszWildcards[6];
      // The connection numbers its wildcard texts from 1, the array from 0.
      for (int k = 0; k < 6; ++k) apszWildcards[k] = cnx.pszGetWildcard(k + 1);
      CTextBuilder tb;
      pszReplaceWildcards(tb, sLiteral.c_str(), apszWildcards, chEscape);
      sLiteral.assign(tb.pszGet(), static_cast<size_t>(tb.nGetLength()));
    } else if (cnx.eGetDbmsKind() == DBMS_SQLSERVER && !bBracketsEscaped) {
      std::u16string s;
      s.reserve(sLiteral.size());
      for (char16_t ch : sLiteral) {
        // Turns "a[b" into "a[[]b". The flag matters because a second pass would also replace the
        // brackets of an existing "[[]" and change what the pattern matches.
        if (ch == u'[') s.append(u"[[]");
        else s.push_back(ch);
      }
      sLiteral.swap(s);
    }
    working.AppendWide(sLiteral.data(), static_cast<int>(sLiteral.size()));
    // Receives the literal as finally written, so the search for an escape sees what the server
    // will see. It must run after the append, as the clause follows the literal.
    AppendEscapeClause(cnx, working, chEscape, sLiteral.c_str(), pszHostText, nPosition);
    return true;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

namespace {

// Types in this set keep the pattern in UTF-16; those in neither this nor the next set are first
// converted to narrow text in bMakeLikePattern.
bool bIsWideTextType(int n) { return n == 16 || n == 20 || n == 81 || n == 110; }
bool bIsNarrowTextType(int n) { return (n >= 17 && n <= 19) || (n >= 21 && n <= 23) || n == 134; }

void RaiseUnreadableLikeValue(CErrorStatus *pStatus) {
  CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kStatementTextUnit, kPlaceLikeValueUnreadable}, nullptr,
                             kErrorInternal);
}

// The host's quote escaping undone, then every switch off; null (out of
// memory told) when the copy cannot be made.
template <class TUnit>
std::unique_ptr<TUnit[]> pUnquotedPattern(const TUnit *psz, TUnit chEscape, CErrorStatus *pStatus) {
  // A null text is read as empty, since a string must not be built from a null pointer.
  static const TUnit kNone[1] = {0};
  std::basic_string<TUnit> s(psz ? psz : kNone);
  // Stripping comes before rewriting. With a backslash escape, "it\'s" first becomes "it's";
  // rewritten first, its backslash would be doubled and stripping would then remove only one of
  // the two.
  s.resize(static_cast<size_t>(StripTrailingQuotes<TUnit>(s.data(), static_cast<int>(s.size()))));
  std::unique_ptr<TUnit[]> p = pszRewritePattern<TUnit>(s.c_str(), chEscape);
  if (!p) CErrorStatus::AddOutOfMemory(pStatus);
  return p;
}

}  // namespace

bool bMakeLikePattern(CCnx &cnx, CErrorStatus *pStatus, const CStatementParam &param, int32_t nColumnType,
                      CTypedValue &pattern, int32_t &nLiteralType) {
  const char16_t chEscape = param.chGetEscape() != 0 ? param.chGetEscape() : u'\\';
  CColumnValue *pBuffer = param.pGetValueBuffer();
  if (pBuffer == nullptr) {
    RaiseUnreadableLikeValue(pStatus);
    return false;
  }
  try {
    CTypedValue value;
    if (!pBuffer->bGetValue(value, pStatus)) {
      // Adds the general error only when the read left none, so a more precise one is not buried
      // under it.
      if (pStatus == nullptr || pStatus->bIsEmpty()) RaiseUnreadableLikeValue(pStatus);
      return false;
    }
    // A positive column type is kept; otherwise the branch taken below supplies the default that
    // suits the text's width.
    nLiteralType = nColumnType;
    if (bIsWideTextType(value.nGetType())) {
      const char16_t *psz = nullptr;
      if (value.nGetTextPtr(&psz) >= abi::kHostFailureFloor) {
        RaiseUnreadableLikeValue(pStatus);
        return false;
      }
      std::unique_ptr<char16_t[]> pRewritten = pUnquotedPattern<char16_t>(psz, chEscape, pStatus);
      if (!pRewritten) return false;
      pattern.SetText(pRewritten.get());
      if (nLiteralType <= 0) nLiteralType = 29;
    } else {
      if (!bIsNarrowTextType(value.nGetType()) && value.nConvertTo(kHostTextNarrow) >= abi::kHostFailureFloor) {
        RaiseUnreadableLikeValue(pStatus);
        return false;
      }
      char chNarrowEscape = '\\';
      if (chEscape < 0x80) {
        chNarrowEscape = static_cast<char>(chEscape);
      } else {
        CNarrowTextBuilder tb;
        // The narrow rewriter compares single bytes, so the escape is converted to the host code
        // page and accepted only if it becomes exactly one byte. Escapes below 0x80 skip this and
        // are cast directly.
        tb.AppendWide(&chEscape, 1, cnx.nGetHostCodePage());
        // An escape that takes more than one byte there has no narrow form.
        if (tb.nGetLength() != 1) {
          RaiseUnreadableLikeValue(pStatus);
          return false;
        }
        chNarrowEscape = tb.pszGet()[0];
      }
      const char *psz = nullptr;
      if (value.nGetTextPtrNarrow(&psz) >= abi::kHostFailureFloor) {
        RaiseUnreadableLikeValue(pStatus);
        return false;
      }
      std::unique_ptr<char[]> pRewritten = pUnquotedPattern<char>(psz, chNarrowEscape, pStatus);
      if (!pRewritten) return false;
      pattern.SetTextZNarrow(pRewritten.get());
      if (nLiteralType <= 0) nLiteralType = 2;
    }
    return true;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

bool bAppendLikeValue(CCnx &cnx, CErrorStatus *pStatus, CDualText &working, const CStatementParam &param,
                      int32_t nColumnType, int32_t nSize, bool bBracketsEscaped, const char16_t *pszHostText,
                      int &nPosition) {
  CTypedValue pattern;
  int32_t nLiteralType = 0;
  if (!bMakeLikePattern(cnx, pStatus, param, nColumnType, pattern, nLiteralType)) return false;
  // The escape is passed on as the parameter holds it, possibly 0. Both steps read 0 as the
  // backslash, so pattern and clause agree.
  return bAppendPatternLiteral(cnx, pStatus, working, pattern, nLiteralType, nSize, param.chGetEscape(),
                               bBracketsEscaped, pszHostText, nPosition);
}

bool bEscapeForLike(const CCnx &cnx, CTextBuilder &out, const char16_t *pText, int n, CErrorStatus *pStatus) {
  out.Truncate(0);
  if (pText == nullptr || n < 0) n = 0;
  const bool bClasses = cnx.eGetDbmsKind() == DBMS_SQLSERVER;
  // Empties the output on every failure, so the caller does not get a half-written pattern. All
  // failures here report the same error.
  auto fail = [&]() {
    out.Truncate(0);
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kStatementTextUnit, kPlaceEscapeForLikeReserve}, nullptr,
                               kErrorInternal);
    return false;
  };
  const int64_t nCapacity = nRewritePatternCapacity(n, kPatternAllSwitches, u'\\');
  // Checked in 64 bits before the allocation; with the backslash as escape the capacity is 2n + 1.
  if (nCapacity > kTextBuilderMaxUnits) return fail();
  std::unique_ptr<char16_t[]> pWork(new (std::nothrow) char16_t[static_cast<size_t>(nCapacity)]);
  if (!pWork) return fail();
  // With every switch on, "50%" becomes "50\%", and an escape already in the text is made literal
  // as well: "\%" becomes "\\\%", which matches a backslash followed by a percent sign.
  const int nWritten = RewritePatternW(pText, n, pWork.get(), nCapacity, kPatternAllSwitches, u'\\');
  if (nWritten < 0) return fail();
  try {
    if (!bClasses) {
      out.AppendN(pWork.get(), nWritten);
      return true;
    }
    // On SQL Server "[" opens a character class: searched literally it is the
    // class holding only "[".
    const char16_t *p = pWork.get();
    for (int i = 0; i < nWritten; ++i) {
      // Done after the rewriting, as none of the switches handles "[". The result must later be
      // passed on with bBracketsEscaped set.
      if (p[i] == u'[') out.AppendN(u"[[]", 3);
      else out.AppendN(p + i, 1);
    }
    return true;
  } catch (const std::bad_alloc &) {
    return fail();
  }
}

void AppendWithSpace(CCnx &cnx, CDualText &working) {
  const char16_t *pszLock = cnx.pszGetRecordLock();
  // Without a lock text not even the blank is written.
  if (pszLock == nullptr || *pszLock == 0) return;
  working.AppendWide(u" ", 1);
  working.AppendWide(pszLock, static_cast<int>(std::char_traits<char16_t>::length(pszLock)));
}

bool AppendTextIf(CDualText &working, const char16_t *pszText) {
  try {
    // Written even when the text is null. Since the text follows in a second append, a false
    // result can leave the keyword standing alone in the working text.
    working.AppendWide(u" RETURNING ", 11);
    if (pszText != nullptr) working.AppendWide(pszText, static_cast<int>(std::char_traits<char16_t>::length(pszText)));
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

}  // namespace rurir
