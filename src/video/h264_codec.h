// The codec library's H.264 decoder, opened for a DirectShow input type.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "filter_base/media_type.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace tarvo {

// The codec tag for an accepted input subtype.
std::optional<uint32_t> H264CodecTagOf(const GUID& subtype);
bool IsSupportedH264Subtype(const GUID& subtype);

// What the decoder needs before the first packet, from the format block: the bytes after a
// VideoInfo or VideoInfo2 header, or the sequence header of an MPEG format. A length-prefixed
// stream's parameter sets, each after its 16-bit length, become a decoder configuration record
// with the NAL length size of the format's flags, since the decoder cannot tell that size itself.
std::vector<std::byte> H264ExtraData(const MediaType& input);

// Once per process: the codec library's log goes nowhere, and it uses exactly the instruction sets
// that the processor probe found.
void EnsureCodecLibraryInitialized();

// One opened decoder, used by one thread at a time.
class H264Codec {
 public:
  // Null when the subtype is not accepted, the type has no bitmap header, or the codec refuses.
  static std::unique_ptr<H264Codec> Open(const MediaType& input);
  ~H264Codec();

  // The packet's pictures then come out with `start` as their time. False for a damaged packet.
  bool Send(std::span<const std::byte> packet, int64_t start);
  // After the last packet: the pictures that the codec still holds come out.
  void Drain();
  // The next picture, or null until more is sent. It stays valid until the next call.
  const AVFrame* Receive();
  // Forgets every packet and picture, for a new segment.
  void Flush();

 private:
  H264Codec() = default;

  struct ContextDeleter {
    void operator()(AVCodecContext* context) const;
  };
  struct FrameDeleter {
    void operator()(AVFrame* frame) const;
  };
  struct PacketDeleter {
    void operator()(AVPacket* packet) const;
  };

  std::unique_ptr<AVCodecContext, ContextDeleter> context_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
  // Owned by the codec context once opened, which frees it.
  bool draining_ = false;
};

}  // namespace tarvo
