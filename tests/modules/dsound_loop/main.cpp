// The least that a DirectSound program does to play a microphone back: the capture buffer copied
// into a playback buffer a few milliseconds ahead of the device, as soon as it arrives. For the
// benchmark's figure of what Wine's audio path itself costs.
//
//   dsound_loop.exe CAPTURE_NAME OUTPUT_NAME SECONDS GAIN

#include <windows.h>

#include <mmsystem.h>

#include <dsound.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Goes into the enumeration with the wanted name and comes out with the device's ID. The name is
// borrowed from argv.
struct Search {
  const char* name;
  GUID id{};
  bool found = false;
};

// The primary device is listed with a null ID, so it is passed over even if its description
// matches. Returning FALSE on a match ends the enumeration, which keeps the first of several
// devices with the same name.
BOOL CALLBACK Match(GUID* id, const char* description, const char*, void* context) {
  auto& search = *static_cast<Search*>(context);
  if (id && std::strcmp(description, search.name) == 0) {
    search.id = *id;
    search.found = true;
  }
  return !search.found;
}

constexpr DWORD kRate = 44100;
// Two channels of 16 bits. Offsets and lengths stay multiples of this, or left and right would
// swap.
constexpr DWORD kFrameBytes = 4;
constexpr DWORD kBufferBytes = kRate * kFrameBytes;      // A second.
constexpr DWORD kLeadBytes = kRate / 100 * kFrameBytes;  // 10 ms.

// Copies a range that may run past the end of either ring, where Lock returns it in two pieces.
// With 1000 bytes from offset 176000 of 176400, the pieces are 400 and 600. The two rings wrap at
// different points, so the pieces are joined in one string first and split again for the output.
void Copy(IDirectSoundCaptureBuffer* from, DWORD from_offset, IDirectSoundBuffer* to,
          DWORD to_offset, DWORD bytes, double gain) {
  void* in[2] = {};
  DWORD in_sizes[2] = {};
  void* out[2] = {};
  DWORD out_sizes[2] = {};
  if (FAILED(from->Lock(from_offset, bytes, &in[0], &in_sizes[0], &in[1], &in_sizes[1], 0))) return;
  if (SUCCEEDED(to->Lock(to_offset, bytes, &out[0], &out_sizes[0], &out[1], &out_sizes[1], 0))) {
    std::string staging(bytes, '\0');
    std::memcpy(staging.data(), in[0], in_sizes[0]);
    if (in[1]) std::memcpy(staging.data() + in_sizes[0], in[1], in_sizes[1]);
    // Each 16-bit sample is scaled on its own and cut towards zero: 1001 at a gain of 0.5 becomes
    // 500. The memcpy calls avoid reading the bytes through a pointer of another type.
    for (size_t i = 0; i + 1 < staging.size(); i += 2) {
      short sample;
      std::memcpy(&sample, &staging[i], 2);
      sample = static_cast<short>(sample * gain);
      std::memcpy(&staging[i], &sample, 2);
    }
    std::memcpy(out[0], staging.data(), out_sizes[0]);
    if (out[1]) std::memcpy(out[1], staging.data() + out_sizes[0], out_sizes[1]);
    to->Unlock(out[0], out_sizes[0], out[1], out_sizes[1]);
  }
  // Reached even if the playback buffer could not be locked, so the capture buffer is not left
  // locked.
  from->Unlock(in[0], in_sizes[0], in[1], in_sizes[1]);
}

}  // namespace

// The exit code tells how far it got: 2 for wrong arguments, 3 for a device not found, 4 for a
// device that would not open, 0 after the full run.
int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const double gain = std::atof(argv[4]);
  Search capture{argv[1]}, output{argv[2]};
  DirectSoundCaptureEnumerateA(Match, &capture);
  DirectSoundEnumerateA(Match, &output);
  if (!capture.found || !output.found) return 3;

  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, kRate, kRate * kFrameBytes, kFrameBytes, 16, 0};
  IDirectSoundCapture* microphone = nullptr;
  IDirectSoundCaptureBuffer* captured = nullptr;
  DSCBUFFERDESC capture_description{sizeof(DSCBUFFERDESC), 0, kBufferBytes, 0, &format};
  IDirectSound* speaker = nullptr;
  IDirectSoundBuffer* played = nullptr;
  // Global focus keeps the sound audible while another program's window is in front. Both buffers
  // share one size and format, so the loop can use the same arithmetic for both.
  DSBUFFERDESC play_description{sizeof(DSBUFFERDESC),
                                DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2, kBufferBytes, 0,
                                &format};
  if (FAILED(DirectSoundCaptureCreate(&capture.id, &microphone, nullptr)) ||
      FAILED(microphone->CreateCaptureBuffer(&capture_description, &captured, nullptr)) ||
      FAILED(DirectSoundCreate(&output.id, &speaker, nullptr)) ||
      FAILED(speaker->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY)) ||
      FAILED(speaker->CreateSoundBuffer(&play_description, &played, nullptr))) {
    return 4;
  }
  // Without the finer timer, Sleep(1) could last many milliseconds and use up the 10 ms lead.
  timeBeginPeriod(1);
  captured->Start(DSCBSTART_LOOPING);
  played->Play(0, 0, DSBPLAY_LOOPING);
  DWORD read_from = 0, unused = 0, write_cursor = 0;
  captured->GetCurrentPosition(&unused, &read_from);
  played->GetCurrentPosition(&unused, &write_cursor);
  // The lead is added once, here. From write cursor 176000 it gives 177764, which wraps to 1364.
  DWORD write_to = (write_cursor + kLeadBytes) % kBufferBytes;
  const DWORD end = GetTickCount() + static_cast<DWORD>(std::atoi(argv[3])) * 1000;
  while (GetTickCount() < end) {
    DWORD read_up_to = 0;
    captured->GetCurrentPosition(&unused, &read_up_to);
    // Adding the buffer size first keeps the unsigned difference from going below zero: from
    // 176000 to 800 is 1200 bytes. A partial frame is left for the next round. A pause of a whole
    // second or more would be miscounted, as full turns of the ring cannot be seen.
    const DWORD bytes =
        (read_up_to + kBufferBytes - read_from) % kBufferBytes / kFrameBytes * kFrameBytes;
    if (bytes > 0) {
      Copy(captured, read_from, played, write_to, bytes, gain);
      // Both offsets move by the same amount, which keeps the distance between them as it was set
      // at the start.
      read_from = (read_from + bytes) % kBufferBytes;
      write_to = (write_to + bytes) % kBufferBytes;
    }
    Sleep(1);
  }
  timeEndPeriod(1);
  std::printf("looped\n");
  return 0;
}
