// An in-memory table of composite keys and an evaluator of the WHERE
// conditions the filter trees and the query translation write (NULL first,
// texts without regard to case), shared by the filter and translation tests
// and their real-server counterparts.
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "sqlaccess/Filter.h"
#include "sqlaccess/Record.h"
#include "support/TestCnx.h"
#include "values/TypedValue.h"

namespace rurir::testing {

// A filter owner over one record and no query.
class CTestFilterOwner final : public IFilterOwner {
 public:
  explicit CTestFilterOwner(CRecord *pRecord) : m_pRecord(pRecord) {}
  CRecord *pGetFilterRecord() override { return m_pRecord; }
  CQueryDesc *pGetFilterQueryDesc() override { return nullptr; }

 private:
  CRecord *m_pRecord;
};

// A value of the in-memory table: NULL, a number, a text, or a time of day
// ("hh:mm:ss.mmm", ordered as that text).
struct Cell {
  bool bNull = true;
  bool bText = false;
  int n = 0;
  std::u16string s;
  bool bTime = false;
};
inline Cell N(int n) { return Cell{false, false, n, {}}; }
inline Cell T(const char16_t *psz) { return Cell{false, true, 0, psz}; }
inline Cell Tm(const char16_t *pszTime) { return Cell{false, true, 0, pszTime, true}; }
inline const Cell kNullCell{};
using Row = std::map<std::u16string, Cell>;

inline std::u16string Folded(const std::u16string &s) {
  std::u16string out(s);
  for (char16_t &c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}
// NULL first; texts without regard to case (the collation's rule).
inline int nCompareCells(const Cell &x, const Cell &y) {
  if (x.bNull || y.bNull) return x.bNull == y.bNull ? 0 : x.bNull ? -1 : 1;
  if (x.bText) return Folded(x.s).compare(Folded(y.s)) < 0 ? -1 : Folded(x.s) == Folded(y.s) ? 0 : 1;
  return x.n < y.n ? -1 : x.n > y.n ? 1 : 0;
}

// Evaluates a rendered WHERE or join condition (the forms the trees and the
// translation write) over a row, in SQL's three-valued logic. Columns are
// bare ("a") or qualified and quoted ("[p].[a]" or "\"p\".\"a\"", looked
// up as "p.a");
// time columns are read through the text forms the translation writes for
// SQL Server (REPLACE, CONVERT with styles 108 and 114, SUBSTRING).
class CConditionEvaluator {
 public:
  enum Truth { kFalse, kTrue, kUnknown };
  CConditionEvaluator(const std::u16string &sText, const Row &row) : m_s(sText), m_row(row) {}
  Truth Evaluate() {
    Truth t = Or();
    Blanks();
    if (m_i != m_s.size()) m_bError = true;
    return t;
  }
  bool bError() const { return m_bError; }

 private:
  void Blanks() {
    while (m_i < m_s.size() && m_s[m_i] == u' ') ++m_i;
  }
  static bool bNameChar(char16_t c) { return c < 0x80 && (c == u'_' || std::isalnum(static_cast<unsigned char>(c))); }
  bool bWord(const char16_t *pszWord) {
    Blanks();
    const std::u16string w(pszWord);
    if (m_s.compare(m_i, w.size(), w) != 0) return false;
    const size_t nEnd = m_i + w.size();
    if (nEnd < m_s.size() && bNameChar(m_s[nEnd]) && std::isalpha(w[0])) return false;
    m_i = nEnd;
    return true;
  }
  bool bAt(char16_t c) {
    Blanks();
    return m_i < m_s.size() && m_s[m_i] == c;
  }
  void Expect(char16_t c) {
    if (bAt(c)) ++m_i;
    else Fail();
  }
  void Fail() {
    m_bError = true;
    m_i = m_s.size();
  }
  static Truth Not(Truth t) { return t == kUnknown ? kUnknown : t == kTrue ? kFalse : kTrue; }
  Truth Or() {
    Truth t = And();
    while (bWord(u"OR")) {
      Truth r = And();
      t = (t == kTrue || r == kTrue) ? kTrue : (t == kUnknown || r == kUnknown) ? kUnknown : kFalse;
    }
    return t;
  }
  Truth And() {
    Truth t = Unary();
    while (bWord(u"AND")) {
      Truth r = Unary();
      t = (t == kFalse || r == kFalse) ? kFalse : (t == kUnknown || r == kUnknown) ? kUnknown : kTrue;
    }
    return t;
  }
  Truth Unary() {
    if (bWord(u"NOT")) return Not(Unary());
    if (bWord(u"(")) {
      Truth t = Or();
      if (!bWord(u")")) m_bError = true;
      return t;
    }
    if (bWord(u"0=1")) return kFalse;
    if (bWord(u"1=1")) return kTrue;
    const Cell left = Operand();
    if (m_bError) return kUnknown;
    if (bWord(u"IS")) {
      const bool bNot = bWord(u"NOT");
      if (!bWord(u"NULL")) m_bError = true;
      return (left.bNull != bNot) ? kTrue : kFalse;
    }
    static const char16_t *const apszOps[] = {u"<>", u"<=", u">=", u"=", u"<", u">"};
    int nOp = -1;
    for (int k = 0; k < 6 && nOp < 0; ++k)
      if (bWord(apszOps[k])) nOp = k;
    const Cell right = Operand();
    if (nOp < 0) m_bError = true;
    if (left.bNull || right.bNull) return kUnknown;
    const int c = nCompareCells(left, right);
    const bool b = nOp == 0 ? c != 0 : nOp == 1 ? c <= 0 : nOp == 2 ? c >= 0 : nOp == 3 ? c == 0 : nOp == 4 ? c < 0 : c > 0;
    return b ? kTrue : kFalse;
  }
  // A bare, bracketed or double-quoted name (its closing delimiter doubled
  // inside).
  std::u16string Name() {
    Blanks();
    std::u16string name;
    if (m_i < m_s.size() && (m_s[m_i] == u'[' || m_s[m_i] == u'"')) {
      const char16_t chClose = m_s[m_i] == u'[' ? u']' : u'"';
      for (++m_i; m_i < m_s.size(); ++m_i) {
        if (m_s[m_i] == chClose) {
          if (m_i + 1 < m_s.size() && m_s[m_i + 1] == chClose) {
            name += chClose;
            ++m_i;
            continue;
          }
          ++m_i;
          return name;
        }
        name += m_s[m_i];
      }
      Fail();
      return name;
    }
    while (m_i < m_s.size() && bNameChar(m_s[m_i])) name += m_s[m_i++];
    return name;
  }
  // A literal, a column of the row or a function call.
  Cell Operand() {
    Blanks();
    if (m_i >= m_s.size()) {
      Fail();
      return kNullCell;
    }
    const char16_t c = m_s[m_i];
    if (c == u'\'' || c == u'-' || (c >= u'0' && c <= u'9') ||
        (c == u'N' && m_i + 1 < m_s.size() && m_s[m_i + 1] == u'\''))
      return Literal();
    std::u16string name = Name();
    if (name.empty()) {
      Fail();
      return kNullCell;
    }
    if (bAt(u'(')) return Call(name);
    while (bAt(u'.')) {
      ++m_i;
      name += u'.';
      name += Name();
    }
    auto it = m_row.find(name);
    if (it == m_row.end()) {
      Fail();
      return kNullCell;
    }
    return it->second;
  }
  // REPLACE(x, from, to), SUBSTRING(x, start, length) and
  // CONVERT(varchar(n), time, 108 or 114); NULL in, NULL out.
  Cell Call(const std::u16string &name) {
    Expect(u'(');
    int nTypeLength = -1;
    if (name == u"CONVERT") {
      Name();
      if (bAt(u'(')) {
        ++m_i;
        nTypeLength = Literal().n;
        Expect(u')');
      }
      Expect(u',');
    }
    std::vector<Cell> args{Operand()};
    while (!m_bError && bAt(u',')) {
      ++m_i;
      args.push_back(Operand());
    }
    Expect(u')');
    if (m_bError || args.size() != (name == u"CONVERT" ? 2u : 3u)) {
      Fail();
      return kNullCell;
    }
    for (const Cell &arg : args)
      if (arg.bNull) return kNullCell;
    const Cell &x = args[0];
    std::u16string out;
    if (name == u"REPLACE" && x.bText && args[1].bText && args[2].bText && !args[1].s.empty()) {
      out = x.s;
      for (size_t n = out.find(args[1].s); n != std::u16string::npos; n = out.find(args[1].s, n + args[2].s.size()))
        out.replace(n, args[1].s.size(), args[2].s);
    } else if (name == u"SUBSTRING" && x.bText && !args[1].bText && !args[2].bText && args[1].n >= 1) {
      const size_t nStart = static_cast<size_t>(args[1].n - 1);
      out = nStart < x.s.size() ? x.s.substr(nStart, static_cast<size_t>(std::max(args[2].n, 0))) : u"";
    } else if (name == u"CONVERT" && x.bTime && x.s.size() == 12 && (args[1].n == 108 || args[1].n == 114)) {
      out = x.s.substr(0, 8);
      if (args[1].n == 114) out += u":" + x.s.substr(9, 3);
      if (nTypeLength >= 0 && out.size() > static_cast<size_t>(nTypeLength)) out.resize(static_cast<size_t>(nTypeLength));
    } else {
      Fail();
      return kNullCell;
    }
    return T(out.c_str());
  }
  Cell Literal() {
    Blanks();
    if (m_i < m_s.size() && m_s[m_i] == u'N') ++m_i;
    if (m_i < m_s.size() && m_s[m_i] == u'\'') {
      std::u16string s;
      for (++m_i; m_i < m_s.size(); ++m_i) {
        if (m_s[m_i] == u'\'') {
          if (m_i + 1 < m_s.size() && m_s[m_i + 1] == u'\'') {
            s += u'\'';
            ++m_i;
            continue;
          }
          ++m_i;
          return T(s.c_str());
        }
        s += m_s[m_i];
      }
      m_bError = true;
      return kNullCell;
    }
    size_t nStart = m_i;
    if (m_i < m_s.size() && m_s[m_i] == u'-') ++m_i;
    while (m_i < m_s.size() && m_s[m_i] >= u'0' && m_s[m_i] <= u'9') ++m_i;
    if (nStart == m_i) {
      m_bError = true;
      return kNullCell;
    }
    return N(std::stoi(std::string(m_s.begin() + nStart, m_s.begin() + m_i)));
  }

  std::u16string m_s;
  const Row &m_row;
  size_t m_i = 0;
  bool m_bError = false;
};

// The in-memory table: every combination of a, b and c (NULL included), e
// following a, and some keys twice.
inline std::vector<Row> KeyTable() {
  std::vector<Row> rows;
  const Cell aA[] = {kNullCell, N(1), N(2), N(3)};
  const Cell aB[] = {kNullCell, N(1), N(2)};
  const Cell aC[] = {kNullCell, T(u"x"), T(u"Y"), T(u"z")};
  for (const Cell &a : aA)
    for (const Cell &b : aB)
      for (const Cell &c : aC) rows.push_back(Row{{u"a", a}, {u"b", b}, {u"c", c}, {u"e", a.bNull ? kNullCell : N(4 - a.n)}});
  // Duplicates of a key, one differing only in case.
  rows.push_back(Row{{u"a", N(2)}, {u"b", N(1)}, {u"c", T(u"Y")}, {u"e", N(2)}});
  rows.push_back(Row{{u"a", N(2)}, {u"b", N(1)}, {u"c", T(u"X")}, {u"e", N(2)}});
  return rows;
}

struct KeySpec {
  const char16_t *pszKey;
  std::vector<const char16_t *> parts;
  std::vector<bool> descending;
};

// Three-way key order of a row against a bound over its first parts.
inline int nKeyOrder(const KeySpec &key, const Row &row, const std::vector<Cell> &bound) {
  for (size_t i = 0; i < bound.size(); ++i) {
    int c = nCompareCells(row.at(key.parts[i]), bound[i]);
    if (key.descending[i]) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

// The cell as the host's value (a NULL int for NULL).
inline CTypedValue ValueOf(const Cell &cell) {
  CTypedValue v;
  if (cell.bText) v.SetText(cell.s.c_str());
  else v.SetInt4(cell.n);
  if (cell.bNull) v.SetNull();
  return v;
}

// The composite keys of the in-memory table, in their parts' order.
inline std::vector<KeySpec> KeySpecs() {
  return {
      {u"kab", {u"a", u"b"}, {false, false}},
      {u"keb", {u"e", u"b"}, {true, false}},
      {u"kabc", {u"a", u"b", u"c"}, {false, false, false}},
      {u"kaeb", {u"a", u"e", u"c"}, {false, true, false}},
  };
}

// The bound's values for the key's parts (a longer bound is cut to them).
inline std::vector<Cell> BoundFor(const KeySpec &key, const std::vector<Cell> &bound) {
  return std::vector<Cell>(bound.begin(), bound.begin() + std::min(bound.size(), key.parts.size()));
}
inline std::vector<CTypedValue> ValuesOf(const std::vector<Cell> &cells) {
  std::vector<CTypedValue> out;
  for (const Cell &c : cells) out.push_back(ValueOf(c));
  return out;
}

inline std::string Describe(const std::vector<Cell> &bound) {
  std::string s = "(";
  for (const Cell &c : bound) s += (c.bNull ? std::string("NULL") : c.bText ? Narrow(c.s) : std::to_string(c.n)) + ",";
  return s + ")";
}

}  // namespace rurir::testing
