/*
 * Computes a single step of a volume ramp, without keeping any state between steps.
 */
#include "audio/fading/fade_curve.h"

#include <algorithm>

#include "audio/volume.h"

namespace tarvo {
namespace {

constexpr int kTopPoint = 10;
constexpr int kLongestJump = 3;
constexpr int kShortestStep = 40;

int VolumeAt(int point) { return LinearToMillibels(kFullLinearVolume / kTopPoint * point); }

}  // namespace

FadeStep AudioFadingStep(int current, int target, int step_milliseconds) {
  // This also keeps a step time of 0 out of the division below.
  if (step_milliseconds <= kLongestJump) return {target, step_milliseconds};
  // With 10 ms steps the stride is 40 / 10 = 4 points every 40 ms: from full volume to points 6
  // and 2, then the target.
  const int stride = std::max(kShortestStep / step_milliseconds, 1);
  const int milliseconds = std::max(step_milliseconds, kShortestStep);

  int point = 0;
  while (point < kTopPoint && VolumeAt(point) < current) ++point;

  if (target > current) {
    point += stride;
    return {point >= kTopPoint ? target : std::min(VolumeAt(point), target), milliseconds};
  }
  point -= stride;
  return {point <= 1 ? target : std::max(VolumeAt(point), target), milliseconds};
}

}  // namespace tarvo
