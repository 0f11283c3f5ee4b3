#pragma once

#include <dshow.h>

#include <memory>

#include "audio/asio/output.h"
#include "base/com_ptr.h"

namespace tarvo {

// Makes the renderer filter that plays plain integer PCM through `output`, which it opens when it
// is connected. It takes volume and balance settings, without effect.
ComPtr<IBaseFilter> CreateAudioRender(std::unique_ptr<IOutput> output);

}  // namespace tarvo
