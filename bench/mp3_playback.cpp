// Opening, memory and processor time of MP3 playback, beside ffprobe and mpg123 on the same file.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench/measures.h"
#include "bench/table.h"
#include "support/background_process.h"
#include "support/rig.h"
#include "support/test_player.h"

namespace tarvo::bench {
namespace {

using std::chrono::seconds;
using test::Event;
using test::Generation;
using test::TestPlayer;

// Long enough for a processor-time figure of a few percent to be exact to a tenth of it, with
// the system's 10 ms accounting.
constexpr seconds kWindow{8};
// For the sound to settle after a play or a pause.
constexpr seconds kSettle{1};

// A first-generation player, as a host that opens files by path has, without the tests' tap.
class Player : public TestPlayer {
 public:
  Player() : TestPlayer(Generation::kFirst) {
    // Without the tap, its work does not add to the processor time measured.
    Dsp([](auto& dsp) { dsp.SetHostProcessor(nullptr); });
  }

  // Returns once the opened event has come, which is where mp3_open stops its clock. A player can
  // be given one file after another this way.
  void OpenAndWait(const std::filesystem::path& file) {
    Open(file);
    if (!WaitFor(Event::kOpened)) throw std::runtime_error("cannot open " + file.string());
  }
  // Needs an opened file. The time runs from the playing event, not from the call to Play, and the
  // sound is still playing on return, so callers can measure right after it.
  void PlayFor(seconds time) {
    Play();
    if (!WaitFor(Event::kPlaying)) throw std::runtime_error("does not play");
    DispatchFor(time);
  }
};

// Wine's own threads, named by it, and the rest: the kernel's and the benchmark's main thread.
bool IsWines(const std::string& thread) { return thread.starts_with("wine"); }

// The host's main thread is counted in, so the figure is at or above what the kernel's threads
// took by themselves.
double KernelShare(const std::map<std::string, double>& shares) {
  double share = 0;
  for (const auto& [thread, each] : shares) share += IsWines(thread) ? 0 : each;
  return share;
}

// Gives one figure for the threads that are not Wine's, then one for each Wine thread name that
// took time. Shares of 1.2 for the program and 0.3 for winepulse_timer read "1.20 % in the
// kernel's threads and the host's, 0.30 % in Wine's winepulse_timer".
std::string Breakdown(const std::map<std::string, double>& shares) {
  std::string text;
  char part[96];
  std::snprintf(part, sizeof(part), "%.2f %% in the kernel's threads and the host's",
                KernelShare(shares));
  text = part;
  for (const auto& [thread, share] : shares) {
    if (!IsWines(thread) || share == 0) continue;
    std::snprintf(part, sizeof(part), ", %.2f %% in Wine's %s", share, thread.c_str());
    text += part;
  }
  return text;
}

}  // namespace

BENCHMARK(mp3_open) {
  const std::filesystem::path hour = NoiseMp3(3600);
  const double peer = BestLinuxSeconds(
      "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
          test::Quoted(hour),
      3);
  Player player;
  // The first open also loads what every later one uses.
  player.OpenAndWait(NoiseMp3(10));
  double ours = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    player.OpenAndWait(hour);
    ours = std::min(ours, SecondsSince(start));
  }
  // Guards against a fast open that did not cover the whole file: the duration may be off by 1 s
  // at most, so 3599.5 s passes and 3598 s throws.
  const double duration = static_cast<double>(player.GetMediaInfo().duration) / test::kSecond;
  if (std::abs(duration - 3600) > 1) throw std::runtime_error("the duration is wrong");
  return {Row{"open 1-hour MP3 with its index",
              "time from Open to \"opened\" of a 1-hour 128 kbit/s MP3 by path, best of 3, after "
              "a first open of another file; peer: ffprobe -count_packets reading all its "
              "packets, best of 3",
              ours, peer, "s", "ffprobe", "ours <= peer", ours <= peer}};
}

BENCHMARK(mp3_memory) {
  Player player;
  // The short file goes first, because memory taken for the long one could stay in the working set
  // and raise the peer's figure.
  player.OpenAndWait(NoiseMp3(10));
  player.PlayFor(2 * kSettle);
  // Read while the sound still plays, 2 s into a file of 10.
  const double short_one = WorkingSetMegabytes();
  player.OpenAndWait(NoiseMp3(3600));
  player.PlayFor(2 * kSettle);
  const double hour = WorkingSetMegabytes();
  return {Row{"memory playing 1-hour MP3",
              "working set of the benchmark's process after 2 s of playing a 1-hour MP3; peer: "
              "the same after 2 s of playing a 10-second one, before it in the same process",
              hour, short_one, "MB", "10-second MP3", "ours <= peer + 16 MB",
              hour <= short_one + 16}};
}

BENCHMARK(mp3_processor) {
  const std::filesystem::path hour = NoiseMp3(3600);
  std::map<std::string, double> playing, paused;
  {
    // Lives in a block of its own, so that our player is gone before mpg123 plays to the same
    // speaker.
    Player player;
    player.OpenAndWait(hour);
    player.PlayFor(kSettle);
    // Counted after the settling time, which keeps the cost of opening and starting out of the
    // window.
    const auto start = ThreadProcessorSeconds();
    DispatchFor(kWindow);
    playing = ProcessorShare(start, ThreadProcessorSeconds(), kWindow);
    player.Pause();
    if (!player.WaitFor(Event::kPaused)) throw std::runtime_error("does not pause");
    DispatchFor(kSettle);
    const auto pause_start = ThreadProcessorSeconds();
    DispatchFor(kWindow);
    paused = ProcessorShare(pause_start, ThreadProcessorSeconds(), kWindow);
  }

  // mpg123 under remote control, which can pause, playing to the rig's speaker as we did.
  const std::string window = std::to_string(kWindow.count());
  const std::string settle = std::to_string(kSettle.count());
  // The pipe is opened for both reading and writing, so the shell does not block waiting for
  // another end, and mpg123 sees no end of input between commands. Settling times and windows are
  // the same as ours. The last line gives the ticks while playing, the ticks while paused and the
  // tick rate.
  test::BackgroundProcess peer(
      "set -e; mkfifo control; exec 3<>control; "
      "mpg123 -q -R -o pulse <&3 >/dev/null 2>&1 & pid=$!; "
      "ticks() { awk '{ print $14 + $15 }' /proc/$pid/stat; }; "
      "echo 'LOAD " +
      test::LinuxPath(hour) + "' >&3; sleep " + settle + "; a=$(ticks); sleep " + window +
      "; b=$(ticks); echo PAUSE >&3; sleep " + settle + "; c=$(ticks); sleep " + window +
      "; d=$(ticks); echo QUIT >&3; wait $pid; echo $((b - a)) $((d - c)) $(getconf CLK_TCK)");
  if (peer.Wait() != 0) throw std::runtime_error("mpg123 failed: " + peer.Output());
  std::istringstream ticks(peer.Output());
  double peer_playing = 0, peer_paused = 0, per_second = 0;
  if (!(ticks >> peer_playing >> peer_paused >> per_second)) {
    throw std::runtime_error("mpg123's processor time is unknown: " + peer.Output());
  }
  // Ticks to seconds, then to percent of the window: 24 ticks at 100 a second are 0.24 s, which
  // over 8 s is 3 %.
  peer_playing = peer_playing / per_second / kWindow.count() * 100;
  peer_paused = peer_paused / per_second / kWindow.count() * 100;

  const std::string how = "share of one processor that the process's threads took over " + window +
                          " s, as Linux counts it, from " + settle + " s after ";
  // Both rows show the total with Wine's threads, as the peer's count covers its whole process.
  // The target for the pause looks at KernelShare instead: 0.5 % of 8 s is 40 ms, or four steps of
  // the system's 10 ms accounting.
  return {Row{"processor while playing MP3",
              how + "Play of the 1-hour MP3 to the rig's speaker (" + Breakdown(playing) +
                  "); peer: mpg123 -q -R -o pulse playing it to the same speaker",
              Total(playing), peer_playing, "%", "mpg123"},
          Row{"processor while paused",
              how + "Pause (" + Breakdown(paused) +
                  "); the kernel's own threads are to sleep; peer: mpg123 paused by its PAUSE "
                  "command",
              Total(paused), peer_paused, "%", "mpg123", "kernel's threads < 0.5 %",
              KernelShare(paused) < 0.5}};
}

}  // namespace tarvo::bench
