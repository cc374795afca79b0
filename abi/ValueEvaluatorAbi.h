// Host ABI: the host's value evaluator, the object the host hands to the
// driver (driver slot 34, bSetHostHandle). The module calls only its ninth
// operation, which turns a column's default-value text into a value. Shared
// by the module and the test host; declarations only.
#pragma once
#include <cstdint>

#include "abi/HostError.h"
#include "abi/Values.h"

namespace rurir {
class CSharedString;
}  // namespace rurir

namespace rurir::abi {

// Slots 1 to 8 are the host's own and never called by the module; their
// names and signatures are our choice.
struct IHostValueEvaluator {
  virtual void Reserved1() = 0;
  virtual void Reserved2() = 0;
  virtual void Reserved3() = 0;
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;
  virtual void Reserved6() = 0;
  virtual void Reserved7() = 0;
  virtual void Reserved8() = 0;
  // 9: the text (a shared string: its text pointer, null when empty, the
  // header in front), the host type wanted, the value to fill and an error for
  // a refusal. True when the text was understood: the value is left typed for
  // a constant, untyped for an expression the server evaluates.
  virtual int32_t bEvaluateText(const CSharedString *pText, int32_t nHostType, TypedValueLayout *pValue,
                                IHostError *pError) = 0;

 protected:
  ~IHostValueEvaluator() = default;
};
constexpr int kValueEvaluatorEvaluateSlot = 9;

}  // namespace rurir::abi
