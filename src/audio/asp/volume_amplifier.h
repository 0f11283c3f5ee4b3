#pragma once

#include <atomic>

#include "audio/asp/asp.h"

namespace tarvo {

// A software gain, for the volumes above 100 that a renderer cannot give.
class VolumeAmplifier final : public ASP {
 public:
  static constexpr int kUnityLevel = 100;

  // In percent. Any thread.
  void SetLevel(int level) { level_ = level; }

  bool Process(std::span<std::byte> block, const PcmFormat& format) override;
  Priority GetPriority() const override { return Priority::kAmplifier; }

 private:
  std::atomic<int> level_ = kUnityLevel;
};

}  // namespace tarvo
