/*
 * Turns the frames of one track into timed float PCM packets. Open chooses a reader by the kind of
 * medium, selects the track and sizes the buffers; it has to succeed before frames are read.
 * ReadFrame takes a frame from the reader, passes it through the DST decoder if it is coded, then
 * through Convert and MakePacket. When the reader has no more, Drain delivers the frames still
 * inside the DST decoder and then the tail held by the conversion filters. The packet times come
 * from position_, which MakePacket advances and Seek sets.
 */
#include "sacd/sacd_track_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/media_time.h"
#include "sacd/disc_reader.h"
#include "sacd/dsd_silence.h"
#include "sacd/dsdiff_reader.h"
#include "sacd/dsf_reader.h"

namespace tarvo {
namespace {

constexpr int kStartEdge = 0;
constexpr int kEndEdge = 1;

std::unique_ptr<sacd_reader_t> MakeReader(SacdMediaKind kind) {
  switch (kind) {
    case SacdMediaKind::kDisc:
      return std::make_unique<sacd_disc_t>();
    case SacdMediaKind::kDsdiff:
      return std::make_unique<sacd_dsdiff_t>();
    case SacdMediaKind::kDsf:
      return std::make_unique<sacd_dsf_t>();
    default:
      return nullptr;
  }
}

}  // namespace

bool SACDTrackDecoder::Open(int track_index) {
  reader_ = MakeReader(media_.get_kind());
  if (!reader_ || !reader_->open(&media_, 0)) return false;
  const int two_channel = static_cast<uint8_t>(reader_->get_track_count(kTwoChannelArea));
  const int multichannel = reader_->get_track_count(kMultichannelArea);
  // Maps the running index to an area and an index within it: with 10 two-channel tracks, index 12
  // is track 2 of the multichannel area, counted from 0.
  if (track_index >= 0 && track_index < two_channel) {
    if (!reader_->select_track(track_index, kTwoChannelArea, 0)) return false;
  } else if (track_index >= two_channel && track_index - two_channel < multichannel) {
    if (!reader_->select_track(track_index - two_channel, kMultichannelArea, 0)) return false;
  }
  dsd_rate_ = reader_->get_samplerate();
  channels_ = reader_->get_channels();
  // The lower limit on the rate makes sample_bytes_ at least 1, which Convert divides by; the
  // channel count is a divisor there as well.
  if (channels_ <= 0 || channels_ > kDstMaxChannels || dsd_rate_ < kSacdPcmRate * 8) return false;
  // At a DSD rate of 2,822,400 one channel has 2,822,400 / 8 / 75 = 4,704 bytes a frame, so a
  // stereo frame takes 9,408. One PCM sample then covers 8 of a channel's bytes, which gives 588
  // samples.
  frame_size_ = static_cast<size_t>(channels_) * (dsd_rate_ / 8 / kSacdFramesPerSecond);
  sample_bytes_ = static_cast<size_t>(dsd_rate_) / 8 / kSacdPcmRate;
  if (CreateDsdPcmConverter(converter_, channels_, dsd_rate_, kSacdPcmRate) < 0) return false;
  // A plain frame inside a DST stream has a byte of its own in front.
  coded_size_ = frame_size_ + (reader_->is_dst() ? 1 : 0);
  dsd_.assign(frame_size_ * kDstSlots, kDsdSilence);
  coded_.assign(coded_size_ * kDstSlots, 0);
  pcm_.assign(static_cast<size_t>(channels_) * kSacdSamplesPerFrame, 0);
  delay_ = converter_.converter->GetDelay();
  ended_ = false;
  position_ = 0;
  return true;
}

size_t SACDTrackDecoder::Convert(const uint8_t* dsd, size_t bytes) {
  // Takes at most one frame, whatever the caller passes, because pcm_ has room for one frame.
  const size_t per_channel = std::min(bytes / channels_, frame_size_ / channels_);
  // The converter takes whole PCM samples.
  const size_t whole = (per_channel + sample_bytes_ - 1) / sample_bytes_ * sample_bytes_;
  std::vector<uint8_t> padded;
  // A short or uneven frame is copied and filled up with DSD silence; a frame of the right shape
  // is converted in place.
  if (whole != per_channel || per_channel * channels_ != bytes) {
    padded.assign(whole * channels_, kDsdSilence);
    std::memcpy(padded.data(), dsd, per_channel * channels_);
    dsd = padded.data();
  }
  const size_t values = converter_.converter->ConvertToFloat(dsd, pcm_.data(), whole * channels_);
  return values / channels_;
}

void SACDTrackDecoder::MakePacket(size_t first, size_t count, PacketList& packets) {
  // Integer division drops the fraction: 588 samples last 133,333 units of 100 ns.
  const int64_t duration = static_cast<int64_t>(count) * kUnitsPerSecond / kSacdPcmRate;
  const auto* begin = reinterpret_cast<const std::byte*>(pcm_.data() + first * channels_);
  packets.push_back(std::make_shared<MediaPacket>(MediaPacket{
      .track_number = 1,
      .sync_point = true,
      .has_time_stamp = true,
      .start = position_,
      .stop = position_ + duration,
      .data = std::vector<std::byte>(begin, begin + count * channels_ * sizeof(float))}));
  // The next packet starts exactly where this one stops, so there are no gaps between the time
  // stamps.
  position_ += duration;
}

// Delivers one pending DST frame a call. Until ended_ is set, the next ReadFrame asks the reader
// again and comes back here, and so the frames in flight come out one after another before the
// tail.
bool SACDTrackDecoder::Drain(PacketList& packets) {
  if (dst_) {
    uint8_t* place = nullptr;
    size_t size = 0;
    // With no input, the call asks for a frame that is still in flight; a null place or a zero
    // size means that there is none left.
    DstDecoderDecode(0, *dst_, place, nullptr, size);
    if (place && size) {
      MakePacket(0, Convert(place, size), packets);
      return true;
    }
  }
  // The filters still hold the end of the sound: a frame of silence brings it out.
  std::fill_n(dsd_.begin(), frame_size_, kDsdSilence);
  const size_t count = Convert(dsd_.data(), frame_size_);
  CorrectConverterEdge(converter_, pcm_.data(), count, kEndEdge);
  // Keeps just the part of the silent frame that still carries sound: a delay of 20.5 samples
  // would keep 19.
  const int keep = static_cast<int>(std::floor(delay_)) - 1;
  if (keep > 0) MakePacket(0, std::min<size_t>(keep, count), packets);
  ended_ = true;
  return true;
}

bool SACDTrackDecoder::ReadFrame(PacketList& packets) {
  if (ended_ || !reader_) return false;
  const uint8_t* frame = nullptr;
  size_t frame_bytes = 0;
  while (!frame) {
    // The coded input and the decoded output use the slot that the DST decoder is at, so that
    // frames still being decoded are not overwritten. Before there is a decoder, the first slot
    // serves.
    const int slot = dst_ ? dst_->current : 0;
    uint8_t* coded = coded_.data() + slot * coded_size_;
    uint8_t* place = dsd_.data() + slot * frame_size_;
    size_t size = coded_size_;
    SacdFrameType type = SacdFrameType::kUnusable;
    if (!reader_->read_frame(coded, size, type)) return Drain(packets);
    if (size == 0) continue;
    if (type == SacdFrameType::kUnusable) {
      if (dst_) {
        // In its place among the frames in flight.
        size_t out_size = 0;
        DstDecoderPassSilence(*dst_, place, out_size);
        frame = place;
        frame_bytes = out_size;
        // Goes back to the loop's condition: a finished frame ends the loop, a null one makes it
        // read the next frame.
        continue;
      }
      // Without a DST decoder there is no order to keep, so an unusable frame is replaced by plain
      // silence of the same length and the timing holds.
      std::fill_n(coded, frame_size_, kDsdSilence);
      size = frame_size_;
      type = SacdFrameType::kDsd;
    }
    if (type == SacdFrameType::kDst) {
      // The decoder is made at the first coded frame; a track of plain frames does without one.
      if (!dst_) {
        if (DstDecoderCreate(dst_) != 0 || DstDecoderInit(channels_, *dst_, dsd_rate_) != 0) {
          dst_.reset();
          return false;
        }
      }
      size_t out_size = 0;
      DstDecoderDecode(size, *dst_, place, coded, out_size);
      frame = place;
      frame_bytes = out_size;
    } else {
      frame = coded;
      frame_bytes = size;
    }
  }
  // Has to be asked before Convert runs, which changes the answer.
  const bool first = !converter_.converter->HasConverted();
  const size_t count = Convert(frame, frame_bytes);
  if (first) {
    CorrectConverterEdge(converter_, pcm_.data(), count, kStartEdge);
    // The first output samples are the filters' run-in and are dropped: a delay of 20.5 samples
    // drops 22. position_ does not count them, so the sound that follows starts at the packet's
    // time.
    const size_t skip = static_cast<size_t>(std::ceil(delay_)) + 1;
    if (count > skip) MakePacket(skip, count - skip, packets);
  } else {
    MakePacket(0, count, packets);
  }
  return true;
}

bool SACDTrackDecoder::Seek(int64_t time) {
  if (!reader_) return false;
  position_ = time;
  // Lets ReadFrame deliver again after the end had been reached.
  ended_ = false;
  if (dst_) DstDecoderFlush(*dst_);
  return reader_->seek(static_cast<double>(time) / kUnitsPerSecond);
}

}  // namespace tarvo
