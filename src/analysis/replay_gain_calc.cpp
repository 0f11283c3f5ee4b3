/*
 * Init starts a request afresh, storing a null path as empty.
 */
#include "analysis/replay_gain_calc.h"

namespace tarvo {

void ReplayGainCalc::Init(const wchar_t* path, int32_t value) {
  result_ = 0.0;
  value_ = value;
  path_ = path ? path : L"";
  flag_ = false;
}

}  // namespace tarvo
