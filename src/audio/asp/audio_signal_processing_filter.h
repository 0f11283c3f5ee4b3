#pragma once

#include <dshow.h>

#include <memory>

#include "base/com_ptr.h"

namespace tarvo {

class ASPManager;

// Makes the "AudioSignalProcessingFilter", which runs the played sound through `manager`.
ComPtr<IBaseFilter> CreateAudioSignalProcessingFilter(std::shared_ptr<ASPManager> manager);

}  // namespace tarvo
