// The rig's speakers and microphones: 44100 Hz stereo devices that only this test uses.
//
// Windows lists, in this order after its own default entries:
//   output:  "PulseAudio" (plays on the speaker), "Speaker", "Second Speaker", "Line 1", "Line 2"
//   capture: "PulseAudio" (hears the microphone), a "Monitor of ..." for each output,
//            "Microphone", "Second Microphone"
// The two lines are the way into the microphones.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/background_process.h"
#include "support/rig.h"
#include "support/sound.h"

namespace tarvo::test {

enum class Device { kSpeaker, kSecondSpeaker, kMicrophone, kSecondMicrophone };

// The name that Windows shows.
const wchar_t* DeviceName(Device device);

// Removes a device, which breaks the streams that are open on it, and brings it back. Wine makes
// its device list once per process and sends no notifications, so only opening and streaming
// notice.
void Unplug(Device device);
void PlugIn(Device device);
// Leaves the test without any sound device. Call it before anything asks for one.
void StopSoundServer();

// Lists a renderer of the tests' own, in a DLL beside the tests, among the system's audio
// renderers under `name`. Call it before anything lists the output devices; the prefix is discarded
// after the test.
void RegisterAudioRenderer(const CLSID& renderer, const wchar_t* dll, const wchar_t* name);

// The longest silence that the way to a speaker may put into sound that was played whole. When a
// busy machine keeps Wine's audio client from a period's data in time, it plays that period (5 ms)
// as silence and the data after it, late; with the rig's priorities it has been seen to miss four
// in a row (20 ms, with no sound lost). Sound of ours that went missing or came late would leave a
// gap of a block, 26 ms or more.
inline constexpr double kLongestDropout = 0.022;

// Hears all that a device plays, silence included, from construction on. The waits dispatch window
// messages. Use it on one thread.
class Listener {
 public:
  explicit Listener(Device device = Device::kSpeaker);

  // Everything since construction or Forget().
  const Sound& Heard();
  void Forget();
  // When the device had played `frame` of Heard() at the latest, on the steady clock: by each read
  // that held the frame, less the frames that followed it then. The recording's own delay only
  // makes it look later. Nothing while no read has held the frame.
  std::optional<std::chrono::steady_clock::time_point> PlayedBy(size_t frame) const;

  // Waits until `wanted(Heard())`; false after Scaled(timeout).
  [[nodiscard]] bool WaitUntil(const std::function<bool(const Sound&)>& wanted,
                               std::chrono::milliseconds timeout = kPatience);
  // These judge the latest 0.2 s of what arrives after the call.
  [[nodiscard]] bool WaitForTone(double hertz, double at_least = 0.01);
  [[nodiscard]] bool WaitForSilence();
  // The next `seconds` of sound.
  Sound Record(double seconds);

 private:
  bool WaitForLatest(const std::function<bool(const Sound&)>& wanted);

  const std::filesystem::path file_;
  BackgroundProcess recorder_;
  std::ifstream in_;
  Sound heard_;
  // When each read that brought frames ended, and the frames heard by then.
  std::vector<std::pair<std::chrono::steady_clock::time_point, size_t>> reads_;
};

// Feeds what a speaker plays into a microphone, through the sound server's own loopback, from
// construction to destruction: a singer who sings along with whatever plays.
class Loopback {
 public:
  Loopback(Device speaker, Device microphone);
  ~Loopback();

  // The loopback's own delay: `clicks` (each 3 ms, the first after 0.3 s, one a second) go at once
  // to the speaker and straight to the microphone, which hears each twice. Seconds from the first
  // of each pair to the second, the median; nothing when fewer than three pairs are heard. Call it
  // while nothing else plays.
  std::optional<double> MeasureDelay(int clicks = 5) const;

 private:
  Device speaker_;
  Device microphone_;
  std::string module_;
};

// Sings `sound` into a microphone over and over, from about its construction to its destruction.
class Singer {
 public:
  explicit Singer(const Sound& sound, Device microphone = Device::kMicrophone);

 private:
  BackgroundProcess player_;
};

}  // namespace tarvo::test
