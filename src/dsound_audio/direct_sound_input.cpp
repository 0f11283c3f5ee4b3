#include "dsound_audio/direct_sound_input.h"

namespace tarvo {
namespace {

DWORD EightBitFormats(unsigned channels) {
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
  size_ = buffer_caps.dwBufferBytes;
  Clear(*buffer_, check, "input buffer");
}

void DirectSoundInput::Start(bool duplex) {
  duplex_ = duplex;
  pre_roll_bytes_ = duplex ? device_layout_.bytes_per_frame() * (request_.sample_rate / 2) : 0;
  const DirectSoundCheck check("startStream");
  check(buffer_->Start(DSCBSTART_LOOPING), "starting input buffer");
}

void DirectSoundInput::Stop() {
  const DirectSoundCheck check("stopStream");
  check(buffer_->Stop(), "stopping input buffer");
  Clear(*buffer_, check, "input buffer");
}

long DirectSoundInput::GetReadPosition() const {
  const DirectSoundCheck check("callbackEvent");
  DWORD capture = 0, read = 0;
  check(buffer_->GetCurrentPosition(&capture, &read), "getting current read position");
  return read;
}

bool DirectSoundInput::ReadBlock(const base::WaitableEvent& interrupt) {
  if (duplex_) {
    StepBackIfAheadOfDevice();
  } else {
    for (long missing; (missing = Shortfall(GetReadPosition())) > 0;) {
      if (interrupt.WaitFor(TimeFor(missing))) return false;
    }
  }

  WithLocked(*buffer_, next_, block_bytes(), DirectSoundCheck("callbackEvent"), "capture buffer",
             [this](std::span<std::byte> piece, std::size_t offset) {
               std::ranges::copy(piece, device_block_.begin() + offset);
             });
  next_ = Wrap(next_ + block_bytes());
  FlipSignOfEightBitBlock();
  if (pre_roll_bytes_ > 0) {
    pre_roll_bytes_ -= block_bytes();
    std::ranges::fill(device_block_, std::byte{0});
  }
  ConvertBlock(device_layout_, device_block_, request_.user_layout, user_block_);
  return true;
}

void DirectSoundInput::StepBackIfAheadOfDevice() {
  const long position = GetReadPosition();
  const long missing = Shortfall(position);
  if (missing <= 0) return;
  // After the pre-roll, step back by what was missing too, so that it is not missing next time.
  xrun_ |= pre_roll_bytes_ <= 0;
  next_ = Wrap(position - block_bytes() - (pre_roll_bytes_ > 0 ? 0 : missing));
}

}  // namespace tarvo
