// The library's whole surface; trplayer.def gives the ordinals.

#include "core/player_settings.h"
#include "runtime/exception_report.h"

namespace tarvo {
extern "C" {

void __stdcall SetExceptionSink(IExceptionSink* sink) { InstallExceptionSink(sink); }

void __stdcall ClearExceptionSink(IExceptionSink* sink) { RemoveExceptionSink(sink); }

void* __stdcall GetPlayerSettings() { return &PlayerSettings::Get(); }

}  // extern "C"
}  // namespace tarvo
