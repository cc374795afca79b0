/* The scripted ODBC driver's control functions: C exports of the driver
 * library that tests reach by dlsym (tests/support/ScriptedDriver.h wraps
 * them). Never linked into a test. Texts given here are bytes: the 8-bit
 * entries answer them as they are, the UTF-16 entries read them as UTF-8. */
#ifndef RURIR_TESTS_ODBC_SCRIPTEDDRIVERCONTROLS_H
#define RURIR_TESTS_ODBC_SCRIPTEDDRIVERCONTROLS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Back to the state after loading: no handles, no script, empty log, the
 * default answers. Handles still held by a test become invalid. */
void ScriptReset(void);

/* ---- Answers ---- */
/* The function's next nTimes calls answer nReturn (nTimes < 0: every call
 * from now). SQL_SUCCESS and SQL_SUCCESS_WITH_INFO still do the function's
 * work; any other code skips it. */
void ScriptSetReturn(const char *pszFunction, int nReturn, int nTimes);
/* A diagnostic record posted on the call's handle by the last answer set for
 * the function (its "every call" answer when that is the last). */
void ScriptAddReturnDiag(const char *pszFunction, const char *pszState, int nNative, const char *pszMessage);
/* The function's next nTimes calls answer SQL_STILL_EXECUTING first. */
void ScriptSetStillExecuting(const char *pszFunction, int nTimes);
/* The function's nNth call from now (1: the next) throws, as a fault inside
 * a driver would. */
void ScriptThrowOnCall(const char *pszFunction, int nNth);
/* The nNth driver call from now, of any function, fails: it throws when
 * bThrow, else answers SQL_ERROR with record HY000 on its handle. 0 disarms. */
void ScriptFailNthCall(long nNth, int bThrow);
/* Whether the armed failure has fired. */
int ScriptFailureFired(void);
/* ODBC calls since the reset. */
long ScriptCallCount(void);

/* ---- Out values ---- */
void ScriptSetInfoText(int nInfoType, const char *pszText);
void ScriptSetInfoNumber(int nInfoType, unsigned long nValue, int nBytes);
/* Columns of every statement's result (nColumn from 1; count = highest set). */
void ScriptSetResultColumn(int nColumn, const char *pszName, int nSqlType, unsigned long nColumnSize,
                           int nDecimalDigits, int nNullable, long nAutoUnique);
void ScriptSetRowCount(long nRowCount);
/* A row count (no columns) ahead of the next execution's rows, in the order
 * added: the execution's first result, SQLRowCount its count; SQLMoreResults
 * then answers nNextReturn (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO with a
 * record, SQL_ERROR with a record and no more results) and moves on. */
void ScriptAddLeadingCount(long nCount, int nNextReturn);
/* Data file runner tests: the leading counts wait for the first execution
 * whose text holds the part (null or "": the next execution, as before). */
void ScriptSetLeadingCountsFor(const char *pszTextPart);
/* The value SQLGetData reads from column nColumn of every statement, in
 * pieces (nBytes < 0: NULL). With bNoTotal the cut pieces answer
 * SQL_NO_TOTAL instead of the remaining length. Restarts every reading. */
void ScriptSetColumnData(int nColumn, const void *pData, long nBytes, int bNoTotal);

/* One result set of text fields, taken by the next catalog call or direct
 * execution that succeeds (sets queue in order): rows separated by "\n",
 * fields by "\t" (field 1 is column 1), "\\N" for NULL; "" is a result
 * without rows. Served as the rows below are, the fields being texts
 * whatever their column's type. */
void ScriptQueueResultRows(const char *pszRows);
/* Drops the queued sets no call has taken. */
void ScriptClearQueuedRows(void);
/* ---- Statement layer ---- */
/* Result rows served from memory: a new row, then its cells (nColumn from 1;
 * nBytes < 0: NULL). Once a row is added, executions with result columns
 * open a result (one per connection: a second fails with 24000), SQLFetch
 * walks the rows filling the bound columns, and SQLGetData reads the current
 * row's cells in pieces; a column already read, or one before the last read,
 * answers SQL_NO_DATA. A cell holds its column's own form: 8-bit texts in the
 * driver's narrow set (UTF-8, as FreeTDS), national texts (SQL_WCHAR,
 * SQL_WVARCHAR, SQL_WLONGVARCHAR) as UTF-16 units, numbers and dates as their
 * texts, binaries as bytes; asked as SQL_C_WCHAR or SQL_C_CHAR a text is
 * converted between UTF-8 and UTF-16, asked as SQL_C_SHORT, SQL_C_LONG or
 * SQL_C_SBIGINT a number text is parsed. */
void ScriptAddResultRow(void);
/* A new row of the set read by executions whose text holds the part (the
 * first such set wins); the rest read the rows of ScriptAddResultRow. The
 * cells go to the row added last, of either kind. */
void ScriptAddResultRowFor(const char *pszTextPart);
void ScriptSetRowCell(int nColumn, const void *pData, long nBytes);
/* On: the cut pieces of row cells answer SQL_NO_TOTAL as indicator. */
void ScriptSetRowsNoTotal(int bOn);
/* Prepares of texts holding the part fail with 42000; at SQLExecute instead
 * when deferred. */
void ScriptSetPrepareError(const char *pszTextPart, int bDeferred);
/* The answer of an execution once all its data arrived (-1: its own). */
void ScriptSetExecuteResult(int nReturn);
/* Off: calls are neither logged nor their arguments written (long runs). */
void ScriptSetLogging(int bOn);
/* Parameters of the last completed execution (nNumber from 1): the bound C
 * and SQL types, column size and SQLPutData calls; the bytes received
 * (null and -1 for NULL). */
int ScriptParamCount(void);
int ScriptParamInfo(int nNumber, int *pnCType, int *pnSqlType, unsigned long *pnSize, int *pnPieces);
const void *ScriptParamData(int nNumber, long *pnBytes);

/* ---- Diagnostics ---- */
/* Appended to the handle's records (cleared by the handle's next call that is
 * not a diagnostic one). */
void ScriptAddDiag(void *hHandle, const char *pszState, int nNative, const char *pszMessage);
int ScriptDiagCount(void *hHandle);
void ScriptClearDiags(void *hHandle);
/* A misbehaving driver: SQL_SUCCESS_WITH_INFO for every record, even one
 * that fits, announcing the buffer's own length. */
void ScriptSetDiagAlwaysTruncated(int bOn);

/* ---- Log ---- */
int ScriptLogCount(void);
/* "SQLExecDirectW(stmt1, W\"SELECT 1\", -3)": handles by kind and number,
 * UTF-16 texts as W"..." (shown as UTF-8), 8-bit texts as A"..." (bytes
 * outside ASCII as \xNN), null pointers as null. */
const char *ScriptLogLine(int nIndex);
const char *ScriptLogFunction(int nIndex);
/* The raw bytes of the call's nText-th text argument (from 0; UTF-16 units
 * as their bytes, without terminator); null when it was null or absent. */
const void *ScriptLogText(int nIndex, int nText, int *pnBytes);
void ScriptClearLog(void);

/* ---- Handles ---- */
/* Live handles of the type (1 environment, 2 connection, 3 statement; 0 all). */
int ScriptLiveHandles(int nHandleType);
/* Calls since the reset that named a handle the driver had freed (answered
 * SQL_INVALID_HANDLE; the log names such a handle "freed stmt3"). */
long ScriptFreedHandleCalls(void);
/* The handle's log name ("dbc1"), or "?" for one the driver does not hold. */
const char *ScriptHandleName(void *hHandle);

/* ---- Output parameters (the SQL Server table's tests) ---- */
/* The value the server writes into output parameter nNumber (from 1) of the
 * next executions, as UTF-8 text (null: NULL). As FreeTDS, it arrives only
 * when SQLMoreResults answers SQL_NO_DATA at the batch's end (never when the
 * results are closed first), in the bound C type: a text cut to the column
 * size declared (at least 1) and to the buffer, the indicator its whole
 * length in bytes; numbers parsed into their C type's width. */
void ScriptSetOutputParam(int nNumber, const char *pszValue);
/* The indicator parameter nNumber of the last completed execution held when
 * it began (SQL_DEFAULT_PARAM, SQL_NULL_DATA, a length), and its direction. */
long ScriptParamIndicator(int nNumber, int *pnDirection);

/* ---- Demo mode (the host program's demo) ---- */
/* On: an execution whose text holds no part the script named (rows for it,
 * leading counts for it, a prepare error, an accepted part) and a catalog
 * call with no result set queued fail with HY000 "no SQL engine", naming
 * the statement or the call. Off by default. */
void ScriptSetStrict(int bOn);
/* Executions whose text holds the part run in strict mode, as statements
 * without a result set (no columns, whatever the result columns set). */
void ScriptAcceptText(const char *pszTextPart);

#ifdef __cplusplus
}
#endif

#endif
