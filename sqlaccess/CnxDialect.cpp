// The connection's dialect services: text column limits and type names, the
// ORDER BY limit, identifier quoting, unquoting and splitting, and the server
// version. Names may come from the host or the server's catalog, so quoting
// never lets a name end its identifier early.
#include <climits>
#include <vector>

#include "platform/WideLength.h"
#include "sqlaccess/Cnx.h"

namespace rurir {
namespace {

bool bStartsWith(const char16_t *p, int64_t nLength, const char16_t *pszWhat, int64_t nWhat) {
  if (nWhat <= 0 || nWhat > nLength) return false;
  for (int64_t i = 0; i < nWhat; ++i)
    if (p[i] != pszWhat[i]) return false;
  return true;
}

int64_t nUnits(const char16_t *psz) { return int64_t(platform::nWideLength(psz)); }

// A unit of a name that may stand bare: letters, digits, "_", "$", "#".
// Letters beyond ASCII count from U+00C0 on, without the signs, punctuation
// and full-width forms that a conversion could turn into SQL punctuation.
bool bIsPlainNameUnit(char16_t ch) {
  if ((ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9')) return true;
  if (ch == u'_' || ch == u'$' || ch == u'#') return true;
  if (ch < 0x00C0 || ch == 0x00D7 || ch == 0x00F7) return false;
  if (ch >= 0x2000 && ch <= 0x2BFF) return false;  // punctuation, symbols, arrows, boxes
  if (ch >= 0x3000 && ch <= 0x303F) return false;  // CJK punctuation, the ideographic space
  if (ch >= 0xD800 && ch <= 0xDFFF) return false;  // surrogates
  if (ch >= 0xFE10 && ch <= 0xFE6F) return false;  // vertical, small and compatibility forms
  if (ch >= 0xFF00 && ch <= 0xFF65)  // full-width forms: only the digits and letters
    return (ch >= 0xFF10 && ch <= 0xFF19) || (ch >= 0xFF21 && ch <= 0xFF3A) || (ch >= 0xFF41 && ch <= 0xFF5A);
  return ch < 0xFFF0;
}

}  // namespace

// One dotted part of an identifier: its place in the text, and whether it is
// a complete quoted form (prefix, text with the closing mark doubled, the
// closing mark, nothing after it).
struct CIdentifierPart {
  int64_t nStart;
  int64_t nLength;
  bool bQuoted;
};

// The identifier's rules on one connection: its quote strings and, on SQL
// Server, brackets.
class CIdentifierRules {
 public:
  explicit CIdentifierRules(const CCnx &cnx)
      : m_pszPrefix(cnx.pszGetQuotePrefix()),
        m_nPrefix(nUnits(m_pszPrefix)),
        m_pszSuffix(cnx.pszGetQuoteSuffix()),
        m_nSuffix(nUnits(m_pszSuffix)),
        m_bBrackets(cnx.eGetDbmsKind() == DBMS_SQLSERVER) {}

  bool bHasQuotes() const { return m_nPrefix > 0 || m_nSuffix > 0; }

  // Parts split at the dots that lie outside quoted and bracketed forms.
  std::vector<CIdentifierPart> Split(const char16_t *p, int64_t nLength) const {
    std::vector<CIdentifierPart> aParts;
    int64_t nStart = 0;
    for (;;) {
      int64_t i = nStart;
      bool bQuoted = false;
      const char16_t *pszClose = nullptr;
      int64_t nClose = 0;
      int64_t nOpen = 0;
      if (m_nPrefix > 0 && bStartsWith(p + i, nLength - i, m_pszPrefix, m_nPrefix)) {
        nOpen = m_nPrefix;
        pszClose = m_pszSuffix;
        nClose = m_nSuffix;
      } else if (m_bBrackets && i < nLength && p[i] == u'[') {
        nOpen = 1;
        pszClose = u"]";
        nClose = 1;
      }
      if (nOpen > 0) {
        if (nClose == 0) {
          // Without a closing mark nothing can end the form early.
          bQuoted = true;
          while (i < nLength && p[i] != u'.') ++i;
        } else {
          i += nOpen;
          bool bClosed = false;
          while (i < nLength) {
            if (bStartsWith(p + i, nLength - i, pszClose, nClose)) {
              if (bStartsWith(p + i + nClose, nLength - i - nClose, pszClose, nClose)) {
                i += 2 * nClose;  // a doubled mark is text
                continue;
              }
              i += nClose;
              bClosed = true;
              break;
            }
            ++i;
          }
          bQuoted = bClosed && (i == nLength || p[i] == u'.');
          if (!bClosed) i = nLength;  // an open form runs to the end, dots and all
        }
      }
      while (i < nLength && p[i] != u'.') ++i;
      aParts.push_back(CIdentifierPart{nStart, i - nStart, bQuoted});
      if (i >= nLength) break;
      nStart = i + 1;
    }
    return aParts;
  }

  // Whether the whole text is quoted forms joined by dots (empty parts
  // allowed).
  bool bAllQuoted(const char16_t *p, int64_t nLength) const {
    bool bAny = false;
    for (const CIdentifierPart &part : Split(p, nLength)) {
      if (part.nLength == 0) continue;
      if (!part.bQuoted) return false;
      bAny = true;
    }
    return bAny;
  }

  // prefix + text with every suffix doubled + suffix.
  void Quote(const char16_t *p, int64_t nLength, CTString &sOut) const {
    sOut.Empty();
    sOut.AppendN(m_pszPrefix, static_cast<int>(m_nPrefix));
    int64_t nCopied = 0;
    if (m_nSuffix > 0) {
      for (int64_t i = 0; i < nLength;) {
        if (bStartsWith(p + i, nLength - i, m_pszSuffix, m_nSuffix)) {
          sOut.AppendN(p + nCopied, static_cast<int>(i + m_nSuffix - nCopied));
          sOut.AppendN(m_pszSuffix, static_cast<int>(m_nSuffix));
          i += m_nSuffix;
          nCopied = i;
        } else {
          ++i;
        }
      }
    }
    sOut.AppendN(p + nCopied, static_cast<int>(nLength - nCopied));
    sOut.AppendN(m_pszSuffix, static_cast<int>(m_nSuffix));
  }

  // The text inside one complete quoted or bracketed form, undoubled; false
  // when the text is not exactly one such form.
  bool bUnquote(const char16_t *p, int64_t nLength, CTString &sOut) const {
    const std::vector<CIdentifierPart> aParts = Split(p, nLength);
    if (aParts.size() != 1 || !aParts[0].bQuoted) return false;
    const char16_t *pszClose = m_pszSuffix;
    int64_t nOpen = m_nPrefix, nClose = m_nSuffix;
    if (!(m_nPrefix > 0 && bStartsWith(p, nLength, m_pszPrefix, m_nPrefix))) {
      pszClose = u"]";
      nOpen = nClose = 1;
    }
    if (nClose == 0 || nLength <= nOpen + nClose) return false;
    sOut.Empty();
    const int64_t nEnd = nLength - nClose;
    int64_t nCopied = nOpen;
    for (int64_t i = nOpen; i < nEnd;) {
      if (bStartsWith(p + i, nEnd - i, pszClose, nClose)) {
        sOut.AppendN(p + nCopied, static_cast<int>(i + nClose - nCopied));
        i += 2 * nClose;  // the parse above saw only doubled marks inside
        nCopied = i;
      } else {
        ++i;
      }
    }
    sOut.AppendN(p + nCopied, static_cast<int>(nEnd - nCopied));
    return true;
  }

  bool bStartsQuoted(const char16_t *p, int64_t nLength) const {
    return (m_nPrefix > 0 && bStartsWith(p, nLength, m_pszPrefix, m_nPrefix)) ||
           (m_bBrackets && nLength > 0 && p[0] == u'[');
  }

 private:
  const char16_t *m_pszPrefix;
  int64_t m_nPrefix;
  const char16_t *m_pszSuffix;
  int64_t m_nSuffix;
  bool m_bBrackets;
};

// ---------------------------------------------------------------------------
// Limits and type names

bool CCnx::bSupportsSubquery() const {
  switch (m_eDbmsKind) {
    case DBMS_ORACLE: case DBMS_SQLSERVER: case DBMS_KIND4: case DBMS_DB2: case DBMS_KIND9:
    case DBMS_KIND12: case DBMS_SQLITE:
      return true;
    default:
      return false;
  }
}

int32_t CCnx::nGetMaxVarcharLength() const {
  switch (m_eDbmsKind) {
    case DBMS_ORACLE: return 4000;
    case DBMS_SQLSERVER: return 8000;
    case DBMS_MYSQL: return 255;
    default: return -1;
  }
}

int32_t CCnx::nGetMaxNVarcharLength() const {
  switch (m_eDbmsKind) {
    case DBMS_ORACLE: return 2000;
    case DBMS_SQLSERVER: return 4000;
    case DBMS_MYSQL: return 255;
    default: return -1;
  }
}

const char16_t *CCnx::pszGetVarcharTypeName() const {
  return m_eDbmsKind == DBMS_ORACLE ? u"VARCHAR2" : u"VARCHAR";
}

const char16_t *CCnx::pszGetNVarcharTypeName() const {
  return m_eDbmsKind == DBMS_ORACLE ? u"NVARCHAR2" : u"NVARCHAR";
}

const char16_t *CCnx::pszGetLongTextTypeName() const {
  if (m_eDbmsKind == DBMS_MYSQL) return m_nServerMajor >= 4 ? u"LONGTEXT" : u"LONGBLOB";
  return u"CLOB";
}

const char16_t *CCnx::pszGetLongNTextTypeName() const {
  if (m_eDbmsKind == DBMS_MYSQL) return m_nServerMajor >= 4 ? u"LONGTEXT CHARACTER SET ucs2" : u"LONGBLOB";
  return u"NCLOB";
}

int32_t CCnx::nGetMaxOrderByItems() { return m_eDbmsKind == DBMS_KIND4 ? 31 : INT32_MAX; }

// ---------------------------------------------------------------------------
// Quoting

bool CCnx::bNeedsQuoting(const char16_t *pszName) const {
  const CIdentifierRules rules(*this);
  if (!rules.bHasQuotes()) return false;
  const char16_t *p = pszName ? pszName : u"";
  const int64_t n = nUnits(p);
  // A name that looks quoted passes only when it is quoted completely.
  if (rules.bStartsQuoted(p, n)) return !rules.bAllQuoted(p, n);
  if (m_eDbmsKind == DBMS_ORACLE) {
    // Bare only when nothing in it can change the statement; the special
    // names are quoted too.
    for (int64_t i = 0; i < n; ++i)
      if (!bIsPlainNameUnit(p[i])) return true;
    if (n > 0 && p[0] == u'_') return true;
    return CTString(p).bEqualNoCase(u"GROUP");
  }
  return true;
}

bool CCnx::QuoteName(CErrorStatus *, const char16_t *pszName, CTString &sOut) const {
  const char16_t *p = pszName ? pszName : u"";
  if (bNeedsQuoting(p))
    CIdentifierRules(*this).Quote(p, nUnits(p), sOut);
  else
    sOut = p;
  return true;
}

bool CCnx::QuoteIdentifier(CErrorStatus *pStatus, const char16_t *pszName, CTString &sOut) const {
  const char16_t *p = pszName ? pszName : u"";
  if (!bNeedsQuoting(p)) {
    sOut = p;
    return true;
  }
  const CIdentifierRules rules(*this);
  const std::vector<CIdentifierPart> aParts = rules.Split(p, nUnits(p));
  if (aParts.size() == 1) return QuoteName(pStatus, p, sOut);
  CTString sResult, sPart, sQuoted;
  bool bDone = true;
  for (size_t i = 0; i < aParts.size(); ++i) {
    if (i > 0) sResult.AppendChar(u'.');
    if (aParts[i].nLength == 0) continue;  // db..t keeps its empty owner
    sPart.SetN(p + aParts[i].nStart, static_cast<int>(aParts[i].nLength));
    bDone = QuoteName(pStatus, sPart, sQuoted);
    sResult.AppendString(sQuoted);
  }
  sOut.MoveFrom(sResult);
  return bDone;
}

void CCnx::UnquoteIdentifier(const char16_t *pszName, CTString &sOut) const {
  const char16_t *p = pszName ? pszName : u"";
  CTString sInner;
  if (CIdentifierRules(*this).bUnquote(p, nUnits(p), sInner))
    sOut.MoveFrom(sInner);
  else
    sOut = p;
}

// ---------------------------------------------------------------------------
// Splitting

void CCnx::SplitDottedName(CTString &sCatalog, CTString &sOwner, CTString &sName,
                           const char16_t *pszFullName) const {
  sCatalog.Empty();
  sOwner.Empty();
  sName.Empty();
  const char16_t *p = pszFullName ? pszFullName : u"";
  const std::vector<CIdentifierPart> aParts = CIdentifierRules(*this).Split(p, nUnits(p));
  auto Take = [&](CTString &sOut, size_t nFirst, bool bRest) {
    const int64_t nStart = aParts[nFirst].nStart;
    const int64_t nEnd = bRest ? aParts.back().nStart + aParts.back().nLength
                               : aParts[nFirst].nStart + aParts[nFirst].nLength;
    sOut.SetN(p + nStart, static_cast<int>(nEnd - nStart));
    if (!sOut.bIsEmpty()) sOut.TrimRight();
  };
  if (aParts.size() == 1) {
    Take(sName, 0, true);
  } else if (aParts.size() == 2) {
    Take(sOwner, 0, false);
    Take(sName, 1, true);
  } else {
    Take(sCatalog, 0, false);
    Take(sOwner, 1, false);
    Take(sName, 2, true);
  }
}

bool CCnx::SplitOwnerName(const char16_t *pszDefaultOwner, const char16_t *pszName, CTString &sOwner,
                          CTString &sName) const {
  if (pszDefaultOwner && *pszDefaultOwner) sOwner = pszDefaultOwner;
  if (!pszName || !*pszName) return true;
  if (sOwner.bIsEmpty()) {
    const std::vector<CIdentifierPart> aParts = CIdentifierRules(*this).Split(pszName, nUnits(pszName));
    if (aParts.size() > 1) {
      sOwner.SetN(pszName, static_cast<int>(aParts[0].nLength));
      sName = pszName + aParts[1].nStart;
      return true;
    }
  }
  sName = pszName;
  return true;
}

// ---------------------------------------------------------------------------
// Server version

bool CCnx::ParseVersionNumbers(const char16_t *pszText, int32_t &nMajor, int32_t &nMinor, int32_t &nBuild) {
  const CTString sText(pszText);
  int32_t *apNumbers[] = {&nMajor, &nMinor, &nBuild};
  CTString sPart;
  for (int i = 0; i < 3; ++i) {
    if (!sText.bGetDotPart(i, sPart)) break;
    *apNumbers[i] = nParseInt32(sPart);
  }
  return true;
}

bool CCnx::bParseServerVersion() {
  return ParseVersionNumbers(m_sServerVersion, m_nServerMajor, m_nServerMinor, m_nServerBuild);
}

}  // namespace rurir
