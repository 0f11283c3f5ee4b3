/*
 * Brings this process's audio session on the default output device, and the waveOut volume with
 * it, to full. GetSessionVolume only finds the control; ResetSessionVolume does the changing,
 * under the audio device lock.
 */
#include "playback/session_volume.h"

#include <windows.h>

#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <mmsystem.h>

#include "audio/devices/audio_device_lock.h"
#include "base/com_ptr.h"
#include "base/hresult.h"
#include "runtime/audio_hook.h"

namespace tarvo {
namespace {

// One 16-bit level per channel: 0xFFFF in the low word for the left, 0xFFFF in the high word for
// the right.
constexpr DWORD kBothChannelsFull = 0xFFFFFFFF;

HRESULT GetSessionVolume(ISimpleAudioVolume** volume) {
  ComPtr<IMMDeviceEnumerator> enumerator;
  RETURN_IF_FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                    __uuidof(IMMDeviceEnumerator), enumerator.PutVoid()));
  ComPtr<IMMDevice> device;
  RETURN_IF_FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device));
  ComPtr<IAudioSessionManager> sessions;
  RETURN_IF_FAILED(
      device->Activate(__uuidof(IAudioSessionManager), CLSCTX_ALL, nullptr, sessions.PutVoid()));
  // A null session GUID with FALSE selects the process's own default session, not a cross-process
  // one.
  return sessions->GetSimpleAudioVolume(nullptr, FALSE, volume);
}

}  // namespace

void ResetSessionVolume() {
  ComPtr<ISimpleAudioVolume> volume;
  // The hook test comes first, so no COM call is made when a hook is loaded. Without a session the
  // waveOut volume stays as it was too.
  if (IsAudioHookLoaded() || FAILED(GetSessionVolume(&volume))) return;

  base::AutoLock hold(GetAudioDeviceLock());
  waveOutSetVolume(reinterpret_cast<HWAVEOUT>(UINT_PTR{WAVE_MAPPER}), kBothChannelsFull);
  volume->SetMute(FALSE, nullptr);
  volume->SetMasterVolume(1.0f, nullptr);
}

}  // namespace tarvo
