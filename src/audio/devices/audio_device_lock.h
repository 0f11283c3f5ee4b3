#pragma once

#include "base/lock.h"

namespace tarvo {

// Held while the output devices are enumerated and while the session volume is reset.
base::Lock& GetAudioDeviceLock();

}  // namespace tarvo
