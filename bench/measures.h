// What the benchmarks measure of this process and of Linux programs beside it.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace tarvo::bench {

// Processor time, user and system, of this process's threads as Linux counts it, in seconds, by
// the threads' Linux names: Wine names its own threads ("winepulse_timer"), and the others go by
// the program's name. The same count as that of a Linux peer, at the system's 10 ms steps.
std::map<std::string, double> ThreadProcessorSeconds();
// What the threads took between two counts, in percent of one processor over `time`.
std::map<std::string, double> ProcessorShare(const std::map<std::string, double>& before,
                                             const std::map<std::string, double>& after,
                                             std::chrono::seconds time);
double Total(const std::map<std::string, double>& shares);
// The working set of this process, in MB (2^20 bytes).
double WorkingSetMegabytes();

// Dispatches window messages until `time` has passed, sleeping in between: for measuring what a
// process does when it waits, which a polling wait would spoil.
void DispatchFor(std::chrono::milliseconds time);

// Wall-clock seconds from `start` until now.
double SecondsSince(std::chrono::steady_clock::time_point start);

// Wall-clock seconds of a bash command on Linux, the best of `runs`. Throws when it fails.
double BestLinuxSeconds(const std::string& command, int runs);

// Pink noise, about as dense as music gets, 44.1 kHz stereo, made by ffmpeg: an MP3 at 128 kbit/s,
// and Vorbis at its default quality in Matroska with its cues at the front.
std::filesystem::path NoiseMp3(int length_seconds);
std::filesystem::path NoiseVorbisMka(int length_seconds);

}  // namespace tarvo::bench
