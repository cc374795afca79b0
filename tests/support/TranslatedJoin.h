// A parsed self-join with aliases over a table of people and their bosses
// with a time column ("SELECT p.id, m.id FROM E AS p JOIN E AS m ON
// p.boss = m.id WHERE p.tm ... ORDER BY p.tm, p.id"), its translation, and
// the pairs the in-memory evaluator selects from the same rows, shared by the
// translation tests and their real-server counterpart.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "foundation/RefPtr.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/StatementText.h"
#include "support/KeyRangeEvaluator.h"
#include "support/ParsedQuery.h"
#include "support/TestCnx.h"
#include "values/TypedValue.h"

namespace rurir::testing {

// One WHERE condition of the join: p.tm against a time constant or m.tm.
struct JoinCase {
  int32_t nCode;               // the comparison's node code
  const char16_t *pszOperator;  // as the host text writes it
  const char16_t *pszDigits;    // the constant's host time digits; null: m.tm
  int32_t nTimeSize;            // the time column's size: its text has size - 1 digits
  bool bReverse;                // the order read backwards
  std::vector<std::pair<int, int>> expected;  // (p.id, m.id) in order
};

// The table's rows: a boss of none and one that does not exist, times equal
// but for their milliseconds, a second apart, and NULL.
inline std::vector<Row> JoinTable() {
  struct Person {
    int nId;
    Cell boss;
    Cell tm;
  };
  const Person aPeople[] = {
      {1, kNullCell, Tm(u"08:00:00.000")}, {2, N(1), Tm(u"12:30:00.000")}, {3, N(1), Tm(u"12:30:00.500")},
      {4, N(2), Tm(u"12:29:59.999")},      {5, N(2), kNullCell},            {6, N(3), Tm(u"12:31:00.000")},
      {7, N(9), Tm(u"12:30:00.000")},      {8, N(3), Tm(u"23:59:59.000")},
  };
  std::vector<Row> rows;
  for (const Person &p : aPeople) rows.push_back(Row{{u"id", N(p.nId)}, {u"boss", p.boss}, {u"tm", p.tm}});
  return rows;
}

// The join of one case as the host's parser gives it, over a table of the
// given (dotted) name.
class CTranslatedJoin {
 public:
  CTranslatedJoin(const char16_t *pszTable, const JoinCase &c)
      : m_case(c),
        m_table(pszTable, {{u"id", kColInt32, 4}, {u"boss", kColInt32, 4}, {u"tm", kColTime, c.nTimeSize}}),
        m_sWhere(u"p.tm " + std::u16string(c.pszOperator) + (c.pszDigits ? u" '12:30:00'" : u" m.tm")),
        m_sText(u"SELECT p.id, m.id FROM " + From(pszTable, u"p") + u" JOIN " + From(pszTable, u"m") +
                u" ON p.boss = m.id WHERE " + m_sWhere + u" ORDER BY p.tm, p.id"),
        m_parsed(m_sText.c_str()) {
    CParsed &q = m_parsed;
    q.Table(u"", u"p", m_table.p);
    q.Table(u"", u"m", m_table.p);
    q.Clause(kTokenSelectList, u"p.id, m.id");
    q.Clause(kTokenTable, From(pszTable, u"p").c_str()).Clause(kTokenTable, From(pszTable, u"m").c_str());
    q.Item(kTokenSelectList, u"p.id", u"p", u"id");
    q.Item(kTokenSelectList, u"m.id", u"m", u"id");
    q.Clause(kTokenJoin, u"p.boss = m.id");
    q.Root(kTokenJoin, 0,
           q.Op(abi::kNodeEqual, u"p.boss = m.id", {q.Col(u"p.boss", u"p", u"boss"), q.Col(u"m.id", u"m", u"id", 1)}));
    q.Clause(kTokenWhere, (u"WHERE " + m_sWhere).c_str());
    abi::IHostExpressionNode *pRight;
    if (c.pszDigits) {
      m_constant.SetTime(c.pszDigits);
      pRight = q.Const(u"'12:30:00'", &m_constant);
    } else {
      pRight = q.Col(u"m.tm", u"m", u"tm");
    }
    q.Root(kTokenWhere, 0, q.Op(c.nCode, m_sWhere.c_str(), {q.Col(u"p.tm", u"p", u"tm"), pRight}));
    q.Clause(kTokenOrderBy, u"ORDER BY p.tm, p.id");
    q.Item(kTokenOrderBy, u"p.tm", u"p", u"tm", u"", 0, 1);
    q.Item(kTokenOrderBy, u"p.id", u"p", u"id", u"", 0, 1);
  }

  // The translation with its parameters written as literals, or "<failed>".
  std::u16string Translated(CStatementText &text) {
    RefPtr<CQueryDesc> desc(CQueryDesc::pCreate(m_parsed.query().get(), nullptr, false));
    CErrorStatus status;
    text.SetReverseOrder(m_case.bReverse);
    const char16_t *psz = nullptr;
    if (desc && text.bSetRawText(desc.get(), nullptr, 0, nullptr, &status)) psz = text.pszGetExpandedText(&status);
    EXPECT_NE(psz, nullptr) << Narrow(ReportOf(status));
    return psz ? psz : u"<failed>";
  }

  // The (p.id, m.id) pairs the translation's join and WHERE conditions let
  // through over the rows, in its order (p.tm, then p.id; both backwards
  // when reversed); an evaluator error fails the test.
  std::vector<std::pair<int, int>> Evaluated(const std::u16string &sTranslated, const std::vector<Row> &rows) const {
    const size_t nOn = sTranslated.find(u" ON "), nWhere = sTranslated.find(u" WHERE "),
                 nOrder = sTranslated.find(u" ORDER BY ");
    if (nOn == std::u16string::npos || nWhere == std::u16string::npos || nOrder == std::u16string::npos ||
        !(nOn < nWhere && nWhere < nOrder)) {
      ADD_FAILURE() << "not a join with WHERE and ORDER BY: " << Narrow(sTranslated);
      return {};
    }
    const std::u16string sCondition = u"(" + sTranslated.substr(nOn + 4, nWhere - nOn - 4) + u") AND (" +
                                      sTranslated.substr(nWhere + 7, nOrder - nWhere - 7) + u")";
    std::vector<std::pair<const Row *, const Row *>> selected;
    for (const Row &p : rows) {
      for (const Row &m : rows) {
        Row pair;
        for (const auto &[name, cell] : p) pair[u"p." + name] = cell;
        for (const auto &[name, cell] : m) pair[u"m." + name] = cell;
        CConditionEvaluator eval(sCondition, pair);
        if (eval.Evaluate() == CConditionEvaluator::kTrue) selected.emplace_back(&p, &m);
        EXPECT_FALSE(eval.bError()) << Narrow(sCondition);
      }
    }
    std::stable_sort(selected.begin(), selected.end(), [&](const auto &x, const auto &y) {
      int c = nCompareCells(x.first->at(u"tm"), y.first->at(u"tm"));
      if (c == 0) c = nCompareCells(x.first->at(u"id"), y.first->at(u"id"));
      return m_case.bReverse ? c > 0 : c < 0;
    });
    std::vector<std::pair<int, int>> out;
    for (const auto &[p, m] : selected) out.emplace_back(p->at(u"id").n, m->at(u"id").n);
    return out;
  }

 private:
  static std::u16string From(const char16_t *pszTable, const char16_t *pszAlias) {
    return std::u16string(pszTable) + u" AS " + pszAlias;
  }

  JoinCase m_case;
  HostTable m_table;
  CTypedValue m_constant;
  std::u16string m_sWhere;
  std::u16string m_sText;
  CParsed m_parsed;
};

// The conditions: each operator, the constant fitted to the column's digits
// (HHMM, HHMMSS, HHMMSSCCC; longer and shorter than the host's value), a
// time column against another, and the order read backwards. The expected
// pairs follow from JoinTable by hand.
inline std::vector<JoinCase> JoinCases() {
  using namespace abi;
  return {
      // HHMMSS: the milliseconds of 12:30:00.500 drop out.
      {kNodeGreaterEqual, u">=", u"123000000", 7, false, {{2, 1}, {3, 1}, {6, 3}, {8, 3}}},
      {kNodeEqual, u"=", u"123000000", 7, true, {{3, 1}, {2, 1}}},
      {kNodeLess, u"<", u"123000", 7, false, {{4, 2}}},
      // HHMMSSCCC: a six-digit value means its whole second.
      {kNodeEqual, u"=", u"123000", 10, false, {{2, 1}}},
      {kNodeGreater, u">", u"123000", 10, true, {{8, 3}, {6, 3}, {3, 1}}},
      // HHMM.
      {kNodeLessEqual, u"<=", u"123000000", 5, false, {{4, 2}, {2, 1}, {3, 1}}},
      {kNodeNotEqual, u"<>", u"123000000", 5, false, {{4, 2}, {6, 3}, {8, 3}}},
      // Column against column, both as text.
      {kNodeGreater, u">", nullptr, 7, false, {{2, 1}, {3, 1}, {6, 3}, {8, 3}}},
      {kNodeLess, u"<", nullptr, 10, true, {{4, 2}}},
  };
}

}  // namespace rurir::testing
