#pragma once

#include <cstdint>
#include <string>

#include "core/unknown.h"
#include "trplayer/audio_analysis.h"

namespace tarvo {

// Holds a request for a file's replay gain (audio_analysis.h). Nothing computes the gain, so the
// result stays 0.
class ReplayGainCalc final : public Unknown<WithoutIid<IReplayGainCalc>> {
 public:
  ReplayGainCalc() = default;

  void __stdcall Init(const wchar_t* path, int32_t value) override;
  void __stdcall SetFlag() override { flag_ = true; }
  void __stdcall ClearFlag() override { flag_ = false; }
  double __stdcall GetResult() override { return result_; }

 private:
  double result_ = 0.0;
  int32_t value_ = 0;
  std::wstring path_;
  bool flag_ = false;
};

}  // namespace tarvo
