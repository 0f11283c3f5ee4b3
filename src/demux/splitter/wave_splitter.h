/*
 * Declares a splitter that adds to BaseSplitter only the choice of container and the creation of
 * its output pin, and leaves the rest to it.
 */
#pragma once

#include "demux/splitter/base_splitter.h"

namespace tarvo {

// Splits a RIFF WAVE file into blocks.
class WaveSplitter final : public BaseSplitter {
 public:
  static ComPtr<IBaseFilter> CreateInstance();
  WaveSplitter() : BaseSplitter("WaveSplitter") {}

 private:
  std::unique_ptr<MediaContainer> CreateContainer(ReadAheadDurationSource read_ahead,
                                                  IAsyncReader* reader) override;
  HRESULT CreateOutputPins(const TrackList& tracks) override;
};

}  // namespace tarvo
