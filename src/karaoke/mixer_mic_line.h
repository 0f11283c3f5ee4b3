#pragma once

namespace tarvo {

// Mutes or unmutes the sound card's own path from the microphone to the speaker, in the first mixer
// device. Returns whether that mixer could be opened and read.
bool SetMixerMicLineMute(bool mute);

}  // namespace tarvo
