// The test host's string service: comparison and folding of UTF-16 text
// without regard to case and accents, one code unit to one. Basic Latin,
// Latin-1 Supplement and Latin Extended-A; other units compare as they are.
#pragma once
#include <string>

#include "abi/HostServices.h"

namespace rurir::testhost {

// The base form a unit compares by: accents dropped, lower case ("É" -> "e",
// "ß" stays "ß", "Æ" -> "æ").
char16_t chFoldUnit(char16_t ch);
char16_t chUpperUnit(char16_t ch);
char16_t chLowerUnit(char16_t ch);

// Names as the test host's descriptions and queries compare them: ASCII
// letters without case; a null name matches none.
bool bSameName(const std::u16string &sName, const char16_t *pszName);

// nWhich 0: the service of 12; 1: the second one for command 4878.
abi::IHostStringService *pStringService(int nWhich);
void SetStringCharset(int nCharset);

}  // namespace rurir::testhost
