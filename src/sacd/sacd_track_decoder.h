#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "demux/container/media_packet.h"
#include "sacd/dsd_pcm_converter.h"
#include "sacd/dst_decoder.h"
#include "sacd/sacd_reader.h"

namespace tarvo {

inline constexpr int kSacdPcmRate = 44'100;
inline constexpr int kSacdSamplesPerFrame = kSacdPcmRate / kSacdFramesPerSecond;

// Drives one reader through one track: frames of 1/75 second, DST-decoded where they are coded,
// converted to 32-bit float PCM at 44,100 Hz, one packet of up to 588 samples per channel each.
// On the splitter's demultiplexing thread.
class SACDTrackDecoder {
 public:
  // `media` stays the caller's and outlives the decoder.
  explicit SACDTrackDecoder(sacd_media_t& media) : media_(media) {}

  // The index counts over the two-channel area's tracks, then the multichannel area's.
  bool Open(int track_index);
  // Appends one packet. False once the end has been delivered, or when decoding cannot go on.
  bool ReadFrame(PacketList& packets);
  // Goes on from `time` (100 ns), with none of the frames that were in flight.
  bool Seek(int64_t time);

  int channels() const { return channels_; }
  double duration() const { return reader_ ? reader_->get_duration() : 0; }
  int64_t size() const { return reader_ ? reader_->get_size() : 0; }

 private:
  // Converts the plain frame at `dsd` (`bytes` long) into the PCM buffer; returns samples per
  // channel.
  size_t Convert(const uint8_t* dsd, size_t bytes);
  void MakePacket(size_t first, size_t count, PacketList& packets);
  bool Drain(PacketList& packets);

  sacd_media_t& media_;
  std::unique_ptr<sacd_reader_t> reader_;
  int channels_ = 0;
  int dsd_rate_ = 0;
  size_t frame_size_ = 0;       // Of a plain frame, all channels.
  size_t coded_size_ = 0;       // The room for one coded frame.
  size_t sample_bytes_ = 0;     // DSD bytes of one channel for one PCM sample.
  std::vector<uint8_t> dsd_;    // One frame per DST slot.
  std::vector<uint8_t> coded_;  // The same.
  std::vector<float> pcm_;
  std::unique_ptr<DstDecoder> dst_;
  DsdPcmConverterHolder converter_;
  float delay_ = 0;
  bool ended_ = false;
  int64_t position_ = 0;  // The start of the next packet.
};

}  // namespace tarvo
