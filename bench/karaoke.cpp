// Karaoke monitoring: the delay from the microphone to the output, and the processor time that the
// voice processing takes.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/measures.h"
#include "bench/table.h"
#include "support/background_process.h"
#include "support/singing_observer.h"
#include "support/sound.h"
#include "support/sound_devices.h"
#include "support/test_player.h"

namespace tarvo::bench {
namespace {

using std::chrono::seconds;
using test::Device;
using test::Sound;

constexpr seconds kWindow{8};
constexpr seconds kSettle{2};
constexpr double kClickSeconds = 0.002;
constexpr double kClickPeriod = 1;

// A click of noise at the start of every period.
Sound Clicks() {
  Sound clicks = Sound::Tone(1000, kClickPeriod);
  unsigned state = 1;
  for (size_t i = 0; i < clicks.samples.size(); ++i) {
    state = state * 1103515245 + 12345;
    const bool on = i < static_cast<size_t>(kClickSeconds * clicks.rate) * clicks.channels;
    clicks.samples[i] = on ? 0.5f * (static_cast<float>(state >> 16 & 0x7FFF) / 16384 - 1) : 0;
  }
  return clicks;
}

// The first time from `from` seconds at which the sound passes `threshold`.
std::optional<double> Onset(const Sound& sound, double from, double threshold = 0.05) {
  for (size_t frame = static_cast<size_t>(from * sound.rate); frame < sound.frames(); ++frame) {
    for (int channel = 0; channel < sound.channels; ++channel) {
      if (std::abs(sound.samples[frame * sound.channels + channel]) > threshold)
        return static_cast<double>(frame) / sound.rate;
    }
  }
  return std::nullopt;
}

// Where the output goes back into the microphone at a quarter of the level, each click comes round
// again, ever weaker: the median time between a click and its first return, in milliseconds.
double RoundTripMs(const Sound& heard) {
  std::vector<double> trips;
  for (double at = 0; const std::optional<double> click = Onset(heard, at, 0.3);) {
    const std::optional<double> back = Onset(heard, *click + 1.5 * kClickSeconds, 0.05);
    if (!back || *back > *click + kClickPeriod / 2) break;
    trips.push_back((*back - *click) * 1000);
    at = *click + kClickPeriod * 0.9;
  }
  if (trips.size() < 3) throw std::runtime_error("the clicks do not come back");
  std::ranges::sort(trips);
  return trips[trips.size() / 2];
}

// A second-generation player that monitors the first microphone, as a host has it.
class Monitor {
 public:
  explicit Monitor(const wchar_t* output) {
    singing_->Create(observer_.get());
    if (!observer_->WaitFor({test::SingingEvent::kMicrophoneFound, true}) ||
        !observer_->WaitForState(kMonitoringStarted)) {
      throw std::runtime_error("monitoring does not start");
    }
    singing_->SelectRenderDevice(output);
    if (!observer_->WaitForState(kMonitoringStopped) ||
        !observer_->WaitForState(kMonitoringStarted)) {
      throw std::runtime_error("monitoring does not change its output");
    }
  }

  ISingingControl& singing() { return *singing_.get(); }

 private:
  test::TestPlayer player_{test::Generation::kSecond};
  const base::ComPtr<ISingingControl> singing_ = player_.Query<ISingingControl>();
  const base::ComPtr<test::SingingObserver> observer_ =
      test::MakeHostObject<test::SingingObserver>();
};

}  // namespace

BENCHMARK(karaoke_delay) {
  const test::Singer singer(Clicks(), Device::kMicrophone);
  test::Listener microphone(Device::kMicrophone);
  double ours = 0;
  {
    Monitor monitor(L"Line 1");
    monitor.singing().SetMicVolume(50);  // A gain of (10^0.5 - 1) / 9, about a quarter.
    DispatchFor(kSettle);
    microphone.Forget();
    DispatchFor(kWindow);
    ours = RoundTripMs(microphone.Heard());
  }
  // The sound server's own loop from the same microphone to the same line, with a short latency
  // asked of both ends. Its volume is on the server's cubic scale.
  double peer_ms = 0;
  {
    DispatchFor(kSettle);
    const test::BackgroundProcess peer(
        "parec --raw --device=microphone1 --latency-msec=10 | pacat --raw --device=line1 "
        "--latency-msec=10 --volume=40730");
    DispatchFor(kSettle);
    microphone.Forget();
    DispatchFor(kWindow);
    peer_ms = RoundTripMs(microphone.Heard());
  }
  // The least DirectSound program that plays the same microphone back to the same line, with the
  // same gain: what Wine's audio path itself costs.
  DispatchFor(kSettle);
  std::wstring command = L"dsound_loop.exe Microphone \"Line 1\" " +
                         std::to_wstring((2 * kSettle + kWindow).count()) + L" 0.2403";
  STARTUPINFOW startup{.cb = sizeof(startup)};
  PROCESS_INFORMATION loop{};
  if (!CreateProcessW((test::BinDir() / L"dsound_loop.exe").c_str(), command.data(), nullptr,
                      nullptr, FALSE, 0, nullptr, nullptr, &startup, &loop)) {
    throw std::runtime_error("the DirectSound loop does not start");
  }
  DispatchFor(kSettle);
  microphone.Forget();
  DispatchFor(kWindow);
  const double loop_ms = RoundTripMs(microphone.Heard());
  WaitForSingleObject(loop.hProcess, INFINITE);
  CloseHandle(loop.hThread);
  CloseHandle(loop.hProcess);
  return {Row{"karaoke delay against Wine's floor",
              "as the row below; peer: the least DirectSound program that copies the capture "
              "buffer into a playback buffer 10 ms ahead of its device as soon as it arrives, at "
              "the same gain over the same microphone and line (tests/modules/dsound_loop)",
              ours, loop_ms, "ms", "DirectSound loop"},
          Row{"karaoke delay, microphone to output",
              "median time between a 2 ms click sung into the rig's microphone and its return "
              "there, with the monitor at a microphone volume of 50 playing to the line that feeds "
              "that microphone (so the figure includes the line's own latency); peer: parec | "
              "pacat with 10 ms latency and the same gain over the same microphone and line",
              ours, peer_ms, "ms", "parec | pacat"}};
}

BENCHMARK(karaoke_processor) {
  const test::Singer singer(Sound::Tone(440, 1), Device::kMicrophone);
  std::map<std::string, double> plain, processed;
  {
    Monitor monitor(test::DeviceName(Device::kSpeaker));
    DispatchFor(kSettle);
    auto start = ThreadProcessorSeconds();
    DispatchFor(kWindow);
    plain = ProcessorShare(start, ThreadProcessorSeconds(), kWindow);
    monitor.singing().SetEchoCancellation(true);
    monitor.singing().SetNoiseSuppression(true);
    DispatchFor(kSettle);
    start = ThreadProcessorSeconds();
    DispatchFor(kWindow);
    processed = ProcessorShare(start, ThreadProcessorSeconds(), kWindow);
  }
  // Wine's threads, named by it, mix and carry the sound of any DirectSound program.
  const auto kernel_share = [](const std::map<std::string, double>& shares) {
    double share = 0;
    for (const auto& [thread, each] : shares) share += thread.starts_with("wine") ? 0 : each;
    return share;
  };
  const double ours = kernel_share(processed);
  char wine[160];
  std::snprintf(
      wine, sizeof(wine),
      "; Wine's own threads took a further %.1f %% with them on and %.1f %% with them off",
      Total(processed) - ours, Total(plain) - kernel_share(plain));
  return {Row{"processor while monitoring, both processors on",
              "share of one processor that the kernel's threads and the host's took over 8 s of "
              "monitoring the microphone to the speaker with echo cancellation and noise "
              "suppression on, as Linux counts it" +
                  std::string(wine) + "; peer: the same with both off, just before",
              ours, kernel_share(plain), "%", "processors off", "ours <= 10 %", ours <= 10}};
}

}  // namespace tarvo::bench
