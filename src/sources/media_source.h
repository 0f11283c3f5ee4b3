#pragma once

#include "filter_base/base_filter.h"
#include "sources/media_source_output_pin.h"

namespace tarvo {

// The filter at the head of every graph: one output pin, from which a splitter pulls bytes.
class MediaSource final : public base_classes_port::BaseFilter {
 public:
  MediaSourceOutputPin& pin() { return pin_; }

  int GetPinCount() override { return 1; }
  base_classes_port::BasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }

 private:
  MediaSourceOutputPin pin_{this};
};

}  // namespace tarvo
