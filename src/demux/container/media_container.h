#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/com_ptr.h"
#include "demux/container/media_packet.h"
#include "demux/container/track.h"
#include "trplayer/source_stream.h"

namespace tarvo {

// Tells a container how far its first read-ahead goes, in 100 ns. Empty when probing.
using ReadAheadDurationSource = std::function<int64_t()>;

// Turns a byte stream into tracks and time-stamped packets. It is opened once, asked for its
// tracks, then read and sought, by one thread at a time. Only duration(), duration_known() and
// queued_span() may be called from others. Times count 100 ns.
class MediaContainer {
 public:
  virtual ~MediaContainer() = default;

  // Reads the headers. False when the data is of another format, or broken.
  virtual bool Open() = 0;
  // Appends the tracks in order. False when there are none.
  virtual bool GetTracks(TrackList& tracks) = 0;
  // Prepares for seeking, where that was not worth doing in Open.
  virtual bool BuildIndex() { return false; }
  // Takes in a little of what has been downloaded meanwhile; for when the reader has nothing else
  // to do. True when another call would get further at once.
  virtual bool UpdateIndex() { return false; }
  // Drops the queue and goes on from `time`, or from somewhat before it.
  virtual bool Seek(int64_t time) = 0;
  // The bytes of the stream that hold the media data; 0 where the format cannot tell.
  virtual int64_t GetDataOffset() const { return 0; }
  virtual int64_t GetDataLength() const { return 0; }

  // Fills the empty `packets` with all that is queued, or else with the next frame. At the end of
  // the data the result is false or the list stays empty.
  bool TakePackets(PacketList& packets);

  // An estimate, or kUnknownDuration, while duration_known() is false.
  int64_t duration() const { return duration_; }
  bool duration_known() const { return duration_known_; }
  // How far past its starting time the last read-ahead got.
  int64_t queued_span() const { return queued_span_; }
  int32_t bitrate() const { return bitrate_; }  // Bits per second.

  // Before Open. Without strict detection the data may begin with bytes of unknown meaning.
  void set_strict_detection(bool strict) { strict_detection_ = strict; }
  // How far every read-ahead but the first goes.
  void set_preroll(int64_t preroll) { preroll_ = preroll; }

 protected:
  MediaContainer(ReadAheadDurationSource duration_source, ComPtr<ISourceStream> stream);

  // Appends the next packets, if any. False at the end of the data or when a read fails.
  virtual bool ReadFrame(PacketList& packets) = 0;

  // Queues frames until one starts far enough after `start`. False when ReadFrame failed.
  bool ReadAhead(int64_t start);
  // Replaces what is queued.
  void ResetQueue(PacketList packets = {});

  ISourceStream& stream() const { return *stream_; }
  bool strict_detection() const { return strict_detection_; }
  void set_duration(int64_t duration) { duration_ = duration; }
  void set_duration_known(bool known) { duration_known_ = known; }
  void set_bitrate(int64_t bits_per_second);

 private:
  const ReadAheadDurationSource duration_source_;
  const ComPtr<ISourceStream> stream_;
  PacketList queue_;
  std::atomic<int64_t> duration_ = 0;
  std::atomic<int64_t> queued_span_ = 0;
  std::atomic<bool> duration_known_ = true;
  int64_t preroll_ = 0;
  int32_t bitrate_ = 1;
  bool strict_detection_ = true;
  bool first_read_ahead_ = true;
};

// Makes a container without reading anything. The stream is not null.
using ContainerFactory = std::unique_ptr<MediaContainer> (*)(ReadAheadDurationSource,
                                                             ComPtr<ISourceStream>);

}  // namespace tarvo
