/*
 * Captures sound from a looping DirectSound buffer and hands it on in blocks of the user's format.
 * ReadBlock waits until the device's read position has passed the next block, stamps it with its
 * capture time, copies it out of the ring and converts it. The device's position is polled, and
 * waits are sized by what is still missing.
 */
#include "dsound_audio/direct_sound_input.h"

namespace tarvo {
namespace {

DWORD EightBitFormats(unsigned channels) {
  // The capabilities list formats by sample rate; a match at one of these rates is enough.
  return channels == 1 ? WAVE_FORMAT_1M08 | WAVE_FORMAT_2M08 | WAVE_FORMAT_4M08 | WAVE_FORMAT_96M08
                       : WAVE_FORMAT_1S08 | WAVE_FORMAT_2S08 | WAVE_FORMAT_4S08 | WAVE_FORMAT_96S08;
}

}  // namespace

DirectSoundInput::DirectSoundInput(const RingRequest& request) : DirectSoundRing(request) {
  const DirectSoundCheck check("probeDeviceOpen", request.device_name);
  check(DirectSoundCaptureCreate(request.device_id_or_null(), &device_, nullptr),
        "opening input device");
  DSCCAPS caps{.dwSize = sizeof(caps)};
  check(device_->GetCaps(&caps), "getting input capabilities");
  if (caps.dwChannels < request.device_channels()) {
    throw DuplexError(
        DuplexError::Type::kSystemError,
        "DuplexApiDs::getDeviceInfo: the input device does not support requested input channels.");
  }

  WAVEFORMATEX format =
      UseDeviceFormat(request.user_layout.format == DuplexFormat::kInt8 &&
                      (caps.dwFormats & EightBitFormats(request.device_channels())));
  const DSCBUFFERDESC description{.dwSize = sizeof(DSCBUFFERDESC),
                                  .dwBufferBytes = static_cast<DWORD>(size_),
                                  .lpwfxFormat = &format};
  check(device_->CreateCaptureBuffer(&description, &buffer_, nullptr), "creating input buffer");
  DSCBCAPS buffer_caps{.dwSize = sizeof(buffer_caps)};
  check(buffer_->GetCaps(&buffer_caps), "getting buffer settings");
  // The device's own figure replaces the size asked for, since Wrap and the full-ring lock in
  // Clear depend on the real one.
  size_ = buffer_caps.dwBufferBytes;
  Clear(*buffer_, check, "input buffer");
}

void DirectSoundInput::Start(bool duplex) {
  duplex_ = duplex;
  // Half a second in bytes: at 44100 Hz in 16-bit stereo, 4 * 22050 = 88200.
  pre_roll_bytes_ = duplex ? device_layout_.bytes_per_frame() * (request_.sample_rate / 2) : 0;
  last_read_position_ = 0;
  block_time_ = 0;
  const DirectSoundCheck check("startStream");
  check(buffer_->Start(DSCBSTART_LOOPING), "starting input buffer");
}

void DirectSoundInput::Stop() {
  const DirectSoundCheck check("stopStream");
  check(buffer_->Stop(), "stopping input buffer");
  Clear(*buffer_, check, "input buffer");
}

DirectSoundInput::Cursors DirectSoundInput::GetCursors() const {
  const DirectSoundCheck check("callbackEvent");
  DWORD capture = 0, read = 0;
  check(buffer_->GetCurrentPosition(&capture, &read), "getting current read position");
  return {static_cast<long>(capture), static_cast<long>(read)};
}

long DirectSoundInput::Shortfall(long read_position) const {
  // In a ring of 32768 with the block at 32000, a read position of 1000 means 1768 bytes captured,
  // so 280 of a 2048-byte block are missing. A position of 31900 wraps to 32668, which becomes
  // -100, and 2148 are missing.
  long captured = Wrap(read_position - next_);
  if (captured > size_ / 2) captured -= size_;
  return block_bytes() - captured;
}

bool DirectSoundInput::ReadBlock(const base::WaitableEvent& interrupt) {
  if (!WaitForBlock(interrupt)) return false;
  // Stamped while next_ still points at this block, with the capture cursor read after the wait.
  StampBlock(GetCursors().capture);

  WithLocked(*buffer_, next_, block_bytes(), DirectSoundCheck("callbackEvent"), "capture buffer",
             [this](std::span<std::byte> piece, std::size_t offset) {
               std::ranges::copy(piece, device_block_.begin() + offset);
             });
  next_ = Wrap(next_ + block_bytes());
  // Must come before the pre-roll's zeros, which mean silence only in signed samples.
  FlipSignOfEightBitBlock();
  if (pre_roll_bytes_ > 0) {
    // Whole blocks are taken off, so this can end below zero; the tests elsewhere therefore
    // compare with <= 0.
    pre_roll_bytes_ -= block_bytes();
    std::ranges::fill(device_block_, std::byte{0});
  }
  ConvertBlock(device_layout_, device_block_, request_.user_layout, user_block_);
  return true;
}

bool DirectSoundInput::WaitForBlock(const base::WaitableEvent& interrupt) {
  // A device that reports its position a period at a time is often a little short of the block;
  // so is one whose position wavers back a little. Waiting for it costs the output less than the
  // block that a step back would repeat.
  const long patience = duplex_ ? 2 * block_bytes() : size_;
  long missing = Shortfall(TrackReadPosition());
  // During a duplex stream's pre-roll the loop is skipped: the block will be silenced anyway, so a
  // shortfall leads straight to the step back.
  for (long waited = 0; missing > 0 && (pre_roll_bytes_ <= 0 || !duplex_) && waited < patience;
       missing = Shortfall(TrackReadPosition())) {
    const base::Milliseconds wait = TimeFor(missing);
    if (interrupt.WaitFor(wait)) return false;
    // Counts the time asked for, converted to bytes: 10 ms at 44100 Hz in 16-bit stereo is 441 * 4
    // = 1764.
    waited += static_cast<long>(wait.count() * request_.sample_rate / 1000 *
                                device_layout_.bytes_per_frame());
  }
  if (missing <= 0) return true;
  // Far behind, or the device jumped: go on from the newest whole block.
  xrun_ |= pre_roll_bytes_ <= 0;
  next_ = Wrap(GetReadPosition() - block_bytes());
  return true;
}

long DirectSoundInput::TrackReadPosition() {
  const long position = GetReadPosition();
  // Wrap keeps a move across the ring's end positive: from 30000 to 1000 in a ring of 32768 is
  // 3768 bytes.
  const long moved = Wrap(position - last_read_position_);
  if (moved < size_ / 2) bytes_captured_ += moved;
  last_read_position_ = position;
  return position;
}

void DirectSoundInput::StampBlock(long capture_position) {
  const int64_t bytes_per_second = int64_t{request_.sample_rate} * device_layout_.bytes_per_frame();
  // The distance from the block's start to the capture cursor is the age of its first frame: 1764
  // bytes at 176400 bytes per second are 100000 ticks, or 10 ms. The product needs 64 bits.
  const int64_t behind = Wrap(capture_position - next_);
  block_time_ = base::NowInTicks() - behind * 10'000'000 / bytes_per_second;
}

}  // namespace tarvo
