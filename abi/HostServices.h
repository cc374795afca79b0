// Host ABI: the service objects the host hands to the module at the component
// start, the host functions the module looks up by name, the frame every
// interface object handed to the host begins with, the host's file object and
// its clone translator.
// Shared verbatim by the module and the test host; nothing here may depend on
// module internals.
//
// Layout rules for every table in abi/: slots are declared in the order the
// host calls them; no virtual destructor (it would take two slots); booleans
// are 32-bit int; 32-bit fields are int32_t/uint32_t; handles and host answers
// are pointer-sized.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rurir::abi {

// Service numbers asked through the host's Execution(3053, n).
enum : int {
  kHostServiceCommand = 3053,
  kServiceMain = 9,
  kServiceString = 12,
  kServiceMemory = 13,
  kServiceMessageLanguage = 2,
  kServiceLanguageWord = 18,
};

struct IHostError;  // the host-visible error object table, abi/HostError.h

// Service 9. Slot 0 is fixed by the host; slot 1 is our choice.
struct IHostMainService {
  virtual int nGetVersion() = 0;
  // Fills an error object from three host values (CXError::SetFromHost).
  virtual void FillError(IHostError *pError, uintptr_t v1, uintptr_t v2, uintptr_t v3) = 0;
};

// Service 12. Argument conventions fixed by the host: compare with locale
// 0x400, flags 3 (ignore case and accents) and lengths -1; fold with locale
// 1036 into the caller's buffer; map one character with flag 1 (upper) or
// 0x100 (lower). Slot order is our choice.
struct IHostStringService {
  enum : uint32_t { kLocaleDefault = 0x400, kLocaleFold = 1036, kIgnoreCaseAccents = 3,
                    kMapUpper = 1, kMapLower = 0x100 };
  // The host's current character set (127 is read by the module as 0).
  virtual int nGetCharset() = 0;
  // Answers < 0, 0 or > 0 like a three-way compare; 0 means equal to the host.
  virtual int nCompare(uint32_t nLocale, uint32_t nFlags, const char16_t *p1, int n1,
                       const char16_t *p2, int n2) = 0;
  // Writes the folded text, terminated, into pOut (nOutSize units with the
  // terminator); answers the units written without the terminator, or 0.
  virtual int nFold(uint32_t nLocale, uint32_t nFlags, char16_t *pOut, int nOutSize,
                    const char16_t *pText, int nLength) = 0;
  virtual char16_t chMap(char16_t ch, uint32_t nFlag) = 0;
};

// Header in front of every shared-string and shared-buffer text block. The
// text pointer points just behind it; two spare bytes follow the capacity.
struct SharedTextHeader {
  uint32_t nFlags;
  uint32_t nRefCount;   // changed only through std::atomic_ref
  uint32_t nCapacity;   // bytes
  uint32_t nLength;     // bytes
};
static_assert(sizeof(SharedTextHeader) == 16);

// Service 13. Each operation answers 0 or an error code the module passes on
// (the test host answers 14, not enough memory). ppText is the address of the
// string object's only member, its text pointer.
struct IHostMemoryService {
  // A new block of nCapacity bytes (+2 spare), count 1, length 0, flags 0.
  virtual int nAllocate(void **ppText, uint32_t nCapacity) = 0;
  // Resizes the unshared block of *ppText, content kept; *ppText may move.
  virtual int nReallocate(void **ppText, uint32_t nCapacity) = 0;
  virtual int nFree(void *pText) = 0;
};

// The host's own Execution, found by name in the host module.
using HostExecutionFn = intptr_t (*)(int nCommand, intptr_t nParam);

// Operator and comparison functions found by name (bInitKSCalcFromVM): storage
// and type word of each operand, the answer, and two zero arguments.
using HostOperatorFn = int (*)(const void *pA, int nTypeA, const void *pB, int nTypeB,
                               int *pnOut, intptr_t nZero1, intptr_t nZero2);
constexpr int kHostOperatorCount = 30;

// "pQueryProxy", called with 102, answers the conversion proxy.
using HostQueryProxyFn = void *(*)(int nWhat);

// "nConversionDepassementExt" (bInitKSConvFromVM): converts the storage of one
// type into the destination of another; mode 0 into a shared string or buffer
// object, mode 1 into raw storage; nExtra is the code page of text
// conversions (0: the host's own). Results below 100 succeed.
using HostConversionFn = int (*)(const void *pSource, int nSourceType, void *pDest, int nDestType,
                                 int nMode, intptr_t nExtra);
// "FinConversion": releases what a mode 1 conversion left in the destination.
using HostConversionEndFn = void (*)(void *pDest, int nType);

// The first seven slots of every interface object the module hands to the host
// (driver, SQL functions, data access, table and column descriptions); each
// class adds its own operations behind them.
struct IHostFacingFrame {
  virtual int32_t nGetInterfaceVersion() = 0;  // a constant of the class
  virtual int32_t nGetInterfaceLevel() = 0;    // a constant of the class
  virtual int32_t nReserved3() = 0;            // answers -1
  virtual int32_t nReserved4() = 0;            // answers -1
  virtual void Reserved5() = 0;                // does nothing
  virtual void AddRef() = 0;                   // host count + 1
  // Host count - 1; answers the new count. An object no longer held deletes
  // itself and answers 0. Where the class has an explicit destroy slot of its
  // own (the table and column descriptions), this release calls it.
  virtual int32_t nRelease() = 0;

 protected:
  ~IHostFacingFrame() = default;  // never deleted through this table
};
constexpr int kHostFacingFrameSlots = 7;

// What the frame's first two slots answer, per class.
enum : int32_t {
  kDriverInterfaceVersion = 19,
  kDriverInterfaceLevel = 17,
  kSqlFunctionsInterfaceVersion = 4,
  kSqlFunctionsInterfaceLevel = 2,
  kDataAccessInterfaceVersion = 12,
  kDataAccessInterfaceLevel = 8,
  kTableDescInterfaceVersion = 6,
  kTableDescInterfaceLevel = 1,
  kColumnDescInterfaceVersion = 12,
  kColumnDescInterfaceLevel = 1,
};

// The host's object for one of its data files, passed to the file operations.
// The module calls only slots 8 and 9; slots 1 to 7 are our choice (a host of
// ours leaves them doing nothing).
struct IHostFileObject {
  virtual void Reserved1() = 0;
  virtual void Reserved2() = 0;
  virtual void Reserved3() = 0;
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;
  virtual void Reserved6() = 0;
  virtual void Reserved7() = 0;
  // The data file's key inside the registry of its host file.
  virtual int32_t nGetContextId() = 0;
  // The host file's identifier (the key of the driver's file-registry map).
  virtual int32_t nGetFileId() = 0;

 protected:
  ~IHostFileObject() = default;  // the host's object: never deleted by the module
};

// The host's translator of a file being duplicated (driver slot 11): for each
// context identifier of the source file's registry, the identifier its copy
// takes under the target file. Its one slot and signature are our choice.
struct IHostCloneTranslator {
  // True with the new identifier in *pnNewId. False refuses: that data file
  // is not copied.
  virtual int32_t bTranslateContextId(int32_t nOldId, int32_t *pnNewId) = 0;

 protected:
  ~IHostCloneTranslator() = default;  // the host's object: never deleted by the module
};
constexpr int kCloneTranslatorSlot = 1;

// Start record of command 3985: pointer-sized words.
struct StartRecord {
  enum : int { kVersion = 0, kHostModule = 1, kStartA = 2, kStartB = 3, kSkipService7 = 4 };
};

}  // namespace rurir::abi
