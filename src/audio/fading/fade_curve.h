#pragma once

namespace tarvo {

struct FadeStep {
  int volume;        // Millibels.
  int milliseconds;  // Until the step after it.
};

// The step from `current` towards `target` (millibels) along a table of tenths of the linear scale.
// Steps shorter than 40 ms are merged into longer strides.
FadeStep AudioFadingStep(int current, int target, int step_milliseconds);

}  // namespace tarvo
