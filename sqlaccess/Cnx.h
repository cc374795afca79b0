// CCnx, the base of every database connection: what the host passed in for
// it, the extended-information keywords, code pages, dialect code, server
// version, quoting and literal prefixes, the transaction chain and the dialect
// services. Opening, closing and the DDL type names belong to the subclass.
#pragma once
#include <cstdint>

#include "abi/DescriptionAbi.h"
#include "abi/HostCnxDesc.h"
#include "foundation/ErrorStatus.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "foundation/TString.h"
#include "foundation/TextBuilder.h"
#include "values/ColumnValueLinks.h"

namespace rurir {

class CTransaction;
class CSqlTypeNameMap;
class CDualText;
class CTypedValue;

// Dialect codes. Only DBMS_SQLSERVER is set by a class of this module; the
// others are carried for connections a subclass would add.
enum EDbmsKind : int32_t {
  DBMS_NONE = 0,
  DBMS_ORACLE = 1,
  DBMS_SQLSERVER = 2,
  DBMS_KIND3 = 3,
  DBMS_KIND4 = 4,
  DBMS_MYSQL = 5,
  DBMS_KIND6 = 6,
  DBMS_DB2 = 7,
  DBMS_KIND8 = 8,
  DBMS_KIND9 = 9,
  DBMS_KIND10 = 10,
  DBMS_KIND11 = 11,
  DBMS_KIND12 = 12,
  DBMS_SQLITE = 13,
};

// Written by the ODBC layer above (the loaded driver's version text and the
// driver library's file name), read by the connection for error details.
// Empty until a driver is loaded.
extern CTString gsOdbcDriverVersion;
extern CTString gsOdbcLibraryPath;

// Code-page words: UTF-16 and UTF-8 as the connection code page, and unknown.
enum : int32_t { kCodePageUtf16 = -2, kCodePageUtf8 = 65001, kCodePageUnknown = -1 };

// Cursor locations.
enum : int32_t { kCursorDefault = 0, kCursorClient = 1, kCursorServer = 2 };

// Internal-error places of the connection (unit 1) and the transaction chain
// (unit 2).
enum : uint32_t {
  kCnxUnit = 1,
  kPlaceCommitWithoutChain = 1,
  kPlaceRollbackWithoutChain = 2,
  kPlaceUnsupported = 3,
  kPlaceExecWithoutStatements = 4,
  kPlaceDateLiteralText = 8,
  kPlaceTimeLiteralText = 9,
  kPlaceCoerceTime = 14,
  kPlaceCoerceDate = 15,
  kPlaceCoerceNumber = 16,
  kPlaceNoLiteralForm = 17,
  kTransactionUnit = 2,
  kPlaceCommitInnerActive = 1,
  kPlaceRollbackUnknownName = 2,
  kPlaceCommitUnknownName = 3,
};

// Error identifiers raised here.
enum : int32_t { kErrorBadDateText = 43, kErrorUnsupported = 8, kErrorNoTransaction = 9, kErrorInnerTransactionActive = 10 };

// The host description is released through its own slots.
using HostCnxDescPtr = RefPtr<abi::IHostCnxDesc, HostRefTraits<abi::IHostCnxDesc>>;

class CCnx : public CRefObject, public CErrorOwner, public CModuleAllocated, public IColumnValueOwner {
 public:
  // Retains the description (which must not be null); reads the keywords.
  CCnx(const char16_t *pszCnxName, abi::IHostCnxDesc *pHostDesc);
  ~CCnx() override;

  // ---- Virtual frame, in slot order behind the root's two ----
  virtual bool bOpen(CErrorStatus *pStatus) = 0;
  virtual bool bIsConnected() = 0;
  virtual bool bClose(CErrorStatus *pStatus) = 0;
  // Whether data files close when a transaction ends (no class answers yes).
  virtual bool bClosesFilesAtTransactionEnd() { return false; }
  virtual bool bOrderByOrdinal() { return true; }
  virtual int32_t nReserved7() { return 0; }
  virtual int32_t nReserved8() { return 1; }
  virtual bool bIsSQLServer() { return m_eDbmsKind == DBMS_SQLSERVER; }
  virtual bool bNativeTimeCompare() { return false; }
  virtual int32_t nReserved11() { return 0; }
  virtual bool bNullSortsFirst() { return true; }
  virtual int32_t nReserved13() { return 0; }
  virtual int32_t nReserved14() { return 1; }
  virtual bool bPrefixIndexNames() { return false; }
  // Whether CREATE TABLE may write NOT NULL for the column: not for a
  // computed column that is not persisted on SQL Server.
  virtual bool bAcceptsNotNull(abi::IHostColumnDesc *pColumn);
  virtual bool bConnect(CErrorStatus *pStatus) { return bOpen(pStatus); }
  virtual const char16_t *pszGetRecordLock() { return m_sRecordLock.pszGet(); }
  virtual bool bSqlBegin(CErrorStatus *pStatus);
  virtual bool bSqlCommit(CErrorStatus *pStatus);
  virtual bool bSqlRollback(CErrorStatus *pStatus);
  // A new level on this connection, count 0; null when memory runs out.
  virtual CTransaction *pNewTransaction();
  virtual bool bLockQueryRows(CErrorStatus *pStatus, const char16_t *pszQueryText) { return false; }
  virtual bool bLockTable(CErrorStatus *pStatus, const char16_t *pszTableName);
  virtual bool bExecForUpdate(CErrorStatus *pStatus, const char16_t *pszQueryText);
  // Error 8 with the name as the error's file name, status code 7; false.
  virtual bool bRaiseUnsupported(CErrorStatus *pStatus, intptr_t nIgnored1, const char16_t *pszName,
                                 intptr_t nIgnored2);
  // The statements' failure hook (answers 0 in every class of this module).
  virtual bool bFailureHook(CErrorStatus *pStatus, intptr_t nValue1, intptr_t nValue2) { return false; }
  // 1 lock time-out, 3 duplicate key, 5 login; 0 here.
  virtual int32_t nGetNativeErrorClass(int32_t nNativeError) { return 0; }
  // A value as an SQL literal of the dialect, into out (emptied first). A
  // column type above 0 converts a copy of the value to that column's host
  // type first; bRawBinary: MySQL hex, no REAL cast. False: out stays empty.
  virtual bool bFormatLiteral(CErrorStatus *pStatus, CDualText &out, const CTypedValue &value,
                              int32_t nColumnType, int32_t nSize, bool bRawBinary);
  // Converts the value in place to the column's host type.
  virtual bool bCoerceValueForColumn(CErrorStatus *pStatus, CTypedValue &value, int32_t nColumnType,
                                     int32_t nSize, bool bStrict);
  virtual int32_t nGetMaxOrderByItems();
  virtual void AddInfoToError(CXError &error);
  // The driver's name of a native SQL type; false here.
  virtual bool GetSqlTypeName(CTString &sOut, int32_t nSqlType) { return false; }
  virtual int32_t nReserved35() { return 0; }
  // One statement; its result.
  virtual bool pExecSql(CErrorStatus *pStatus, const char16_t *pszSql);
  virtual bool pExecSqlForUpdate(CErrorStatus *pStatus, const char16_t *pszSql) { return pExecSql(pStatus, pszSql); }
  // A query whose first row's column nColumn (from 1) is read as text.
  virtual bool pExecSqlEx(CErrorStatus *pStatus, int32_t nColumn, CTString &sValue, const char16_t *pszSql);
  // nBytes: the data's size in bytes (wide types: UTF-16 units times 2).
  virtual bool bFormatTextLiteral(CErrorStatus *pStatus, CDualText &out, int nHostType, const void *pData,
                                  int64_t nBytes);
  virtual bool bFormatBooleanLiteral(CErrorStatus *pStatus, CDualText &out, const CTypedValue &value);
  virtual bool bFormatDateTimeLiteral(CErrorStatus *pStatus, CDualText &out, const CTypedValue &value,
                                      int32_t nColumnType, bool bNoEscape);
  virtual void OnTransactionEnd(CTransaction *pChain) {}
  // False when out of memory (the caller drops the map and reports it).
  virtual bool FillSqlTypeNames() = 0;
  virtual bool bParseServerVersion();

  // ---- Literals and date expressions ----
  // Whether the dialect's text literals take a backslash as an escape (the
  // dialects whose LIKE escape is written "\\", and MySQL's): doubled there.
  bool bBackslashEscapesInLiterals() const;
  // The column as YYYYMMDD, HHMM.., YYYYMMDDHHMMSSmmm text by its column type
  // (11 time by its size, 14 date, 24 date-time); any other column is copied
  // and the answer is false.
  bool bFormatDateExpression(CErrorStatus *pStatus, CDualText &out, const char16_t *pszColumn, int32_t nColumnType,
                             int32_t nColumnSize);
  // The digits of a time column's text expression by the column's size
  // (HHMM to HHMMSSCCC); 0 where the column is copied.
  static int nTimeTextDigits(int32_t nColumnSize) {
    return nColumnSize >= 5 && nColumnSize <= 10 ? static_cast<int>(nColumnSize) - 1 : 0;
  }
  void FormatDateAsText(CTextBuilder &out, const char16_t *pszColumn) const;
  void FormatTimeAsHHMM(CTextBuilder &out, const char16_t *pszColumn) const;
  void FormatTimeAsHHMMSS(CTextBuilder &out, const char16_t *pszColumn, int nCut) const;
  void FormatTimeAsHHMMSSFraction(CTextBuilder &out, const char16_t *pszColumn, int nCharacters) const;
  void FormatDateTimeAsText(CTextBuilder &out, const char16_t *pszColumn) const;
  // The value's text form (host type 16), appended; false when it has none.
  static bool FormatValueAsText(CTextBuilder &out, const CTypedValue &value);
  // "%02X" per byte; past the text limit (or memory) the out-of-memory error.
  static bool bAppendHexBytes(CErrorStatus *pStatus, const void *pBytes, size_t nCount, CDualText &out);
  static void HexEncodeBytes(CTextBuilder &out, const uint8_t *pBytes, size_t nCount);

  // ---- Statement texts ----
  // The code page statement texts are stored in: -2 (UTF-16) once the driver
  // is known to take UTF-16 texts, else the connection code page.
  int32_t nGetStorageCodePage() const {
    return m_nStorageCodePage != kCodePageUnknown ? m_nStorageCodePage : static_cast<int32_t>(m_dwCodePageCnx);
  }
  void SetStorageCodePage(int32_t n) { m_nStorageCodePage = n; }

  // ---- CErrorOwner ----
  void AddErrorContext(CXError &error) override { AddInfoToError(error); }

  // ---- IColumnValueOwner: the owner of the column values read on it ----
  void AddRefOwner() override { AddRef(); }
  void ReleaseOwner() override { nRelease(); }
  int32_t nGetHostCodePage() override { return m_nHostCodePage; }
  int32_t nGetDialectCode() override { return m_eDbmsKind; }
  CErrorOwner *pGetErrorOwner() override { return this; }

  // ---- What the host description says (null: absent) ----
  abi::IHostCnxDesc *pGetHostDesc() const { return m_pHostDesc.get(); }
  const char16_t *pszGetUser() const { return m_pHostDesc->pszGetUser(); }
  const char16_t *pszGetPassword() const { return m_pHostDesc->pszGetPassword(); }
  const char16_t *pszGetDataSource() const { return m_pHostDesc->pszGetDataSource(); }
  const char16_t *pszGetHostDatabase() const { return m_pHostDesc->pszGetDatabase(); }
  const char16_t *pszGetProvider() const { return m_pHostDesc->pszGetProvider(); }
  int32_t nQueryHostForDatabase(const char16_t *pszDatabase, const char16_t *pszDataSource) const {
    return m_pHostDesc->nQueryForDatabase(pszDatabase, pszDataSource);
  }

  // ---- Keywords and names ----
  // Reads a keyword of the extended information; bRemove cuts it out. True.
  bool bGetExtInfoValue(CTString &sValue, bool *pbFound, const char16_t *pszKeyword, bool bRemove);
  bool bGetExtInfo(CTString &sValue, const char16_t *pszKeyword, bool bRemove);
  // "Initial Catalog" of the provider text (left in place). True.
  bool bFindCatalogInProvider(CTString &sValue);
  const char16_t *pszGetDatabase();
  const char16_t *pszGetApplicationName();
  void BuildCnxText();

  // ---- Host-level transactions ----
  bool bCanAutoClose() const { return m_bClosing != 0 && !bInTransaction(); }
  bool bInTransaction() const;
  bool bBeginTransaction(CErrorStatus *pStatus, const char16_t *pszName);
  bool bCommitTransaction(CErrorStatus *pStatus, const char16_t *pszName);
  bool bRollbackTransaction(CErrorStatus *pStatus, const char16_t *pszName);
  CTransaction *pGetTransactionChain() const { return m_pTransaction.get(); }

  // ---- Dialect services ----
  bool bSupportsSubquery() const;
  int32_t nGetMaxVarcharLength() const;
  const char16_t *pszGetVarcharTypeName() const;
  const char16_t *pszGetLongTextTypeName() const;
  int32_t nGetMaxNVarcharLength() const;
  const char16_t *pszGetNVarcharTypeName() const;
  const char16_t *pszGetLongNTextTypeName() const;
  bool bNeedsQuoting(const char16_t *pszName) const;
  // The column's SQL type text in this dialect; the type-name map is made on
  // first use (out of memory: the error and false).
  bool bGetColumnSqlType(CErrorStatus *pStatus, abi::IHostColumnDesc *pColumn, CTString &sOut);
  // Prefix + name (inner suffixes doubled) + suffix when the name needs it. True.
  bool QuoteName(CErrorStatus *pStatus, const char16_t *pszName, CTString &sOut) const;
  // Each dotted part by itself; a name that is already well quoted is kept.
  bool QuoteIdentifier(CErrorStatus *pStatus, const char16_t *pszName, CTString &sOut) const;
  void UnquoteIdentifier(const char16_t *pszName, CTString &sOut) const;
  void SplitDottedName(CTString &sCatalog, CTString &sOwner, CTString &sName, const char16_t *pszFullName) const;
  bool SplitOwnerName(const char16_t *pszDefaultOwner, const char16_t *pszName, CTString &sOwner,
                      CTString &sName) const;
  static bool ParseVersionNumbers(const char16_t *pszText, int32_t &nMajor, int32_t &nMinor, int32_t &nBuild);

  // ---- Reading the fields ----
  int32_t nGetInstance() const { return m_nInstance; }
  const char16_t *pszGetCnxName() const { return m_sCnxName.pszGet(); }
  const char16_t *pszGetCnxText() const { return m_tbCnxText.pszGet(); }
  bool bIsClosing() const { return m_bClosing != 0; }
  void SetClosing(bool bClosing) { m_bClosing = bClosing ? 1 : 0; }
  bool bGetHostOption() const { return m_bHostOption != 0; }
  void SetHostOption(bool bSet) { m_bHostOption = bSet ? 1 : 0; }
  int64_t nGetCacheSize() const { return m_nCacheSize; }
  int32_t nGetCursorLocation() const { return m_nCursorLocation; }
  const char16_t *pszGetExtInfo() const { return m_sExtInfo.pszGet(); }
  int32_t nGetCnxTimeout() const { return m_nCnxTimeout; }
  int32_t nGetCmdTimeout() const { return m_nCmdTimeout; }
  int32_t nGetLockTimeout() const { return m_nLockTimeout; }
  bool bRecordLockGiven() const { return m_bRecordLockGiven != 0; }
  bool bGetUnicodeSupport() const { return m_bUnicode != 0; }
  int32_t nGetHostCodePage() const { return m_nHostCodePage; }
  uint32_t dwGetCodePageCnx() const { return m_dwCodePageCnx; }
  const char16_t *pszGetClientVersion() const { return m_sClientVersion.pszGet(); }
  const char16_t *pszGetClientLibrary() const { return m_sClientLibrary.pszGet(); }
  EDbmsKind eGetDbmsKind() const { return static_cast<EDbmsKind>(m_eDbmsKind); }
  const char16_t *pszGetServerVersion() const { return m_sServerVersion.pszGet(); }
  int32_t nGetServerMajor() const { return m_nServerMajor; }
  int32_t nGetServerMinor() const { return m_nServerMinor; }
  int32_t nGetServerBuild() const { return m_nServerBuild; }
  const char16_t *pszGetQuotePrefix() const { return m_sQuotePrefix.pszGet(); }
  const char16_t *pszGetQuoteSuffix() const { return m_sQuoteSuffix.pszGet(); }
  const char16_t *pszGetBinaryPrefix() const { return m_sBinaryPrefix.pszGet(); }
  const char16_t *pszGetBinarySuffix() const { return m_sBinarySuffix.pszGet(); }
  // w1 to w6 (n from 1).
  const char16_t *pszGetWildcard(int n) const;
  CSqlTypeNameMap *pGetTypeNameMap() const { return m_pTypeNameMap.get(); }

  // Identifier quote strings with their lengths (a dialect subclass sets them).
  void SetQuoteStrings(const char16_t *pszPrefix, const char16_t *pszSuffix);

 protected:
  int32_t m_nInstance;
  HostCnxDescPtr m_pHostDesc;
  CTString m_sCnxName;
  CTextBuilder m_tbCnxText;
  int32_t m_bClosing = 1;
  RefPtr<CTransaction> m_pTransaction;
  int32_t m_bHostOption = 0;
  CTString m_sDatabase;
  int64_t m_nCacheSize = -2;
  int32_t m_nCursorLocation = kCursorDefault;
  CTString m_sExtInfo;
  int32_t m_nCnxTimeout = -1;
  int32_t m_nCmdTimeout = -1;
  int32_t m_nLockTimeout = -1;
  CTString m_sRecordLock;
  int32_t m_bRecordLockGiven = 0;
  // Made on first use by bGetColumnSqlType, kept only once filled whole.
  RefPtr<CSqlTypeNameMap> m_pTypeNameMap;
  int32_t m_bUnicode = 1;
  int32_t m_nHostCodePage = kCodePageUnknown;
  uint32_t m_dwCodePageCnx = static_cast<uint32_t>(kCodePageUnknown);
  CTString m_sClientVersion;
  CTString m_sClientLibrary;
  CTString m_sAppName;
  int32_t m_eDbmsKind = DBMS_NONE;
  CTString m_sServerVersion;
  int32_t m_nServerMajor = -1;
  int32_t m_nServerMinor = 0;
  int32_t m_nServerBuild = 0;
  CTString m_sQuotePrefix;
  CTString m_sQuoteSuffix;
  CTString m_sBinaryPrefix;
  CTString m_sBinarySuffix;
  CTString m_sWildcard1;
  CTString m_sWildcard2;
  CTString m_sWildcard3;
  CTString m_sWildcard4;
  CTString m_sWildcard5;
  CTString m_sWildcard6;
  int32_t m_nStorageCodePage = kCodePageUnknown;

 private:
  void ReadKeywords();
};

// Base-10 integer of a keyword or version part: leading blanks and one sign,
// reading stops at the first non-digit, saturating at the type's range; 0
// when no digit comes.
int32_t nParseInt32(const char16_t *pszText);
int64_t nParseInt64(const char16_t *pszText);

}  // namespace rurir
