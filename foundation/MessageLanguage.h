// The message language: the module's own from the build tag, and the one the
// texts are read in now (the host's word once bound). Windows primary
// language identifiers. Not the binding of the host's word (host/).
#pragma once
#include <cstdint>

namespace rurir {

int32_t nLanguageFromBuildTag(char16_t chTag);
int32_t nLanguageFromBuildTag();  // from the build tag's third character
int32_t nCurrentMessageLanguage();

}  // namespace rurir
