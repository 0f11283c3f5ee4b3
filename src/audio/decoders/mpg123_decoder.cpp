/*
 * Wraps a libmpg123 handle that is fed bytes and gives back PCM frame by frame. Open sets the
 * handle up completely or returns nothing. After each Feed, the caller repeats DecodeFrame until
 * it returns an empty span, which asks for more data.
 */
#include "audio/decoders/mpg123_decoder.h"

#include <mpg123.h>

#include <algorithm>

namespace tarvo {

bool Mpg123Decoder::SupportsRate(int sample_rate) {
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  return std::ranges::count(std::span(rates, count), sample_rate) > 0;
}

// A failed mpg123_new leaves the handle null, which Open checks for.
Mpg123Decoder::Mpg123Decoder() : handle_(mpg123_new(nullptr, nullptr), &mpg123_delete) {}

std::optional<Mpg123Decoder> Mpg123Decoder::Open(int sample_rate, int channels) {
  constexpr long kFlags =
      MPG123_GAPLESS | MPG123_FUZZY | MPG123_AUTO_RESAMPLE | MPG123_QUIET | MPG123_SKIP_ID3V2;
  constexpr long kAnyAmountOfJunk = -1;
  Mpg123Decoder decoder;
  mpg123_handle* const handle = decoder.handle_.get();
  // A new handle accepts many output formats, so they are all cleared before the single wanted one
  // is added. The parameters and the format are set before the feed is opened.
  if (!handle || mpg123_param(handle, MPG123_ADD_FLAGS, kFlags, 0) != MPG123_OK ||
      mpg123_param(handle, MPG123_RESYNC_LIMIT, kAnyAmountOfJunk, 0) != MPG123_OK ||
      mpg123_format_none(handle) != MPG123_OK ||
      mpg123_format(handle, sample_rate, channels == 1 ? MPG123_MONO : MPG123_STEREO,
                    MPG123_ENC_SIGNED_16) != MPG123_OK ||
      mpg123_open_feed(handle) != MPG123_OK) {
    return std::nullopt;
  }
  return decoder;
}

bool Mpg123Decoder::Feed(std::span<const std::byte> data) {
  return mpg123_feed(handle_.get(), reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) == MPG123_OK;
}

std::optional<std::span<const std::byte>> Mpg123Decoder::DecodeFrame() {
  while (true) {
    unsigned char* pcm = nullptr;
    size_t bytes = 0;
    switch (mpg123_decode_frame(handle_.get(), nullptr, &pcm, &bytes)) {
      case MPG123_OK:
        // A frame without sound must not be returned, as its empty span would read as a request
        // for more data.
        if (bytes > 0) return std::as_bytes(std::span(pcm, bytes));
        break;
      case MPG123_NEW_FORMAT:  // Always the only one that Open allows.
        break;
      case MPG123_NEED_MORE:
        return std::span<const std::byte>();
      // Anything else ends decoding, errors and the end of the stream alike.
      default:
        return std::nullopt;
    }
  }
}

int64_t Mpg123Decoder::GaplessStartSamples() const {
  constexpr long kDecoderDelay = 529;  // Which the library cuts off too.
  long delay = -1;
  if (mpg123_getstate(handle_.get(), MPG123_ENC_DELAY, &delay, nullptr) != MPG123_OK || delay < 0) {
    return 0;
  }
  // An encoder delay of 576 gives 576 + 529 = 1105.
  return delay + kDecoderDelay;
}

}  // namespace tarvo
