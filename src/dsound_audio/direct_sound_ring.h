#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "dsound_audio/block_conversion.h"
#include "dsound_audio/duplex_error.h"

namespace tarvo {

// What one direction of a stream asks of its device.
struct RingRequest {
  GUID device_id{};  // GUID_NULL for the primary driver.
  std::string device_name;
  BlockLayout user_layout;
  unsigned first_channel = 0;
  unsigned sample_rate = 0;
  unsigned block_frames = 0;
  unsigned number_of_buffers = 0;

  const GUID* device_id_or_null() const { return device_id == GUID_NULL ? nullptr : &device_id; }
  unsigned device_channels() const { return user_layout.channels + first_channel; }
};

// What DirectSound's playback and capture buffers have in common: a ring that the device goes round
// and that the stream follows block by block. Offsets and sizes are bytes of the device's format.
// Used by one thread at a time; a failing call throws DuplexError.
class DirectSoundRing {
 public:
  // The block that the stream's callback sees.
  std::span<std::byte> user_block() { return user_block_; }

  // Whether the device and the stream lost step since this was last asked.
  bool TakeXrun() { return std::exchange(xrun_, false); }

 protected:
  explicit DirectSoundRing(const RingRequest& request);

  // Fixes the device's format, and with it the sizes. Returns it as DirectSound wants it.
  WAVEFORMATEX UseDeviceFormat(bool eight_bit);

  long block_bytes() const { return static_cast<long>(device_block_.size()); }
  long lead_bytes() const { return block_bytes() * static_cast<long>(request_.number_of_buffers); }
  long Wrap(long offset) const { return (offset % size_ + size_) % size_; }
  // How long the device takes for `bytes`; at least a millisecond.
  base::Milliseconds TimeFor(long bytes) const;
  // Between the signed samples of the stream and the unsigned ones of an 8-bit device.
  void FlipSignOfEightBitBlock();

  // Locks `bytes` of the ring at `offset` and calls `use(piece, offset of the piece in the range)`
  // for each of the one or two pieces. `what` names the step after "locking" and "unlocking".
  template <class Buffer, class Use>
  static void WithLocked(Buffer& buffer, long offset, long bytes, const DirectSoundCheck& check,
                         std::string_view what, Use use) {
    void* data[2] = {};
    DWORD sizes[2] = {};
    const auto checked = [&](HRESULT result, const char* verb) {
      if (FAILED(result)) check(result, verb + std::string(what));
    };
    checked(buffer.Lock(offset, bytes, &data[0], &sizes[0], &data[1], &sizes[1], 0), "locking ");
    use(std::span(static_cast<std::byte*>(data[0]), sizes[0]), std::size_t{0});
    if (data[1]) use(std::span(static_cast<std::byte*>(data[1]), sizes[1]), std::size_t{sizes[0]});
    checked(buffer.Unlock(data[0], sizes[0], data[1], sizes[1]), "unlocking ");
  }

  // Fills the whole ring with silence and goes back to its start.
  template <class Buffer>
  void Clear(Buffer& buffer, const DirectSoundCheck& check, std::string_view what) {
    const std::byte silence{device_layout_.format == DuplexFormat::kInt8 ? BYTE{0x80} : BYTE{0}};
    WithLocked(buffer, 0, size_, check, what, [silence](std::span<std::byte> piece, std::size_t) {
      std::ranges::fill(piece, silence);
    });
    next_ = 0;
  }

  const RingRequest request_;
  BlockLayout device_layout_;
  std::vector<std::byte> user_block_;
  std::vector<std::byte> device_block_;
  long size_ = 32768;
  long next_ = 0;  // Where the next block goes, or comes from.
  bool xrun_ = false;
};

}  // namespace tarvo
