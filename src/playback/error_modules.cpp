#include "playback/error_modules.h"

namespace tarvo::modularized_error {

ModuleTable AsyncPlaybackControlModule::Table() {
  return {{kGeneralError, {.event = kGeneralErrorEvent, .text = "General error"}},
          {kUnrecognizedMedia, {.event = kUnrecognizedMediaEvent, .text = "Unrecognized media"}}};
}

ModuleTable GraphBuilderModule::Table() {
  return {
      {kNoAudioDevice, {.event = kNoAudioDeviceEvent, .text = "No available audio device found"}},
      {kVideoDeviceError, {.event = kNoEvent, .text = "Video Device Error"}}};
}

}  // namespace tarvo::modularized_error
