// Numbered message texts: the host's message callback first, else the module's
// own packed blocks of the current language. The arguments and the formatter
// (foundation/MessageFormat.h), the blocks and their unpacker
// (foundation/MessageBlock.h) and the language (foundation/MessageLanguage.h)
// come with this header. Not the error object: see foundation/XError.h.
#pragma once
#include <cstdint>

#include "abi/MessageAbi.h"
#include "foundation/ErrorDef.h"
#include "foundation/MessageBlock.h"
#include "foundation/MessageFormat.h"
#include "foundation/MessageLanguage.h"

namespace rurir {

class CTString;

// ---- Host callback -----------------------------------------------------------
void SetHostMessageCallback(abi::HostMessageCallback pfnCallback);
abi::HostMessageCallback pfnGetHostMessageCallback();
// The callback's answer, or 0 when none is registered.
int32_t nCallHostMessageCallback(int32_t nMessage, char16_t *pBuffer, int32_t nSize);

// ---- Module side -------------------------------------------------------------
// The text of a message into the caller's buffer (nSize characters with the
// terminator): the host's length, else the length of the module's text, nSize
// - 1 when it was cut, 0 when absent. A null buffer or a size below 1: 0, and
// nothing is written.
int32_t nGetMessageText(int32_t nMessage, char16_t *pBuffer, int32_t nSize);
// 0 to 3, -1 when the block of the current language lacks the message.
int32_t nGetMessageAttribute(int32_t nMessage);

bool bLoadHostMessage(int32_t nMessage, CTString &out);
// nLanguage 0: the current language.
bool bLoadMessageEx(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out, int32_t nLanguage);
bool bLoadMessage(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out);
bool bLoadMessageFormatV(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out, const CMessageArgs &args);
bool _bLoadMessageFormatV(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out, const CMessageArgs &args);
template <class... A>
bool bLoadMessageFormat(const ModuleDescriptor *pModule, int32_t nMessage, CTString &out, const A &...args) {
  return bLoadMessageFormatV(pModule, nMessage, out, CMessageArgs(args...));
}

}  // namespace rurir
