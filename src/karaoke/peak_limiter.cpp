#include "karaoke/peak_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarvo {
namespace {

constexpr double kFullScale = 32767;
// The share of the distance to full gain that is made up each frame: a time constant of 0.1 s.
constexpr double kRelease = 1.0 / 4410;

double GainNeeded(std::int32_t left, std::int32_t right) {
  const double peak = std::max(std::abs(left), std::abs(right));
  return peak > kFullScale ? kFullScale / peak : 1.0;
}

std::int16_t Scaled(std::int32_t sum, double gain) {
  const double value = std::round(sum * gain);
  return static_cast<std::int16_t>(std::clamp(value, -kFullScale - 1, kFullScale));
}

}  // namespace

std::vector<std::int16_t> PeakLimiter::Process(std::span<const std::int32_t> sums) {
  std::vector<std::int16_t> out;
  out.reserve(sums.size());
  for (std::size_t i = 0; i + 1 < sums.size(); i += 2)
    Push({sums[i], sums[i + 1], GainNeeded(sums[i], sums[i + 1])}, out);
  return out;
}

std::vector<std::int16_t> PeakLimiter::Flush() {
  std::vector<std::int16_t> out;
  while (!pending_.empty()) Emit(out);
  return out;
}

void PeakLimiter::Reset() {
  pending_.clear();
  gain_ = 1;
  hold_ = 0;
}

void PeakLimiter::Push(Frame frame, std::vector<std::int16_t>& out) {
  if (frame.gain_needed < 1) hold_ = kLookAheadFrames + kHoldFrames;
  pending_.push_back(frame);
  if (pending_.size() > kLookAheadFrames) Emit(out);
}

void PeakLimiter::Emit(std::vector<std::int16_t>& out) {
  // The steepest descent that brings each frame ahead down to its gain by the time it leaves.
  double step = 0;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (pending_[i].gain_needed < gain_)
      step = std::max(step, (gain_ - pending_[i].gain_needed) / static_cast<double>(i + 1));
  }
  if (step > 0) {
    gain_ -= step;
  } else if (hold_ > 0) {
    --hold_;
  } else {
    gain_ += (1 - gain_) * kRelease;
    if (gain_ > 1 - 1e-4) gain_ = 1;  // Sound that fits is then bit for bit the sum again.
  }
  const Frame frame = pending_.front();
  pending_.pop_front();
  // The front frame's own gain is met exactly, up to rounding; the clamp only catches that.
  const double gain = std::min(gain_, frame.gain_needed);
  out.push_back(Scaled(frame.left, gain));
  out.push_back(Scaled(frame.right, gain));
}

}  // namespace tarvo
