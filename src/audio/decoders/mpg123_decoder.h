#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

struct mpg123_handle_struct;

namespace tarvo {

// libmpg123 in feed mode: MPEG audio in, 16-bit PCM of one fixed format out. Frames of another rate
// or channel count are converted to it. For one thread at a time.
class Mpg123Decoder {
 public:
  static bool SupportsRate(int sample_rate);
  // `channels` is 1 or 2. Nothing when the library refuses.
  static std::optional<Mpg123Decoder> Open(int sample_rate, int channels);

  bool Feed(std::span<const std::byte> data);
  // The sound of the next frame, valid until the next call; empty when more must be fed. Nothing
  // after an error, when the decoder is of no further use.
  std::optional<std::span<const std::byte>> DecodeFrame();
  // The frames that the library left out at the start of the stream, as the encoder's summary in
  // front of the first frame told it to; 0 without one. Known once the first frame is decoded.
  int64_t GaplessStartSamples() const;

 private:
  Mpg123Decoder();

  std::unique_ptr<mpg123_handle_struct, void (*)(mpg123_handle_struct*)> handle_;
};

}  // namespace tarvo
