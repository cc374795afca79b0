// The data file's operations that build on the SQL table object: the
// indexes it creates with a new table (one CREATE INDEX per key of the
// record, and the names they take) and its automatic-identifier object.
#include <atomic>
#include <ctime>
#include <new>
#include <string>
#include <string_view>

#include "foundation/ErrorStatus.h"
#include "foundation/TString.h"
#include "foundation/TextBuilder.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/MaxValueQuery.h"
#include "sqlaccess/StatementText.h"
#include "sqlaccess/TableSQL.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

// Module-wide, so that names made within one second differ; unsigned, and
// kept below 2^31 so that "%d" never writes a minus sign into a name.
std::atomic<uint32_t> gnIndexNameCounter{0};

}  // namespace

// The name joins KVIDX, the clock in seconds and the counter, so a clock of 1700000000 and a
// counter of 5 give KVIDX17000000005. It goes into the SQL unquoted, which works because it holds
// only capital letters and digits.
void BuildGeneratedIndexName(CTString &sName) {
  const uint32_t nTime = static_cast<uint32_t>(std::time(nullptr));
  // Relaxed order is enough because only the number itself must differ between threads; no other
  // data is published through it.
  const uint32_t nCounter = gnIndexNameCounter.fetch_add(1, std::memory_order_relaxed) & 0x7FFFFFFFu;
  sName = CTString(kFormatted, u"KVIDX%u%d", nTime, static_cast<int>(nCounter));
}

// Replaces a type whose length exceeds nLimit. With varchar, limit 8000 and long type text, "a
// varchar(9000), b varchar(20)" becomes "a text, b varchar(20)". False means a missing argument or
// nothing to replace, and sOut is then untouched, so the caller goes on with its own text.
bool bReplaceOversizedTypes(const char16_t *pszText, const char16_t *pszType, int32_t nLimit,
                            const char16_t *pszLongType, CTString &sOut) {
  if (!pszText || !pszType || !*pszType || !pszLongType) return false;
  const std::u16string_view text(pszText);
  std::u16string pattern(pszType);
  pattern.push_back(u'(');
  CTString sResult;
  size_t nCopied = 0;
  bool bReplaced = false;
  for (size_t nAt = text.find(pattern); nAt != std::u16string_view::npos; nAt = text.find(pattern, nAt)) {
    size_t nDigit = nAt + pattern.size();
    // The value saturates above the limit: a run of digits of any length
    // counts as oversized without overflowing.
    int64_t nValue = 0;
    while (nDigit < text.size() && text[nDigit] >= u'0' && text[nDigit] <= u'9') {
      if (nValue <= nLimit) nValue = nValue * 10 + (text[nDigit] - u'0');
      ++nDigit;
    }
    // A bracket without digits, as in varchar(max), leaves the value 0, so with a non-negative
    // limit that type is kept.
    if (nValue > nLimit) {
      sResult.AppendN(text.data() + nCopied, static_cast<int>(nAt - nCopied));
      sResult.Append(pszLongType);
      // Also skips the closing bracket. At the end of the text there is nothing to skip, and the
      // test keeps nCopied from passing the end, where the tail length below would turn negative.
      nCopied = nDigit < text.size() ? nDigit + 1 : nDigit;
      bReplaced = true;
    }
    nAt = nDigit;
  }
  if (!bReplaced) return false;
  sResult.AppendN(text.data() + nCopied, static_cast<int>(text.size() - nCopied));
  // Assigned only after the last read of the text, so pszText may point into sOut itself.
  sOut = std::move(sResult);
  return true;
}

// A single-column key takes a generated name; a composite key keeps its own name, which needs a
// connection to quote it.
bool CDataFile::BuildIndexName(CItemValueBase *pItem, CTString &sName, CErrorStatus *pStatus) {
  if (!pItem) return false;
  try {
    if (!pItem->bIsCompositeKey()) {
      BuildGeneratedIndexName(sName);
      return true;
    }
    CCnx *pCnx = m_pCnx.get();
    if (!pCnx) return false;
    if (pCnx->bPrefixIndexNames()) {
      CTString sPrefixed(m_pDesc ? m_pDesc->pszGetTableName() : u"");
      sPrefixed.Append(u"_");
      sPrefixed.Append(pItem->pszGetColumnName());
      // Prefix and name are joined before quoting so that they form one identifier: table ORDERS
      // and key BYDATE give ORDERS_BYDATE, then quoted.
      return pCnx->QuoteIdentifier(pStatus, sPrefixed.pszGet(), sName);
    }
    // The key's own name is an identifier like any other.
    return pCnx->QuoteName(pStatus, pItem->pszGetColumnName(), sName);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

// A key that fails does not stop the others: the result is false if one failed, yet indexes
// created before or after it stay in place.
bool CDataFile::bCreateIndexes(CTableSQL *pTable, int32_t nFlags, CErrorStatus *pStatus) {
  if (!pTable || !m_pRecord) return false;
  bool bAll = true;
  for (int i = 0; i < m_pRecord->nGetItemCount(); ++i) {
    CItemValueBase *pItem = m_pRecord->pGetItem(i);
    abi::IHostColumnDesc *pColumn = pItem ? pItem->pGetColumn() : nullptr;
    if (!pColumn) continue;
    const bool bComposite = pItem->bIsCompositeKey();
    const bool bUnique = pColumn->bIsUniqueKey() != 0;
    // Bit 1 takes single-column unique keys, bit 2 takes composite and ordinary keys. With nFlags
    // 1 a composite key is passed over even when it is unique.
    const bool bTakes = bComposite ? (nFlags & 2) != 0
                                   : ((pColumn->bIsKey() && (nFlags & 2)) || (bUnique && (nFlags & 1)));
    if (!bTakes) continue;
    try {
      CTString sName;
      if (!BuildIndexName(pItem, sName, pStatus)) {
        bAll = false;
        continue;
      }
      CTextListBuilder columns;
      if (bComposite) {
        // A composite key is indexed by its parts, in their stored order; its own name appears
        // only as the index name.
        for (int n = 0; n < pItem->nGetPartCount(); ++n) columns.AppendItem(pItem->pGetPart(n)->pszGetQuotedName());
      } else {
        columns.AppendItem(pItem->pszGetQuotedName());
      }
      StatementTextPtr pText(pNewStatementText());
      if (!pText) {
        CErrorStatus::AddOutOfMemory(pStatus);
        bAll = false;
        continue;
      }
      pText->AppendText(u"CREATE ");
      if (bUnique) pText->AppendText(u"UNIQUE");
      pText->AppendText(u" INDEX ");
      pText->AppendText(sName.pszGet());
      pText->AppendText(u" ON ");
      pText->AppendText(m_sTableName.pszGet());
      pText->AppendText(u" ( ");
      pText->AppendText(columns.pszGet(), columns.nGetLength());
      pText->AppendText(u" ) ");
      pText->SetStatementKind(kStatementKind6);
      if (!pTable->bRunText(pText.get(), 0, 0, nullptr, pStatus)) bAll = false;
    } catch (const std::bad_alloc &) {
      // Caught inside the loop, so running out of memory on one key still lets the next be tried.
      CErrorStatus::AddOutOfMemory(pStatus);
      bAll = false;
    }
  }
  return bAll;
}

// Made on first use and kept in m_pAutoId for later calls. The caller receives a reference of its
// own and must release it.
CMaxValueQuery *CDataFile::pGetAutoIdQuery(CErrorStatus *pStatus) {
  if (!m_pAutoId) {
    CMaxValueQuery *pMade = pNewAutoId();
    if (!pMade) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return nullptr;
    }
    m_pAutoId.reset(pMade);
  }
  CMaxValueQuery *pQuery = static_cast<CMaxValueQuery *>(m_pAutoId.get());
  pQuery->AddRef();
  return pQuery;
}

// A record without an automatic identifier counts as success, since there is nothing to assign.
bool CDataFile::bAssignNextAutoId(CErrorStatus *pStatus) {
  CItemValueBase *pItem = m_pRecord ? m_pRecord->pGetAutoIdItem() : nullptr;
  if (!pItem) return true;
  // Adopt takes over the reference already added by pGetAutoIdQuery; counting another here would
  // keep the query alive for good.
  MaxValueQueryPtr pQuery = MaxValueQueryPtr::Adopt(pGetAutoIdQuery(pStatus));
  if (!pQuery) return false;
  CTypedValue value;
  if (!pQuery->bGetNextValue(this, pItem, pStatus, value)) return false;
  return pItem->bWriteValue(value, 0, pStatus);
}

}  // namespace rurir
