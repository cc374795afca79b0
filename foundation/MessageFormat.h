// Typed message arguments and the formatter of message texts with inserts
// (%1 .. %99 with printf-style options). Not the lookup of the texts: see
// foundation/MessageText.h and foundation/MessageBlock.h.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rurir {

class CTString;

// ---- Typed message arguments -------------------------------------------------
// One argument of a message insert, with the kind it really has: inserts are
// formatted by argument number, in any order, so a va_list will not do.
class CMessageArg {
 public:
  enum EKind : int32_t { kInt32, kUInt32, kInt64, kUInt64, kDouble, kWideText, kNarrowText, kPointer };

  CMessageArg() : m_eKind(kInt32) { m_u.i64 = 0; }
  CMessageArg(int v) : m_eKind(kInt32) { m_u.i64 = v; }                 // NOLINT
  CMessageArg(unsigned v) : m_eKind(kUInt32) { m_u.u64 = v; }           // NOLINT
  CMessageArg(long v) : m_eKind(kInt64) { m_u.i64 = v; }                // NOLINT
  CMessageArg(unsigned long v) : m_eKind(kUInt64) { m_u.u64 = v; }      // NOLINT
  CMessageArg(long long v) : m_eKind(kInt64) { m_u.i64 = v; }           // NOLINT
  CMessageArg(unsigned long long v) : m_eKind(kUInt64) { m_u.u64 = v; } // NOLINT
  CMessageArg(double v) : m_eKind(kDouble) { m_u.d = v; }               // NOLINT
  CMessageArg(const char16_t *psz) : m_eKind(kWideText) { m_u.pszW = psz; }  // NOLINT
  CMessageArg(const char *psz) : m_eKind(kNarrowText) { m_u.pszA = psz; }    // NOLINT
  CMessageArg(const CTString &s);                                             // NOLINT
  CMessageArg(const void *p) : m_eKind(kPointer) { m_u.p = p; }               // NOLINT
  CMessageArg(std::nullptr_t) : m_eKind(kWideText) { m_u.pszW = nullptr; }   // NOLINT

  EKind eKind() const { return m_eKind; }
  bool bIsInteger() const { return m_eKind <= kUInt64; }
  bool bIsText() const { return m_eKind == kWideText || m_eKind == kNarrowText; }
  int64_t i64() const { return m_u.i64; }
  uint64_t u64() const { return m_u.u64; }
  double d() const { return m_u.d; }
  const char16_t *pszWide() const { return m_u.pszW; }
  const char *pszNarrow() const { return m_u.pszA; }
  const void *p() const { return m_u.p; }

 private:
  EKind m_eKind;
  union {
    int64_t i64;
    uint64_t u64;
    double d;
    const char16_t *pszW;
    const char *pszA;
    const void *p;
  } m_u;
};

// The arguments of one raise site: count and kind of each (at most nine).
class CMessageArgs {
 public:
  enum : int { kMaxArgs = 9 };
  CMessageArgs() = default;
  template <class... A>
  explicit CMessageArgs(const A &...args) : m_nCount(sizeof...(A)), m_aArgs{CMessageArg(args)...} {
    static_assert(sizeof...(A) <= kMaxArgs, "too many message arguments");
  }
  int nCount() const { return m_nCount; }
  // nIndex from 0.
  const CMessageArg &operator[](int nIndex) const { return m_aArgs[nIndex]; }

 private:
  int m_nCount = 0;
  CMessageArg m_aArgs[kMaxArgs];
};

// Formats a message text. Inserts: %1 .. %99, each optionally followed by
// printf-style options between '!' (%1!d!, %2!-10s!, %3!I64u!, %4!x!); without
// options an argument is written by its own kind. An insert beyond the
// arguments, or whose options do not suit its argument's kind, is written
// literally. Escapes: %% gives '%', %n CR LF, %r CR, %t a tab, %. '.', %! '!',
// and %0 ends the text there. Any other '%' is written as it stands.
// Answers the formatted length; 0 (out emptied) when the text is empty or
// memory ran out.
int nFormatMessageTextV(const char16_t *pszFormat, CTString &out, const CMessageArgs &args);

}  // namespace rurir
