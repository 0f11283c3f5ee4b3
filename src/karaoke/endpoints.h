#pragma once

#include <mmdeviceapi.h>

#include <cstdint>
#include <string>

namespace tarvo {

// The endpoint's friendly name, which is what DirectSound calls the device.
HRESULT ReadFriendlyName(IMMDevice& device, std::wstring& name);

// How long sound takes through the system's audio engine on an endpoint, beyond what DirectSound's
// positions show, in 100 ns: the latency that the engine reports for a shared stream in the
// endpoint's own format. The endpoint is the active one of `flow` named `name`, else the default
// one. 0 where the system has no endpoints (before Windows Vista) or does not tell. Needs COM.
int64_t EndpointStreamLatency(EDataFlow flow, const std::wstring& name);

}  // namespace tarvo
