// The language from the build tag, set when the module is loaded, and the
// current language read through the bound word.
#include "foundation/MessageLanguage.h"

#include <atomic>

#include "foundation/HostBinding.h"
#include "foundation/TextUtils.h"

namespace rurir {

namespace {

// The module's language is set when it is loaded, before any host binds.
struct CLanguageAtLoad {
  CLanguageAtLoad() { gnMessageLanguage.store(nLanguageFromBuildTag()); }
} gLanguageAtLoad;

}  // namespace

int32_t nLanguageFromBuildTag(char16_t chTag) {
  switch (chTag) {
    case u'A': return 9;
    case u'C': return 4;
    case u'E': return 10;
    default: return 12;
  }
}

int32_t nLanguageFromBuildTag() { return nLanguageFromBuildTag(GetBuildTagLanguage()); }

int32_t nCurrentMessageLanguage() {
  std::atomic<int32_t> *pWord = gpnMessageLanguage.load();
  return pWord ? pWord->load() : gnMessageLanguage.load();
}

}  // namespace rurir
