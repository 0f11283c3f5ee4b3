/*
 * Runs each packet through completer_, which may hold it back, and delivers whatever comes out
 * through the base pin.
 */
#include "demux/splitter/matroska_splitter_output_pin.h"

#include <algorithm>
#include <utility>

#include "demux/splitter/base_splitter.h"

namespace tarvo {

HRESULT MatroskaSplitterOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                                     double rate) {
  // Ends no later than the media: from 2 s to an open stop in a 10 s file gives 8 s.
  segment_length_ = SubtractTimes(std::min(stop, splitter().duration()), start);
  return BaseSplitterOutputPin::DeliverNewSegment(start, stop, rate);
}

HRESULT MatroskaSplitterOutputPin::DeliverEndOfStream() {
  // Packets still held must go out before the base class ends the stream.
  DeliverAll(completer_.Finish(segment_length_));
  return BaseSplitterOutputPin::DeliverEndOfStream();
}

HRESULT MatroskaSplitterOutputPin::DeliverPacket(MediaPacketPtr packet, const RunFlag& run) {
  run_ = run;
  DeliverAll(completer_.Add(std::move(packet)));
  return S_OK;
}

// A sample that is refused is lost alone: the other tracks go on.
void MatroskaSplitterOutputPin::DeliverAll(PacketList packets) {
  for (MediaPacketPtr& packet : packets) {
    BaseSplitterOutputPin::DeliverPacket(std::move(packet), run_);
  }
}

}  // namespace tarvo
