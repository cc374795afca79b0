// Relation lines, the table-type filter and the CREATE TABLE foreign-key
// reader.
#include "host/CatalogText.h"

#include "foundation/TextUtils.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/TableDesc.h"

namespace rurir {

// The answers are string literals, so the caller neither frees nor copies them. A value outside 0
// to 4 gives the empty text and not null, so a caller can append the answer without a check and
// the tab-separated field stays in place.
const char16_t *pszRelationRuleCode(int32_t nRule) {
  switch (nRule) {
    case 0: return u"2022";
    case 1: return u"2021";
    case 2:
    case 4: return u"2023";
    case 3: return u"2020";
    default: return u"";
  }
}

namespace {

// A null table name is appended as empty text and the dot appears only with a schema: "dbo" and
// "Orders" give "dbo.Orders", a null schema and "Orders" give "Orders".
void AppendQualified(CTextBuilder &out, const char16_t *pszSchema, const char16_t *pszTable) {
  if (pszSchema && pszSchema[0]) {
    out.Append(pszSchema);
    out.Append(u".");
  }
  out.Append(pszTable ? pszTable : u"");
}

}  // namespace

void AppendRelationLine(CTextBuilder &out, int32_t nOptions, const char16_t *pszFirstSchema,
                        const char16_t *pszFirstTable, const char16_t *pszFirstColumns,
                        const char16_t *pszSecondSchema, const char16_t *pszSecondTable,
                        const char16_t *pszSecondColumns, int32_t nUpdateRule, int32_t nDeleteRule) {
  // The break goes before a line and not after it, so one builder can be passed through many calls
  // and three lines hold two breaks, with none at the end.
  if (!out.bIsEmpty()) out.Append(u"\r\n");
  AppendQualified(out, pszFirstSchema, pszFirstTable);
  out.Append(u"_");
  AppendQualified(out, pszSecondSchema, pszSecondTable);
  out.Append(u"\t");
  AppendQualified(out, pszFirstSchema, pszFirstTable);
  out.Append(u"\t");
  out.Append(pszFirstColumns ? pszFirstColumns : u"");
  out.Append(u"\t0,N\t");
  AppendQualified(out, pszSecondSchema, pszSecondTable);
  out.Append(u"\t");
  out.Append(pszSecondColumns ? pszSecondColumns : u"");
  out.Append(u"\t0,1");
  // A short line has seven tab-separated fields and ends right after "0,1". The detailed form adds
  // two, so the tab before them is written only past this return.
  if ((nOptions & kListDetailed) == 0) return;
  out.Append(u"\t");
  out.Append(pszRelationRuleCode(nUpdateRule));
  out.Append(u"\t");
  out.Append(pszRelationRuleCode(nDeleteRule));
}

// The conditions are gathered in a builder of their own because the parentheses depend on whether
// there are any. Base tables and views with the filter "AND X" give "(TABLE_TYPE='BASE TABLE' OR
// TABLE_TYPE='VIEW') AND X". With no type flag the result is a blank and the filter, without empty
// parentheses.
void BuildTableTypeFilter(CTextBuilder &out, const char16_t *pszFilter, int32_t nFlags) {
  out.Truncate(0);
  CTextBuilder types;
  auto add = [&](const char16_t *pszCondition) {
    if (!types.bIsEmpty()) types.Append(u" OR ");
    types.Append(pszCondition);
  };
  if (nFlags & kListBaseTables) add(u"TABLE_TYPE='BASE TABLE'");
  if (nFlags & kListSystemTables) add(u"TABLE_TYPE='SYSTEM TABLE'");
  if (nFlags & kListViews) add(u"TABLE_TYPE='VIEW'");
  const bool bFilter = pszFilter && pszFilter[0];
  if (bFilter && !types.bIsEmpty()) {
    out.Append(u"(");
    out.AppendBuilder(types);
    out.Append(u")");
  } else {
    out.AppendBuilder(types);
  }
  if (bFilter) {
    out.Append(u" ");
    out.Append(pszFilter);
  }
}

// The first matching key in item order wins. Without a match, with a null description or with
// fewer than two names, the list is left as it came, so callers can use sColumns either way.
void ResolveCompositeKeyName(CTableDesc *pDesc, CTString &sColumns, int nCount) {
  if (pDesc == nullptr || nCount < 2) return;
  for (int i = 0; i < pDesc->nGetItemCount(); ++i) {
    CColumnDesc *pItem = pDesc->pItemAt(i);
    // The part count is compared before any name is joined, so a key on "a,b,c" is passed over for
    // a list of two names.
    if (!pItem || !pItem->bIsCompositeKey() || pItem->nGetComponentCount() != nCount) continue;
    CTString sJoined;
    for (int n = 0; n < nCount; ++n) {
      if (n > 0) sJoined.AppendChar(u',');
      CColumnDesc *pPart = pItem->pComponentAt(n);
      sJoined.Append(pPart ? pPart->pszGetName() : u"");
    }
    // The comparison is by position: a key with parts a and b matches "A,B" but not "b,a".
    if (sJoined.bEqualNoCase(sColumns)) {
      sColumns = pItem->pszGetName();
      return;
    }
  }
}

namespace {

// A cursor over the CREATE TABLE text; every step answers false when the
// text does not have the expected shape there.
class CCreateTextReader {
 public:
  // The reader keeps a bare pointer, so the text must end in a zero unit and outlive the reader.
  explicit CCreateTextReader(const char16_t *p) : m_p(p) {}

  const char16_t *pAt() const { return m_p; }
  void SkipBlanks() {
    while (*m_p == u' ' || *m_p == u'\t') ++m_p;
  }
  // Letter case is ignored, but blanks inside the word must match one for one. The cursor moves
  // only on a full match, so after a false answer another word can be tried at the same place, as
  // Rule does.
  bool bWord(const char16_t *pszWord) {
    int n = 0;
    while (pszWord[n]) {
      if (m_p[n] == 0) return false;  // the text ends inside the word
      ++n;
    }
    if (!CTString(m_p, n).bEqualNoCase(pszWord)) return false;
    m_p += n;
    return true;
  }
  bool bChar(char16_t ch) {
    if (*m_p != ch) return false;
    ++m_p;
    return true;
  }
  // A name in back quotes.
  bool bQuotedName(CTString &sOut) {
    // A failure past the opening quote leaves the cursor inside the name, so the caller has to
    // give up on this constraint and not try another form.
    if (!bChar(u'`')) return false;
    const char16_t *pStart = m_p;
    while (*m_p && *m_p != u'`') ++m_p;
    if (*m_p != u'`') return false;
    sOut.SetN(pStart, static_cast<int>(m_p - pStart));
    ++m_p;
    return true;
  }
  // "(" quoted names separated by "," ")", joined by ","; nCount names.
  bool bNameList(CTString &sOut, int &nCount) {
    nCount = 0;
    sOut.Empty();
    if (!bChar(u'(')) return false;
    for (;;) {
      SkipBlanks();
      CTString sName;
      if (!bQuotedName(sName)) return false;
      // The old count decides about the comma and the new one counts the name: (`a`, `b`) gives
      // "a,b" and 2. An empty pair of parentheses fails earlier, because a name is required after
      // "(" and after each comma.
      if (nCount++ > 0) sOut.AppendChar(u',');
      sOut.AppendString(sName);
      SkipBlanks();
      if (bChar(u')')) return true;
      if (!bChar(u',')) return false;
    }
  }
  // CASCADE 0, SET NULL 2, NO ACTION 3; any other word leaves nRule.
  void Rule(int32_t &nRule) {
    SkipBlanks();
    if (bWord(u"CASCADE"))
      nRule = 0;
    else if (bWord(u"SET NULL"))
      nRule = 2;
    else if (bWord(u"NO ACTION"))
      nRule = 3;
  }

 private:
  const char16_t *m_p;
};

}  // namespace

void ParseCreateTableForeignKeys(CTextBuilder &out, const char16_t *pszCreateText, const char16_t *pszTable,
                                 CTableDesc *pDesc, int32_t nOptions, const ReferencedTableLoader &load,
                                 const ReferencedTableRelease &release) {
  // Each reader points into this copy, which lives until the function returns. A null text becomes
  // an empty one, in which no constraint is found.
  const CTString sText(pszCreateText ? pszCreateText : u"");
  const char16_t *pText = sText.pszGet();
  // 10 is the length of "CONSTRAINT". The search resumes just behind the keyword and not where the
  // reader stopped, so a constraint given up halfway cannot hide the next one.
  for (int nAt = sText.nFind(u"CONSTRAINT"); nAt >= 0; nAt = sText.nFind(u"CONSTRAINT", nAt + 10)) {
    CCreateTextReader r(pText + nAt + 10);
    CTString sName, sColumns, sReferenced, sReferencedColumns;
    int nColumns = 0, nReferencedColumns = 0;
    r.SkipBlanks();
    if (!r.bQuotedName(sName)) continue;
    r.SkipBlanks();
    if (!r.bWord(u"FOREIGN KEY")) continue;
    r.SkipBlanks();
    if (!r.bNameList(sColumns, nColumns)) continue;
    if (nColumns >= 2) ResolveCompositeKeyName(pDesc, sColumns, nColumns);
    r.SkipBlanks();
    if (!r.bWord(u"REFERENCES")) continue;
    r.SkipBlanks();
    if (!r.bQuotedName(sReferenced)) continue;
    r.SkipBlanks();
    if (!r.bNameList(sReferencedColumns, nReferencedColumns)) continue;
    // A single referenced column keeps its own name, so the loader is called only for lists of two
    // or more. Nothing leaves the loop body between a successful load and its release.
    if (nReferencedColumns >= 2) {
      CTableDesc *pReferenced = load(sReferenced);
      if (pReferenced == nullptr) continue;
      ResolveCompositeKeyName(pReferenced, sReferencedColumns, nReferencedColumns);
      release(pReferenced);
    }
    if ((nOptions & kListDetailed) == 0) continue;
    // 1 is the restrict action, "2021". It stands when a clause is absent or names an action that
    // Rule does not know.
    int32_t nDeleteRule = 1, nUpdateRule = 1;
    r.SkipBlanks();
    if (r.bWord(u"ON DELETE ")) r.Rule(nDeleteRule);
    r.SkipBlanks();
    if (r.bWord(u"ON UPDATE ")) r.Rule(nUpdateRule);
    // For table ord, CONSTRAINT `fk1` FOREIGN KEY (`cid`) REFERENCES `cust` (`id`) ON DELETE
    // CASCADE gives fk1, cust, id, "0,N", ord, cid, "0,1", "2021", "2022". The first field is the
    // constraint's own name, unlike the joined table names of AppendRelationLine.
    if (!out.bIsEmpty()) out.Append(u"\r\n");
    out.AppendString(sName);
    out.Append(u"\t");
    out.AppendString(sReferenced);
    out.Append(u"\t");
    out.AppendString(sReferencedColumns);
    out.Append(u"\t0,N\t");
    out.Append(pszTable ? pszTable : u"");
    out.Append(u"\t");
    out.AppendString(sColumns);
    out.Append(u"\t0,1\t");
    out.Append(pszRelationRuleCode(nUpdateRule));
    out.Append(u"\t");
    out.Append(pszRelationRuleCode(nDeleteRule));
  }
}

}  // namespace rurir
