/*
 * Creates the DirectSound stream and asks it for its device count at once, discarding the number.
 */
#include "dsound_audio/duplex_audio.h"

#include "dsound_audio/duplex_api_ds.h"

namespace tarvo {

DuplexAudio::DuplexAudio() : api_(std::make_unique<DuplexApiDs>()) { api_->getDeviceCount(); }

}  // namespace tarvo
