#pragma once

#include "demux/matroska/time_stamp_completer.h"
#include "demux/splitter/base_splitter_output_pin.h"

namespace tarvo {

// Holds each block back until the next has come, so that its frames get their times.
class MatroskaSplitterOutputPin final : public BaseSplitterOutputPin {
 public:
  using BaseSplitterOutputPin::BaseSplitterOutputPin;

  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  HRESULT DeliverEndOfStream() override;

 private:
  HRESULT DeliverPacket(MediaPacketPtr packet, const RunFlag& run) override;
  void OnFlushQueue() override { completer_.Clear(); }

  void DeliverAll(PacketList packets);

  // Of the delivery thread.
  TimeStampCompleter completer_;
  RunFlag run_;  // That the held packets came with.
  int64_t segment_length_ = 0;
};

}  // namespace tarvo
