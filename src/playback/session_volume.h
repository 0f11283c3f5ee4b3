#pragma once

namespace tarvo {

// Unmutes this process on the system's mixer and sets it to full volume, so that the player's own
// volume is the only one. Left alone when an audio hook library is loaded. Needs COM.
void ResetSessionVolume();

}  // namespace tarvo
