/*
 * Plays sound into the rig's devices and records what they give out, by running the sound server's
 * command line tools and passing raw float samples through scratch files. A Listener's recorder
 * keeps adding to its file while Heard() takes in the new part; the waits, and Record(), are built
 * on Heard(). Loopback and Singer feed the microphones through their lines for as long as the
 * object lives.
 */
#include "support/sound_devices.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/agent.h"

namespace tarvo::test {
namespace {

// A speaker is heard at its monitor, and a microphone is fed through its line.
struct Names {
  const wchar_t* shown;
  const char* device;  // These three are the sound server's.
  const char* heard_at;
  const char* fed_by;
};

// The enum's value picks the row, so the rows keep the order of Device: kMicrophone is 2, the
// third row.
const Names& NamesOf(Device device) {
  static constexpr Names kNames[] = {
      {L"Speaker", "speaker1", "speaker1.monitor", "speaker1"},
      {L"Second Speaker", "speaker2", "speaker2.monitor", "speaker2"},
      {L"Microphone", "microphone1", "microphone1", "line1"},
      {L"Second Microphone", "microphone2", "microphone2", "line2"}};
  return kNames[static_cast<int>(device)];
}

// A new, empty file beside the test's folder, on a disk that is fast also in an emulated machine.
std::filesystem::path NewScratchFile() { return WindowsPath(AskAgent({"scratch_file"}).at(0)); }

// Starts with a space, to go straight after a program's name. Of `format` only the rate and the
// channels count: Sound() gives 44100 and 2.
std::string StreamOptions(const char* device, const Sound& format, int latency_ms) {
  return std::string(" --raw --format=float32le --device=") + device +
         " --rate=" + std::to_string(format.rate) +
         " --channels=" + std::to_string(format.channels) +
         " --latency-msec=" + std::to_string(latency_ms);
}

}  // namespace

const wchar_t* DeviceName(Device device) { return NamesOf(device).shown; }

void Unplug(Device device) { AskAgent({"unplug", NamesOf(device).device}); }
void PlugIn(Device device) { AskAgent({"plug_in", NamesOf(device).device}); }
void StopSoundServer() { AskAgent({"stop_sound_server"}); }

// The file comes first, as the recorder and `in_` both use it. The recorder's format is that of a
// default Sound, which `heard_` is. Once the wait is over, recording has surely begun.
Listener::Listener(Device device)
    : file_(NewScratchFile()),
      recorder_("exec parec" + StreamOptions(NamesOf(device).heard_at, Sound(), 30) + " >>" +
                Quoted(file_)),
      in_(file_, std::ios::binary) {
  if (!WaitUntil([](const Sound& sound) { return sound.frames() > 0; })) {
    throw std::runtime_error("The device cannot be heard: " + recorder_.Output());
  }
}

const Sound& Listener::Heard() {
  const std::streamoff position = in_.tellg();
  const std::streamoff frame_size = heard_.channels * sizeof(float);
  // Whole frames only, as the recorder may be in the middle of one: of 20 new bytes, 16 are read
  // as two stereo frames and 4 stay for the next call. Not reading past the end also keeps the
  // stream usable.
  const std::streamoff frames =
      (std::streamoff(in_.seekg(0, std::ios::end).tellg()) - position) / frame_size;
  const size_t known = heard_.samples.size();
  heard_.samples.resize(known + static_cast<size_t>(frames) * heard_.channels);
  in_.seekg(position).read(reinterpret_cast<char*>(heard_.samples.data() + known),
                           static_cast<std::streamsize>(frames * frame_size));
  if (frames > 0) reads_.emplace_back(std::chrono::steady_clock::now(), heard_.frames());
  return heard_;
}

void Listener::Forget() {
  // Takes in what has arrived so far; otherwise the next read would bring it back.
  Heard();
  heard_.samples.clear();
  reads_.clear();
}

std::optional<std::chrono::steady_clock::time_point> Listener::PlayedBy(size_t frame) const {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> played;
  // Each read bounds it; the tightest is the one that the recording delivered soonest.
  for (const auto& [read_at, frames] : reads_) {
    // Such a read ended before the frame came, and the unsigned difference below would wrap. A
    // read at 10 s that held 44100 frames puts frame 22050 at 9.5 s.
    if (frames <= frame) continue;
    const Clock::time_point bound =
        read_at - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                      static_cast<double>(frames - frame) / heard_.rate));
    played = std::min(played.value_or(bound), bound);
  }
  return played;
}

bool Listener::WaitUntil(const std::function<bool(const Sound&)>& wanted,
                         std::chrono::milliseconds timeout) {
  // No real count equals this, so `wanted` is asked at least once, and then only after new frames.
  size_t judged = SIZE_MAX;
  return test::WaitUntil(
      [&] {
        const size_t frames = Heard().frames();
        return std::exchange(judged, frames) != frames && wanted(heard_);
      },
      timeout);
}

bool Listener::WaitForLatest(const std::function<bool(const Sound&)>& wanted) {
  constexpr double kLatest = 0.2;
  // With 3 s heard at the call, the first part judged is 3.0 to 3.2 s, so no older sound counts.
  const double earliest_end = Heard().seconds() + kLatest;
  return WaitUntil([&](const Sound& sound) {
    return sound.seconds() >= earliest_end && wanted(sound.Last(kLatest));
  });
}

bool Listener::WaitForTone(double hertz, double at_least) {
  return WaitForLatest([=](const Sound& sound) { return sound.ToneLevel(hertz) >= at_least; });
}

bool Listener::WaitForSilence() {
  return WaitForLatest([](const Sound& sound) { return sound.Peak() < 0.001; });
}

Sound Listener::Record(double seconds) {
  const double start = Heard().seconds();
  if (!WaitUntil([&](const Sound& sound) { return sound.seconds() >= start + seconds; },
                 kPatience + std::chrono::seconds(static_cast<int>(seconds)))) {
    throw std::runtime_error("The device has stopped: " + recorder_.Output());
  }
  return heard_.Slice(start, start + seconds);
}

Loopback::Loopback(Device speaker, Device microphone)
    : speaker_(speaker),
      microphone_(microphone),
      module_(LinuxOutput(std::string("pactl load-module module-loopback latency_msec=20 source=") +
                          NamesOf(speaker).heard_at + " sink=" + NamesOf(microphone).fed_by)) {
  // Drops the newline after the module's index. Blank output becomes empty, as npos + 1 is 0.
  module_.erase(module_.find_last_not_of(" \n") + 1);
}

Loopback::~Loopback() { RunLinux("pactl unload-module " + module_); }

std::optional<double> Loopback::MeasureDelay(int clicks) const {
  Sound track = Sound::Tone(2000, 0.3 + clicks, 0.5);
  for (size_t frame = 0; frame < track.frames(); ++frame) {
    const double time = static_cast<double>(frame) / track.rate - 0.3;
    // fmod() of a negative time is negative and would pass for a click, hence the first test.
    if (time < 0 || std::fmod(time, 1.0) >= 0.003) {
      track.samples[2 * frame] = track.samples[2 * frame + 1] = 0;
    }
  }
  const std::filesystem::path played =
      WriteBytes(NewScratchFile(), std::as_bytes(std::span(track.samples)));
  const std::filesystem::path heard = NewScratchFile();
  // One stream to both, which the combining sink keeps in step.
  std::string both = LinuxOutput(std::string("pactl load-module module-combine-sink "
                                             "sink_name=both_ways slaves=") +
                                 NamesOf(speaker_).fed_by + "," + NamesOf(microphone_).fed_by);
  both.erase(both.find_last_not_of(" \n") + 1);
  // The recorder runs from before the track until after the loopback's late copy, and `wait` lets
  // it end before its file is read.
  LinuxOutput("parec" + StreamOptions(NamesOf(microphone_).heard_at, track, 10) + " > " +
              Quoted(heard) + " & recorder=$!; sleep 0.2; pacat" +
              StreamOptions("both_ways", track, 10) + " " + Quoted(played) +
              "; sleep 0.5; kill $recorder; wait; pactl unload-module " + both);
  std::ifstream in(heard, std::ios::binary | std::ios::ate);
  Sound sound;
  sound.samples.resize(static_cast<size_t>(in.tellg()) / sizeof(float));
  in.seekg(0).read(reinterpret_cast<char*>(sound.samples.data()),
                   static_cast<std::streamsize>(sound.samples.size() * sizeof(float)));
  std::vector<double> onsets, delays;
  double last_loud = -1;
  for (size_t frame = 0; frame < sound.frames(); ++frame) {
    const double time = static_cast<double>(frame) / sound.rate;
    if (std::abs(sound.samples[2 * frame]) < 0.1) continue;
    // Within a click the 2000 Hz wave is loud again every quarter of a millisecond, so only a
    // longer pause makes a new onset.
    if (time - last_loud > 0.002) onsets.push_back(time);
    last_loud = time;
  }
  // Onsets at 0.50, 1.50 and 1.53 s give one delay of 0.03 s; the first has no partner and is
  // passed over.
  for (size_t i = 0; i + 1 < onsets.size(); ++i) {
    if (onsets[i + 1] - onsets[i] >= 0.3) continue;  // The second of a pair goes with the first.
    delays.push_back(onsets[i + 1] - onsets[i]);
    ++i;
  }
  if (delays.size() < 3) return std::nullopt;
  std::ranges::sort(delays);
  return delays[delays.size() / 2];
}

// The samples go into a file first, so `sound` is needed only during construction. The loop ends
// when `cat` fails.
Singer::Singer(const Sound& sound, Device microphone)
    : player_("while cat " +
              Quoted(WriteBytes(NewScratchFile(), std::as_bytes(std::span(sound.samples)))) +
              "; do :; done | pacat" + StreamOptions(NamesOf(microphone).fed_by, sound, 200)) {}

void RegisterAudioRenderer(const CLSID& renderer, const wchar_t* dll, const wchar_t* name) {
  DiscardPrefixAfterTest();
  wchar_t id[40] = {};
  StringFromGUID2(renderer, id, 40);
  const auto set = [](const std::wstring& key, const wchar_t* value_name,
                      const std::wstring& value) {
    // The size is in bytes and counts the terminating null. A null `value_name` sets the key's
    // default value.
    if (RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), value_name, REG_SZ, value.c_str(),
                        (value.size() + 1) * sizeof(wchar_t)) != ERROR_SUCCESS) {
      throw std::runtime_error("cannot register an audio renderer");
    }
  };
  const std::wstring server = L"CLSID\\" + std::wstring(id) + L"\\InprocServer32";
  set(server, nullptr, (BinDir() / dll).wstring());
  set(server, L"ThreadingModel", L"Both");
  // The entries above make the class loadable; this one puts it in the list of renderers.
  const std::wstring instance =
      L"CLSID\\{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}\\Instance\\" + std::wstring(id);
  set(instance, L"FriendlyName", name);
  set(instance, L"CLSID", id);
}

}  // namespace tarvo::test
