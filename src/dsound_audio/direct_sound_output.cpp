/*
 * Plays blocks of the user's format through a looping DirectSound buffer. The constructor settles
 * the device format and creates the buffer; after Start and BeginAt, each WriteBlock converts the
 * user block, waits until the device has made room for it and copies it into the ring. Staying a
 * fixed lead ahead of the write cursor is what paces the stream.
 */
#include "dsound_audio/direct_sound_output.h"

namespace tarvo {

DirectSoundOutput::DirectSoundOutput(const RingRequest& request) : DirectSoundRing(request) {
  const DirectSoundCheck check("probeDeviceOpen", request.device_name);
  check(DirectSoundCreate(request.device_id_or_null(), &device_, nullptr), "opening output device");
  DSCAPS caps{.dwSize = sizeof(caps)};
  check(device_->GetCaps(&caps), "getting capabilities");
  if (request.device_channels() == 2 && !(caps.dwFlags & DSCAPS_PRIMARYSTEREO)) {
    throw DuplexError(DuplexError::Type::kSystemError,
                      "DuplexApiDs::getDeviceInfo: the output device (" + request.device_name +
                          ") does not support stereo playback.");
  }
  // 16 bits are preferred; 8 are used when the device lacks 16, or when the user's samples are
  // 8-bit and the device takes them.
  const bool eight_bit =
      !(caps.dwFlags & DSCAPS_PRIMARY16BIT) ||
      (request.user_layout.format == DuplexFormat::kInt8 && (caps.dwFlags & DSCAPS_PRIMARY8BIT));

  // Must precede CreateBuffers: DirectSound lets the primary buffer's format be set only from
  // priority level upwards.
  check(device_->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY),
        "setting cooperative level");
  CreateBuffers(UseDeviceFormat(eight_bit), check);
  Clear(*buffer_, check, "buffer");
}

void DirectSoundOutput::CreateBuffers(WAVEFORMATEX format, const DirectSoundCheck& check) {
  const DSBUFFERDESC primary_description{.dwSize = sizeof(DSBUFFERDESC),
                                         .dwFlags = DSBCAPS_PRIMARYBUFFER};
  // Needed only to set the format the device mixes in, and released on return. Sound is written to
  // the secondary buffer.
  ComPtr<IDirectSoundBuffer> primary;
  check(device_->CreateSoundBuffer(&primary_description, &primary, nullptr),
        "accessing primary buffer");
  check(primary->SetFormat(&format), "setting primary buffer format");

  const auto create_secondary = [&](DWORD location) {
    const DSBUFFERDESC description{.dwSize = sizeof(DSBUFFERDESC),
                                   .dwFlags = DSBCAPS_STICKYFOCUS | DSBCAPS_GLOBALFOCUS |
                                              DSBCAPS_GETCURRENTPOSITION2 | location,
                                   .dwBufferBytes = static_cast<DWORD>(size_),
                                   .lpwfxFormat = &format};
    return device_->CreateSoundBuffer(&description, &buffer_, nullptr);
  };
  // A device without free hardware buffers fails here, which is no error yet: mixing in software
  // is tried next.
  if (FAILED(create_secondary(DSBCAPS_LOCHARDWARE))) {
    check(create_secondary(DSBCAPS_LOCSOFTWARE), "creating secondary buffer");
  }
  DSBCAPS caps{.dwSize = sizeof(caps)};
  check(buffer_->GetCaps(&caps), "getting buffer settings");
  size_ = caps.dwBufferBytes;
}

void DirectSoundOutput::Start() {
  const DirectSoundCheck check("startStream");
  check(buffer_->Play(0, 0, DSBPLAY_LOOPING), "starting output buffer");
}

void DirectSoundOutput::Stop() {
  const DirectSoundCheck check("stopStream");
  check(buffer_->Stop(), "stopping output buffer");
  // Without this, the next Start would play old sound until the first new block is written.
  Clear(*buffer_, check, "output buffer");
}

DirectSoundOutput::Cursors DirectSoundOutput::GetCursors() const {
  const DirectSoundCheck check("callbackEvent");
  DWORD play = 0, write = 0;
  check(buffer_->GetCurrentPosition(&play, &write), "getting current write position");
  return {static_cast<long>(play), static_cast<long>(write)};
}

bool DirectSoundOutput::WriteBlock(const base::WaitableEvent& interrupt) {
  // Converted before the wait, so that little work is left once the block is due.
  ConvertBlock(request_.user_layout, user_block_, device_layout_, device_block_);
  FlipSignOfEightBitBlock();

  Cursors cursors;
  while (true) {
    cursors = GetCursors();
    // Right after BeginAt the room is 0, and it grows as the write cursor moves. With blocks of
    // 2048 bytes, the first is written once the cursor has advanced by 2048.
    const long room = Wrap(cursors.write + lead_bytes() - next_);
    if (room >= block_bytes()) break;
    if (interrupt.WaitFor(TimeFor(block_bytes() - room))) return false;
  }

  const auto owned_by_device = [&](long offset) {
    // Measuring both distances from the play cursor makes this hold across the ring's end. With
    // play at 32000 and write at 1000 in a ring of 32768, offset 500 is 1268 along, less than
    // 1768, so it is owned.
    return Wrap(offset - cursors.play) < Wrap(cursors.write - cursors.play);
  };
  if (owned_by_device(next_) || owned_by_device(next_ + block_bytes())) {
    xrun_ = true;
    // The place where a block falls due right now: the room measured from here is exactly one
    // block, and after the write next_ is a full lead ahead again.
    next_ = Wrap(cursors.write + lead_bytes() - block_bytes());
  }

  WithLocked(*buffer_, next_, block_bytes(), DirectSoundCheck("callbackEvent"),
             "buffer during playback", [this](std::span<std::byte> piece, std::size_t offset) {
               std::copy_n(device_block_.begin() + offset, piece.size(), piece.begin());
             });
  next_ = Wrap(next_ + block_bytes());
  return true;
}

}  // namespace tarvo
