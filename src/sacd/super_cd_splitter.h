#pragma once

#include "demux/splitter/base_splitter.h"

namespace tarvo {

// Plays SACD discs and images, DSDIFF and DSF files as 32-bit float PCM at 44,100 Hz.
class SuperCDSplitter final : public BaseSplitter {
 public:
  static ComPtr<IBaseFilter> CreateInstance();
  SuperCDSplitter() : BaseSplitter("SuperCDSplitter") {}

 private:
  std::unique_ptr<MediaContainer> CreateContainer(ReadAheadDurationSource read_ahead,
                                                  IAsyncReader* reader) override;
  HRESULT CreateOutputPins(const TrackList& tracks) override;
};

// The media type of the pin: more than two channels are offered as WAVEFORMATEXTENSIBLE.
MediaType MakeSuperCDOutputType(const MediaType& track_type);

}  // namespace tarvo
