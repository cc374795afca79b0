// The dialect rewritings applied to finished statement text or to single
// values: row limits between a trailing LIMIT and a TOP after SELECT, LIKE
// patterns with their escapes and ESCAPE clause, and the scans they rely on.
// Texts are read in UTF-16; a statement's working text is rewritten whole.
#pragma once
#include <cstdint>
#include <memory>

#include "foundation/TextBuilder.h"

namespace rurir {

class CCnx;
class CDualText;
class CErrorStatus;
class CStatementParam;
class CTypedValue;

// Internal-error places of the statement text (unit 10).
enum : uint32_t {
  kStatementTextUnit = 10,
  kPlaceEscapeForLikeReserve = 6,
  kPlaceLikeValueUnreadable = 11,
};

// ---- Character classes ----
// Tab, line feed, carriage return, space.
bool bIsSqlBlank(char16_t ch);
// A blank or one of "!%()*+,-/=".
bool bIsSeparator(char16_t ch);

// ---- Scans ----
// The last occurrence of the keyword (any case; a blank in it stands for one or
// more blanks) bounded by separators or the text's ends, outside string
// literals, quoted identifiers (the connection's quote strings, "..." and, on
// SQL Server, [...]), comments, and at parenthesis depth 0. -1 when none.
int nFindTopLevelKeyword(const CCnx &cnx, const char16_t *pText, int n, const char16_t *pszKeyword);
// After blanks, the word (any case) bounded by a separator or the end: the
// number of blanks skipped, else -1.
int nSkipBlanksAndMatch(const char16_t *pszText, const char16_t *pszWord);
// The backward keyword search: from nStart (-1: the last character) towards
// the text's start, the first occurrence of the keyword (any case) bounded
// by separators or the text's ends, outside '...' (a quote preceded by a quote
// or a backslash does not close one) and outside names quoted with the
// connection's quote strings. -1 when none or the text is empty.
int nFindKeyword(const CCnx &cnx, const char16_t *pszText, const char16_t *pszKeyword, int nStart);
// After blanks, "ESCAPE" (any case) bounded by a separator or the end; its
// position into *pnPosition.
bool bStartsWithEscape(const char16_t *pszText, int *pnPosition);
// After blanks, a "*" followed by the end or a separator.
bool bIsStarItem(const char16_t *pszText);
// From nStart, separators skipped: a word opened by '"' or "[" runs to its
// own closing delimiter ('"' or "]", a doubled one standing for one inside
// the word, undoubled), any other to the character before
// the next separator. The word, its first position and its last one (the
// closing quote of a quoted word); false when there is none.
bool bReadAliasWord(CTextBuilder &out, int *pnStart, int *pnEnd, const char16_t *pszText, int nStart);
// Trailing separators ignored, the text ends with "LIMIT 0" (any case) that
// stands after a separator.
bool bEndsWithLimitZero(const char16_t *pText, int n);
// Begins with SELECT and either holds a LIMIT keyword outside quotes or has a
// TOP and a blank after the blanks behind SELECT.
bool bIsSelectWithLimit(const CCnx &cnx, const char16_t *pszText);

// ---- Row limits ----
// Dialects 1 to 3, outside raw mode: a trailing "LIMIT n" (or "LIMIT n, 0") at
// depth 0 becomes "SELECT [DISTINCT|ALL] TOP n ..."; any other text is left.
void ConvertLimitToTop(const CCnx &cnx, CDualText &working, bool bRawMode);
// Dialects 5 and 6, outside raw mode: a "TOP n" after SELECT, else the row
// limit, becomes a trailing " LIMIT n" (" LIMIT offset, n" with an offset).
// A TOP taken out sets the row limit to -1.
void ConvertTopToLimit(const CCnx &cnx, CDualText &working, bool bRawMode, int64_t &nRowLimit,
                       int64_t nRowOffset);

// ---- LIKE patterns ----
// The rewriter's switches (switch n is bit n - 1; 5 and 6 are not read).
enum : uint32_t {
  kPatternDoubleQuotes = 1u << 0,
  kPatternDoubleBackslashes = 1u << 1,
  kPatternEscapePercent = 1u << 2,
  kPatternEscapeUnderscore = 1u << 3,
  kPatternDoubleEscapeBeforePercent = 1u << 6,
  kPatternDoubleEscapeBeforeUnderscore = 1u << 7,
  kPatternQuadrupleEscapes = 1u << 8,
  kPatternAllSwitches = 0x1FFu,
};
// Units the rewriter may write for n source units (terminator included).
int64_t nRewritePatternCapacity(int n, uint32_t nSwitches, char16_t chEscape);
// Rewrites n source units into pDest (room for nCapacity units, terminator
// included); the length written, or -1 when it would not fit (nothing beyond
// the room is touched).
int RewritePatternW(const char16_t *pSource, int n, char16_t *pDest, int64_t nCapacity, uint32_t nSwitches,
                    char16_t chEscape);
int RewritePatternA(const char *pSource, int n, char *pDest, int64_t nCapacity, uint32_t nSwitches,
                    char chEscape);
// Every switch off, into a new block; null when out of memory.
std::unique_ptr<char16_t[]> pszRewritePatternW(const char16_t *pszText, char16_t chEscape);
std::unique_ptr<char[]> pszRewritePatternA(const char *pszText, char chEscape);
// Going backwards, a quote preceded by a quote or a backslash loses that
// preceding unit. In place (terminated when shortened); the new length.
int StripTrailingQuotesW(char16_t *pText, int n);
int StripTrailingQuotesA(char *pText, int n);
// escape "%" -> w3 w1 w4, escape "_" -> w5 w2 w6, escape escape -> escape; the
// rest is copied.
void pszReplaceWildcards(CTextBuilder &out, const char16_t *pszPattern, const char16_t *const apszWildcards[6],
                         char16_t chEscape);
// The ESCAPE clause for a pattern with chEscape (0: the backslash), unless the
// pattern holds no escape or the host text at nPosition already carries one;
// on DBMS_KIND3 the position moves past the host's own clause instead.
void AppendEscapeClause(const CCnx &cnx, CDualText &working, char16_t chEscape, const char16_t *pszPattern,
                        const char16_t *pszHostText, int &nPosition);
// A LIKE pattern as a literal of the dialect (nColumnType and nSize as for
// bFormatLiteral), appended with its ESCAPE clause: DBMS_KIND3 writes the
// connection's wildcard texts, SQL Server writes "[" as "[[]" unless the text
// was escaped so already (bEscapeForLike).
bool bAppendPatternLiteral(CCnx &cnx, CErrorStatus *pStatus, CDualText &working, const CTypedValue &value,
                           int32_t nColumnType, int32_t nSize, char16_t chEscape, bool bBracketsEscaped,
                           const char16_t *pszHostText, int &nPosition);
// The pattern made from the value of a parameter flagged as a LIKE operand
// (as bAppendLikeValue below makes it) and the literal type to write it with.
bool bMakeLikePattern(CCnx &cnx, CErrorStatus *pStatus, const CStatementParam &param, int32_t nColumnType,
                      CTypedValue &pattern, int32_t &nLiteralType);
// The value of a parameter flagged as a LIKE operand, its quotes unescaped and
// its lone escapes doubled (wide texts stay wide, everything else goes narrow
// in the host code page), as a pattern literal: column type nColumnType, else
// 29 (wide) or 2 (narrow). The parameter's own value is not changed.
bool bAppendLikeValue(CCnx &cnx, CErrorStatus *pStatus, CDualText &working, const CStatementParam &param,
                      int32_t nColumnType, int32_t nSize, bool bBracketsEscaped, const char16_t *pszHostText,
                      int &nPosition);
// A text searched literally (every switch on, the backslash as escape; on SQL
// Server "[" also written "[[]"), into out (emptied first). Error 12 at 10.6
// when the room cannot be had.
bool bEscapeForLike(const CCnx &cnx, CTextBuilder &out, const char16_t *pText, int n, CErrorStatus *pStatus);

// ---- Small appenders ----
// A blank and the connection's record lock text, when it has one.
void AppendWithSpace(CCnx &cnx, CDualText &working);
// " RETURNING " and the text.
bool AppendTextIf(CDualText &working, const char16_t *pszText);

}  // namespace rurir
