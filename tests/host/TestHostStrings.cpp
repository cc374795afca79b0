// The test host's string service. Comparison is the ordinal order of the
// folded units, so texts that compare equal always fold alike.
#include "tests/host/TestHostStrings.h"

#include <atomic>

#include "tests/host/TestHostControls.h"

namespace rurir::testhost {
namespace {

// Base forms of U+00C0..U+017F, one unit each.
constexpr char16_t kFold[] =
    u"aaaaaa\u00E6ceeeeiiii\u00F0nooooo\u00D7ouuuuy\u00FE\u00DF"    // U+00C0..U+00DF
    u"aaaaaa\u00E6ceeeeiiii\u00F0nooooo\u00F7ouuuuy\u00FEy"          // U+00E0..U+00FF
    u"aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii"            // U+0100..U+0131
    u"\u0133\u0133jjkk\u0138llllllllllnnnnnnn\u014B\u014Boooooo"     // U+0132..U+0151
    u"\u0153\u0153rrrrrrsssssssstttttt"                              // U+0152..U+0167
    u"uuuuuuuuuuuuwwyyyzzzzzzs";                                     // U+0168..U+017F
// The literal's terminating zero is taken off the count, leaving 192 units for U+00C0..U+017F.
// chFoldUnit indexes the table after a range check alone, so a missing or extra unit here would
// shift the folds after it.
static_assert(sizeof(kFold) / sizeof(char16_t) - 1 == 0x180 - 0xC0);

std::atomic<int> gnCharset{0};
// Counted in relaxed order because it is a plain statistic; TestHostFoldCalls reads it and no
// other data depends on it.
std::atomic<long> gnFoldCalls{0};

int nLength(const char16_t *p, int n) {
  if (n >= 0) return n;
  int i = 0;
  while (p[i]) ++i;
  return i;
}

class CStringService final : public abi::IHostStringService {
 public:
  int nGetCharset() override { return gnCharset.load(); }

  int nCompare(uint32_t nLocale, uint32_t nFlags, const char16_t *p1, int n1, const char16_t *p2,
               int n2) override {
    // A null text counts as empty whatever length came with it; a negative length means the text
    // ends at its zero unit.
    n1 = p1 ? nLength(p1, n1) : 0;
    n2 = p2 ? nLength(p2, n2) : 0;
    for (int i = 0; i < n1 && i < n2; ++i) {
      char16_t a = chForm(p1[i], nFlags), b = chForm(p2[i], nFlags);
      if (a != b) return a < b ? -1 : 1;
    }
    // Equal up to the shorter length, so the shorter text sorts first: "ab" comes before "abc".
    return n1 < n2 ? -1 : (n1 > n2 ? 1 : 0);
  }

  int nFold(uint32_t nLocale, uint32_t nFlags, char16_t *pOut, int nOutSize, const char16_t *pText,
            int nLength_) override {
    // Counted before the checks, so a call refused for its buffer counts too.
    gnFoldCalls.fetch_add(1, std::memory_order_relaxed);
    int n = pText ? nLength(pText, nLength_) : 0;
    // The buffer needs room for the terminator: three units of text need nOutSize 4. A refused
    // call writes nothing and returns 0, the same result as for an empty text.
    if (!pOut || nOutSize < n + 1) return 0;
    for (int i = 0; i < n; ++i) pOut[i] = chForm(pText[i], nFlags);
    pOut[n] = 0;
    return n;
  }

  char16_t chMap(char16_t ch, uint32_t nFlag) override {
    if (nFlag & kMapLower) return chLowerUnit(ch);
    if (nFlag & kMapUpper) return chUpperUnit(ch);
    return ch;
  }

 private:
  // Without the ignore flags a unit stands for itself.
  static char16_t chForm(char16_t ch, uint32_t nFlags) {
    return (nFlags & kIgnoreCaseAccents) ? chFoldUnit(ch) : ch;
  }
};

CStringService gService;
// Has no state of its own: both services share the charset and the fold counter and differ by
// address.
CStringService gSecondService;

}  // namespace

char16_t chFoldUnit(char16_t ch) {
  if (ch >= u'A' && ch <= u'Z') return ch + 0x20;
  if (ch >= 0xC0 && ch < 0x180) return kFold[ch - 0xC0];
  return ch;
}

char16_t chUpperUnit(char16_t ch) {
  if (ch >= u'a' && ch <= u'z') return ch - 0x20;
  // U+00F7 is the division sign, sitting among the letters without a case partner; chLowerUnit
  // leaves out U+00D7 likewise.
  if (ch >= 0xE0 && ch <= 0xFE && ch != 0xF7) return ch - 0x20;
  if (ch == 0xFF) return 0x178;
  if (ch == 0x131) return u'I';
  if (ch == 0x17F) return u'S';
  // In these ranges the capital has the even code: U+0101 gives U+0100. In the next ranges it has
  // the odd one, so U+013A gives U+0139.
  if ((ch >= 0x100 && ch < 0x138) || (ch >= 0x14A && ch < 0x178))
    return (ch & 1) ? ch - 1 : ch;
  if ((ch >= 0x139 && ch < 0x149) || (ch >= 0x179 && ch < 0x17F))
    return (ch & 1) ? ch : ch - 1;
  return ch;
}

char16_t chLowerUnit(char16_t ch) {
  if (ch >= u'A' && ch <= u'Z') return ch + 0x20;
  if (ch >= 0xC0 && ch <= 0xDE && ch != 0xD7) return ch + 0x20;
  if (ch == 0x178) return 0xFF;
  if (ch == 0x130) return u'i';
  if ((ch >= 0x100 && ch < 0x138) || (ch >= 0x14A && ch < 0x178))
    return (ch & 1) ? ch : ch + 1;
  if ((ch >= 0x139 && ch < 0x149) || (ch >= 0x179 && ch < 0x17F))
    return (ch & 1) ? ch + 1 : ch;
  return ch;
}

abi::IHostStringService *pStringService(int nWhich) {
  return nWhich ? &gSecondService : &gService;
}

void SetStringCharset(int nCharset) { gnCharset.store(nCharset); }

bool bSameName(const std::u16string &sName, const char16_t *pszName) {
  auto Lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c; };
  size_t i = 0;
  for (; pszName && pszName[i] && i < sName.size(); ++i) {
    if (Lower(sName[i]) != Lower(pszName[i])) return false;
  }
  // Both names must end together, so a prefix does not match. A null name fails here even against
  // an empty sName.
  return i == sName.size() && pszName && pszName[i] == 0;
}

}  // namespace rurir::testhost

RURIR_TESTHOST_EXPORT long TestHostFoldCalls(void) {
  return rurir::testhost::gnFoldCalls.load(std::memory_order_relaxed);
}
