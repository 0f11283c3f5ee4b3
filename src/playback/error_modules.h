// The error modules of playback, whose records the asynchronous control and the graph builder
// report to the error hub.
#pragma once

#include "core/error_record.h"

namespace tarvo::modularized_error {

struct AsyncPlaybackControlModule {
  enum Key { kGeneralError = 0, kUnrecognizedMedia = 1 };
  static constexpr char kName[] = "Async Playback Control";
  static ModuleTable Table();
};

struct GraphBuilderModule {
  enum Key { kNoAudioDevice = 0, kVideoDeviceError = 1 };
  static constexpr char kName[] = "Graph Builder";
  static ModuleTable Table();
};

}  // namespace tarvo::modularized_error
