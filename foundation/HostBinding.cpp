// Storage of the bound host services and the names of the operator functions.
#include "foundation/HostBinding.h"

namespace rurir {

// The host's language word is a plain 32-bit int read through this type.
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) &&
              std::atomic<int32_t>::is_always_lock_free);

abi::IHostMainService *gpHostMainService = nullptr;
// Atomic, so one thread may load the pointer while another stores it; the plain pointers beside it
// need outside ordering between a write and reads on other threads.
std::atomic<abi::IHostStringService *> gpHostStringService{nullptr};
abi::IHostMemoryService *gpHostMemoryService = nullptr;
std::atomic<int32_t> gnMessageLanguage{12};
// Starts at the local word, so a read through it before any redirection yields 12 rather than
// dereferencing null. The pointer and the word are separate atomics: a reader loads the first,
// then the second.
std::atomic<std::atomic<int32_t> *> gpnMessageLanguage{&gnMessageLanguage};
// Zero-initialized, so each slot is null until it is filled.
abi::HostOperatorFn gtabHostOperators[abi::kHostOperatorCount] = {};
void *gpConversionProxy = nullptr;
abi::HostConversionFn gpfnHostConversion = nullptr;
abi::HostConversionEndFn gpfnHostConversionEnd = nullptr;

// Shares its bound with gtabHostOperators, so an index fits both. A surplus name fails to compile,
// but a dropped one silently leaves a null at the end.
const char *const gtabHostOperatorNames[abi::kHostOperatorCount] = {
    "bCanCompareEx",        "wAjouteEx",          "wSoustraitEx",
    "wMultiplieEx",         "wDiviseEx",          "wModuloEx",
    "nComparaisonEx",       "nEgaliteEx",         "nSuperieurEx",
    "nInferieurEx",         "nPresqueEgalEx",     "nSoupleEgalEx",
    "nCommenceParEx",       "nCommenceParSoupleEx", "nCommenceParTresSoupleEx",
    "nContientEx",          "nContientSoupleEx",  "nContientTresSoupleEx",
    "nTermineParEx",        "nTermineParSoupleEx", "nTermineParTresSoupleEx",
    "nETLogiqueEx",         "nOULogiqueEx",       "nNONLogiqueEx",
    "nNegationEx",          "nAdditionEx",        "nSoustractionEx",
    "nMultiplicationEx",    "nDivisionEx",        "nModuloEx"};

}  // namespace rurir
