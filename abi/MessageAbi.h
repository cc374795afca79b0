// Host ABI of the message texts: the host's message callback (registered by
// CommandeComposante command 2) and the request record of command 3.
// Declarations only; the lookup itself is module code.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rurir::abi {

// Commands of CommandeComposante(int nCommand, intptr_t nParam).
enum : int {
  kComponentSetMessageCallback = 2,  // nParam: HostMessageCallback; answers 1
  kComponentGetMessageText = 3,      // nParam: MessageTextRequest *; answers its nResult
  kComponentGetMessageAttribute = 4, // nParam: message number; answers 0..3, -1 absent
};

// The host fills pBuffer (nSize UTF-16 units) with the text of message nMessage
// and answers its length in units: 0 (or below) when it has no such message, a
// length above nSize when the buffer was too small (then called again).
using HostMessageCallback = int32_t (*)(int32_t nMessage, char16_t *pBuffer, int32_t nSize);

// Command 3. The module reads nMessage, pBuffer and nSize and writes nResult.
struct MessageTextRequest {
  int32_t nReserved;   // not read by the module
  int32_t nMessage;
  char16_t *pBuffer;   // nSize units
  int32_t nSize;
  int32_t nResult;
};
static_assert(offsetof(MessageTextRequest, pBuffer) == 8);
static_assert(offsetof(MessageTextRequest, nSize) == 16);
static_assert(offsetof(MessageTextRequest, nResult) == 20);
static_assert(sizeof(MessageTextRequest) == 24);

}  // namespace rurir::abi
