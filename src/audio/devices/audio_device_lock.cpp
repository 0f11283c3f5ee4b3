/*
 * Owns the one lock that serialises work on audio devices.
 */
#include "audio/devices/audio_device_lock.h"

namespace tarvo {
namespace {

base::Lock device_lock;

}  // namespace

base::Lock& GetAudioDeviceLock() { return device_lock; }

}  // namespace tarvo
