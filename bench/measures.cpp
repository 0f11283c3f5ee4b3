/*
 * Takes the figures that the benchmarks compare: processor time by thread name, the working set,
 * and wall-clock time here and of shell commands on Linux. For processor time a caller counts with
 * ThreadProcessorSeconds before and after a window, hands both counts and the window's length to
 * ProcessorShare, and can add up the result with Total. DispatchFor fills such a window while
 * window messages are still handled. The noise files come from test::Fixture.
 */
#include "bench/measures.h"

#include <windows.h>

#include <psapi.h>

#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/agent.h"
#include "support/rig.h"

namespace tarvo::bench {

// The script prints one "name, tab, ticks" line per thread and then the tick rate, which has no
// tab and so ends the parsing. sed cuts each stat line up to the thread's name, which may contain
// spaces; user and system time, fields 14 and 15, thus become awk's 12 and 13.
std::map<std::string, double> ThreadProcessorSeconds() {
  // The agent's port tells this process from other programs of the same name.
  const test::CommandResult result = test::RunLinux(
      "for p in $(pgrep -f 'bench[.]exe'); do "
      "  tr '\\0' '\\n' < /proc/$p/environ 2>/dev/null | grep -qx 'RIG_AGENT_PORT=" +
      test::RigSetting(L"RIG_AGENT_PORT") +
      "' || continue; "
      "  for t in /proc/$p/task/*; do "
      "    printf '%s\\t%s\\n' \"$(cat $t/comm)\" \"$(sed 's/.*) //' $t/stat | "
      "awk '{ print $12 + $13 }')\"; "
      "  done; "
      "done; getconf CLK_TCK");
  std::istringstream lines(result.output);
  std::vector<std::pair<std::string, double>> ticks;
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      const double per_second = std::stod(line);
      // The tick rate is printed even when no process matched, so an empty list has to be caught
      // here.
      if (ticks.empty()) throw std::runtime_error("cannot find this process in Linux");
      std::map<std::string, double> seconds;
      // Threads that share a name are added together. At 100 ticks a second, 150 ticks give 1.5 s.
      for (const auto& [name, count] : ticks) seconds[name] += count / per_second;
      return seconds;
    }
    ticks.emplace_back(line.substr(0, tab), std::stod(line.substr(tab + 1)));
  }
  throw std::runtime_error("cannot count processor time: " + result.errors);
}

std::map<std::string, double> ProcessorShare(const std::map<std::string, double>& before,
                                             const std::map<std::string, double>& after,
                                             std::chrono::seconds time) {
  std::map<std::string, double> shares;
  for (const auto& [name, seconds] : after) {
    const auto earlier = before.find(name);
    // A thread that has ended is not counted, one that is new counts from 0.
    shares[name] = (seconds - (earlier == before.end() ? 0 : earlier->second)) /
                   static_cast<double>(time.count()) * 100;
  }
  return shares;
}

// Can pass 100, since the shares are of one processor and threads may run on several.
double Total(const std::map<std::string, double>& shares) {
  double total = 0;
  for (const auto& [name, share] : shares) total += share;
  return total;
}

double WorkingSetMegabytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
  return static_cast<double>(counters.WorkingSetSize) / (1 << 20);
}

void DispatchFor(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and a busy loop until the
    // end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    // The queue is emptied before the next wait, which wakes for new input and not for messages
    // already seen there.
    for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) {
      DispatchMessageW(&message);
    }
  }
}

double BestLinuxSeconds(const std::string& command, int runs) {
  double best = std::numeric_limits<double>::max();
  for (int i = 0; i < runs; ++i) {
    // Linux takes both times itself, so the way there and back through RunLinux is not counted.
    // The output is then the nanoseconds alone.
    const test::CommandResult result = test::RunLinux(
        "start=$(date +%s%N); " + command + " >/dev/null; echo $(( $(date +%s%N) - start ))");
    if (result.status != 0) throw std::runtime_error(command + " failed: " + result.errors);
    best = std::min(best, std::stod(result.output) / 1e9);
  }
  return best;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

namespace {

std::filesystem::path Noise(int length_seconds, const std::string& extension,
                            const std::string& encoding) {
  // The length is part of the file's name, so that files of different lengths do not replace one
  // another.
  const std::string length = std::to_string(length_seconds);
  return test::Fixture("noise-" + length + "." + extension,
                       "ffmpeg -loglevel error -f lavfi -i anoisesrc=d=" + length +
                           ":c=pink:a=0.2:r=44100 -ac 2 " + encoding + " $OUT");
}

}  // namespace

std::filesystem::path NoiseMp3(int length_seconds) {
  return Noise(length_seconds, "mp3", "-b:a 128k");
}

std::filesystem::path NoiseVorbisMka(int length_seconds) {
  return Noise(length_seconds, "mka", "-c:a libvorbis -cues_to_front 1");
}

}  // namespace tarvo::bench
