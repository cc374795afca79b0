// The connection base: construction from the host description and its
// keywords, names, the host-level transactions, one-shot execution and the
// connection details written into errors. The dialect services are in
// CnxDialect.cpp.
#include "sqlaccess/Cnx.h"

#include <climits>
#include <new>

#include "foundation/HashMap.h"
#include "foundation/KeyValueList.h"
#include "foundation/TextUtils.h"
#include "foundation/SharedString.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/DumpLabels.h"
#include "sqlaccess/StatementSQL.h"
#include "sqlaccess/Transaction.h"

namespace rurir {

// Builds a connection from the host's description and runs one-shot SQL for it. The constructor
// copies the extended information and cuts the known keywords out of that copy, with the
// description's own values as fallback for some of them; the database and application names are
// resolved when first asked for. Begin, commit and rollback go through one chain object, made at
// the first begin and kept after a transaction ends. SQL text runs on a fresh statement from the
// driver services and fails with an error when none can be had. AddInfoToError writes the
// resulting settings into an error.
CTString gsOdbcDriverVersion;
CTString gsOdbcLibraryPath;

namespace {

// Module-wide; every call arrives under the module lock.
int32_t gnCnxInstanceCounter = 0;

constexpr char16_t kDefaultApplicationName[] = u"ZELMOR Korvan";

// Tests for overflow before each step, since signed overflow is undefined. For int32_t, 214748364
// followed by 7 passes, because (2147483647 - 7) / 10 is 214748364; followed by 8 the limit drops
// to 214748363 and nMax is returned at once, without reading the remaining digits.
template <class TInt>
TInt ParseSaturating(const char16_t *pszText, TInt nMin, TInt nMax) {
  if (!pszText) return 0;
  const char16_t *p = pszText;
  while (*p == u' ' || *p == u'\t') ++p;
  bool bNegative = false;
  if (*p == u'+' || *p == u'-') bNegative = *p++ == u'-';
  TInt n = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    const TInt nDigit = static_cast<TInt>(*p - u'0');
    // Negative numbers are built downwards from 0, because nMin has no positive counterpart:
    // "-2147483648" is reached exactly, while a last digit of 9 returns nMin.
    if (bNegative) {
      if (n < (nMin + nDigit) / 10) return nMin;
      n = n * 10 - nDigit;
    } else {
      if (n > (nMax - nDigit) / 10) return nMax;
      n = n * 10 + nDigit;
    }
  }
  return n;
}

const char16_t *pszOrNull(const char16_t *psz) { return psz ? psz : u"NULL"; }

// "UTF-16", "UTF-8" or the decimal page.
void CodePageText(int32_t nCodePage, CTString &sOut) {
  if (nCodePage == kCodePageUtf16)
    sOut = u"UTF-16";
  else if (nCodePage == kCodePageUtf8)
    sOut = u"UTF-8";
  else
    sOut.Format(u"%d", nCodePage);
}

}  // namespace

int32_t nParseInt32(const char16_t *pszText) { return ParseSaturating<int32_t>(pszText, INT32_MIN, INT32_MAX); }
int64_t nParseInt64(const char16_t *pszText) { return ParseSaturating<int64_t>(pszText, INT64_MIN, INT64_MAX); }

// ---------------------------------------------------------------------------
// Construction

CCnx::CCnx(const char16_t *pszCnxName, abi::IHostCnxDesc *pHostDesc)
    : m_nInstance(++gnCnxInstanceCounter), m_pHostDesc(pHostDesc), m_tbCnxText(kTextBuilderGrowStep) {
  // The order matters: m_sExtInfo must be filled before ReadKeywords searches it and cuts it down.
  // BuildCnxText reads the description itself, so the connection text still shows the extended
  // information with its keywords.
  m_nHostCodePage = CharsetToCodePage(nGetHostCharset());
  m_sCnxName = pszCnxName;
  BuildCnxText();
  m_sExtInfo = m_pHostDesc->pszGetExtendedInfo();
  ReadKeywords();
}

CCnx::~CCnx() {
  // The levels point back here: let them go while the connection is whole.
  m_pTransaction.reset();
}

void CCnx::ReadKeywords() {
  CTString sValue;
  bool bFound = false;
  // A keyword given with an empty value counts as absent, so the fallback of the caller applies.
  // Each successful read leaves its text in the shared sValue, which must be parsed before the
  // next call.
  auto bRead = [&](const char16_t *pszKeyword) {
    bGetExtInfoValue(sValue, &bFound, pszKeyword, true);
    return bFound && !sValue.bIsEmpty();
  };

  // The keyword wins over the host's value. A text without a leading number, such as "abc", parses
  // to 0 and is still taken as given.
  m_nCnxTimeout = bRead(u"KV Connection Timeout") ? nParseInt32(sValue) : m_pHostDesc->nGetConnectionTimeout();
  m_nCmdTimeout = bRead(u"KV Command Timeout") ? nParseInt32(sValue) : m_pHostDesc->nGetCommandTimeout();
  if (bRead(u"KV Lock Timeout")) m_nLockTimeout = nParseInt32(sValue);
  // The host is asked for a cache size only if its interface version has that slot; calling it on
  // an older description would go past the end of its interface. Otherwise the field keeps its
  // initial -2.
  if (bRead(u"KV Cache Size"))
    m_nCacheSize = nParseInt64(sValue);
  else if (m_pHostDesc->nGetInterfaceVersion() >= abi::IHostCnxDesc::kFirstVersionWithCacheSize)
    m_nCacheSize = m_pHostDesc->nGetCacheSize();
  // A keyword with some other text than these two leaves kCursorDefault, and the host's flags are
  // then not consulted. When the flags decide and both bits are set, server wins.
  if (bRead(u"KV Cursor Location")) {
    if (sValue.bEqualNoCase(u"SERVER"))
      m_nCursorLocation = kCursorServer;
    else if (sValue.bEqualNoCase(u"CLIENT"))
      m_nCursorLocation = kCursorClient;
  } else {
    const int32_t nFlags = m_pHostDesc->nGetCursorFlags();
    if (nFlags & abi::IHostCnxDesc::kCursorServer)
      m_nCursorLocation = kCursorServer;
    else if (nFlags & abi::IHostCnxDesc::kCursorClient)
      m_nCursorLocation = kCursorClient;
  }
  // Read as a number: "0" turns it off, other non-zero numbers turn it on, and without the keyword
  // the initial 1 stays.
  if (bRead(u"KV Unicode Support")) m_bUnicode = nParseInt32(sValue);
  // Goes past bRead on purpose of the flag below: a lock keyword that is present but empty must
  // still set m_bRecordLockGiven.
  bGetExtInfoValue(m_sRecordLock, &bFound, u"KV RECORD LOCK", true);
  m_bRecordLockGiven = bFound ? 1 : 0;
  bGetExtInfo(m_sClientVersion, u"KV CLIENT VERSION", true);
  bGetExtInfo(m_sClientLibrary, u"KV CLIENT LIBRARY", true);
  bGetExtInfo(m_sAppName, u"Application Name", true);
}

// Starts from an empty builder, so it can be called again. Absent parts appear as the word NULL,
// which keeps the layout of the text fixed.
void CCnx::BuildCnxText() {
  abi::IHostCnxDesc &desc = *m_pHostDesc;
  m_tbCnxText.Truncate(0);
  m_tbCnxText.Append(u"Provider=");
  m_tbCnxText.Append(pszOrNull(desc.pszGetProvider()));
  m_tbCnxText.Append(u";ExtendedInformation=");
  m_tbCnxText.Append(pszOrNull(desc.pszGetExtendedInfo()));
  m_tbCnxText.Append(u";Data source=");
  m_tbCnxText.Append(pszOrNull(desc.pszGetDataSource()));
  m_tbCnxText.Append(u";user id=");
  m_tbCnxText.Append(pszOrNull(desc.pszGetUser()));
  m_tbCnxText.Append(u";password=");
  m_tbCnxText.Append(pszOrNull(desc.pszGetPassword()));
}

// ---------------------------------------------------------------------------
// Keywords and names

bool CCnx::bGetExtInfoValue(CTString &sValue, bool *pbFound, const char16_t *pszKeyword, bool bRemove) {
  return ExtractKeyValue(sValue, pbFound, m_sExtInfo, pszKeyword, bRemove);
}

bool CCnx::bGetExtInfo(CTString &sValue, const char16_t *pszKeyword, bool bRemove) {
  return bGetExtInfoValue(sValue, nullptr, pszKeyword, bRemove);
}

bool CCnx::bFindCatalogInProvider(CTString &sValue) {
  CTString sProvider(m_pHostDesc->pszGetProvider());
  return ExtractKeyValue(sValue, nullptr, sProvider, u"Initial Catalog", false);
}

// Tries the extended information, then the provider text, then the host's database field. The
// first non-empty answer is kept and later calls return it without looking again; while all three
// are empty, each call repeats the search.
const char16_t *CCnx::pszGetDatabase() {
  if (m_sDatabase.bIsEmpty()) {
    bGetExtInfo(m_sDatabase, u"Initial Catalog", false);
    if (m_sDatabase.bIsEmpty()) bFindCatalogInProvider(m_sDatabase);
    if (m_sDatabase.bIsEmpty()) m_sDatabase = m_pHostDesc->pszGetDatabase();
  }
  return m_sDatabase.pszGet();
}

// The "Application Name" keyword, if ReadKeywords found one, is already in the field and wins.
// Otherwise the host executable's name, or failing that the default, is stored for later calls.
const char16_t *CCnx::pszGetApplicationName() {
  if (m_sAppName.bIsEmpty()) {
    CTString sExe;
    if (sExe.bSetToHostExeName() && !sExe.bIsEmpty())
      m_sAppName.MoveFrom(sExe);
    else
      m_sAppName = kDefaultApplicationName;
  }
  return m_sAppName.pszGet();
}

const char16_t *CCnx::pszGetWildcard(int n) const {
  const CTString *aWildcards[] = {&m_sWildcard1, &m_sWildcard2, &m_sWildcard3,
                                  &m_sWildcard4, &m_sWildcard5, &m_sWildcard6};
  return (n >= 1 && n <= 6) ? aWildcards[n - 1]->pszGet() : CTString::kEmptyText;
}

void CCnx::SetQuoteStrings(const char16_t *pszPrefix, const char16_t *pszSuffix) {
  m_sQuotePrefix = pszPrefix;
  m_sQuoteSuffix = pszSuffix;
}

// ---------------------------------------------------------------------------
// Transactions

bool CCnx::bSqlBegin(CErrorStatus *pStatus) { return pExecSql(pStatus, u"BEGIN"); }
bool CCnx::bSqlCommit(CErrorStatus *pStatus) { return pExecSql(pStatus, u"COMMIT"); }
bool CCnx::bSqlRollback(CErrorStatus *pStatus) { return pExecSql(pStatus, u"ROLLBACK"); }

CTransaction *CCnx::pNewTransaction() { return new (std::nothrow) CTransaction(this); }

// The chain object outlives its transactions, so a non-null pointer alone doesn't mean that one is
// running.
bool CCnx::bInTransaction() const { return m_pTransaction && m_pTransaction->bIsActive(); }

// Opens the connection first, then reuses the chain object left by an earlier transaction. If that
// chain is active, the call adds a nested level instead of starting a new outer transaction.
bool CCnx::bBeginTransaction(CErrorStatus *pStatus, const char16_t *pszName) {
  if (!bOpen(pStatus)) return false;
  if (!m_pTransaction) {
    m_pTransaction.reset(pNewTransaction());
    if (!m_pTransaction) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
  }
  if (m_pTransaction->bIsActive()) return m_pTransaction->bBeginNested(pStatus, pszName);
  return m_pTransaction->bBegin(pStatus, pszName, false);
}

// Without a chain no transaction was ever begun here, which is reported at once. A chain that
// exists but is inactive is left to its own bCommit to judge.
bool CCnx::bCommitTransaction(CErrorStatus *pStatus, const char16_t *pszName) {
  if (!m_pTransaction) {
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kCnxUnit, kPlaceCommitWithoutChain}, this, kErrorNoTransaction,
                               CMessageArgs(pszName ? pszName : u""));
    return false;
  }
  const bool bDone = m_pTransaction->bCommit(pStatus, pszName);
  // The hook runs after each successful commit, with no test here of whether outer levels are
  // still active; an override that needs the outermost end must ask the chain.
  if (bDone) OnTransactionEnd(m_pTransaction.get());
  return bDone;
}

bool CCnx::bRollbackTransaction(CErrorStatus *pStatus, const char16_t *pszName) {
  if (!m_pTransaction) {
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kCnxUnit, kPlaceRollbackWithoutChain}, this,
                               kErrorNoTransaction, CMessageArgs(pszName ? pszName : u""));
    return false;
  }
  const bool bDone = m_pTransaction->bRollback(pStatus, pszName);
  if (bDone) OnTransactionEnd(m_pTransaction.get());
  return bDone;
}

// ---------------------------------------------------------------------------
// Statements run for the connection

bool CCnx::bLockTable(CErrorStatus *pStatus, const char16_t *pszTableName) {
  CTString sQuoted;
  // A name that can't be quoted ends the call before any SQL is sent.
  if (!QuoteIdentifier(pStatus, pszTableName, sQuoted)) return false;
  CTString sSql(u"LOCK TABLE ");
  sSql.AppendString(sQuoted);
  return pExecSql(pStatus, sSql);
}

// The clause is simply added at the end, so the query must be one that can be followed by it,
// without a closing semicolon.
bool CCnx::bExecForUpdate(CErrorStatus *pStatus, const char16_t *pszQueryText) {
  CTString sSql(pszQueryText);
  sSql.Append(u" FOR UPDATE");
  return pExecSqlForUpdate(pStatus, sSql);
}

bool CCnx::bRaiseUnsupported(CErrorStatus *pStatus, intptr_t, const char16_t *pszName, intptr_t) {
  if (!pStatus) return false;
  _CXErrorModule74 error;
  error.SetErrorV(kErrorUnsupported, CMessageArgs());
  SetErrorFileAndItem(pszName, error, nullptr);
  // The internal place stamp is added only while the status's context flag is off.
  if (!pStatus->bGetContextFlag()) AppendIEStamp(error, IEPlace{kCnxUnit, kPlaceUnsupported});
  pStatus->AddError(7, error, this);
  return false;
}

// Statements come from the driver's SQL-function object; without one, running
// fails with an error instead of pretending to have run.
namespace {

// A missing services object and a refused statement end alike: null is returned and the error is
// already in pStatus, so callers just return false.
RefPtr<CStatementSQL> NewStatement(CCnx *pCnx, CErrorStatus *pStatus) {
  CDriverServices *pServices = pGetDriverServices();
  RefPtr<CStatementSQL> statement(pServices ? pServices->pNewStatement(pCnx, pStatus) : nullptr);
  if (!statement)
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kCnxUnit, kPlaceExecWithoutStatements}, pCnx, kErrorUnsupported);
  return statement;
}

}  // namespace

bool CCnx::pExecSql(CErrorStatus *pStatus, const char16_t *pszSql) {
  RefPtr<CStatementSQL> statement = NewStatement(this, pStatus);
  return statement && statement->bExecuteWithValues(pszSql, nullptr, 0, pStatus);
}

// A query without rows succeeds and leaves sValue empty, so true alone doesn't prove that a value
// was read. The same holds when the column's value has no text form.
bool CCnx::pExecSqlEx(CErrorStatus *pStatus, int32_t nColumn, CTString &sValue, const char16_t *pszSql) {
  sValue.Empty();
  RefPtr<CStatementSQL> statement = NewStatement(this, pStatus);
  if (!statement) return false;
  bool bOk = statement->bExecuteWithValues(pszSql, nullptr, 0, pStatus) && statement->bFetch(0, pStatus);
  if (bOk && !statement->bAtEnd()) {
    CTypedValue value;
    // Callers count columns from 1, the statement from 0: nColumn 1 reads index 0.
    bOk = statement->bGetColumnText(value, nColumn - 1, 0, pStatus);
    CSharedString text;
    if (bOk && value.nGetText(text) == 0) sValue = text.pszGet();
  }
  // Closed in a step of its own, because bOk && statement->bClose(pStatus) would skip the close
  // after a failure.
  const bool bClosed = statement->bClose(pStatus);
  return bOk && bClosed;
}

// ---------------------------------------------------------------------------
// Connection details for an error

void CCnx::AddInfoToError(CXError &error) {
  if (!gsOdbcDriverVersion.bIsEmpty()) error.nSetInfo(EIT_INFOCLIENT, gsOdbcDriverVersion.pszGet());
  if (!m_sServerVersion.bIsEmpty()) error.nSetInfo(EIT_INFOSERVEUR, m_sServerVersion.pszGet());

  CTString sLine;
  // Null and empty values are dropped here, so the calls below needn't test for them.
  auto Line = [&](int nLabel, const char16_t *pszValue) {
    if (!pszValue || !*pszValue) return;
    sLine = pszGetDumpLabel(nLabel);
    sLine.Append(pszValue);
    error.AppendDebugInfo(sLine);
  };
  CTString sValue;
  // Number and the code-page steps share sValue as scratch space; each text is written out before
  // the next one replaces it.
  auto Number = [&](int nLabel, int32_t n) {
    sValue.Format(u"%d", n);
    Line(nLabel, sValue);
  };

  Line(kLabelNativeLibrary, gsOdbcLibraryPath);
  CTString sProvider(m_pHostDesc->pszGetProvider());
  // Masks the local copy, before it goes into the error; the host's own text is untouched.
  MaskPasswordValues(sProvider);
  Line(kLabelProvider, sProvider);
  Line(kLabelUser, m_pHostDesc->pszGetUser());
  Line(kLabelDataSource, m_pHostDesc->pszGetDataSource());
  Line(kLabelDatabase, pszGetDatabase());
  // -1 is the "not set" mark of the three timeouts, so a timeout of 0 is still written.
  if (m_nCnxTimeout != -1) Number(kLabelConnectionTimeout, m_nCnxTimeout);
  if (m_nCmdTimeout != -1) Number(kLabelCommandTimeout, m_nCmdTimeout);
  if (m_nLockTimeout != -1) Number(kLabelLockTimeout, m_nLockTimeout);
  if (m_nCursorLocation != kCursorDefault) {
    Line(kLabelCursorPosition, m_nCursorLocation == kCursorClient   ? u"Client"
                               : m_nCursorLocation == kCursorServer ? u"Server"
                                                                    : u"Unknown");
  }
  Number(kLabelUnicode, m_bUnicode);
  if (m_nHostCodePage != kCodePageUnknown) {
    CodePageText(m_nHostCodePage, sValue);
    Line(kLabelHostCodePage, sValue);
  }
  // The field is unsigned, so the unknown mark -1 is stored as 0xFFFFFFFF; the cast brings the
  // negative marks back, and -2 is then written as "UTF-16".
  if (static_cast<int32_t>(m_dwCodePageCnx) != kCodePageUnknown) {
    CodePageText(static_cast<int32_t>(m_dwCodePageCnx), sValue);
    Line(kLabelCnxCodePage, sValue);
  }
  Line(kLabelLockTag, m_sRecordLock);
}

}  // namespace rurir
