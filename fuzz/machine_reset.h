// One machine for every input of a fuzz target, reset as each input's run
// ends. What the input left is then freed within it: libFuzzer takes an input
// that ends with more allocations than frees for a possible leak and checks
// the whole heap after it.
#pragma once

namespace lu::fuzz {

template <typename Machine>
class TResetWhenDone {
 public:
  explicit TResetWhenDone(Machine& machine) : machine_(machine) {}
  TResetWhenDone(const TResetWhenDone&) = delete;
  TResetWhenDone& operator=(const TResetWhenDone&) = delete;
  ~TResetWhenDone() { machine_.Reset(); }

 private:
  Machine& machine_;
};

}  // namespace lu::fuzz
