/*
 * Walks the source lines that feed the first destination of mixer device 0 and sets the mute
 * switch of those that look like a microphone by type or by name. The mixer functions return 0 for
 * success, so a nonzero result is the failing branch throughout.
 */
#include "karaoke/mixer_mic_line.h"

#include <windows.h>

#include <mmsystem.h>
#include <shlwapi.h>

#include "base/handle.h"

namespace tarvo {
namespace {

bool IsMicrophoneLine(const MIXERLINEW& line) {
  // StrStrIW ignores case and matches anywhere in the name, so "Front Mic" and "Microphone" both
  // count.
  return line.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE ||
         StrStrIW(line.szName, L"mic") || StrStrIW(line.szName, L"pink in");
}

// False when the line has no mute control.
bool MuteLine(HMIXEROBJ mixer, DWORD line_id, bool mute) {
  MIXERCONTROLW control{.cbStruct = sizeof(control)};
  MIXERLINECONTROLSW query{.cbStruct = sizeof(query), .dwLineID = line_id};
  query.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
  query.cControls = 1;
  query.cbmxctrl = sizeof(control);
  query.pamxctrl = &control;
  if (mixerGetLineControlsW(mixer, &query, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE))
    return false;

  MIXERCONTROLDETAILS_BOOLEAN value{mute};
  MIXERCONTROLDETAILS details{
      .cbStruct = sizeof(details), .dwControlID = control.dwControlID, .cChannels = 1};
  // With cChannels at 1 the one value holds for all channels of the line, so a single BOOLEAN is
  // enough.
  details.cbDetails = sizeof(value);
  details.paDetails = &value;
  mixerSetControlDetails(mixer, &details, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE);
  return true;
}

}  // namespace

bool SetMixerMicLineMute(bool mute) {
  HMIXER handle = nullptr;
  if (mixerGetNumDevs() == 0 || mixerOpen(&handle, 0, 0, 0, MIXER_OBJECTF_MIXER)) return false;
  const base::Scoped<HMIXER, &mixerClose> close(handle);
  // The calls take a handle or a device number in the same parameter; MIXER_OBJECTF_HMIXER says
  // that this is a handle.
  const auto mixer = reinterpret_cast<HMIXEROBJ>(handle);

  MIXERLINEW speakers{.cbStruct = sizeof(speakers), .dwDestination = 0};
  if (mixerGetLineInfoW(mixer, &speakers, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION))
    return false;
  for (DWORD source = 0; source < speakers.cConnections; ++source) {
    MIXERLINEW line{.cbStruct = sizeof(line), .dwDestination = 0, .dwSource = source};
    if (mixerGetLineInfoW(mixer, &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE)) break;
    if (IsMicrophoneLine(line) && !MuteLine(mixer, line.dwLineID, mute)) break;
  }
  // Also true when no microphone line was found.
  return true;
}

}  // namespace tarvo
