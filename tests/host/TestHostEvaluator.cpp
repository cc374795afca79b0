// The test host's value evaluator (driver slot 34): default-value texts as
// SQL Server writes them. Parentheses around the text are dropped; a quoted
// text or a number is a constant, answered as a host text value of type 110
// built in the caller's typed value; anything else is an expression the
// server evaluates (the value stays untyped). Texts holding a part set by a
// test are refused with an error. Sees only abi/.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "abi/ValueEvaluatorAbi.h"
#include "tests/host/TestHostControls.h"

namespace {

using rurir::abi::TypedValueLayout;

// Turns a default-value text into a constant inside the caller's typed value, or leaves that value
// alone when the text is an expression. CTestEvaluator records each request, checks it against the
// refused part, drops the outer parentheses and asks bUnquote and bIsNumber whether a constant is
// left. A constant becomes a CEvaluatedText, built in place over the value that was there. The
// exported functions read and set the same plain globals, which have no lock, so tests must not
// use them while an evaluation runs on another thread.
long gnLiveEvaluatorValues = 0;
long gnEvaluations = 0;
// Empty refuses nothing; bEvaluateText tests for that first, because an empty part would be found
// in every text.
std::u16string gsRefusedPart;
std::u16string gsLastText;
int32_t gnLastHostType = -1;

// Copies n units and adds the terminator, so 4 units take 10 bytes. The block comes from malloc
// because Destroy gives it back with free.
char16_t *pszDup(const char16_t *psz, size_t n) {
  auto *p = static_cast<char16_t *>(std::malloc((n + 1) * 2));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, psz, n * 2);
  p[n] = 0;
  return p;
}

// A host value of type 110: the table, the type word at +8, the text pointer
// as its storage at +16 (what the host's conversions read for 110).
class CEvaluatedText final : public rurir::abi::IValue {
 public:
  // The count rises only after pszDup has succeeded; when it throws, the body does not run and no
  // value is counted.
  CEvaluatedText(const char16_t *psz, size_t n) : m_pText(pszDup(psz, n)) { ++gnLiveEvaluatorValues; }

  // Frees the text but not the object, which lives in the caller's buffer through placement new.
  // Call it once per value, since each call lowers the live count.
  void Destroy() override {
    std::free(m_pText);
    m_pText = nullptr;
    --gnLiveEvaluatorValues;
  }
  // The target must be another value that already holds a live object: that one is destroyed
  // before the copy is built in its bytes.
  int nCopyTo(TypedValueLayout *pTarget) const override {
    auto *pOld = reinterpret_cast<rurir::abi::IValue *>(pTarget->abObject);
    pOld->Destroy();
    new (pTarget->abObject) CEvaluatedText(m_pText, std::char_traits<char16_t>::length(m_pText));
    return 0;
  }
  int nGetSize(int *pn) const override { return Size(pn); }
  int nGetPtr(void **pp) const override {
    *pp = m_pText;
    return 0;
  }
  int nGetValue(void *) const override { return 105; }
  int nGetDataSize(int *pn) const override { return Size(pn); }
  int nGetData(const void **pp) const override {
    *pp = m_pText;
    return 0;
  }
  // Copies the terminator too, so the buffer needs the size nGetDataSize answers: 10 bytes for
  // it's, where nGetDataSizeNoTerm answers 8.
  int nCopyData(void *p) const override {
    std::memcpy(p, m_pText, (nLength() + 1) * 2);
    return 0;
  }
  // The setters do nothing; the text stays as constructed until Destroy.
  void SetRaw(const void *, int) override {}
  void SetValue(const void *) override {}
  int nGetTextPtrNarrow(const char **) const override { return 105; }
  int nGetTextPtr(const char16_t **ppsz) const override {
    *ppsz = m_pText;
    return 0;
  }
  int nGetTextLength(int *pn) const override {
    *pn = static_cast<int>(nLength());
    return 0;
  }
  int bIsNotNegative() const override { return 1; }
  int nGetDataSizeNoTerm(int *pn) const override {
    *pn = static_cast<int>(nLength() * 2);
    return 0;
  }
  int nCopyDataNoTerm(void *p) const override {
    std::memcpy(p, m_pText, nLength() * 2);
    return 0;
  }
  int bIncrement() override { return 0; }
  int bDecrement() override { return 0; }
  void SetTextNarrow(const char *, int) override {}
  void SetTextNarrowZ(const char *) override {}
  void SetText(const char16_t *, int) override {}
  void SetTextZ(const char16_t *) override {}
  void SetTextNarrowCp(int, const char *, int) override {}
  void SetTextNarrowZCp(int, const char *) override {}
  void SetTextCp(int, const char16_t *, int) override {}
  void SetTextZCp(int, const char16_t *) override {}
  void SetRawEx(const void *, int, int) override {}

  // Declaration order makes the layout: the word follows the table, and the alignment pads it up
  // to the pointer. A member added before or between them would shift what the host reads.
  uint16_t m_nType = 110;
  alignas(8) char16_t *m_pText;

 private:
  size_t nLength() const { return std::char_traits<char16_t>::length(m_pText); }
  int Size(int *pn) const {
    *pn = static_cast<int>((nLength() + 1) * 2);
    return 0;
  }
};
// Both placement news write into abObject, so the object has to fit there.
static_assert(sizeof(CEvaluatedText) <= rurir::abi::kValueObjectBytes);

// Takes one leading sign, digits and at most one point, with at least one digit. -.5 and 5. pass;
// an empty text, a lone sign and 1e3 do not.
bool bIsNumber(const std::u16string &s) {
  size_t i = (!s.empty() && (s[0] == u'-' || s[0] == u'+')) ? 1 : 0;
  bool bDigit = false, bPoint = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= u'0' && s[i] <= u'9') bDigit = true;
    else if (s[i] == u'.' && !bPoint) bPoint = true;
    else return false;
  }
  return bDigit;
}

// 'it''s' -> it's; false when the text is not one quoted literal.
bool bUnquote(const std::u16string &s, std::u16string &out) {
  size_t i = s.size() > 1 && s[0] == u'N' ? 1 : 0;
  // Two separate quotes are needed after the optional N, so a single quote character alone is
  // turned down.
  if (s.size() < i + 2 || s[i] != u'\'' || s.back() != u'\'') return false;
  out.clear();
  for (++i; i + 1 < s.size(); ++i) {
    if (s[i] == u'\'') {
      // An inner quote must be doubled, and its second half may not be the closing quote. 'a' +
      // 'b' fails at the quote after a, so it counts as an expression.
      if (s[i + 1] != u'\'' || i + 2 >= s.size()) return false;
      ++i;
    }
    out.push_back(s[i]);
  }
  return true;
}

class CTestEvaluator final : public rurir::abi::IHostValueEvaluator {
 public:
  void Reserved1() override {}
  void Reserved2() override {}
  void Reserved3() override {}
  void Reserved4() override {}
  void Reserved5() override {}
  void Reserved6() override {}
  void Reserved7() override {}
  void Reserved8() override {}
  int32_t bEvaluateText(const rurir::CSharedString *pText, int32_t nHostType, TypedValueLayout *pValue,
                        rurir::abi::IHostError *pError) override {
    ++gnEvaluations;
    // Reads the shared string as the one text pointer it starts with, which avoids any code of the
    // string class.
    const char16_t *psz = pText ? *reinterpret_cast<const char16_t *const *>(pText) : nullptr;
    std::u16string s = psz ? psz : u"";
    gsLastText = s;
    gnLastHostType = nHostType;
    // Tested before the parentheses go, so a refused part may contain them. A refusal answers 0
    // even without an error object.
    if (!gsRefusedPart.empty() && s.find(gsRefusedPart) != std::u16string::npos) {
      if (pError) {
        rurir::abi::HostErrorHead *pHead = rurir::abi::pHostErrorHead(pError);
        pHead->nLevel = 3;
        pError->pszSetText(&pHead->pszUserMessage, u"The default value cannot be evaluated.");
      }
      return 0;
    }
    while (s.size() >= 2 && s.front() == u'(' && s.back() == u')') s = s.substr(1, s.size() - 2);
    std::u16string constant;
    // bUnquote fills the constant itself; for a number the comma expression copies the text
    // unchanged. ((-1.50)) becomes the text -1.50, while (getdate()) becomes getdate(), matches
    // neither and leaves the value as it was, still with answer 1.
    if (bUnquote(s, constant) || (bIsNumber(s) && (constant = s, true))) {
      auto *pOld = reinterpret_cast<rurir::abi::IValue *>(pValue->abObject);
      // The caller's value must hold a live object, because it is destroyed here before its bytes
      // are reused.
      pOld->Destroy();
      new (pValue->abObject) CEvaluatedText(constant.data(), constant.size());
    }
    return 1;
  }
};

CTestEvaluator gEvaluator;

}  // namespace

RURIR_TESTHOST_EXPORT void *TestHostValueEvaluator(void) {
  return static_cast<rurir::abi::IHostValueEvaluator *>(&gEvaluator);
}
RURIR_TESTHOST_EXPORT void TestHostEvaluatorRefuse(const char16_t *pszPart) { gsRefusedPart = pszPart ? pszPart : u""; }
RURIR_TESTHOST_EXPORT long TestHostEvaluations(void) { return gnEvaluations; }
// The pointer holds until the next evaluation replaces the text.
RURIR_TESTHOST_EXPORT const char16_t *TestHostEvaluatorLastText(void) { return gsLastText.c_str(); }
RURIR_TESTHOST_EXPORT int TestHostEvaluatorLastHostType(void) { return gnLastHostType; }
RURIR_TESTHOST_EXPORT long TestHostLiveEvaluatedValues(void) { return gnLiveEvaluatorValues; }
