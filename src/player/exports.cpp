// The library's whole surface; trplayer.def gives the ordinals.

#include "core/player_settings.h"
#include "runtime/cpu_usage/thread_cpu_usage_control.h"
#include "runtime/exception_report.h"

namespace tarvo {
extern "C" {

HRESULT __stdcall CreateThreadCpuUsageControl(IThreadCpuUsageControl** out) {
  return CreateForHost<ThreadCpuUsageControl>(out);
}

void __stdcall SetExceptionSink(IExceptionSink* sink) { InstallExceptionSink(sink); }

void __stdcall ClearExceptionSink(IExceptionSink* sink) { RemoveExceptionSink(sink); }

void* __stdcall GetPlayerSettings() { return &PlayerSettings::Get(); }

}  // extern "C"
}  // namespace tarvo
