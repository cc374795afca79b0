// The scripted ODBC driver: a shared library of our own exporting the ODBC
// entry points with their real signatures, answering like Debian's FreeTDS
// driver by default (../shared notes) and as tests script it through the
// control functions (ScriptedDriverControls.h). Built in several export sets
// from this one source (scripted-driver.cmake). It talks to no server.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ScriptedDriverControls.h"

namespace {

// ---- Text helpers -------------------------------------------------------------

std::u16string Utf16FromUtf8(const std::string &s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    uint32_t c = b;
    // The top bits of the lead byte give the length: 110 two bytes, 1110 three, 11110 four. Any
    // other byte, a stray continuation byte included, counts as one and keeps its own value.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (n > 1 && i + n <= s.size()) {
      // The mask keeps the payload bits of the lead byte: 0xFF >> 3 = 0x1F for two bytes, 0x0F for
      // three, 0x07 for four.
      c = b & (0xFF >> (n + 1));
      for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    } else if (n > 1) {
      // A sequence that would run past the end becomes the replacement character, and only its
      // first byte is consumed, so the bytes after it are looked at again one by one.
      c = 0xFFFD;
      n = 1;
    }
    i += n;
    if (c >= 0x10000) {
      // Beyond 0xFFFF a pair is needed: 0x1F600 gives 0x3D and 0x200 after the subtraction, hence
      // D83D DE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Works by length, not by terminator, so zero units inside the text are kept. A surrogate without
// its partner is encoded by itself in three bytes.
std::string Utf8FromUtf16(const std::u16string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600, which the last branch below writes
      // as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A text argument as the driver received it.
struct SText {
  // Tells a null pointer from an empty text; Quoted shows the first as null and the second as a
  // pair of quotes.
  bool bNull = true;
  bool bWide = false;
  std::string raw;    // the bytes (UTF-16 units as their bytes)
  std::string utf8;   // for matching: UTF-16 decoded, 8-bit bytes as they are
};

// Copies the argument at once, since the caller's buffer is its own again after the call. Any
// negative length, not just SQL_NTS, reads up to the terminator, so odd lengths can still be
// logged before they are refused.
SText TextA(const SQLCHAR *p, long nLength) {
  SText t;
  if (!p) return t;
  t.bNull = false;
  const char *psz = reinterpret_cast<const char *>(p);
  size_t n = nLength >= 0 ? size_t(nLength) : std::strlen(psz);
  t.raw.assign(psz, n);
  t.utf8 = t.raw;
  return t;
}

// The length counts UTF-16 units, so raw holds twice as many bytes. The decoded copy in utf8 is
// what the script's text parts are compared with, which lets one script serve both the A and the W
// form of a call.
SText TextW(const SQLWCHAR *p, long nLength) {
  SText t;
  if (!p) return t;
  t.bNull = false;
  t.bWide = true;
  size_t n = 0;
  if (nLength >= 0) n = size_t(nLength);
  else
    while (p[n]) ++n;
  std::u16string u(reinterpret_cast<const char16_t *>(p), n);
  t.raw.assign(reinterpret_cast<const char *>(u.data()), n * 2);
  t.utf8 = Utf8FromUtf16(u);
  return t;
}

// The prefix shows which form was called. The UTF-8 bytes of é appear as they are behind W but as
// \xC3\xA9 behind A, where anything outside printable ASCII is escaped. Quotes, backslashes and
// control characters are escaped in both, so an argument cannot be confused with the end of its
// quotes.
std::string Quoted(const SText &t) {
  if (t.bNull) return "null";
  std::string out = t.bWide ? "W\"" : "A\"";
  for (unsigned char c : t.bWide ? t.utf8 : t.raw) {
    if (t.bWide ? (c >= 0x20 && c != '"' && c != '\\') : (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')) {
      out += static_cast<char>(c);
    } else {
      char sz[8];
      std::snprintf(sz, sizeof sz, "\\x%02X", c);
      out += sz;
    }
  }
  return out + "\"";
}

// Writes text into an answer buffer of nCapacity units (terminator included):
// answers whether it was cut.
template <class Unit>
bool bCopyOut(const std::basic_string<Unit> &text, Unit *pOut, long nCapacity) {
  // Without room for even a terminator nothing is written, and the answer is "cut" unless the text
  // was empty anyway.
  if (!pOut || nCapacity <= 0) return !text.empty();
  // "abcdef" into four units keeps "abc" plus the terminator and answers true; "abc" into four
  // fits whole and answers false.
  size_t nKeep = text.size() < size_t(nCapacity) ? text.size() : size_t(nCapacity - 1);
  std::memcpy(pOut, text.data(), nKeep * sizeof(Unit));
  pOut[nKeep] = 0;
  return nKeep < text.size();
}

// ---- State ----------------------------------------------------------------------

struct SDiag {
  std::string state;
  int nNative = 0;
  std::string message;  // bytes (UTF-8 for the UTF-16 entries)
};

// One cell of a result row, in its column's own form: 8-bit texts in the
// driver's narrow character set (UTF-8, as FreeTDS), national texts as UTF-16
// units, numbers and dates as their texts, binaries as bytes. A queued
// catalog field is a text whatever its column. The forms asked in another C
// type are made once per cell.
struct SCell {
  // A gap left when a row is widened has no cell at all, which differs from a cell holding NULL:
  // SQLGetData refuses the first with 07009 and reports the second as SQL_NULL_DATA.
  bool bSet = false;
  bool bNull = true;
  bool bText = false;
  std::string bytes;
  // Filled through a const cell by WideOf and NarrowOf. The two go out of date if bytes changes,
  // which is why ScriptSetRowCell replaces the whole cell.
  mutable std::optional<std::string> wide;    // UTF-16 units as bytes
  mutable std::optional<std::string> narrow;  // UTF-8
};
using SRow = std::vector<SCell>;  // by column - 1
using SRows = std::vector<SRow>;

// One struct serves environments, connections and statements; nType tells which, and pParent links
// a statement to its connection and a connection to its environment. Most of the fields below
// matter for statements alone.
struct SHandle {
  int nType = 0;
  int nId = 0;
  SHandle *pParent = nullptr;
  std::vector<SDiag> diags;
  bool bConnected = false;
  std::map<long, uintptr_t> attributes;
  std::optional<SText> prepared;
  // The open result's rows: the rows mode's (SState::rows) or a queued set
  // taken by this statement (ownRows); null without a result.
  const SRows *pRows = nullptr;
  SRows ownRows;
  // Statement layer: bound parameters, the ones still asked for at
  // execution, and the open result's row and read positions.
  struct SParam {
    // The value and indicator pointers belong to the caller and are read at execution, not when
    // they are bound, so they must stay valid until then. received holds the driver's own copy of
    // what arrived.
    int nCType = 0;
    int nSqlType = 0;
    unsigned long nSize = 0;
    void *pValue = nullptr;
    SQLLEN nBufferLength = 0;
    SQLLEN *pnIndicator = nullptr;
    std::string received;
    bool bNull = false;
    int nPieces = 0;
    // Output parameters: the direction bound, the indicator the execution saw.
    int nDirection = SQL_PARAM_INPUT;
    SQLLEN nIndicatorSeen = 0;
  };
  // Ordered by parameter number, so data at execution is asked for in ascending order.
  std::map<int, SParam> params;
  std::vector<int> pending;  // parameter numbers sent at execution
  int nAsked = -1;           // index into pending; -1: not asking
  bool bResultOpen = false;  // an execution's result: the connection is busy
  // Results of the batch ahead of its rows (ScriptAddLeadingCount): each a
  // row count without columns; the rows wait in pHeldRows.
  struct SLead {
    // nCount is what SQLRowCount answers while this entry stands at the front; nNextReturn is what
    // SQLMoreResults answers when it leaves the entry.
    long nCount;
    int nNextReturn;
  };
  std::deque<SLead> leads;
  const SRows *pHeldRows = nullptr;
  // -1 stands before the first row; the number of rows stands behind the last one and keeps
  // further fetches at SQL_NO_DATA.
  long nRow = -1;
  int nLastColumnRead = 0;
  long nCellOffset = 0;  // how far the last column read was read
  // The offset alone cannot show that a NULL or a fixed-size value was already given out, because
  // neither of them moves it.
  bool bCellStarted = false;
  struct SBoundColumn {
    int nCType = 0;
    void *pValue = nullptr;
    SQLLEN nBufferLength = 0;
    SQLLEN *pnIndicator = nullptr;
  };
  std::map<int, SBoundColumn> boundColumns;
  // The execution's output parameters wait for the batch's end.
  bool bOutputsPending = false;
  // Demo mode: the text is accepted as one without a result (no columns).
  bool bWithoutResult = false;
};

struct SAnswer {
  int nReturn = SQL_SUCCESS;
  std::vector<SDiag> diags;
};

// For one function name, bShortCutChecked applies these in a fixed order: the throw, then the
// still-executing answers, then the queue, then the standing answer. A handle that is not live is
// refused between the first two.
struct SFunctionScript {
  std::vector<SAnswer> queue;        // consumed from the front
  std::optional<SAnswer> always;     // after the queue
  int nStillExecuting = 0;
  int nThrowCountdown = 0;           // throws when it reaches 0 from 1
};

struct SColumn {
  std::string name;
  int nSqlType = SQL_VARCHAR;
  unsigned long nSize = 0;
  int nDigits = 0;
  int nNullable = SQL_NULLABLE;
  long nAutoUnique = SQL_FALSE;
};

// Either a text or a number; for a number nBytes says how many bytes of nValue the caller's buffer
// receives.
struct SInfo {
  bool bText = false;
  std::string text;
  unsigned long nValue = 0;
  int nBytes = 4;
};

// The line is for reading; texts keeps the string arguments with their raw bytes, so a test can
// check the encoding as it was passed.
struct SLogEntry {
  std::string function;
  std::string line;
  std::vector<SText> texts;
};

// Everything the calls and the script share lives here in one object, so that ScriptReset can put
// the driver back to its beginnings by replacing it. There is no locking: calls and controls are
// expected one at a time.
struct SState {
  std::set<SHandle *> handles;
  // Must point into handles or be null, since pHandle trusts it without a search. Retire clears it
  // when that handle goes.
  SHandle *pLastHandle = nullptr;  // the last one found live
  // A counter per handle type, which gives the names in the log: the first statement is stmt1 even
  // after several other handles.
  std::map<int, int> nextId;
  // The transparent comparison lets a call look up its name as a string_view without building a
  // string.
  std::map<std::string, SFunctionScript, std::less<>> scripts;
  long nCalls = 0;
  long nFailAt = 0;  // absolute call number, 0: none
  bool bFailThrows = false;
  bool bFailFired = false;
  bool bDiagAlwaysTruncated = false;
  bool bLogging = true;  // off for long runs (benchmarks): no log, no argument texts
  std::map<int, SInfo> info;
  std::map<int, SColumn> columns;
  long nRowCount = -1;
  std::vector<SLogEntry> log;
  std::string handleName;
  // Long data read in pieces (ScriptSetColumnData): per column, and how far
  // each statement has read it.
  struct SColumnData {
    std::string bytes;
    bool bNull = false;
    bool bNoTotal = false;
  };
  std::map<int, SColumnData> columnData;
  std::map<const void *, std::map<int, long>> readOffsets;
  // Result sets of text fields, each taken by the next catalog call or
  // direct execution that succeeds.
  std::vector<SRows> pendingResults;
  // Result rows served from memory (ScriptAddResultRow).
  bool bRowsMode = false;
  SRows rows;
  std::vector<int> forms;  // each column's cell form (EForm), made at the first read
  bool bRowsNoTotal = false;
  // Row sets for executions whose text holds the part (ScriptAddResultRowFor),
  // and the set the cells go to (-1: rows). A deque: an open result keeps
  // pointing at its set while more sets are added.
  std::deque<std::pair<std::string, SRows>> textRows;
  int nCellSet = -1;
  // Prepares of texts holding this fail with 42000, at SQLExecute when deferred.
  std::string prepareError;
  bool bPrepareErrorDeferred = false;
  // Any value from 0 up replaces ExecuteText, and with it the T-SQL checks and the leading SET
  // results.
  int nExecuteResult = -1;  // the execution's answer once its data is in; -1: its own
  std::map<int, SHandle::SParam> lastParams;  // of the last completed execution
  long nFreedHandleCalls = 0;  // calls naming a handle the driver had freed
  // Row counts ahead of the next execution's rows (ScriptAddLeadingCount).
  std::vector<SHandle::SLead> leads;
  // Data file runner tests: the leads wait for a text holding this part.
  std::string leadsFor;
  // Values the server writes into output parameters (ScriptSetOutputParam):
  // UTF-8 text, nullopt for NULL.
  std::map<int, std::optional<std::string>> outputs;
  // Demo mode (hostprog): strict refuses every execution and catalog call
  // that was not set up for; texts holding an accepted part run as usual.
  bool bStrict = false;
  std::vector<std::string> acceptedTexts;

  SState() { SetDefaults(); }
  // Deletes the handles still live. Freed ones are no longer in the set; they belong to
  // gFreedHandles.
  ~SState() {
    for (SHandle *p : handles) delete p;
  }

  void SetDefaults() {
    // What the FreeTDS driver answers (measured).
    auto text = [&](int n, const char *psz) { info[n] = SInfo{true, psz, 0, 0}; };
    text(SQL_DRIVER_VER, "01.03.0017");
    text(SQL_DBMS_VER, "12.00.2000");
    text(SQL_DBMS_NAME, "Microsoft SQL Server");
    text(SQL_DRIVER_NAME, "libtdsodbc.so");
    text(SQL_DRIVER_ODBC_VER, "03.50");
    text(SQL_SERVER_NAME, "127.0.0.1");
    text(SQL_DATABASE_NAME, "master");
    text(SQL_USER_NAME, "dbo");
    text(SQL_IDENTIFIER_QUOTE_CHAR, "\"");
    // Two bytes wide, because ODBC defines both of these numbers as 16-bit; GetInfo copies just
    // that many.
    info[SQL_MAX_COLUMN_NAME_LEN] = SInfo{false, "", 128, 2};
    info[SQL_TXN_CAPABLE] = SInfo{false, "", SQL_TC_ALL, 2};
  }
};

SState *gpState = nullptr;
// Kept out of line so that State(), which runs in every call, stays a test and a dereference.
[[gnu::noinline]] SState *pNewState() {
  gpState = new SState;
  return gpState;
}
inline SState &State() { return *(gpState ? gpState : pNewState()); }
// The state goes with the library when the last holder unloads it.
struct CStateOwner {
  // Zeroing the pointer means that a later use of State() would build a new object instead of
  // touching the deleted one.
  ~CStateOwner() {
    delete gpState;
    gpState = nullptr;
  }
} gStateOwner;

// Freed handles keep their memory for a while (across resets too), so that no
// new handle takes the address of one a caller may still hold: a call naming
// it is then always told apart and refused. Emptied, they hold only a name.
class CFreedHandles {
 public:
  ~CFreedHandles() {
    for (SHandle *p : m_order) delete p;
  }
  // Takes over ownership of p, which must already be out of the live set or about to leave it.
  // Otherwise both this class and SState would delete it.
  void Retire(SHandle *p) {
    // A retired handle is never found live again, not even through the cache.
    if (gpState && gpState->pLastHandle == p) gpState->pLastHandle = nullptr;
    // Saved before the handle is emptied: HandleName needs the two to write "freed stmt3" for a
    // late call.
    const int nType = p->nType, nId = p->nId;
    *p = SHandle{};
    p->nType = nType;
    p->nId = nId;
    m_order.push_back(p);
    m_set.insert(p);
    // Above 4096 the oldest is really deleted. From then on its address can come back from new,
    // and a call with the old handle is no longer recognised.
    if (m_order.size() > kKept) {
      m_set.erase(m_order.front());
      delete m_order.front();
      m_order.pop_front();
    }
  }
  // Compares the address alone and never follows h, so any pointer a caller passes can be looked
  // up.
  SHandle *pFind(void *h) const {
    auto it = m_set.find(static_cast<SHandle *>(h));
    return it == m_set.end() ? nullptr : *it;
  }

 private:
  static constexpr size_t kKept = 4096;
  std::deque<SHandle *> m_order;
  std::set<SHandle *> m_set;
};
CFreedHandles gFreedHandles;

// Searches the live set by address without following the pointer. A hit is remembered for the next
// call on the same handle; a miss leaves the remembered handle alone.
[[gnu::noinline]] SHandle *pFoundHandle(SHandle *p) {
  SState &s = State();
  if (!s.handles.count(p)) return nullptr;
  s.pLastHandle = p;
  return p;
}
// The handle lookup of every entry point: the live handle h names, or null.
inline SHandle *pHandle(void *h) {
  SHandle *p = static_cast<SHandle *>(h);
  if (p && p == State().pLastHandle) return p;  // row after row on one statement
  return pFoundHandle(p);
}
// A handle the driver already freed: a call naming one is refused and
// counted (CCall), where a real driver would be handed freed memory.
bool bFreedHandle(void *h) { return h && gFreedHandles.pFind(h) != nullptr; }

const char *pszTypeName(int nType) {
  switch (nType) {
    case SQL_HANDLE_ENV: return "env";
    case SQL_HANDLE_DBC: return "dbc";
    case SQL_HANDLE_STMT: return "stmt";
    default: return "desc";
  }
}

// A live handle reads like stmt1, a freed one like "freed stmt1", and a pointer this driver did
// not make, or has forgotten, is printed as an address.
std::string HandleName(void *h) {
  if (!h) return "null";
  if (SHandle *p = pHandle(h)) return pszTypeName(p->nType) + std::to_string(p->nId);
  if (SHandle *p = gFreedHandles.pFind(h)) return std::string("freed ") + pszTypeName(p->nType) + std::to_string(p->nId);
  char sz[32];
  std::snprintf(sz, sizeof sz, "%p", h);
  return sz;
}

// The counter is raised first, so numbers start at 1, and a number is not given twice until
// ScriptReset starts a new state.
SHandle *pNewHandle(int nType, SHandle *pParent) {
  auto *p = new SHandle;
  p->nType = nType;
  p->nId = ++State().nextId[nType];
  p->pParent = pParent;
  State().handles.insert(p);
  return p;
}

// Frees the children before their parent, so no live handle is left with a parent that is gone.
// The children are collected first because the recursion erases from the set being walked.
void FreeHandleTree(SHandle *p) {
  std::vector<SHandle *> children;
  for (SHandle *q : State().handles)
    if (q->pParent == p) children.push_back(q);
  for (SHandle *q : children) FreeHandleTree(q);
  State().handles.erase(p);
  gFreedHandles.Retire(p);
}

bool bHasChildren(SHandle *p) {
  for (SHandle *q : State().handles)
    if (q->pParent == p) return true;
  return false;
}

// A null handle is accepted and the record dropped, which lets the callers report without testing.
void Post(SHandle *p, const char *pszState, int nNative, const std::string &message) {
  if (p) p->diags.push_back(SDiag{pszState, nNative, message});
}

// Adds the record with native number 0 and returns SQL_ERROR, so that a refusal fits in one return
// statement.
SQLRETURN Fail(SHandle *p, const char *pszState, const char *pszMessage) {
  Post(p, pszState, 0, std::string("[Scripted][ODBC Driver]") + pszMessage);
  return SQL_ERROR;
}

// ---- One call -------------------------------------------------------------------

// Logs the call, then (bShortCut) applies what the script says before the
// function's own work: an armed failure, a throw, an invalid handle, the
// clearing of the handle's records, SQL_STILL_EXECUTING, a scripted failure.
class CCall {
 public:
  // Handle type 0 means the handle need not be live; any other value asks for a live one.
  // bDiagnostic keeps the call from clearing the records it is about to read. Whether this call is
  // logged is settled here, once.
  [[gnu::always_inline]] CCall(const char *pszFunction, int nHandleType, void *hHandle, bool bDiagnostic = false)
      : m_pszFunction(pszFunction),
        m_nHandleType(nHandleType),
        m_hHandle(hHandle),
        m_bDiagnostic(bDiagnostic) {
    if (State().bLogging) m_draft.emplace();
  }
  [[gnu::always_inline]] ~CCall() {
    // Writing the entry in the destructor covers every way out, an early refusal or a scripted
    // throw included.
    if (m_draft) Log();
  }

  // Without logging the arguments are not even spelled out.
  [[gnu::always_inline]] CCall &H(void *h) {
    if (m_draft) Add(HandleName(h));
    return *this;
  }
  [[gnu::always_inline]] CCall &I(long n) {
    if (m_draft) AddNumber(n);
    return *this;
  }
  [[gnu::always_inline]] CCall &U(unsigned long n) {
    if (m_draft) AddNumber(n);
    return *this;
  }
  [[gnu::always_inline]] CCall &P(const void *p) {
    if (m_draft) Add(p ? "ptr" : "null");
    return *this;
  }
  // Keeps the text itself beside its printed form, so ScriptLogText can hand back the bytes.
  CCall &T(const SText &t) {
    if (!m_draft) return *this;
    m_draft->entry.texts.push_back(t);
    return Add(Quoted(t));
  }

  // True when the call is answered before its work; the answer is nReturn().
  [[gnu::always_inline]] bool bShortCut() {
    // To be called once per entry point, after the arguments were added and before any work: it
    // counts the call, and pTarget is set here.
    SState &s = State();
    const long nCall = ++s.nCalls;
    // Call after call on the handle found last, nothing armed or scripted:
    // what the checks below come to, without their lookups (the handle found
    // last is live: a freed one leaves the cache as it is retired).
    if (m_hHandle && m_hHandle == s.pLastHandle && nCall != s.nFailAt && s.scripts.empty()) {
      m_pHandle = s.pLastHandle;
      if (!m_bDiagnostic && !m_pHandle->diags.empty()) m_pHandle->diags.clear();
      return false;
    }
    return bShortCutChecked(s, nCall);
  }
  SQLRETURN nReturn() const { return m_nReturn; }
  // The live handle named, once bShortCut() answered false (null for none).
  SHandle *pTarget() const { return m_pHandle; }

  // The function's own answer, or the scripted success code over it.
  [[gnu::always_inline]] SQLRETURN Finish(SQLRETURN nOwn) {
    if (!m_answer) return nOwn;
    if (nOwn != SQL_SUCCESS && nOwn != SQL_SUCCESS_WITH_INFO) return nOwn;
    // The handle is looked up again rather than taken from m_pHandle, because the work may have
    // freed it, as SQLFreeHandle does.
    return Scripted(pHandle(m_hHandle));
  }

 private:
  [[gnu::noinline]] bool bShortCutChecked(SState &s, long nCall) {
    // Tested before the armed failure and the script, so a call on a freed handle gets
    // SQL_INVALID_HANDLE whatever is set up, and uses up none of it except a call number.
    if (bFreedHandle(m_hHandle)) {
      ++s.nFreedHandleCalls;
      m_nReturn = SQL_INVALID_HANDLE;
      return true;
    }
    if (s.nFailAt && nCall == s.nFailAt) {
      // Disarmed before it acts, so it strikes once. bFailFired stays set for ScriptFailureFired
      // until the next arming or reset.
      s.nFailAt = 0;
      s.bFailFired = true;
      if (s.bFailThrows) throw std::runtime_error(std::string("scripted fault in ") + m_pszFunction);
      m_nReturn = SQL_ERROR;
      if (SHandle *p = pHandle(m_hHandle)) {
        p->diags.clear();
        Post(p, "HY000", 0, std::string("[Scripted][ODBC Driver]scripted failure of ") + m_pszFunction);
      }
      return true;
    }
    SFunctionScript *pScript = nullptr;
    if (!s.scripts.empty()) {
      auto it = s.scripts.find(std::string_view(m_pszFunction));
      if (it != s.scripts.end()) pScript = &it->second;
    }
    // Counts the calls of this one function: 1 throws at the next call, 3 at the third. At 0
    // nothing is armed.
    if (pScript && pScript->nThrowCountdown > 0 && --pScript->nThrowCountdown == 0)
      throw std::runtime_error(std::string("scripted fault in ") + m_pszFunction);
    SHandle *p = pHandle(m_hHandle);
    // This asks whether the handle is live, not whether it has the expected type; where the type
    // matters, the functions compare nType themselves.
    if (m_nHandleType != 0 && !p) {
      m_nReturn = SQL_INVALID_HANDLE;
      return true;
    }
    m_pHandle = p;
    // ODBC drops a handle's records at the next call on it, except for the calls that read them.
    if (p && !m_bDiagnostic) p->diags.clear();
    // Comes before the queue, so polling uses up these answers first and the queued one is left
    // for the call that finally completes.
    if (pScript && pScript->nStillExecuting > 0) {
      --pScript->nStillExecuting;
      m_nReturn = SQL_STILL_EXECUTING;
      return true;
    }
    if (pScript) {
      // Each call takes one queued answer; the standing one serves once the queue is empty.
      if (!pScript->queue.empty()) {
        m_answer = pScript->queue.front();
        pScript->queue.erase(pScript->queue.begin());
      } else if (pScript->always) {
        m_answer = *pScript->always;
      }
    }
    // A scripted failure ends the call with its work undone. A scripted success is held in
    // m_answer until Finish, so the function still does its work.
    if (m_answer && m_answer->nReturn != SQL_SUCCESS && m_answer->nReturn != SQL_SUCCESS_WITH_INFO) {
      m_nReturn = Scripted(p);
      return true;
    }
    return false;
  }
  [[gnu::noinline]] void Log() {
    // The draft is given up here: its entry is moved into the log after the line was put together
    // from the name and the arguments.
    SLogEntry &entry = m_draft->entry;
    entry.function = m_pszFunction;
    entry.line = entry.function + "(" + m_draft->args + ")";
    State().log.push_back(std::move(entry));
  }
  template <class Number>
  [[gnu::noinline]] void AddNumber(Number n) {
    Add(std::to_string(n));
  }
  [[gnu::noinline]] CCall &Add(const std::string &s) {
    std::string &args = m_draft->args;
    if (!args.empty()) args += ", ";
    args += s;
    return *this;
  }
  [[gnu::noinline]] SQLRETURN Scripted(SHandle *p) {
    if (p)
      for (const SDiag &d : m_answer->diags) p->diags.push_back(d);
    // A bare scripted error gets a general record, so a caller that asks for the reason finds one.
    // If the script added records, those stand alone.
    if (p && m_answer->diags.empty() && m_answer->nReturn == SQL_ERROR)
      Post(p, "HY000", 0, std::string("[Scripted][ODBC Driver]scripted failure of ") + m_pszFunction);
    return static_cast<SQLRETURN>(m_answer->nReturn);
  }

  const char *m_pszFunction;
  int m_nHandleType;
  void *m_hHandle;
  bool m_bDiagnostic;
  // The entry being written; none without logging (taken once: a call is
  // logged whole or not at all).
  struct SDraft {
    SLogEntry entry;
    std::string args;
  };
  std::optional<SDraft> m_draft;
  SHandle *m_pHandle = nullptr;
  SQLRETURN m_nReturn = SQL_SUCCESS;
  std::optional<SAnswer> m_answer;
};

// ---- Shared work of the forms ---------------------------------------------------

SQLRETURN AllocHandle(int nType, void *hInput, void **phOut) {
  // Makes a handle under its proper parent: a connection under an environment, a statement under a
  // connection that is open. A wrong parent gives SQL_INVALID_HANDLE and leaves the output
  // untouched.
  if (!phOut) return SQL_ERROR;
  SHandle *pInput = pHandle(hInput);
  switch (nType) {
    case SQL_HANDLE_ENV:
      *phOut = pNewHandle(SQL_HANDLE_ENV, nullptr);
      return SQL_SUCCESS;
    case SQL_HANDLE_DBC:
      if (!pInput || pInput->nType != SQL_HANDLE_ENV) return SQL_INVALID_HANDLE;
      *phOut = pNewHandle(SQL_HANDLE_DBC, pInput);
      return SQL_SUCCESS;
    case SQL_HANDLE_STMT:
      if (!pInput || pInput->nType != SQL_HANDLE_DBC) return SQL_INVALID_HANDLE;
      if (!pInput->bConnected) return Fail(pInput, "08003", "Connection not open");
      *phOut = pNewHandle(SQL_HANDLE_STMT, pInput);
      return SQL_SUCCESS;
    default:
      // Descriptors end up here too: this driver makes none.
      return Fail(pInput, "HY092", "Invalid attribute/option identifier");
  }
}

SQLRETURN FreeHandle(int nType, void *h) {
  SHandle *p = pHandle(h);
  // The type must match the one the handle was made with, so freeing a statement as a connection
  // is refused.
  if (!p || p->nType != nType) return SQL_INVALID_HANDLE;
  // A connection has to be disconnected first, and an environment must have no connections left.
  // Statements have no such condition and may be freed with a result open.
  if (nType == SQL_HANDLE_DBC && p->bConnected) return Fail(p, "HY010", "Function sequence error");
  if (nType == SQL_HANDLE_ENV && bHasChildren(p)) return Fail(p, "HY010", "Function sequence error");
  FreeHandleTree(p);
  return SQL_SUCCESS;
}

SQLRETURN Connect(void *hDbc) {
  // The handle was found live by bShortCut, so p is not null, but it may still be of another type.
  SHandle *p = pHandle(hDbc);
  if (p->nType != SQL_HANDLE_DBC) return SQL_INVALID_HANDLE;
  if (p->bConnected) return Fail(p, "08002", "Connection name in use");
  p->bConnected = true;
  // A successful connection still leaves two informational records, as a server's greeting does,
  // so the answer is SQL_SUCCESS_WITH_INFO and callers must not take it for a failure.
  Post(p, "01000", 5703, "[Scripted][SQL Server]Changed language setting to us_english.");
  Post(p, "01000", 0, "[Scripted][SQL Server]Connected to the scripted server.");
  return SQL_SUCCESS_WITH_INFO;
}

// ---- Result rows: one way of serving them, to SQLGetData in pieces and to
// the bound columns at SQLFetch ----

enum class EForm { kNarrow, kWide, kBytes };

// Tells how the script's bytes for a column are to be read. The declared SQL type decides; a
// column that was not declared counts as narrow text.
EForm ColumnForm(int nColumn) {
  auto it = State().columns.find(nColumn);
  if (it == State().columns.end()) return EForm::kNarrow;
  switch (it->second.nSqlType) {
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return EForm::kWide;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case SQL_GUID:
      return EForm::kBytes;
    default:
      return EForm::kNarrow;
  }
}

[[gnu::noinline]] EForm NewColumnForm(int nColumn) {
  std::vector<int> &forms = State().forms;
  // Fills the table from the first missing entry up to the column asked. Entry 0 is filler, since
  // columns count from 1. ScriptSetResultColumn empties the table because a new type can change a
  // column's form.
  const size_t nFrom = forms.size();
  forms.resize(size_t(nColumn) + 1);
  for (size_t i = nFrom; i < forms.size(); ++i) forms[i] = int(ColumnForm(int(i)));
  return EForm(forms[size_t(nColumn)]);
}

inline EForm FormOf(int nColumn, const SCell &cell) {
  // A queued catalog field was given as text, so its column's declared type must not decide how
  // its bytes are read.
  if (cell.bText) return EForm::kNarrow;
  const std::vector<int> &forms = State().forms;
  if (size_t(nColumn) < forms.size()) return EForm(forms[size_t(nColumn)]);
  return NewColumnForm(nColumn);
}

// Converts once and keeps the result in the cell. The reference stays good as long as the cell is
// neither replaced nor moved.
[[gnu::noinline]] const std::string &WideOf(const SCell &cell) {
  const std::u16string u = Utf16FromUtf8(cell.bytes);
  cell.wide.emplace(reinterpret_cast<const char *>(u.data()), u.size() * 2);
  return *cell.wide;
}

[[gnu::noinline]] const std::string &NarrowOf(const SCell &cell) {
  // The bytes are copied into real UTF-16 units first, because a string of bytes need not be
  // aligned for them. An odd last byte is left out by the division.
  std::u16string u(cell.bytes.size() / 2, u'\0');
  std::memcpy(u.data(), cell.bytes.data(), u.size() * 2);
  cell.narrow = Utf8FromUtf16(u);
  return *cell.narrow;
}

// The cell's bytes in a character or binary C type: texts converted between
// UTF-8 and UTF-16 as asked, everything else as it is.
inline const std::string &BytesAs(const SCell &cell, EForm eForm, int nCType) {
  // Conversion happens in two cases: narrow text asked as wide, and wide text asked as narrow.
  // Asking for SQL_C_BINARY gives a national text's UTF-16 bytes unchanged.
  if (nCType == SQL_C_WCHAR && eForm == EForm::kNarrow) return cell.wide ? *cell.wide : WideOf(cell);
  if (nCType == SQL_C_CHAR && eForm == EForm::kWide) return cell.narrow ? *cell.narrow : NarrowOf(cell);
  return cell.bytes;
}

// The size of the fixed-size C types served from a cell's text; 0 for others.
size_t nFixedSize(int nCType) {
  switch (nCType) {
    case SQL_C_SHORT:
    case SQL_C_SSHORT: return sizeof(SQLSMALLINT);
    case SQL_C_LONG:
    case SQL_C_SLONG: return sizeof(SQLINTEGER);
    case SQL_C_SBIGINT: return sizeof(SQLBIGINT);
    default: return 0;
  }
}

void WriteFixed(const SCell &cell, EForm eForm, int nCType, void *pOut) {
  // Goes through the narrow form so that a wide cell parses too. strtoll stops at the first
  // character that is no digit: "12.5" gives 12 and "abc" gives 0.
  const long long n = std::strtoll(BytesAs(cell, eForm, SQL_C_CHAR).c_str(), nullptr, 10);
  if (!pOut) return;
  if (nCType == SQL_C_SBIGINT) {
    const SQLBIGINT v = n;
    std::memcpy(pOut, &v, sizeof v);
  } else if (nFixedSize(nCType) == sizeof(SQLINTEGER)) {
    const SQLINTEGER v = static_cast<SQLINTEGER>(n);
    std::memcpy(pOut, &v, sizeof v);
  } else {
    const SQLSMALLINT v = static_cast<SQLSMALLINT>(n);
    std::memcpy(pOut, &v, sizeof v);
  }
}

// Null stands for a column number out of range or a gap in the row; a NULL value is still a cell.
// The range test runs before the index is used.
const SCell *pCellOf(const SRow &row, int nColumn) {
  if (nColumn < 1 || size_t(nColumn) > row.size() || !row[size_t(nColumn) - 1].bSet) return nullptr;
  return &row[size_t(nColumn) - 1];
}

enum class EFill { kWhole, kCut, kNullNowhere };

// One bound column from the row, as FreeTDS fills it: character data cut to
// the buffer and terminated, the whole length as indicator; fixed-size types
// from the cell's text; NULL (or no cell) as SQL_NULL_DATA, which has nowhere
// to go without an indicator.
EFill FillBound(const SHandle::SBoundColumn &b, int nColumn, const SRow &row) {
  // Returns what happened and posts nothing, so that FetchRow can fill every bound column and then
  // give one answer for the row.
  const SCell *pCell = pCellOf(row, nColumn);
  if (!pCell || pCell->bNull) {
    if (!b.pnIndicator) return EFill::kNullNowhere;
    *b.pnIndicator = SQL_NULL_DATA;
    return EFill::kWhole;
  }
  const EForm eForm = FormOf(nColumn, *pCell);
  // For these types the buffer length plays no part: ODBC takes the size from the C type.
  if (const size_t nFixed = nFixedSize(b.nCType)) {
    WriteFixed(*pCell, eForm, b.nCType, b.pValue);
    if (b.pnIndicator) *b.pnIndicator = SQLLEN(nFixed);
    return EFill::kWhole;
  }
  const std::string &bytes = BytesAs(*pCell, eForm, b.nCType);
  const long nTerminator = b.nCType == SQL_C_CHAR ? 1 : b.nCType == SQL_C_WCHAR ? 2 : 0;
  // Room for the data once the terminator is set aside. A wide buffer of 7 bytes leaves 5, rounded
  // down to 4, so a unit is not split.
  long nRoom = long(b.nBufferLength) > nTerminator ? long(b.nBufferLength) - nTerminator : 0;
  if (b.nCType == SQL_C_WCHAR) nRoom &= ~1L;
  const long nKept = std::min<long>(nRoom, long(bytes.size()));
  // A buffer too small for the terminator is left alone. The indicator below still tells the whole
  // length, from which the caller can see how much is missing.
  if (b.pValue && long(b.nBufferLength) >= nTerminator) {
    std::memcpy(b.pValue, bytes.data(), size_t(nKept));
    std::memset(static_cast<char *>(b.pValue) + nKept, 0, size_t(nTerminator));
  }
  if (b.pnIndicator) *b.pnIndicator = SQLLEN(bytes.size());
  return nKept < long(bytes.size()) ? EFill::kCut : EFill::kWhole;
}

// The next queued set becomes the statement's result (none: no result).
void TakePendingRows(SHandle *pStmt) {
  // The old result goes even when nothing is queued, so a statement does not show rows from its
  // previous call. pRows points into the statement's own copy, which therefore must not be changed
  // while it is open.
  pStmt->ownRows.clear();
  pStmt->pRows = nullptr;
  pStmt->nRow = -1;
  pStmt->nLastColumnRead = 0;
  pStmt->bCellStarted = false;
  if (State().pendingResults.empty()) return;
  pStmt->ownRows = std::move(State().pendingResults.front());
  State().pendingResults.erase(State().pendingResults.begin());
  pStmt->pRows = &pStmt->ownRows;
}

// ---- SET ahead of a SELECT in one batch (qselect) ----
// As FreeTDS answers such a batch: each leading SET gives a result without
// columns and without a count, SQLMoreResults moves on, the SELECT's rows
// come last. The statements are the batch's pieces between ";" and line ends.
// The number of leading SETs when a SELECT follows them, else 0.
size_t nSetsBeforeSelect(const SText &text) {
  // "SET A ON; SET B OFF; SELECT 1" splits into three pieces: two SETs are counted and the SELECT
  // makes the answer 2. If the third piece were an UPDATE, the answer would be 0.
  std::string s = text.utf8;
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t nSets = 0;
  size_t nStart = 0;
  while (nStart <= s.size()) {
    // With no separator left, the piece runs to the end; nStart then passes the size, which ends
    // the loop.
    const size_t nEnd = std::min(s.find_first_of(";\r\n", nStart), s.size());
    std::string piece = s.substr(nStart, nEnd - nStart);
    nStart = nEnd + 1;
    const size_t i = piece.find_first_not_of(" \t");
    // Blank pieces, such as the one between CR and LF, neither count nor end the search.
    if (i == std::string::npos) continue;
    piece.erase(0, i);
    if (piece.rfind("SET ", 0) == 0) {
      ++nSets;
      continue;
    }
    // The first piece that is not a SET decides, whatever follows it.
    return piece.rfind("SELECT", 0) == 0 ? nSets : 0;
  }
  return 0;
}

// The leading SETs' results go in front of the execution's own.
void LeadWithSets(SHandle *pStmt, const SText &text) {
  const size_t nSets = nSetsBeforeSelect(text);
  if (nSets == 0) return;
  // If leading counts are there already, the rows were put aside when those were set, and doing it
  // again would lose them.
  if (pStmt->leads.empty()) {
    pStmt->pHeldRows = pStmt->pRows;
    pStmt->pRows = nullptr;
  }
  // -1 is the ODBC answer for "no count". The statement also becomes busy, as results are still
  // waiting on the connection.
  for (size_t i = 0; i < nSets; ++i) pStmt->leads.push_front(SHandle::SLead{-1, SQL_SUCCESS});
  pStmt->bResultOpen = true;
}
// ---- end of the SET-then-SELECT block ----

// Statements that return neither rows nor a count answer SQL_NO_DATA.
// ---- What a T-SQL server refuses when it compiles a text ----

struct STSqlToken {
  enum EKind { kWord, kQuoted, kString, kPunct, kOther } eKind;
  std::string text;   // a name without its quotes, upper-cased words
  std::string shown;  // a name as the server's message shows it
};

// Works on single bytes, enough for the keywords it serves. Names pass through it on both sides of
// a comparison.
std::string Upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Cuts a text into words, quoted names, literals and single signs. White space and comments give
// no token, so the checks below can look at direct neighbours.
std::vector<STSqlToken> TSqlTokens(const std::string &s) {
  std::vector<STSqlToken> out;
  const size_t n = s.size();
  // Bytes from 0x80 up count as part of a word, which keeps a name with non-ASCII letters in UTF-8
  // in one piece.
  auto bWordChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#' || c == '$' ||
           (static_cast<unsigned char>(c) & 0x80);
  };
  for (size_t i = 0; i < n;) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      // A comment without an end swallows the rest of the text.
      const size_t e = s.find("*/", i + 2);
      i = e == std::string::npos ? n : e + 2;
    } else if (c == '\'' || ((c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'')) {
      // Starts behind the opening quote, also when an N stands before it. The loop below steps
      // over a doubled quote as a pair, so 'it''s' is one literal.
      size_t k = s.find('\'', i) + 1;
      while (k < n && !(s[k] == '\'' && (k + 1 >= n || s[k + 1] != '\''))) k += s[k] == '\'' ? 2 : 1;
      // The content is dropped, so a FROM or a dot inside a literal cannot be taken for SQL.
      out.push_back({STSqlToken::kString, "", ""});
      i = k + 1;
    } else if (c == '"' || c == '[') {
      const char close = c == '"' ? '"' : ']';
      std::string name;
      size_t k = i + 1;
      for (; k < n; ++k) {
        if (s[k] == close) {
          // A doubled closing sign stands for the sign itself: [a]]b] is the name a]b.
          if (k + 1 < n && s[k + 1] == close) {
            name += close;
            ++k;
            continue;
          }
          break;
        }
        name += s[k];
      }
      out.push_back({STSqlToken::kQuoted, name, name});
      i = k + 1;
    } else if (bWordChar(c)) {
      size_t k = i;
      while (k < n && bWordChar(s[k])) ++k;
      const std::string word = s.substr(i, k - i);
      // Something that starts with a digit is not a name, so 1.5 is not later taken for a column
      // with a qualifier.
      const bool bNumber = std::isdigit(static_cast<unsigned char>(c)) != 0;
      out.push_back({bNumber ? STSqlToken::kOther : STSqlToken::kWord, Upper(word), word});
      i = k;
    } else {
      out.push_back({STSqlToken::kPunct, std::string(1, c), std::string(1, c)});
      ++i;
    }
  }
  return out;
}

// A quoted name can name a table or a column but is not a keyword: bIsWord below refuses [SELECT].
// The text given to bIsWord must be in upper case, as the word tokens are.
bool bIsName(const STSqlToken &t) { return t.eKind == STSqlToken::kWord || t.eKind == STSqlToken::kQuoted; }
bool bIsWord(const STSqlToken &t, const char *psz) { return t.eKind == STSqlToken::kWord && t.text == psz; }
bool bIsPunct(const STSqlToken &t, char c) { return t.eKind == STSqlToken::kPunct && t.text[0] == c; }

// A SELECT in brackets (a derived table, a sub-query) may not sort its rows
// unless TOP, OFFSET or FOR XML makes the order choose them (1033).
bool bSortsInsideBrackets(const std::vector<STSqlToken> &t) {
  // (SELECT A FROM T ORDER BY A) answers true; with TOP 5 behind the SELECT it answers false.
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (!bIsPunct(t[i], '(') || !bIsWord(t[i + 1], "SELECT")) continue;
    size_t k = i + 2;
    while (k < t.size() && (bIsWord(t[k], "DISTINCT") || bIsWord(t[k], "ALL"))) ++k;
    // TOP counts only in its place behind SELECT and any DISTINCT or ALL; elsewhere it could be a
    // name.
    bool bChosen = k < t.size() && bIsWord(t[k], "TOP");
    bool bSorted = false;
    // Starts at 1 for the bracket at i. Words count at depth 1 alone, so an ORDER BY in a nested
    // bracket is not charged to this SELECT; the outer loop examines that bracket on its own.
    int nDepth = 1;
    for (size_t j = i + 1; j < t.size() && nDepth > 0; ++j) {
      if (bIsPunct(t[j], '(')) ++nDepth;
      else if (bIsPunct(t[j], ')')) --nDepth;
      else if (nDepth == 1 && bIsWord(t[j], "ORDER") && j + 1 < t.size() && bIsWord(t[j + 1], "BY")) bSorted = true;
      else if (nDepth == 1 && (bIsWord(t[j], "OFFSET") || (bIsWord(t[j], "FOR") && j + 1 < t.size() &&
                                                          bIsWord(t[j + 1], "XML"))))
        bChosen = true;
    }
    if (bSorted && !bChosen) return true;
  }
  return false;
}

// A column's qualifier must be a name the text exposes: an alias, or a table
// named without one. A table the FROM gave an alias is known by the alias
// alone, so a column qualified by the table's own name cannot be bound
// (4104). Names compare without case, as under the default collation.
std::string UnboundQualifiedColumn(const std::vector<STSqlToken> &t) {
  // Words that may follow a table name without being its alias. Without this list, "FROM T WHERE"
  // would expose WHERE and hide T.
  static const std::set<std::string> kReserved = {
      "WHERE", "JOIN",   "INNER", "LEFT",  "RIGHT",  "FULL",      "OUTER",  "CROSS", "ON",   "GROUP",
      "ORDER", "HAVING", "UNION", "WITH",  "SET",    "VALUES",    "SELECT", "FROM",  "AND",  "OR",
      "OPTION", "FOR",   "EXCEPT", "INTERSECT", "APPLY", "WHEN", "INTO",   "OUTPUT", "NATURAL"};
  // Marks the tokens that make up table names, so the dot in dbo.T is not read as a column's
  // qualifier in the second pass.
  std::vector<bool> inReference(t.size(), false);
  // Aliases and tables known by their name (a write's rows as it sees them
  // are always there).
  std::set<std::string> exposed = {"INSERTED", "DELETED"};
  // Reads one table reference, adds the name it is known by to exposed and answers where reading
  // stopped, so the caller can look for a comma and a further table.
  auto reference = [&](size_t i) {
    // i: the first token of a table reference; answers the token after it.
    if (i < t.size() && bIsPunct(t[i], '(')) {
      // A derived table is known by its alias.
      int nDepth = 0;
      // Finds the bracket that closes this one, since the alias stands behind it. Tables inside
      // are met by the main loop when it reaches their own FROM.
      size_t k = i;
      for (; k < t.size(); ++k) {
        if (bIsPunct(t[k], '(')) ++nDepth;
        if (bIsPunct(t[k], ')') && --nDepth == 0) break;
      }
      ++k;
      if (k < t.size() && bIsWord(t[k], "AS")) ++k;
      if (k < t.size() && bIsName(t[k])) exposed.insert(Upper(t[k].text));
      return i + 1;
    }
    if (i >= t.size() || !bIsName(t[i])) return i;
    size_t k = i;
    std::string table = Upper(t[k].text);
    inReference[k] = true;
    // For a name of several parts the last one is the table: dbo.T exposes T.
    while (k + 2 < t.size() && bIsPunct(t[k + 1], '.') && bIsName(t[k + 2])) {
      inReference[k + 1] = inReference[k + 2] = true;
      k += 2;
      table = Upper(t[k].text);
    }
    ++k;
    if (k < t.size() && bIsWord(t[k], "AS")) ++k;
    // An alias takes the table's place: FROM T AS X exposes X but not T. A quoted alias may spell
    // a reserved word.
    if (k < t.size() && bIsName(t[k]) && !(t[k].eKind == STSqlToken::kWord && kReserved.count(t[k].text))) {
      exposed.insert(Upper(t[k].text));
      ++k;
    } else {
      exposed.insert(table);
    }
    return k;
  };
  bool bReferences = false;
  for (size_t i = 0; i < t.size(); ++i) {
    // UPDATE and INSERT INTO name a table as well. INTO counts behind INSERT alone, because
    // elsewhere it need not name a table the columns come from.
    const bool bTarget = bIsWord(t[i], "UPDATE") || (bIsWord(t[i], "INTO") && i > 0 && bIsWord(t[i - 1], "INSERT"));
    if (!bIsWord(t[i], "FROM") && !bIsWord(t[i], "JOIN") && !bTarget) continue;
    bReferences = true;
    size_t k = reference(i + 1);
    while (bIsWord(t[i], "FROM") && k < t.size() && bIsPunct(t[k], ',')) k = reference(k + 1);
  }
  // Only texts that name their tables are checked (a SELECT of values, a
  // batch of SETs names none).
  if (!bReferences) return "";
  // The second pass runs after the whole text was read, since a SELECT list uses names that only
  // its later FROM introduces.
  for (size_t i = 0; i + 2 < t.size(); ++i) {
    if (inReference[i] || !bIsName(t[i]) || !bIsPunct(t[i + 1], '.')) continue;
    if (!bIsName(t[i + 2]) && !bIsPunct(t[i + 2], '*')) continue;
    // Names of three or more parts and calls such as dbo.F(...) are passed over: their first part
    // is not a table's alias.
    if (i + 3 < t.size() && (bIsPunct(t[i + 3], '.') || bIsPunct(t[i + 3], '('))) continue;
    if (i > 0 && bIsPunct(t[i - 1], '.')) continue;
    const std::string qualifier = Upper(t[i].text);
    // For "SELECT T.A FROM T AS X" the set holds X, T is not in it, and the answer is T.A in the
    // spelling of the text.
    if (!exposed.count(qualifier)) return t[i].shown + "." + t[i + 2].shown;
  }
  return "";
}

// A SELECT standing straight behind FROM or JOIN, not in brackets as a
// derived table must be (156).
bool bSelectStraightBehindFrom(const std::vector<STSqlToken> &t) {
  for (size_t i = 0; i + 1 < t.size(); ++i)
    if ((bIsWord(t[i], "FROM") || bIsWord(t[i], "JOIN")) && bIsWord(t[i + 1], "SELECT")) return true;
  return false;
}

SQLRETURN RefuseAsTSql(SHandle *pStmt, const SText &text) {
  // The checks run in the order of their returns below, and the first hit posts the single record.
  // SQL_SUCCESS means that no check objected, not that the text is valid SQL.
  const std::vector<STSqlToken> tokens = TSqlTokens(text.utf8);
  if (bSelectStraightBehindFrom(tokens)) {
    Post(pStmt, "42000", 156, "[Scripted][SQL Server]Incorrect syntax near the keyword 'SELECT'.");
    return SQL_ERROR;
  }
  if (bSortsInsideBrackets(tokens)) {
    Post(pStmt, "42000", 1033,
         "[Scripted][SQL Server]The ORDER BY clause is invalid in views, inline functions, derived tables, "
         "subqueries, and common table expressions, unless TOP, OFFSET or FOR XML is also specified.");
    return SQL_ERROR;
  }
  const std::string unbound = UnboundQualifiedColumn(tokens);
  if (!unbound.empty()) {
    Post(pStmt, "42000", 4104, "[Scripted][SQL Server]The multi-part identifier \"" + unbound + "\" could not be bound.");
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

SQLRETURN ExecuteText(SHandle *pStmt, const SText &text) {
  // Decides the answer from the text alone: refused, SQL_NO_DATA for a statement without rows or
  // count, SQL_SUCCESS for the rest, INSERT and UPDATE included. Opening rows is left to the
  // callers.
  if (pStmt->nType != SQL_HANDLE_STMT) return SQL_INVALID_HANDLE;
  if (RefuseAsTSql(pStmt, text) != SQL_SUCCESS) return SQL_ERROR;
  std::string s = text.utf8;
  // Leading white space is cut and the rest upper-cased, so the words below can be compared with
  // the very start of the text.
  size_t i = s.find_first_not_of(" \t\r\n");
  s = i == std::string::npos ? "" : s.substr(i);
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Leading SETs of a batch that goes on to a SELECT each give a result
  // without columns; a batch behind a SET that goes on to a SELECT (the
  // identity switch around a write) has a result set.
  if (nSetsBeforeSelect(text) > 0) return SQL_SUCCESS;
  // A SET with its SELECT on the same line has no separator for nSetsBeforeSelect to find, so it
  // is recognised here before the word list would answer SQL_NO_DATA.
  if (s.rfind("SET ", 0) == 0 && s.find(" SELECT ") != std::string::npos) return SQL_SUCCESS;
  for (const char *pszWord : {"SET ", "CREATE ", "DROP ", "ALTER ", "BEGIN TRAN", "COMMIT", "ROLLBACK", "USE "})
    if (s.rfind(pszWord, 0) == 0) return SQL_NO_DATA;
  return SQL_SUCCESS;
}

// One piece of a value as a driver answers SQLGetData: the remaining length
// as indicator (SQL_NO_TOTAL on demand), 01004 on each cut piece, a
// terminator for the character types, then SQL_NO_DATA once everything was
// read. nOffset is how far the value was read (1 for an empty one read).
[[gnu::noinline]] SQLRETURN CutPiece(SHandle *pStmt, const std::string &bytes, bool bNoTotal, long &nOffset,
                                     long nTerminator, long nUsable, char *pOut, SQLLEN nBufferLength,
                                     SQLLEN *pnIndicator) {
  // Reached from Piece when the rest does not fit. The indicator gives what was left before this
  // piece, not the size of the piece.
  const long nRemaining = long(bytes.size()) - nOffset;
  if (pOut && nBufferLength > 0) {
    std::memcpy(pOut, bytes.data() + nOffset, size_t(nUsable));
    // Writes no further than nBufferLength. A wide buffer of one byte has no usable room and gets
    // a single zero byte; with five bytes two hold data and two the terminator.
    std::memset(pOut + nUsable, 0, size_t(nBufferLength > nUsable + nTerminator ? nTerminator : nBufferLength - nUsable));
  }
  if (pnIndicator) *pnIndicator = bNoTotal ? SQL_NO_TOTAL : nRemaining;
  nOffset += nUsable;
  Post(pStmt, "01004", 0, "[Scripted][ODBC Driver]String data, right truncated");
  return SQL_SUCCESS_WITH_INFO;
}

[[gnu::always_inline]] inline SQLRETURN Piece(SHandle *pStmt, const std::string &bytes, bool bNoTotal, long &nOffset,
                                              int nCType, void *pValue, SQLLEN nBufferLength, SQLLEN *pnIndicator) {
  // Ten bytes read as SQL_C_CHAR into a buffer of five come as 4, 4 and 2 bytes with indicators
  // 10, 6 and 2. The first two answer SQL_SUCCESS_WITH_INFO, the third SQL_SUCCESS and a fourth
  // call SQL_NO_DATA.
  const long nTotal = long(bytes.size());
  if (nOffset >= nTotal && nOffset > 0) return SQL_NO_DATA;
  const long nTerminator = nCType == SQL_C_CHAR ? 1 : nCType == SQL_C_WCHAR ? 2 : 0;
  const long nRemaining = nTotal - nOffset;
  long nUsable = nBufferLength > nTerminator ? long(nBufferLength) - nTerminator : 0;
  // Whole UTF-16 units only, so that a piece does not end in the middle of one.
  if (nCType == SQL_C_WCHAR) nUsable &= ~1L;
  auto *pOut = static_cast<char *>(pValue);
  // An exact fit takes this branch as well. A null buffer is not written to, yet the value counts
  // as read.
  if (nRemaining <= nUsable) {
    if (pOut) {
      std::memcpy(pOut, bytes.data() + nOffset, size_t(nRemaining));
      // The terminator is at most two bytes.
      if (nTerminator > 0) pOut[nRemaining] = 0;
      if (nTerminator > 1) pOut[nRemaining + 1] = 0;
    }
    if (pnIndicator) *pnIndicator = nRemaining;
    // An empty value has no bytes to move past, so its offset goes to 1; that makes the next read
    // answer SQL_NO_DATA instead of the empty text again.
    nOffset = nTotal == 0 ? 1 : nTotal;
    return SQL_SUCCESS;
  }
  return CutPiece(pStmt, bytes, bNoTotal, nOffset, nTerminator, nUsable, pOut, nBufferLength, pnIndicator);
}

// Without a result outside the rows mode: the column data set by
// ScriptSetColumnData.
[[gnu::noinline]] SQLRETURN ColumnDataPiece(SHandle *pStmt, int nColumn, int nCType, void *pValue,
                                            SQLLEN nBufferLength, SQLLEN *pnIndicator) {
  auto it = State().columnData.find(nColumn);
  if (it == State().columnData.end()) return Fail(pStmt, "24000", "Invalid cursor state");
  const SState::SColumnData &data = it->second;
  // No offset is kept for NULL here, so repeated reads give SQL_NULL_DATA each time.
  if (data.bNull) {
    if (pnIndicator) *pnIndicator = SQL_NULL_DATA;
    return SQL_SUCCESS;
  }
  // The position is kept by statement and column and starts at 0 by itself. ScriptSetColumnData
  // clears the positions when it sets new data.
  return Piece(pStmt, data.bytes, data.bNoTotal, State().readOffsets[pStmt][nColumn], nCType, pValue, nBufferLength,
               pnIndicator);
}

// SQLGetData: the open result's current row, in the C type asked (fixed-size
// types whole, once); without a result outside the rows mode, the column
// data set by ScriptSetColumnData.
[[gnu::always_inline]] inline SQLRETURN GetDataPiece(SHandle *pStmt, int nColumn, int nCType, void *pValue,
                                                     SQLLEN nBufferLength, SQLLEN *pnIndicator) {
  if (pStmt->pRows || State().bRowsMode) {
    // Covers an execution without a result, a read before the first fetch and a read behind the
    // last row.
    if (!pStmt->pRows || pStmt->nRow < 0 || size_t(pStmt->nRow) >= pStmt->pRows->size())
      return Fail(pStmt, "24000", "Invalid cursor state");
    // A column read whole, or one before the last read, has no more data.
    if (nColumn < pStmt->nLastColumnRead) return SQL_NO_DATA;
    const SCell *pCell = pCellOf((*pStmt->pRows)[size_t(pStmt->nRow)], nColumn);
    if (!pCell) return Fail(pStmt, "07009", "Invalid descriptor index");
    // Going on to a further column starts it from its beginning. The columns left behind cannot be
    // read again in this row.
    if (nColumn != pStmt->nLastColumnRead) {
      pStmt->bCellStarted = false;
      pStmt->nCellOffset = 0;
    }
    pStmt->nLastColumnRead = nColumn;
    // The old flag is kept before it is set, because the branches below must know whether this is
    // the first read of the cell.
    const bool bStarted = pStmt->bCellStarted;
    pStmt->bCellStarted = true;
    if (pCell->bNull) {
      if (bStarted) return SQL_NO_DATA;
      if (pnIndicator) *pnIndicator = SQL_NULL_DATA;
      return SQL_SUCCESS;
    }
    const EForm eForm = FormOf(nColumn, *pCell);
    if (const size_t nFixed = nFixedSize(nCType)) {
      // Numbers come whole at the first read, so a second one has nothing left, whatever buffer
      // length was given.
      if (bStarted) return SQL_NO_DATA;
      WriteFixed(*pCell, eForm, nCType, pValue);
      if (pnIndicator) *pnIndicator = SQLLEN(nFixed);
      return SQL_SUCCESS;
    }
    // The offset counts bytes of the form asked for. A caller reading in pieces must therefore
    // keep to one C type for the column.
    return Piece(pStmt, BytesAs(*pCell, eForm, nCType), State().bRowsNoTotal, pStmt->nCellOffset, nCType, pValue, nBufferLength,
                 pnIndicator);
  }
  return ColumnDataPiece(pStmt, nColumn, nCType, pValue, nBufferLength, pnIndicator);
}

// ---- Statement layer: rows from memory, parameters at execution, one active
// result per connection ----

bool bTextHolds(const SText &text, const std::string &part) {
  // An empty part matches nothing. That is what makes "" mean "not set" for prepareError and
  // leadsFor, since find alone would match it in every text.
  return !part.empty() && text.utf8.find(part) != std::string::npos;
}

// ---- Demo mode (hostprog) ----
// Strict: an execution runs only when its text holds a part the script
// named (rows for it, leading counts for it, a prepare error, or accepted);
// a catalog call only when a result set is queued. Anything else fails
// loudly: this driver has no SQL engine to answer it.
bool bAccepted(const SText &text);

bool bScriptedFor(const SText &text) {
  const SState &s = State();
  for (const auto &[part, rows] : s.textRows)
    if (bTextHolds(text, part)) return true;
  return bAccepted(text) || bTextHolds(text, s.leadsFor) || bTextHolds(text, s.prepareError);
}

// Accepted texts run as statements without a result set.
bool bAccepted(const SText &text) {
  for (const std::string &part : State().acceptedTexts)
    if (bTextHolds(text, part)) return true;
  return false;
}

// Remembers on the statement whether its text runs without a result. CompleteExecution then opens
// no rows, and SQLNumResultCols answers 0. It applies outside strict mode as well.
void DemoNoteText(SHandle *pStmt, const SText &text) { pStmt->bWithoutResult = bAccepted(text); }

bool bDemoRefusesExecution(SHandle *pStmt, const SText &text) {
  DemoNoteText(pStmt, text);
  if (!State().bStrict || bScriptedFor(text)) return false;
  // The record carries the whole statement, so whoever wrote the script can see what has to be
  // added.
  Post(pStmt, "HY000", 0, "[Scripted][Demo driver]no SQL engine: this statement was not scripted: " + text.utf8);
  return true;
}

bool bDemoRefusesCatalog(SHandle *pStmt, const char *pszFunction) {
  // Catalog calls have no text to match, so a queued set is the sign that one was prepared. Each
  // call takes a set, so each needs its own.
  if (!State().bStrict || !State().pendingResults.empty()) return false;
  Post(pStmt, "HY000", 0, std::string("[Scripted][Demo driver]no SQL engine: no catalog rows were scripted for ") +
                              pszFunction);
  return true;
}
// ---- end of the demo block ----

// FreeTDS refuses a second result while one is open on the connection.
bool bConnectionBusy(SHandle *pStmt) {
  // Only other statements of the same connection count. The statement's own open result is no
  // hindrance, as StartExecution closes it.
  for (SHandle *q : State().handles)
    if (q != pStmt && q->nType == SQL_HANDLE_STMT && q->pParent == pStmt->pParent && q->bResultOpen) return true;
  return false;
}

void CloseResult(SHandle *pStmt) {
  // Results closed before their end: FreeTDS never fills the outputs.
  pStmt->bOutputsPending = false;
  // Ends everything that belongs to the result and leaves the prepared text, the parameters and
  // the column bindings, so the statement can be executed again.
  pStmt->leads.clear();
  pStmt->pHeldRows = nullptr;
  pStmt->bResultOpen = false;
  pStmt->pRows = nullptr;
  pStmt->ownRows.clear();
  pStmt->nRow = -1;
  pStmt->nLastColumnRead = 0;
  pStmt->bCellStarted = false;
}

// The bytes of a parameter bound with its own buffer.
void TakeBoundValue(SHandle::SParam &param) {
  param.received.clear();
  param.bNull = false;
  // The indicator gives the length; without one the whole buffer is taken. SQL_NTS reads up to the
  // terminator, and any other negative length leaves the value empty.
  const SQLLEN n = param.pnIndicator ? *param.pnIndicator : param.nBufferLength;
  if (n == SQL_NULL_DATA) {
    param.bNull = true;
    return;
  }
  if (!param.pValue) return;
  const char *p = static_cast<const char *>(param.pValue);
  if (n == SQL_NTS) param.received.assign(p, std::strlen(p));
  else if (n > 0) param.received.assign(p, size_t(n));
}

// The execution itself, once every parameter is in.
SQLRETURN CompleteExecution(SHandle *pStmt, const SText &text) {
  // A copy of the parameters with the values received, which ScriptParamInfo and ScriptParamData
  // read after the statement has moved on or is gone.
  State().lastParams = pStmt->params;
  // The round of asking is over; without this a further SQLParamData would start it again instead
  // of answering HY010.
  pStmt->pending.clear();
  pStmt->nAsked = -1;
  const SQLRETURN nOwn =
      State().nExecuteResult >= 0 ? static_cast<SQLRETURN>(State().nExecuteResult) : ExecuteText(pStmt, text);
  // Worked out before CloseResult runs below, since that clears the flag on the statement; it is
  // stored at the very end. SQL_NO_DATA counts too: a procedure without rows can still have
  // outputs.
  const bool bOutputsPending = nOwn == SQL_SUCCESS || nOwn == SQL_SUCCESS_WITH_INFO || nOwn == SQL_NO_DATA;
  // Rows need all of these: a successful answer, the rows mode, declared columns and a text that
  // was not accepted as one without a result.
  if ((nOwn == SQL_SUCCESS || nOwn == SQL_SUCCESS_WITH_INFO) && State().bRowsMode && !State().columns.empty() &&
      !pStmt->bWithoutResult) {
    CloseResult(pStmt);
    pStmt->bResultOpen = true;
    // The general rows serve unless a set was added for a part of this text. With several matches
    // the set added first wins, because the loop stops there.
    pStmt->pRows = &State().rows;
    for (const auto &[part, rows] : State().textRows)
      if (bTextHolds(text, part)) {
        pStmt->pRows = &rows;
        break;
      }
  }
  // The scripted counts are used once: the first execution that fits takes them over and empties
  // the script's list.
  if ((nOwn == SQL_SUCCESS || nOwn == SQL_SUCCESS_WITH_INFO) && !State().leads.empty() &&
      (State().leadsFor.empty() || bTextHolds(text, State().leadsFor))) {
    pStmt->leads.assign(State().leads.begin(), State().leads.end());
    State().leads.clear();
    // The rows are put aside until SQLMoreResults has passed the last count. Until then a fetch
    // finds no result.
    pStmt->pHeldRows = pStmt->pRows;
    pStmt->pRows = nullptr;
    pStmt->bResultOpen = true;
  }
  // Runs last, so the SETs' results stand ahead of any scripted counts. A scripted execution
  // answer skips it.
  if ((nOwn == SQL_SUCCESS || nOwn == SQL_SUCCESS_WITH_INFO) && State().nExecuteResult < 0) LeadWithSets(pStmt, text);
  pStmt->bOutputsPending = bOutputsPending;
  return nOwn;
}

// A length announced for later is coded as -100 minus the length: 50 bytes give -150, so
// everything from -100 down means data at execution, besides SQL_DATA_AT_EXEC itself.
bool bAtExecution(const SHandle::SParam &param) {
  if (!param.pnIndicator) return false;
  const SQLLEN n = *param.pnIndicator;
  return n == SQL_DATA_AT_EXEC || n <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// As FreeTDS: data at execution only for a character, wide or binary C type
// sent as a long SQL type; anything else fails before the server sees it.
SQLRETURN RefuseDataAtExecution(SHandle *pStmt) {
  // Checks all parameters before any value is taken. Both conditions are needed: SQL_C_CHAR sent
  // as SQL_VARCHAR is refused, sent as SQL_LONGVARCHAR it passes.
  for (const auto &[nNumber, param] : pStmt->params) {
    if (!bAtExecution(param)) continue;
    const bool bCType = param.nCType == SQL_C_CHAR || param.nCType == SQL_C_WCHAR || param.nCType == SQL_C_BINARY;
    const bool bSqlType =
        param.nSqlType == SQL_LONGVARCHAR || param.nSqlType == SQL_WLONGVARCHAR || param.nSqlType == SQL_LONGVARBINARY;
    if (!bCType || !bSqlType) return Fail(pStmt, "HY090", "Invalid string or buffer length");
  }
  return SQL_SUCCESS;
}

SQLRETURN StartExecution(SHandle *pStmt, const SText &text, bool bPrepared) {
  // The refusals come first and leave the statement's old result and values untouched. Only after
  // them is the result closed and the parameters read.
  if (RefuseDataAtExecution(pStmt) != SQL_SUCCESS) return SQL_ERROR;
  if (bPrepared && State().bPrepareErrorDeferred && bTextHolds(text, State().prepareError))
    return Fail(pStmt, "42000", "[Scripted][SQL Server]Incorrect syntax near the keyword 'FROM'.");
  if (bConnectionBusy(pStmt))
    return Fail(pStmt, "24000", "[Scripted][ODBC Driver]Invalid cursor state: connection busy with results");
  CloseResult(pStmt);
  pStmt->pending.clear();
  for (auto &[nNumber, param] : pStmt->params) {
    // Kept as the caller had it at this moment, for ScriptParamIndicator; an output parameter's
    // indicator is overwritten later by WriteOutput.
    param.nIndicatorSeen = param.pnIndicator ? *param.pnIndicator : param.nBufferLength;
    if (bAtExecution(param)) {
      // Drops what an earlier execution received, since PutData appends.
      param.received.clear();
      param.bNull = false;
      param.nPieces = 0;
      pStmt->pending.push_back(nNumber);
    } else {
      TakeBoundValue(param);
    }
  }
  // The statement has not run yet. The caller now alternates SQLParamData and SQLPutData, and
  // CompleteExecution runs from ParamData once the list is through.
  if (!pStmt->pending.empty()) {
    pStmt->nAsked = -1;
    return SQL_NEED_DATA;
  }
  return CompleteExecution(pStmt, text);
}

SQLRETURN ParamData(SHandle *pStmt, SQLPOINTER *ppToken) {
  // The text is taken from the prepared statement when the data is complete, so one must be there.
  if (pStmt->pending.empty() || !pStmt->prepared) return Fail(pStmt, "HY010", "Function sequence error");
  // With two parameters waiting, the first call moves to index 0, the second to 1, and the third
  // passes the end and executes.
  ++pStmt->nAsked;
  if (size_t(pStmt->nAsked) < pStmt->pending.size()) {
    // The token is the pointer given when the parameter was bound; it is handed back as it is, so
    // the caller can recognise its parameter.
    if (ppToken) *ppToken = pStmt->params[pStmt->pending[size_t(pStmt->nAsked)]].pValue;
    return SQL_NEED_DATA;
  }
  return CompleteExecution(pStmt, *pStmt->prepared);
}

SQLRETURN PutData(SHandle *pStmt, SQLPOINTER pData, SQLLEN nLength) {
  // Data is accepted only between a SQLParamData that asked for it and the next one.
  if (pStmt->nAsked < 0 || size_t(pStmt->nAsked) >= pStmt->pending.size())
    return Fail(pStmt, "HY010", "Function sequence error");
  SHandle::SParam &param = pStmt->params[pStmt->pending[size_t(pStmt->nAsked)]];
  // Counted for NULL and empty pieces too, so a test can see how a value was cut up.
  ++param.nPieces;
  if (nLength == SQL_NULL_DATA) {
    param.bNull = true;
    return SQL_SUCCESS;
  }
  const char *p = static_cast<const char *>(pData);
  // The terminated form is turned into a length first, so a null pointer with SQL_NTS becomes an
  // empty piece. With a real length it is an error.
  if (nLength == SQL_NTS) nLength = p ? SQLLEN(std::strlen(p)) : 0;
  if (nLength > 0 && !p) return Fail(pStmt, "HY009", "Invalid use of null pointer");
  if (nLength > 0) param.received.append(p, size_t(nLength));
  return SQL_SUCCESS;
}

// ---- Output parameters (sqlsrvtable) ----

// The server's value into one output parameter, in its bound C type, as
// FreeTDS hands it over: a text cut to the column size the parameter was
// declared with (at least 1), then to the buffer (terminated); the
// indicator the whole length in bytes; numbers parsed into their width.
void WriteOutput(SHandle::SParam &param, const std::optional<std::string> &value) {
  // NULL is told through the indicator alone; the buffer keeps what it held.
  if (!value) {
    if (param.pnIndicator) *param.pnIndicator = SQL_NULL_DATA;
    return;
  }
  const bool bText = param.nSqlType == SQL_CHAR || param.nSqlType == SQL_VARCHAR || param.nSqlType == SQL_LONGVARCHAR ||
                     param.nSqlType == SQL_WCHAR || param.nSqlType == SQL_WVARCHAR ||
                     param.nSqlType == SQL_WLONGVARCHAR;
  const size_t nDeclared = std::max<size_t>(param.nSize, 1);
  SQLLEN nIndicator = 0;
  char *pOut = static_cast<char *>(param.pValue);
  switch (param.nCType) {
    case SQL_C_WCHAR: {
      std::u16string wide = Utf16FromUtf8(*value);
      // With "abcdef", a declared size of 4 and a buffer of 6 bytes, the text becomes "abcd", the
      // indicator 8, and the buffer takes "ab" and a terminator.
      if (bText && wide.size() > nDeclared) wide.resize(nDeclared);
      nIndicator = SQLLEN(wide.size() * 2);
      if (pOut && param.nBufferLength >= 2) {
        const size_t nUnits = std::min(wide.size(), size_t(param.nBufferLength / 2 - 1));
        std::memcpy(pOut, wide.data(), nUnits * 2);
        std::memset(pOut + nUnits * 2, 0, 2);
      }
      break;
    }
    case SQL_C_CHAR: {
      std::string narrow = *value;
      // Cut by bytes here, where the wide form above counts units. The indicator gives the length
      // after this cut but before the cut to the buffer.
      if (bText && narrow.size() > nDeclared) narrow.resize(nDeclared);
      nIndicator = SQLLEN(narrow.size());
      if (pOut && param.nBufferLength >= 1) {
        const size_t nBytes = std::min(narrow.size(), size_t(param.nBufferLength - 1));
        std::memcpy(pOut, narrow.data(), nBytes);
        pOut[nBytes] = 0;
      }
      break;
    }
    case SQL_C_BINARY:
      nIndicator = SQLLEN(value->size());
      // Binary data has no terminator, so the whole buffer can be used. A negative buffer length
      // is taken as 0.
      if (pOut) std::memcpy(pOut, value->data(), std::min(value->size(), size_t(std::max<SQLLEN>(param.nBufferLength, 0))));
      break;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_SBIGINT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_BIT: {
      // The buffer length is not looked at: the width comes from the C type, down to one byte for
      // the tiny integers and the bit.
      const long long n = std::strtoll(value->c_str(), nullptr, 10);
      const size_t nWidth = param.nCType == SQL_C_SBIGINT ? 8
                            : (param.nCType == SQL_C_LONG || param.nCType == SQL_C_SLONG) ? 4
                            : (param.nCType == SQL_C_SHORT || param.nCType == SQL_C_SSHORT) ? 2
                                                                                            : 1;
      nIndicator = SQLLEN(nWidth);
      if (pOut) std::memcpy(pOut, &n, nWidth);  // little-endian: the low bytes
      break;
    }
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: {
      const double d = std::strtod(value->c_str(), nullptr);
      const float f = static_cast<float>(d);
      nIndicator = param.nCType == SQL_C_FLOAT ? 4 : 8;
      // The cast brings both pointers to one type; nIndicator, set just above, is also the number
      // of bytes to copy.
      if (pOut) std::memcpy(pOut, param.nCType == SQL_C_FLOAT ? static_cast<const void *>(&f) : &d, size_t(nIndicator));
      break;
    }
    default:
      // For a C type not handled above neither the buffer nor the indicator is touched.
      return;
  }
  if (param.pnIndicator) *param.pnIndicator = nIndicator;
}

// At the batch's end: every output parameter the script gives a value.
void WriteOutputs(SHandle *pStmt) {
  // One execution fills its outputs once: the flag is cleared before the values are written, so a
  // further SQLMoreResults leaves the caller's buffers alone.
  if (!pStmt->bOutputsPending) return;
  pStmt->bOutputsPending = false;
  for (const auto &[nNumber, value] : State().outputs) {
    // Values scripted for a number that is not bound, or bound as input, are passed over.
    auto it = pStmt->params.find(nNumber);
    if (it == pStmt->params.end()) continue;
    SHandle::SParam &param = it->second;
    if (param.nDirection != SQL_PARAM_OUTPUT && param.nDirection != SQL_PARAM_INPUT_OUTPUT) continue;
    WriteOutput(param, value);
  }
}

// The next row of the open result into the bound columns.
// The next result of a batch: past the leading counts to the rows; an error
// there ends the batch. Without more results SQL_NO_DATA, as the driver does.
SQLRETURN MoreResults(SHandle *pStmt) {
  // No result is left, which is the moment the outputs are filled. A caller that stops before this
  // call does not get them.
  if (pStmt->leads.empty()) {
    WriteOutputs(pStmt);
    return SQL_NO_DATA;
  }
  // The answer belongs to the result being left, so it is read before the entry is removed.
  const int nReturn = pStmt->leads.front().nNextReturn;
  pStmt->leads.pop_front();
  if (nReturn == SQL_ERROR) {
    // Closing also drops the further counts, the rows put aside and the waiting outputs.
    CloseResult(pStmt);
    Post(pStmt, "42000", 50000, "[Scripted][SQL Server]An error in the next result.");
    return SQL_ERROR;
  }
  if (nReturn == SQL_SUCCESS_WITH_INFO) Post(pStmt, "01000", 0, "[Scripted][SQL Server]Information between results.");
  // The last count is gone, so the rows come into view, placed before the first one. If none were
  // put aside, a fetch finds no result.
  if (pStmt->leads.empty()) {
    pStmt->pRows = pStmt->pHeldRows;
    pStmt->pHeldRows = nullptr;
    pStmt->nRow = -1;
  }
  return static_cast<SQLRETURN>(nReturn);
}

SQLRETURN FetchRow(SHandle *pStmt) {
  // In the rows mode, fetching without a result is a sequence error; otherwise it is read as an
  // empty result.
  if (!pStmt->pRows)
    return State().bRowsMode && pStmt->nRow < 0 ? Fail(pStmt, "24000", "Invalid cursor state") : SQL_NO_DATA;
  // Past the last row the answer stays SQL_NO_DATA.
  const long nRows = long(pStmt->pRows->size());
  if (pStmt->nRow >= nRows) return SQL_NO_DATA;
  ++pStmt->nRow;
  // A new row may be read from its first column again.
  pStmt->nLastColumnRead = 0;
  pStmt->bCellStarted = false;
  if (pStmt->nRow >= nRows) {
    // Every row read: the connection is free again, as FreeTDS answers.
    pStmt->bResultOpen = false;
    return SQL_NO_DATA;
  }
  const SRow &row = (*pStmt->pRows)[size_t(pStmt->nRow)];
  // The row is at hand once fetched, as FreeTDS reads it whole at SQLFetch.
  for (const SCell &cell : row) {
    __builtin_prefetch(&cell);
    __builtin_prefetch(cell.bytes.data());
    if (cell.wide) __builtin_prefetch(cell.wide->data());
  }
  bool bCut = false;
  bool bNullNowhere = false;
  // Goes through all bindings even after one had trouble, so the remaining buffers belong to this
  // row too.
  for (const auto &[nColumn, bound] : pStmt->boundColumns) {
    const EFill eFill = FillBound(bound, nColumn, row);
    bCut = bCut || eFill == EFill::kCut;
    bNullNowhere = bNullNowhere || eFill == EFill::kNullNowhere;
  }
  // The missing indicator outranks a cut: the row counts as failed although its other columns were
  // filled.
  if (bNullNowhere) return Fail(pStmt, "22002", "Indicator variable required but not supplied");
  if (!bCut) return SQL_SUCCESS;
  Post(pStmt, "01004", 0, "[Scripted][ODBC Driver]String data, right truncated");
  return SQL_SUCCESS_WITH_INFO;
}

SQLRETURN Prepare(SHandle *pStmt, const SText &text) {
  if (pStmt->nType != SQL_HANDLE_STMT) return SQL_INVALID_HANDLE;
  // Stored before the error check, so a text whose prepare fails is still the one a later
  // SQLExecute would run. A deferred error is left for StartExecution to report.
  pStmt->prepared = text;
  if (!State().bPrepareErrorDeferred && bTextHolds(text, State().prepareError))
    return Fail(pStmt, "42000", "[Scripted][SQL Server]Incorrect syntax near the keyword 'FROM'.");
  return SQL_SUCCESS;
}

template <class Unit>
SQLRETURN GetInfo(SHandle *pDbc, int nType, void *pValue, long nBufferBytes, SQLSMALLINT *pnLength) {
  // The table starts with the defaults and is changed by the script; a type that is in neither is
  // refused with HY096.
  auto it = State().info.find(nType);
  if (it == State().info.end()) return Fail(pDbc, "HY096", "Information type out of range");
  const SInfo &info = it->second;
  if (!info.bText) {
    // Copies the low bytes of the number, as many as the entry says, on a little-endian machine.
    if (pValue) std::memcpy(pValue, &info.nValue, size_t(info.nBytes));
    if (pnLength) *pnLength = static_cast<SQLSMALLINT>(info.nBytes);
    return SQL_SUCCESS;
  }
  std::basic_string<Unit> text;
  if constexpr (sizeof(Unit) == 2) text = Utf16FromUtf8(info.text);
  else text = info.text;
  // Both lengths are in bytes in this call: the one reported is the whole text's, and the buffer's
  // is divided into units. A wide buffer of 12 bytes is 6 units, hence 5 and the terminator.
  if (pnLength) *pnLength = static_cast<SQLSMALLINT>(text.size() * sizeof(Unit));
  if (bCopyOut(text, static_cast<Unit *>(pValue), nBufferBytes / long(sizeof(Unit)))) {
    Post(pDbc, "01004", 0, "[Scripted][ODBC Driver]String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// Posts the error itself when the column was not declared, so callers just return SQL_ERROR on
// null. Column 0 is refused this way as well unless the script declares it.
const SColumn *pColumn(SHandle *pStmt, int nColumn) {
  auto it = State().columns.find(nColumn);
  if (it == State().columns.end()) {
    Fail(pStmt, "07009", "Invalid descriptor index");
    return nullptr;
  }
  return &it->second;
}

template <class Unit>
SQLRETURN DescribeCol(SHandle *pStmt, int nColumn, Unit *pName, long nCapacity, SQLSMALLINT *pnNameLength,
                      SQLSMALLINT *pnType, SQLULEN *pnSize, SQLSMALLINT *pnDigits, SQLSMALLINT *pnNullable) {
  const SColumn *pCol = pColumn(pStmt, nColumn);
  if (!pCol) return SQL_ERROR;
  std::basic_string<Unit> name;
  if constexpr (sizeof(Unit) == 2) name = Utf16FromUtf8(pCol->name);
  else name = pCol->name;
  // Counted in characters of the form called, unlike SQLGetInfo, and it gives the whole name even
  // when the copy is cut.
  if (pnNameLength) *pnNameLength = static_cast<SQLSMALLINT>(name.size());
  if (pnType) *pnType = static_cast<SQLSMALLINT>(pCol->nSqlType);
  if (pnSize) *pnSize = pCol->nSize;
  if (pnDigits) *pnDigits = static_cast<SQLSMALLINT>(pCol->nDigits);
  if (pnNullable) *pnNullable = static_cast<SQLSMALLINT>(pCol->nNullable);
  // Asking for the description without a name buffer is no truncation, though bCopyOut would call
  // it one.
  if (pName && bCopyOut(name, pName, nCapacity)) {
    Post(pStmt, "01004", 0, "[Scripted][ODBC Driver]String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

SQLRETURN ColAttribute(SHandle *pStmt, int nColumn, int nField, SQLLEN *pnNumber) {
  const SColumn *pCol = pColumn(pStmt, nColumn);
  if (!pCol) return SQL_ERROR;
  // The one field served; any other is refused with HY091, so a new need shows up at once.
  if (nField != SQL_DESC_AUTO_UNIQUE_VALUE) return Fail(pStmt, "HY091", "Invalid descriptor field identifier");
  if (pnNumber) *pnNumber = pCol->nAutoUnique;
  return SQL_SUCCESS;
}

// One record into the caller's buffers; nCapacity in units.
template <class Unit>
SQLRETURN CopyDiag(const SDiag &d, Unit *pState, SQLINTEGER *pnNative, Unit *pMessage, long nCapacity,
                   SQLSMALLINT *pnTextLength) {
  std::basic_string<Unit> state, message;
  if constexpr (sizeof(Unit) == 2) {
    state = Utf16FromUtf8(d.state);
    message = Utf16FromUtf8(d.message);
  } else {
    state = d.state;
    message = d.message;
  }
  // Five characters of SQLSTATE and the terminator; ODBC gives this buffer no length of its own.
  if (pState) bCopyOut(state, pState, 6);
  if (pnNative) *pnNative = d.nNative;
  bool bCut = bCopyOut(message, pMessage, nCapacity);
  // The whole length, also when the message was cut, so the caller can come back with a larger
  // buffer.
  if (pnTextLength) *pnTextLength = static_cast<SQLSMALLINT>(message.size());
  if (State().bDiagAlwaysTruncated) {
    // Claims a cut whatever the buffer's size and reports the buffer's own size as length, which
    // puts a caller that retries with more room to the test.
    if (pnTextLength && nCapacity > 0) *pnTextLength = static_cast<SQLSMALLINT>(nCapacity);
    return SQL_SUCCESS_WITH_INFO;
  }
  return bCut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

template <class Unit>
SQLRETURN GetDiagRec(int nType, void *h, int nRecord, Unit *pState, SQLINTEGER *pnNative, Unit *pMessage,
                     long nCapacity, SQLSMALLINT *pnTextLength) {
  // Reads a record without removing it, so the same number can be asked again. Records count from
  // 1, and the number after the last gives SQL_NO_DATA, which ends a caller's loop.
  SHandle *p = pHandle(h);
  if (!p || p->nType != nType) return SQL_INVALID_HANDLE;
  if (nRecord < 1 || nCapacity < 0) return SQL_ERROR;
  if (size_t(nRecord) > p->diags.size()) return SQL_NO_DATA;
  return CopyDiag(p->diags[size_t(nRecord - 1)], pState, pnNative, pMessage, nCapacity, pnTextLength);
}

// ODBC 2: the most specific handle's next record, consumed.
template <class Unit>
SQLRETURN Error(void *hEnv, void *hDbc, void *hStmt, Unit *pState, SQLINTEGER *pnNative, Unit *pMessage,
                long nCapacity, SQLSMALLINT *pnTextLength) {
  // The statement is preferred to the connection and that to the environment; the records of the
  // others are not looked at.
  void *h = hStmt ? hStmt : hDbc ? hDbc : hEnv;
  SHandle *p = pHandle(h);
  if (!p) return SQL_INVALID_HANDLE;
  if (p->diags.empty()) return SQL_NO_DATA;
  // Copied before the entry is erased, as a reference would be left without its record. Taking it
  // out is what lets the caller loop with the same arguments.
  SDiag d = p->diags.front();
  p->diags.erase(p->diags.begin());
  return CopyDiag(d, pState, pnNative, pMessage, nCapacity, pnTextLength);
}

// For use behind bShortCut, which has already turned away handles that are not live when the entry
// point named a handle type.
SHandle *pOf(void *h) { return pHandle(h); }

}  // namespace

// ---- The ODBC entry points ------------------------------------------------------

extern "C" {

#define RURIR_EXPORT __attribute__((visibility("default")))

RURIR_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT nType, SQLHANDLE hInput, SQLHANDLE *phOutput) {
  // Type 0, because an environment is made from no handle at all; the input handle is checked
  // below instead, for the other types.
  CCall call("SQLAllocHandle", 0, hInput);
  call.I(nType).H(hInput).P(phOutput);
  if (call.bShortCut()) return call.nReturn();
  if (nType != SQL_HANDLE_ENV && !pHandle(hInput)) return SQL_INVALID_HANDLE;
  return call.Finish(AllocHandle(nType, hInput, phOutput));
}

RURIR_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT nType, SQLHANDLE h) {
  // The type is the caller's to give, so CCall does not insist on a live handle and FreeHandle
  // answers for both.
  CCall call("SQLFreeHandle", 0, h);
  call.I(nType).H(h);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(FreeHandle(nType, h));
}

RURIR_EXPORT SQLRETURN SQL_API SQLAllocEnv(SQLHENV *phEnv) {
  // Without a handle there are no records to clear and nowhere to post a scripted failure's
  // reason.
  CCall call("SQLAllocEnv", 0, nullptr);
  call.P(phEnv);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(AllocHandle(SQL_HANDLE_ENV, nullptr, phEnv));
}

RURIR_EXPORT SQLRETURN SQL_API SQLAllocConnect(SQLHENV hEnv, SQLHDBC *phDbc) {
  CCall call("SQLAllocConnect", SQL_HANDLE_ENV, hEnv);
  call.H(hEnv).P(phDbc);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(AllocHandle(SQL_HANDLE_DBC, hEnv, phDbc));
}

RURIR_EXPORT SQLRETURN SQL_API SQLAllocStmt(SQLHDBC hDbc, SQLHSTMT *phStmt) {
  CCall call("SQLAllocStmt", SQL_HANDLE_DBC, hDbc);
  call.H(hDbc).P(phStmt);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(AllocHandle(SQL_HANDLE_STMT, hDbc, phStmt));
}

RURIR_EXPORT SQLRETURN SQL_API SQLFreeEnv(SQLHENV hEnv) {
  CCall call("SQLFreeEnv", SQL_HANDLE_ENV, hEnv);
  call.H(hEnv);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(FreeHandle(SQL_HANDLE_ENV, hEnv));
}

RURIR_EXPORT SQLRETURN SQL_API SQLFreeConnect(SQLHDBC hDbc) {
  CCall call("SQLFreeConnect", SQL_HANDLE_DBC, hDbc);
  call.H(hDbc);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(FreeHandle(SQL_HANDLE_DBC, hDbc));
}

RURIR_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT hStmt, SQLUSMALLINT nOption) {
  CCall call("SQLFreeStmt", SQL_HANDLE_STMT, hStmt);
  call.H(hStmt).U(nOption);
  if (call.bShortCut()) return call.nReturn();
  // Dropping frees the handle itself and has to return before the lines below look it up.
  if (nOption == SQL_DROP) return call.Finish(FreeHandle(SQL_HANDLE_STMT, hStmt));
  if (nOption > SQL_RESET_PARAMS) return Fail(pOf(hStmt), "HY092", "Invalid attribute/option identifier");
  // Closing keeps the prepared text and both kinds of bindings; the two options below remove one
  // kind each and leave an open result alone.
  if (nOption == SQL_CLOSE) CloseResult(pOf(hStmt));
  if (nOption == SQL_RESET_PARAMS) pOf(hStmt)->params.clear();
  if (nOption == SQL_UNBIND) pOf(hStmt)->boundColumns.clear();
  return call.Finish(SQL_SUCCESS);
}

RURIR_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC hDbc) {
  CCall call("SQLDisconnect", SQL_HANDLE_DBC, hDbc);
  call.H(hDbc);
  if (call.bShortCut()) return call.nReturn();
  SHandle *p = pOf(hDbc);
  if (!p->bConnected) return Fail(p, "08003", "Connection not open");
  // The statements go with the connection, collected first because freeing changes the set. A
  // later call on one of them is then counted as a call on a freed handle.
  std::vector<SHandle *> statements;
  for (SHandle *q : State().handles)
    if (q->pParent == p) statements.push_back(q);
  for (SHandle *q : statements) FreeHandleTree(q);
  p->bConnected = false;
  return call.Finish(SQL_SUCCESS);
}

RURIR_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT hStmt, SQLUSMALLINT nColumn, SQLSMALLINT nCType, SQLPOINTER pValue,
                                          SQLLEN nBufferLength, SQLLEN *pnIndicator) {
  CCall call("SQLBindCol", SQL_HANDLE_STMT, hStmt);
  call.H(hStmt).U(nColumn).I(nCType).P(pValue).I(nBufferLength).P(pnIndicator);
  if (call.bShortCut()) return call.nReturn();
  // A null buffer removes the binding. Nothing is written here; FetchRow fills the buffer at each
  // row.
  if (pValue) pOf(hStmt)->boundColumns[nColumn] = SHandle::SBoundColumn{nCType, pValue, nBufferLength, pnIndicator};
  else pOf(hStmt)->boundColumns.erase(nColumn);
  return call.Finish(SQL_SUCCESS);
}

RURIR_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hStmt, SQLUSMALLINT nNumber, SQLSMALLINT nDirection,
                                                SQLSMALLINT nCType, SQLSMALLINT nSqlType, SQLULEN nColumnSize,
                                                SQLSMALLINT nDigits, SQLPOINTER pValue, SQLLEN nBufferLength,
                                                SQLLEN *pnIndicator) {
  CCall call("SQLBindParameter", SQL_HANDLE_STMT, hStmt);
  call.H(hStmt).U(nNumber).I(nDirection).I(nCType).I(nSqlType).U(nColumnSize).I(nDigits).P(pValue).I(nBufferLength).P(
      pnIndicator);
  if (call.bShortCut()) return call.nReturn();
  SHandle::SParam &param = pOf(hStmt)->params[nNumber];
  // Binding a number again starts clean, without the value or the piece count from before. The
  // caller's value is read at execution, so it may still change until then.
  param = SHandle::SParam{};
  param.nCType = nCType;
  param.nSqlType = nSqlType;
  param.nDirection = nDirection;
  param.nSize = nColumnSize;
  param.pValue = pValue;
  param.nBufferLength = nBufferLength;
  param.pnIndicator = pnIndicator;
  return call.Finish(SQL_SUCCESS);
}

RURIR_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT hStmt, SQLPOINTER *ppToken) {
  CCall call("SQLParamData", SQL_HANDLE_STMT, hStmt);
  call.H(hStmt).P(ppToken);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(ParamData(pOf(hStmt), ppToken));
}

RURIR_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT hStmt) {
  CCall call("SQLExecute", SQL_HANDLE_STMT, hStmt);
  call.H(hStmt);
  if (call.bShortCut()) return call.nReturn();
  SHandle *p = pOf(hStmt);
  if (!p->prepared) return Fail(p, "HY010", "Function sequence error");
  // Answers directly, past Finish, so a scripted success cannot cover the refusal.
  if (bDemoRefusesExecution(p, *p->prepared)) return SQL_ERROR;
  return call.Finish(StartExecution(p, *p->prepared, true));
}

RURIR_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT hStmt) {
  CCall call("SQLFetch", SQL_HANDLE_STMT, hStmt);
  call.H(hStmt);
  if (call.bShortCut()) return call.nReturn();
  // Uses the handle bShortCut already found instead of looking it up again, as SQLGetData does:
  // the two calls that run once per row or cell.
  return call.Finish(FetchRow(call.pTarget()));
}

RURIR_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hStmt) {
  CCall call("SQLMoreResults", SQL_HANDLE_STMT, hStmt);
  call.H(hStmt);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(MoreResults(pOf(hStmt)));
}

RURIR_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT hStmt, SQLUSMALLINT nColumn, SQLSMALLINT nCType, SQLPOINTER pValue,
                                          SQLLEN nBufferLength, SQLLEN *pnIndicator) {
  CCall call("SQLGetData", SQL_HANDLE_STMT, hStmt);
  call.H(hStmt).U(nColumn).I(nCType).P(pValue).I(nBufferLength).P(pnIndicator);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(GetDataPiece(call.pTarget(), nColumn, nCType, pValue, nBufferLength, pnIndicator));
}

RURIR_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT hStmt, SQLPOINTER pData, SQLLEN nLength) {
  CCall call("SQLPutData", SQL_HANDLE_STMT, hStmt);
  call.H(hStmt).P(pData).I(nLength);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(PutData(pOf(hStmt), pData, nLength));
}

RURIR_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT hStmt, SQLSMALLINT *pnCount) {
  CCall call("SQLNumResultCols", SQL_HANDLE_STMT, hStmt);
  call.H(hStmt).P(pnCount);
  if (call.bShortCut()) return call.nReturn();
  // A leading count and an accepted text both have no columns, although columns are declared for
  // the driver as a whole.
  const bool bCountResult = !pOf(hStmt)->leads.empty() || pOf(hStmt)->bWithoutResult;
  if (pnCount)
    *pnCount = static_cast<SQLSMALLINT>(State().columns.empty() || bCountResult ? 0 : State().columns.rbegin()->first);
  return call.Finish(SQL_SUCCESS);
}

RURIR_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT hStmt, SQLLEN *pnCount) {
  CCall call("SQLRowCount", SQL_HANDLE_STMT, hStmt);
  call.H(hStmt).P(pnCount);
  if (call.bShortCut()) return call.nReturn();
  const SHandle *p = pOf(hStmt);
  // While counts stand ahead of the rows, the front one answers; after them the general row count
  // does, -1 unless it was scripted.
  if (pnCount) *pnCount = p->leads.empty() ? State().nRowCount : p->leads.front().nCount;
  return call.Finish(SQL_SUCCESS);
}

RURIR_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT nType, SQLHANDLE h, SQLSMALLINT nCompletion) {
  // The completion type goes into the log and nothing else happens: this driver keeps no
  // transaction that could be undone. The caller's nType doubles as the type CCall asks for, so
  // the handle must be live.
  CCall call("SQLEndTran", nType, h);
  call.I(nType).H(h).I(nCompletion);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(SQL_SUCCESS);
}

RURIR_EXPORT SQLRETURN SQL_API SQLTransact(SQLHENV hEnv, SQLHDBC hDbc, SQLUSMALLINT nCompletion) {
  // Like SQLEndTran; the connection is the target when given, else the environment.
  CCall call("SQLTransact", hDbc ? SQL_HANDLE_DBC : SQL_HANDLE_ENV, hDbc ? hDbc : hEnv);
  call.H(hEnv).H(hDbc).U(nCompletion);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(SQL_SUCCESS);
}

// ---- Catalog ----

#define RURIR_CATALOG_BODY(name, ...)                    \
  CCall call(name, SQL_HANDLE_STMT, hStmt);              \
  call.H(hStmt) __VA_ARGS__;                             \
  if (call.bShortCut()) return call.nReturn();           \
  if (pOf(hStmt)->nType != SQL_HANDLE_STMT) return SQL_INVALID_HANDLE; \
  if (bConnectionBusy(pOf(hStmt)))                       \
    return call.Finish(Fail(pOf(hStmt), "24000",         \
                            "[Scripted][ODBC Driver]Invalid cursor state: connection busy with results")); \
  if (bDemoRefusesCatalog(pOf(hStmt), name)) return SQL_ERROR; \
  TakePendingRows(pOf(hStmt));                           \
  return call.Finish(SQL_SUCCESS);

// The patterns of a catalog call are logged but select nothing: the answer is the next queued set,
// whatever was asked. So the script must queue the sets in the order of the calls.
RURIR_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT hStmt, SQLCHAR *c, SQLSMALLINT nc, SQLCHAR *s, SQLSMALLINT ns,
                                         SQLCHAR *t, SQLSMALLINT nt, SQLCHAR *y, SQLSMALLINT ny) {
  RURIR_CATALOG_BODY("SQLTables", .T(TextA(c, nc)).I(nc).T(TextA(s, ns)).I(ns).T(TextA(t, nt)).I(nt).T(TextA(y, ny)).I(ny))
}
RURIR_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT hStmt, SQLWCHAR *c, SQLSMALLINT nc, SQLWCHAR *s, SQLSMALLINT ns,
                                          SQLWCHAR *t, SQLSMALLINT nt, SQLWCHAR *y, SQLSMALLINT ny) {
  // The wide form differs in how the arguments are read, with lengths in units; both forms draw on
  // the same queue.
  RURIR_CATALOG_BODY("SQLTablesW", .T(TextW(c, nc)).I(nc).T(TextW(s, ns)).I(ns).T(TextW(t, nt)).I(nt).T(TextW(y, ny)).I(ny))
}
// The columns come back as the script queued them; neither the table nor the column pattern is
// compared.
RURIR_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT hStmt, SQLCHAR *c, SQLSMALLINT nc, SQLCHAR *s, SQLSMALLINT ns,
                                          SQLCHAR *t, SQLSMALLINT nt, SQLCHAR *k, SQLSMALLINT nk) {
  RURIR_CATALOG_BODY("SQLColumns", .T(TextA(c, nc)).I(nc).T(TextA(s, ns)).I(ns).T(TextA(t, nt)).I(nt).T(TextA(k, nk)).I(nk))
}
RURIR_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT hStmt, SQLWCHAR *c, SQLSMALLINT nc, SQLWCHAR *s, SQLSMALLINT ns,
                                           SQLWCHAR *t, SQLSMALLINT nt, SQLWCHAR *k, SQLSMALLINT nk) {
  RURIR_CATALOG_BODY("SQLColumnsW", .T(TextW(c, nc)).I(nc).T(TextW(s, ns)).I(ns).T(TextW(t, nt)).I(nt).T(TextW(k, nk)).I(nk))
}
// Three pairs of arguments here, and the same common body: a busy connection is refused before a
// set is taken, so the set stays for the next call.
RURIR_EXPORT SQLRETURN SQL_API SQLProcedures(SQLHSTMT hStmt, SQLCHAR *c, SQLSMALLINT nc, SQLCHAR *s, SQLSMALLINT ns,
                                             SQLCHAR *p, SQLSMALLINT np) {
  RURIR_CATALOG_BODY("SQLProcedures", .T(TextA(c, nc)).I(nc).T(TextA(s, ns)).I(ns).T(TextA(p, np)).I(np))
}
RURIR_EXPORT SQLRETURN SQL_API SQLProceduresW(SQLHSTMT hStmt, SQLWCHAR *c, SQLSMALLINT nc, SQLWCHAR *s, SQLSMALLINT ns,
                                              SQLWCHAR *p, SQLSMALLINT np) {
  RURIR_CATALOG_BODY("SQLProceduresW", .T(TextW(c, nc)).I(nc).T(TextW(s, ns)).I(ns).T(TextW(p, np)).I(np))
}
// ---- SQLProcedureColumns ----
// FreeTDS sends the call to the server's parameter listing: the rows queued
// for it come back (as SQL Server lists them, the procedure named "name;1",
// @RETURN_VALUE of COLUMN_TYPE 5). Refused as there: a length that is neither
// a count nor SQL_NTS (before anything is sent), and a catalog other than the
// connection's current database (the server's error).
static SQLRETURN ProcedureColumnsRefusal(SHandle *pStmt, const SText &catalog, std::initializer_list<long> lengths) {
  // All lengths are checked before the catalog's name is looked at.
  for (long n : lengths)
    if (n < 0 && n != SQL_NTS) return Fail(pStmt, "HY090", "Invalid string or buffer length");
  // The name SQLGetInfo would give, so changing it with ScriptSetInfoText changes what is accepted
  // here. The comparison minds case; a null or empty catalog passes.
  const std::string &database = State().info[SQL_DATABASE_NAME].text;
  if (!catalog.bNull && !catalog.utf8.empty() && catalog.utf8 != database) {
    Post(pStmt, "42000", 15250,
         "[Scripted][SQL Server]The database name component of the object qualifier must be the name of the "
         "current database.");
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

// Parts from the general catalog body by its own refusals. They stand before TakePendingRows, so a
// refused call uses up no queued set. The macro's second argument is the reader for the texts,
// TextA or TextW.
#define RURIR_PROCEDURE_COLUMNS_BODY(name, text)                                                             \
  CCall call(name, SQL_HANDLE_STMT, hStmt);                                                                 \
  call.H(hStmt).T(text(c, nc)).I(nc).T(text(s, ns)).I(ns).T(text(p, np)).I(np).T(text(k, nk)).I(nk);         \
  if (call.bShortCut()) return call.nReturn();                                                              \
  if (pOf(hStmt)->nType != SQL_HANDLE_STMT) return SQL_INVALID_HANDLE;                                      \
  if (bConnectionBusy(pOf(hStmt)))                                                                          \
    return call.Finish(Fail(pOf(hStmt), "24000",                                                            \
                            "[Scripted][ODBC Driver]Invalid cursor state: connection busy with results"));  \
  if (const SQLRETURN nRefused = ProcedureColumnsRefusal(pOf(hStmt), text(c, nc), {nc, ns, np, nk});         \
      nRefused != SQL_SUCCESS)                                                                              \
    return call.Finish(nRefused);                                                                           \
  TakePendingRows(pOf(hStmt));                                                                              \
  return call.Finish(SQL_SUCCESS);

RURIR_EXPORT SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT hStmt, SQLCHAR *c, SQLSMALLINT nc, SQLCHAR *s,
                                                   SQLSMALLINT ns, SQLCHAR *p, SQLSMALLINT np, SQLCHAR *k,
                                                   SQLSMALLINT nk) {
  RURIR_PROCEDURE_COLUMNS_BODY("SQLProcedureColumns", TextA)
}
RURIR_EXPORT SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT hStmt, SQLWCHAR *c, SQLSMALLINT nc, SQLWCHAR *s,
                                                    SQLSMALLINT ns, SQLWCHAR *p, SQLSMALLINT np, SQLWCHAR *k,
                                                    SQLSMALLINT nk) {
  RURIR_PROCEDURE_COLUMNS_BODY("SQLProcedureColumnsW", TextW)
}
// ---- end of the SQLProcedureColumns block ----
RURIR_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT hStmt, SQLCHAR *c, SQLSMALLINT nc, SQLCHAR *s, SQLSMALLINT ns,
                                             SQLCHAR *t, SQLSMALLINT nt, SQLUSMALLINT nUnique, SQLUSMALLINT nReserved) {
  // The two numbers at the end go into the log as they are and do not change the rows served.
  RURIR_CATALOG_BODY("SQLStatistics", .T(TextA(c, nc)).I(nc).T(TextA(s, ns)).I(ns).T(TextA(t, nt)).I(nt).U(nUnique).U(nReserved))
}
RURIR_EXPORT SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT hStmt, SQLWCHAR *c, SQLSMALLINT nc, SQLWCHAR *s, SQLSMALLINT ns,
                                              SQLWCHAR *t, SQLSMALLINT nt, SQLUSMALLINT nUnique,
                                              SQLUSMALLINT nReserved) {
  RURIR_CATALOG_BODY("SQLStatisticsW", .T(TextW(c, nc)).I(nc).T(TextW(s, ns)).I(ns).T(TextW(t, nt)).I(nt).U(nUnique).U(nReserved))
}
RURIR_EXPORT SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT hStmt, SQLCHAR *pc, SQLSMALLINT npc, SQLCHAR *ps,
                                              SQLSMALLINT nps, SQLCHAR *pt, SQLSMALLINT npt, SQLCHAR *fc,
                                              SQLSMALLINT nfc, SQLCHAR *fs, SQLSMALLINT nfs, SQLCHAR *ft,
                                              SQLSMALLINT nft) {
  // Six names in two groups, the primary key's table and then the foreign key's. The log line
  // keeps them in that order, each followed by its length.
  RURIR_CATALOG_BODY("SQLForeignKeys", .T(TextA(pc, npc)).I(npc).T(TextA(ps, nps)).I(nps).T(TextA(pt, npt)).I(npt)
                                           .T(TextA(fc, nfc)).I(nfc).T(TextA(fs, nfs)).I(nfs).T(TextA(ft, nft)).I(nft))
}
RURIR_EXPORT SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT hStmt, SQLWCHAR *pc, SQLSMALLINT npc, SQLWCHAR *ps,
                                               SQLSMALLINT nps, SQLWCHAR *pt, SQLSMALLINT npt, SQLWCHAR *fc,
                                               SQLSMALLINT nfc, SQLWCHAR *fs, SQLSMALLINT nfs, SQLWCHAR *ft,
                                               SQLSMALLINT nft) {
  RURIR_CATALOG_BODY("SQLForeignKeysW", .T(TextW(pc, npc)).I(npc).T(TextW(ps, nps)).I(nps).T(TextW(pt, npt)).I(npt)
                                            .T(TextW(fc, nfc)).I(nfc).T(TextW(fs, nfs)).I(nfs).T(TextW(ft, nft)).I(nft))
}

// ---- Connecting ----

RURIR_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hDbc, SQLHWND hWnd, SQLCHAR *pszIn, SQLSMALLINT nIn,
                                                SQLCHAR *pszOut, SQLSMALLINT nOutMax, SQLSMALLINT *pnOut,
                                                SQLUSMALLINT nCompletion) {
  CCall call("SQLDriverConnect", SQL_HANDLE_DBC, hDbc);
  // The connection string is logged, not interpreted: whatever it holds, Connect succeeds on a
  // connection that is not open yet.
  call.H(hDbc).P(hWnd).T(TextA(pszIn, nIn)).I(nIn).P(pszOut).I(nOutMax).P(pnOut).U(nCompletion);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(Connect(hDbc));
}

RURIR_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC hDbc, SQLHWND hWnd, SQLWCHAR *pszIn, SQLSMALLINT nIn,
                                                 SQLWCHAR *pszOut, SQLSMALLINT nOutMax, SQLSMALLINT *pnOut,
                                                 SQLUSMALLINT nCompletion) {
  CCall call("SQLDriverConnectW", SQL_HANDLE_DBC, hDbc);
  call.H(hDbc).P(hWnd).T(TextW(pszIn, nIn)).I(nIn).P(pszOut).I(nOutMax).P(pnOut).U(nCompletion);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(Connect(hDbc));
}

RURIR_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC hDbc, SQLCHAR *s, SQLSMALLINT ns, SQLCHAR *u, SQLSMALLINT nu,
                                          SQLCHAR *p, SQLSMALLINT np) {
  CCall call("SQLConnect", SQL_HANDLE_DBC, hDbc);
  // Server, user and password go into the log as arguments and are not checked.
  call.H(hDbc).T(TextA(s, ns)).I(ns).T(TextA(u, nu)).I(nu).T(TextA(p, np)).I(np);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(Connect(hDbc));
}

RURIR_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC hDbc, SQLWCHAR *s, SQLSMALLINT ns, SQLWCHAR *u, SQLSMALLINT nu,
                                           SQLWCHAR *p, SQLSMALLINT np) {
  CCall call("SQLConnectW", SQL_HANDLE_DBC, hDbc);
  call.H(hDbc).T(TextW(s, ns)).I(ns).T(TextW(u, nu)).I(nu).T(TextW(p, np)).I(np);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(Connect(hDbc));
}

// ---- Attributes and options ----

#define RURIR_SET_ATTRIBUTE_BODY(name, kind, h, attribute, value, ...) \
  CCall call(name, kind, h);                                            \
  call.H(h).I(attribute) __VA_ARGS__;                                   \
  if (call.bShortCut()) return call.nReturn();                          \
  pOf(h)->attributes[long(attribute)] = uintptr_t(value);               \
  return call.Finish(SQL_SUCCESS);

RURIR_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC h, SQLINTEGER nAttribute, SQLPOINTER pValue,
                                                 SQLINTEGER nLength) {
  // The value is kept as the bare number or address it was passed as. For a text attribute this
  // means the pointer, not a copy of the text.
  RURIR_SET_ATTRIBUTE_BODY("SQLSetConnectAttr", SQL_HANDLE_DBC, h, nAttribute, pValue,
                           .U(uintptr_t(pValue)).I(nLength))
}
RURIR_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC h, SQLINTEGER nAttribute, SQLPOINTER pValue,
                                                  SQLINTEGER nLength) {
  RURIR_SET_ATTRIBUTE_BODY("SQLSetConnectAttrW", SQL_HANDLE_DBC, h, nAttribute, pValue,
                           .U(uintptr_t(pValue)).I(nLength))
}
RURIR_EXPORT SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC h, SQLUSMALLINT nOption, SQLULEN nValue) {
  // Options and attributes share one map by number, so what is set through the old call can be
  // read through the new one.
  RURIR_SET_ATTRIBUTE_BODY("SQLSetConnectOption", SQL_HANDLE_DBC, h, nOption, nValue, .U(nValue))
}
RURIR_EXPORT SQLRETURN SQL_API SQLSetConnectOptionW(SQLHDBC h, SQLUSMALLINT nOption, SQLULEN nValue) {
  RURIR_SET_ATTRIBUTE_BODY("SQLSetConnectOptionW", SQL_HANDLE_DBC, h, nOption, nValue, .U(nValue))
}
RURIR_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT h, SQLINTEGER nAttribute, SQLPOINTER pValue,
                                              SQLINTEGER nLength) {
  RURIR_SET_ATTRIBUTE_BODY("SQLSetStmtAttr", SQL_HANDLE_STMT, h, nAttribute, pValue, .U(uintptr_t(pValue)).I(nLength))
}
RURIR_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT h, SQLINTEGER nAttribute, SQLPOINTER pValue,
                                               SQLINTEGER nLength) {
  RURIR_SET_ATTRIBUTE_BODY("SQLSetStmtAttrW", SQL_HANDLE_STMT, h, nAttribute, pValue, .U(uintptr_t(pValue)).I(nLength))
}
RURIR_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV h, SQLINTEGER nAttribute, SQLPOINTER pValue, SQLINTEGER nLength) {
  RURIR_SET_ATTRIBUTE_BODY("SQLSetEnvAttr", SQL_HANDLE_ENV, h, nAttribute, pValue, .U(uintptr_t(pValue)).I(nLength))
}
// Declared nowhere: it takes SQLSetEnvAttr's signature.
RURIR_EXPORT SQLRETURN SQL_API SQLSetEnvAttrW(SQLHENV h, SQLINTEGER nAttribute, SQLPOINTER pValue,
                                              SQLINTEGER nLength) {
  RURIR_SET_ATTRIBUTE_BODY("SQLSetEnvAttrW", SQL_HANDLE_ENV, h, nAttribute, pValue, .U(uintptr_t(pValue)).I(nLength))
}

// Copies the low four bytes of the stored value on a little-endian machine. An attribute that was
// never set reads as 0, since the lookup creates an empty entry. A null buffer is accepted.
#define RURIR_GET_ATTRIBUTE_BODY(name, kind, h, attribute, value, ...)      \
  CCall call(name, kind, h);                                                 \
  call.H(h).I(attribute) __VA_ARGS__;                                        \
  if (call.bShortCut()) return call.nReturn();                               \
  if (value) {                                                               \
    uintptr_t n = pOf(h)->attributes[long(attribute)];                       \
    std::memcpy(value, &n, sizeof(SQLUINTEGER));                             \
  }                                                                          \
  return call.Finish(SQL_SUCCESS);

RURIR_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC h, SQLINTEGER nAttribute, SQLPOINTER pValue,
                                                 SQLINTEGER nBufferLength, SQLINTEGER *pnLength) {
  RURIR_GET_ATTRIBUTE_BODY("SQLGetConnectAttr", SQL_HANDLE_DBC, h, nAttribute, pValue, .P(pValue).I(nBufferLength))
}
RURIR_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC h, SQLINTEGER nAttribute, SQLPOINTER pValue,
                                                  SQLINTEGER nBufferLength, SQLINTEGER *pnLength) {
  RURIR_GET_ATTRIBUTE_BODY("SQLGetConnectAttrW", SQL_HANDLE_DBC, h, nAttribute, pValue, .P(pValue).I(nBufferLength))
}
RURIR_EXPORT SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC h, SQLUSMALLINT nOption, SQLPOINTER pValue) {
  RURIR_GET_ATTRIBUTE_BODY("SQLGetConnectOption", SQL_HANDLE_DBC, h, nOption, pValue, .P(pValue))
}
RURIR_EXPORT SQLRETURN SQL_API SQLGetConnectOptionW(SQLHDBC h, SQLUSMALLINT nOption, SQLPOINTER pValue) {
  RURIR_GET_ATTRIBUTE_BODY("SQLGetConnectOptionW", SQL_HANDLE_DBC, h, nOption, pValue, .P(pValue))
}
RURIR_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT h, SQLINTEGER nAttribute, SQLPOINTER pValue,
                                              SQLINTEGER nBufferLength, SQLINTEGER *pnLength) {
  RURIR_GET_ATTRIBUTE_BODY("SQLGetStmtAttr", SQL_HANDLE_STMT, h, nAttribute, pValue, .P(pValue).I(nBufferLength))
}
RURIR_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT h, SQLINTEGER nAttribute, SQLPOINTER pValue,
                                               SQLINTEGER nBufferLength, SQLINTEGER *pnLength) {
  RURIR_GET_ATTRIBUTE_BODY("SQLGetStmtAttrW", SQL_HANDLE_STMT, h, nAttribute, pValue, .P(pValue).I(nBufferLength))
}

RURIR_EXPORT SQLRETURN SQL_API SQLSetDescField(SQLHDESC h, SQLSMALLINT nRecord, SQLSMALLINT nField, SQLPOINTER pValue,
                                               SQLINTEGER nLength) {
  // No handle is given to CCall because this driver makes no descriptors; any handle is accepted
  // and the call leaves nothing but its log entry.
  CCall call("SQLSetDescField", 0, nullptr);
  call.H(h).I(nRecord).I(nField).P(pValue).I(nLength);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(SQL_SUCCESS);
}
RURIR_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC h, SQLSMALLINT nRecord, SQLSMALLINT nField,
                                                SQLPOINTER pValue, SQLINTEGER nLength) {
  CCall call("SQLSetDescFieldW", 0, nullptr);
  call.H(h).I(nRecord).I(nField).P(pValue).I(nLength);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(SQL_SUCCESS);
}

// ---- Information and descriptions ----

RURIR_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC hDbc, SQLUSMALLINT nType, SQLPOINTER pValue, SQLSMALLINT nBuffer,
                                          SQLSMALLINT *pnLength) {
  CCall call("SQLGetInfo", SQL_HANDLE_DBC, hDbc);
  call.H(hDbc).U(nType).P(pValue).I(nBuffer).P(pnLength);
  if (call.bShortCut()) return call.nReturn();
  // The buffer length is in bytes for both forms; GetInfo divides it by the size of its unit.
  return call.Finish(GetInfo<char>(pOf(hDbc), nType, pValue, nBuffer, pnLength));
}
RURIR_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC hDbc, SQLUSMALLINT nType, SQLPOINTER pValue, SQLSMALLINT nBuffer,
                                           SQLSMALLINT *pnLength) {
  CCall call("SQLGetInfoW", SQL_HANDLE_DBC, hDbc);
  call.H(hDbc).U(nType).P(pValue).I(nBuffer).P(pnLength);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(GetInfo<char16_t>(pOf(hDbc), nType, pValue, nBuffer, pnLength));
}

// Shared by four names. The character buffer and its length are logged but not filled, because the
// one field served is a number.
#define RURIR_COLATTRIBUTE_BODY(name)                                         \
  CCall call(name, SQL_HANDLE_STMT, hStmt);                                    \
  call.H(hStmt).U(nColumn).U(nField).P(pChar).I(nBuffer).P(pnLength).P(pnNumber); \
  if (call.bShortCut()) return call.nReturn();                                 \
  return call.Finish(ColAttribute(pOf(hStmt), nColumn, nField, pnNumber));

RURIR_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT hStmt, SQLUSMALLINT nColumn, SQLUSMALLINT nField,
                                               SQLPOINTER pChar, SQLSMALLINT nBuffer, SQLSMALLINT *pnLength,
                                               SQLLEN *pnNumber) {
  RURIR_COLATTRIBUTE_BODY("SQLColAttribute")
}
RURIR_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT hStmt, SQLUSMALLINT nColumn, SQLUSMALLINT nField,
                                                SQLPOINTER pChar, SQLSMALLINT nBuffer, SQLSMALLINT *pnLength,
                                                SQLLEN *pnNumber) {
  RURIR_COLATTRIBUTE_BODY("SQLColAttributeW")
}
RURIR_EXPORT SQLRETURN SQL_API SQLColAttributes(SQLHSTMT hStmt, SQLUSMALLINT nColumn, SQLUSMALLINT nField,
                                                SQLPOINTER pChar, SQLSMALLINT nBuffer, SQLSMALLINT *pnLength,
                                                SQLLEN *pnNumber) {
  RURIR_COLATTRIBUTE_BODY("SQLColAttributes")
}
RURIR_EXPORT SQLRETURN SQL_API SQLColAttributesW(SQLHSTMT hStmt, SQLUSMALLINT nColumn, SQLUSMALLINT nField,
                                                 SQLPOINTER pChar, SQLSMALLINT nBuffer, SQLSMALLINT *pnLength,
                                                 SQLLEN *pnNumber) {
  RURIR_COLATTRIBUTE_BODY("SQLColAttributesW")
}

RURIR_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT hStmt, SQLUSMALLINT nColumn, SQLCHAR *pName,
                                              SQLSMALLINT nBuffer, SQLSMALLINT *pnNameLength, SQLSMALLINT *pnType,
                                              SQLULEN *pnSize, SQLSMALLINT *pnDigits, SQLSMALLINT *pnNullable) {
  CCall call("SQLDescribeCol", SQL_HANDLE_STMT, hStmt);
  call.H(hStmt).U(nColumn).P(pName).I(nBuffer);
  if (call.bShortCut()) return call.nReturn();
  // The buffer length is passed on in characters, as ODBC defines it for this call, so the wide
  // form must not divide it.
  return call.Finish(DescribeCol<char>(pOf(hStmt), nColumn, reinterpret_cast<char *>(pName), nBuffer, pnNameLength,
                                       pnType, pnSize, pnDigits, pnNullable));
}
RURIR_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT hStmt, SQLUSMALLINT nColumn, SQLWCHAR *pName,
                                               SQLSMALLINT nBuffer, SQLSMALLINT *pnNameLength, SQLSMALLINT *pnType,
                                               SQLULEN *pnSize, SQLSMALLINT *pnDigits, SQLSMALLINT *pnNullable) {
  CCall call("SQLDescribeColW", SQL_HANDLE_STMT, hStmt);
  call.H(hStmt).U(nColumn).P(pName).I(nBuffer);
  if (call.bShortCut()) return call.nReturn();
  return call.Finish(DescribeCol<char16_t>(pOf(hStmt), nColumn, reinterpret_cast<char16_t *>(pName), nBuffer,
                                           pnNameLength, pnType, pnSize, pnDigits, pnNullable));
}

// ---- Diagnostics ----

RURIR_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT nType, SQLHANDLE h, SQLSMALLINT nRecord, SQLCHAR *pState,
                                             SQLINTEGER *pnNative, SQLCHAR *pMessage, SQLSMALLINT nBuffer,
                                             SQLSMALLINT *pnLength) {
  // Made without a handle and marked as diagnostic, so reading the records neither clears them nor
  // counts as a call on a freed handle; GetDiagRec checks the handle itself.
  CCall call("SQLGetDiagRec", 0, nullptr, true);
  call.I(nType).H(h).I(nRecord).P(pState).P(pnNative).P(pMessage).I(nBuffer).P(pnLength);
  if (call.bShortCut()) return call.nReturn();
  // Returned without Finish: a scripted failure still applies through bShortCut, but a scripted
  // success code does not.
  return GetDiagRec<char>(nType, h, nRecord, reinterpret_cast<char *>(pState), pnNative,
                          reinterpret_cast<char *>(pMessage), nBuffer, pnLength);
}
RURIR_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT nType, SQLHANDLE h, SQLSMALLINT nRecord, SQLWCHAR *pState,
                                              SQLINTEGER *pnNative, SQLWCHAR *pMessage, SQLSMALLINT nBuffer,
                                              SQLSMALLINT *pnLength) {
  CCall call("SQLGetDiagRecW", 0, nullptr, true);
  call.I(nType).H(h).I(nRecord).P(pState).P(pnNative).P(pMessage).I(nBuffer).P(pnLength);
  if (call.bShortCut()) return call.nReturn();
  return GetDiagRec<char16_t>(nType, h, nRecord, reinterpret_cast<char16_t *>(pState), pnNative,
                              reinterpret_cast<char16_t *>(pMessage), nBuffer, pnLength);
}
RURIR_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT nType, SQLHANDLE h, SQLSMALLINT nRecord,
                                               SQLSMALLINT nField, SQLPOINTER pInfo, SQLSMALLINT nBuffer,
                                               SQLSMALLINT *pnLength) {
  CCall call("SQLGetDiagField", 0, nullptr, true);
  call.I(nType).H(h).I(nRecord).I(nField).P(pInfo).I(nBuffer);
  if (call.bShortCut()) return call.nReturn();
  return SQL_ERROR;  // the module never calls it
}
RURIR_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT nType, SQLHANDLE h, SQLSMALLINT nRecord,
                                                SQLSMALLINT nField, SQLPOINTER pInfo, SQLSMALLINT nBuffer,
                                                SQLSMALLINT *pnLength) {
  CCall call("SQLGetDiagFieldW", 0, nullptr, true);
  call.I(nType).H(h).I(nRecord).I(nField).P(pInfo).I(nBuffer);
  if (call.bShortCut()) return call.nReturn();
  return SQL_ERROR;
}
RURIR_EXPORT SQLRETURN SQL_API SQLError(SQLHENV hEnv, SQLHDBC hDbc, SQLHSTMT hStmt, SQLCHAR *pState,
                                        SQLINTEGER *pnNative, SQLCHAR *pMessage, SQLSMALLINT nBuffer,
                                        SQLSMALLINT *pnLength) {
  // As for SQLGetDiagRec, no handle is named to CCall, since which of the three counts is settled
  // in Error.
  CCall call("SQLError", 0, nullptr, true);
  call.H(hEnv).H(hDbc).H(hStmt).P(pState).P(pnNative).P(pMessage).I(nBuffer).P(pnLength);
  if (call.bShortCut()) return call.nReturn();
  return Error<char>(hEnv, hDbc, hStmt, reinterpret_cast<char *>(pState), pnNative,
                     reinterpret_cast<char *>(pMessage), nBuffer, pnLength);
}
RURIR_EXPORT SQLRETURN SQL_API SQLErrorW(SQLHENV hEnv, SQLHDBC hDbc, SQLHSTMT hStmt, SQLWCHAR *pState,
                                         SQLINTEGER *pnNative, SQLWCHAR *pMessage, SQLSMALLINT nBuffer,
                                         SQLSMALLINT *pnLength) {
  CCall call("SQLErrorW", 0, nullptr, true);
  call.H(hEnv).H(hDbc).H(hStmt).P(pState).P(pnNative).P(pMessage).I(nBuffer).P(pnLength);
  if (call.bShortCut()) return call.nReturn();
  return Error<char16_t>(hEnv, hDbc, hStmt, reinterpret_cast<char16_t *>(pState), pnNative,
                         reinterpret_cast<char16_t *>(pMessage), nBuffer, pnLength);
}

// ---- Executing ----

RURIR_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT hStmt, SQLCHAR *pText, SQLINTEGER nLength) {
  CCall call("SQLExecDirect", SQL_HANDLE_STMT, hStmt);
  // Read once and used for both the log and the execution.
  SText text = TextA(pText, nLength);
  call.H(hStmt).T(text).I(nLength);
  if (call.bShortCut()) return call.nReturn();
  if (bDemoRefusesExecution(pOf(hStmt), text)) return SQL_ERROR;
  // In the rows mode a direct execution takes the same road as a prepared one. The false keeps out
  // the deferred prepare error, which belongs to SQLExecute.
  if (State().bRowsMode) return call.Finish(StartExecution(pOf(hStmt), text, false));
  // Outside the rows mode the parameters are checked but not collected, and the answer comes from
  // the text alone.
  if (RefuseDataAtExecution(pOf(hStmt)) != SQL_SUCCESS) return call.Finish(SQL_ERROR);
  return call.Finish(ExecuteText(pOf(hStmt), text));
}
RURIR_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT hStmt, SQLWCHAR *pText, SQLINTEGER nLength) {
  CCall call("SQLExecDirectW", SQL_HANDLE_STMT, hStmt);
  SText text = TextW(pText, nLength);
  call.H(hStmt).T(text).I(nLength);
  if (call.bShortCut()) return call.nReturn();
  if (bDemoRefusesExecution(pOf(hStmt), text)) return SQL_ERROR;
  if (State().bRowsMode) return call.Finish(StartExecution(pOf(hStmt), text, false));
  if (RefuseDataAtExecution(pOf(hStmt)) != SQL_SUCCESS) return call.Finish(SQL_ERROR);
  const SQLRETURN nReturn = ExecuteText(pOf(hStmt), text);
  // A statement answered with SQL_NO_DATA, such as a CREATE, leaves the queue alone, so a set
  // queued for the query behind it is not lost.
  if (nReturn == SQL_SUCCESS) TakePendingRows(pOf(hStmt));
  return call.Finish(nReturn);
}
RURIR_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT hStmt, SQLCHAR *pText, SQLINTEGER nLength) {
  CCall call("SQLPrepare", SQL_HANDLE_STMT, hStmt);
  SText text = TextA(pText, nLength);
  call.H(hStmt).T(text).I(nLength);
  if (call.bShortCut()) return call.nReturn();
  // The type is tested here because Prepare, which refuses other handles, comes later.
  if (pOf(hStmt)->nType == SQL_HANDLE_STMT) DemoNoteText(pOf(hStmt), text);
  return call.Finish(Prepare(pOf(hStmt), text));
}
RURIR_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT hStmt, SQLWCHAR *pText, SQLINTEGER nLength) {
  CCall call("SQLPrepareW", SQL_HANDLE_STMT, hStmt);
  SText text = TextW(pText, nLength);
  call.H(hStmt).T(text).I(nLength);
  if (call.bShortCut()) return call.nReturn();
  if (pOf(hStmt)->nType == SQL_HANDLE_STMT) DemoNoteText(pOf(hStmt), text);
  return call.Finish(Prepare(pOf(hStmt), text));
}

// ---- Controls ---------------------------------------------------------------------

RURIR_EXPORT void ScriptReset(void) {
  if (gpState) {
    // Live handles are retired, not deleted, so a caller that still holds one gets
    // SQL_INVALID_HANDLE afterwards. The set is then emptied, or the state's destructor would
    // delete them a second time.
    for (SHandle *p : gpState->handles) gFreedHandles.Retire(p);
    gpState->handles.clear();
  }
  delete gpState;
  gpState = new SState;
}

RURIR_EXPORT void ScriptSetReturn(const char *pszFunction, int nReturn, int nTimes) {
  SFunctionScript &script = State().scripts[pszFunction];
  SAnswer answer;
  answer.nReturn = nReturn;
  // A negative number sets the standing answer; otherwise that many answers join the queue behind
  // those already there. The two can be combined, the queue being used first.
  if (nTimes < 0) {
    script.always = answer;
    return;
  }
  for (int i = 0; i < nTimes; ++i) script.queue.push_back(answer);
}

RURIR_EXPORT void ScriptAddReturnDiag(const char *pszFunction, const char *pszState, int nNative,
                                      const char *pszMessage) {
  SFunctionScript &script = State().scripts[pszFunction];
  SDiag d{pszState, nNative, pszMessage};
  // Goes to the answer queued last, so after queuing three answers only the third carries the
  // record. Without a queue the standing answer gets it, and without either it is dropped.
  if (!script.queue.empty()) script.queue.back().diags.push_back(d);
  else if (script.always) script.always->diags.push_back(d);
}

RURIR_EXPORT void ScriptSetStillExecuting(const char *pszFunction, int nTimes) {
  State().scripts[pszFunction].nStillExecuting = nTimes;
}

RURIR_EXPORT void ScriptThrowOnCall(const char *pszFunction, int nNth) {
  // 1 throws at the function's next call, 2 at the one after; 0 disarms.
  State().scripts[pszFunction].nThrowCountdown = nNth;
}

RURIR_EXPORT void ScriptFailNthCall(long nNth, int bThrow) {
  SState &s = State();
  // Turned into an absolute number: after 10 calls, 3 arms call 13. Calls of all ODBC functions
  // count, the diagnostic ones included; the controls do not.
  s.nFailAt = nNth > 0 ? s.nCalls + nNth : 0;
  s.bFailThrows = bThrow != 0;
  s.bFailFired = false;
}

RURIR_EXPORT int ScriptFailureFired(void) { return State().bFailFired ? 1 : 0; }
RURIR_EXPORT long ScriptCallCount(void) { return State().nCalls; }

RURIR_EXPORT void ScriptSetInfoText(int nInfoType, const char *pszText) {
  State().info[nInfoType] = SInfo{true, pszText ? pszText : "", 0, 0};
}

RURIR_EXPORT void ScriptSetInfoNumber(int nInfoType, unsigned long nValue, int nBytes) {
  // Widths other than 2 and 8 become 4, which keeps the copy in GetInfo within the number's own
  // size.
  State().info[nInfoType] = SInfo{false, "", nValue, nBytes == 2 || nBytes == 8 ? nBytes : 4};
}

RURIR_EXPORT void ScriptSetResultColumn(int nColumn, const char *pszName, int nSqlType, unsigned long nColumnSize,
                                        int nDecimalDigits, int nNullable, long nAutoUnique) {
  // The type may have changed, so the forms worked out from the old declarations are dropped.
  State().forms.clear();
  State().columns[nColumn] = SColumn{pszName ? pszName : "", nSqlType, nColumnSize, nDecimalDigits, nNullable,
                                     nAutoUnique};
}

// Rows are lines and fields are split by tabs: "a\tb" on one line and "\N\tc" on the next give two
// rows of two columns, the third field being NULL.
RURIR_EXPORT void ScriptQueueResultRows(const char *pszRows) {
  SRows rows;
  const std::string text = pszRows ? pszRows : "";
  size_t nStart = 0;
  while (nStart < text.size()) {
    size_t nEnd = text.find('\n', nStart);
    // The last line needs no line end, and a closing one adds no row. A null or empty text queues
    // a set without rows, which is still a result.
    if (nEnd == std::string::npos) nEnd = text.size();
    const std::string line = text.substr(nStart, nEnd - nStart);
    SRow row;
    size_t nField = 0;
    for (;;) {
      const size_t nTab = line.find('\t', nField);
      SCell cell;
      cell.bSet = true;
      cell.bText = true;
      cell.bytes = line.substr(nField, nTab == std::string::npos ? std::string::npos : nTab - nField);
      // Only a field made of exactly backslash and N is NULL; an empty field is an empty text.
      cell.bNull = cell.bytes == "\\N";
      if (cell.bNull) cell.bytes.clear();
      row.push_back(std::move(cell));
      if (nTab == std::string::npos) break;
      nField = nTab + 1;
    }
    rows.push_back(std::move(row));
    nStart = nEnd + 1;
  }
  State().pendingResults.push_back(std::move(rows));
}

// A set already taken by a statement is not affected.
RURIR_EXPORT void ScriptClearQueuedRows(void) { State().pendingResults.clear(); }

RURIR_EXPORT void ScriptSetColumnData(int nColumn, const void *pData, long nBytes, int bNoTotal) {
  SState::SColumnData data;
  // A negative size means NULL, zero an empty value.
  data.bNull = nBytes < 0;
  data.bNoTotal = bNoTotal != 0;
  if (nBytes > 0) data.bytes.assign(static_cast<const char *>(pData), size_t(nBytes));
  State().columnData[nColumn] = std::move(data);
  // New data is to be read from its start, so the positions of all statements are forgotten, for
  // the other columns too.
  State().readOffsets.clear();
}

RURIR_EXPORT void ScriptSetRowCount(long nRowCount) { State().nRowCount = nRowCount; }

RURIR_EXPORT void ScriptAddLeadingCount(long nCount, int nNextReturn) {
  // Entries are added at the end and answered in that order. They wait for the next execution that
  // succeeds and fits the part set with ScriptSetLeadingCountsFor.
  State().leads.push_back(SHandle::SLead{nCount, nNextReturn});
}

// ---- Data file runner tests ----

RURIR_EXPORT void ScriptSetLeadingCountsFor(const char *pszTextPart) {
  State().leadsFor = pszTextPart ? pszTextPart : "";
}

// ---- Statement layer controls ----

RURIR_EXPORT void ScriptAddResultRow(void) {
  // Switches the rows mode on, which stays on until ScriptReset. The new row is empty until
  // ScriptSetRowCell fills it.
  State().bRowsMode = true;
  State().rows.emplace_back();
  State().nCellSet = -1;
}

RURIR_EXPORT void ScriptAddResultRowFor(const char *pszTextPart) {
  SState &s = State();
  s.bRowsMode = true;
  const std::string part = pszTextPart ? pszTextPart : "";
  // Looks for a set with the same part, so repeated calls add rows to one set. A new part gets a
  // set at the end, behind the earlier ones in the order of matching.
  size_t i = 0;
  while (i < s.textRows.size() && s.textRows[i].first != part) ++i;
  if (i == s.textRows.size()) s.textRows.emplace_back(part, SRows());
  s.textRows[i].second.emplace_back();
  s.nCellSet = int(i);
}

RURIR_EXPORT void ScriptSetRowCell(int nColumn, const void *pData, long nBytes) {
  SState &s = State();
  // The first cell may be set without adding a row by hand.
  if (s.nCellSet < 0 && s.rows.empty()) ScriptAddResultRow();
  if (nColumn < 1) return;
  SRows &rows = s.nCellSet >= 0 ? s.textRows[size_t(s.nCellSet)].second : s.rows;
  SRow &row = rows.back();
  // Widening leaves the cells in between unset, and reading one of them is refused.
  if (row.size() < size_t(nColumn)) row.resize(size_t(nColumn));
  SCell &cell = row[size_t(nColumn) - 1];
  // Starting from an empty cell also drops the converted forms made from the earlier bytes.
  cell = SCell{};
  cell.bSet = true;
  cell.bNull = nBytes < 0;
  if (nBytes > 0) cell.bytes.assign(static_cast<const char *>(pData), size_t(nBytes));
}

RURIR_EXPORT void ScriptSetRowsNoTotal(int bOn) { State().bRowsNoTotal = bOn != 0; }

RURIR_EXPORT void ScriptSetPrepareError(const char *pszTextPart, int bDeferred) {
  // Null or empty switches the error off. The second argument chooses whether SQLPrepare fails or
  // a later SQLExecute does.
  State().prepareError = pszTextPart ? pszTextPart : "";
  State().bPrepareErrorDeferred = bDeferred != 0;
}

RURIR_EXPORT void ScriptSetExecuteResult(int nReturn) { State().nExecuteResult = nReturn; }

// Takes effect with the next call, since each call settles at its start whether it is logged. The
// entries written so far stay.
RURIR_EXPORT void ScriptSetLogging(int bOn) { State().bLogging = bOn != 0; }

RURIR_EXPORT int ScriptParamCount(void) { return int(State().lastParams.size()); }

RURIR_EXPORT int ScriptParamInfo(int nNumber, int *pnCType, int *pnSqlType, unsigned long *pnSize, int *pnPieces) {
  // Describes the last completed execution, not what is bound now. 0 means there was no such
  // parameter, and the outputs are then left alone.
  auto it = State().lastParams.find(nNumber);
  if (it == State().lastParams.end()) return 0;
  if (pnCType) *pnCType = it->second.nCType;
  if (pnSqlType) *pnSqlType = it->second.nSqlType;
  if (pnSize) *pnSize = it->second.nSize;
  if (pnPieces) *pnPieces = it->second.nPieces;
  return 1;
}

RURIR_EXPORT const void *ScriptParamData(int nNumber, long *pnBytes) {
  // -1 stays for an unknown parameter and for NULL; an empty value gives 0 and a pointer that is
  // not null. The data lives until the next completed execution or a reset.
  if (pnBytes) *pnBytes = -1;
  auto it = State().lastParams.find(nNumber);
  if (it == State().lastParams.end() || it->second.bNull) return nullptr;
  if (pnBytes) *pnBytes = long(it->second.received.size());
  return it->second.received.data();
}

RURIR_EXPORT void ScriptAddDiag(void *hHandle, const char *pszState, int nNative, const char *pszMessage) {
  Post(pHandle(hHandle), pszState, nNative, pszMessage ? pszMessage : "");
}

RURIR_EXPORT int ScriptDiagCount(void *hHandle) {
  // -1 tells a handle that is not live from one without records.
  SHandle *p = pHandle(hHandle);
  return p ? int(p->diags.size()) : -1;
}

RURIR_EXPORT void ScriptClearDiags(void *hHandle) {
  if (SHandle *p = pHandle(hHandle)) p->diags.clear();
}

RURIR_EXPORT void ScriptSetDiagAlwaysTruncated(int bOn) { State().bDiagAlwaysTruncated = bOn != 0; }

RURIR_EXPORT int ScriptLogCount(void) { return int(State().log.size()); }

// Null for an index outside the log. The text belongs to the entry, so it should be used before
// further calls make the log grow or ScriptClearLog empties it.
RURIR_EXPORT const char *ScriptLogLine(int nIndex) {
  if (nIndex < 0 || size_t(nIndex) >= State().log.size()) return nullptr;
  return State().log[size_t(nIndex)].line.c_str();
}

RURIR_EXPORT const char *ScriptLogFunction(int nIndex) {
  if (nIndex < 0 || size_t(nIndex) >= State().log.size()) return nullptr;
  return State().log[size_t(nIndex)].function.c_str();
}

RURIR_EXPORT const void *ScriptLogText(int nIndex, int nText, int *pnBytes) {
  // The length is 0 and the pointer null for an index out of range or a null argument. nText
  // counts the text arguments of the call alone, from 0, not its numbers or handles.
  if (pnBytes) *pnBytes = 0;
  if (nIndex < 0 || size_t(nIndex) >= State().log.size()) return nullptr;
  const SLogEntry &entry = State().log[size_t(nIndex)];
  if (nText < 0 || size_t(nText) >= entry.texts.size() || entry.texts[size_t(nText)].bNull) return nullptr;
  const std::string &raw = entry.texts[size_t(nText)].raw;
  if (pnBytes) *pnBytes = int(raw.size());
  return raw.data();
}

RURIR_EXPORT void ScriptClearLog(void) { State().log.clear(); }

// Type 0 counts the handles of every type, which lets a test check at the end that nothing was
// left allocated.
RURIR_EXPORT int ScriptLiveHandles(int nHandleType) {
  int n = 0;
  for (SHandle *p : State().handles)
    if (nHandleType == 0 || p->nType == nHandleType) ++n;
  return n;
}

RURIR_EXPORT long ScriptFreedHandleCalls(void) { return State().nFreedHandleCalls; }

RURIR_EXPORT const char *ScriptHandleName(void *hHandle) {
  // A freed handle answers "?" here, though the log would still name it. The name is kept in the
  // state, so the pointer lasts until the next call of this control or a reset.
  if (!pHandle(hHandle)) return "?";
  State().handleName = HandleName(hHandle);
  return State().handleName.c_str();
}

// ---- Output parameters (sqlsrvtable) ----

RURIR_EXPORT void ScriptSetOutputParam(int nNumber, const char *pszValue) {
  // A null pointer means the server answers NULL; an empty text is a value of its own. The entry
  // stays for later executions until it is set again or the state is reset.
  State().outputs[nNumber] = pszValue ? std::optional<std::string>(pszValue) : std::nullopt;
}

RURIR_EXPORT long ScriptParamIndicator(int nNumber, int *pnDirection) {
  // Gives the indicator as it stood when the execution began, so a test can tell what the caller
  // passed in from what the driver wrote back. An unknown parameter gives 0 for both answers.
  auto it = State().lastParams.find(nNumber);
  if (pnDirection) *pnDirection = it == State().lastParams.end() ? 0 : it->second.nDirection;
  return it == State().lastParams.end() ? 0 : long(it->second.nIndicatorSeen);
}

}  // extern "C"

// ---- Demo mode (hostprog) ----

RURIR_EXPORT void ScriptSetStrict(int bOn) { State().bStrict = bOn != 0; }

RURIR_EXPORT void ScriptAcceptText(const char *pszTextPart) {
  // Null and empty parts are passed over. Accepted parts add up, and any one of them found in a
  // text is enough.
  if (pszTextPart && *pszTextPart) State().acceptedTexts.emplace_back(pszTextPart);
}
