#pragma once

#include "demux/splitter/base_splitter.h"

namespace tarvo {

// Splits a Matroska file into its video and audio tracks.
class MatroskaSplitter final : public BaseSplitter {
 public:
  static ComPtr<IBaseFilter> CreateInstance();
  MatroskaSplitter() : BaseSplitter("MatroskaSplitter") {}

 private:
  std::unique_ptr<MediaContainer> CreateContainer(ReadAheadDurationSource read_ahead,
                                                  IAsyncReader* reader) override;
  HRESULT CreateOutputPins(const TrackList& tracks) override;
};

}  // namespace tarvo
