/*
 * Drives the player library through damaged files and makes sure that a crash or a hang names the
 * case that caused it. A case is named to the fault filter and to the watchdog, then run through
 * the offline decoder, the quick information or a player. These drivers accept a file that is
 * refused as readily as one that plays; what they demand is that each operation comes to an end.
 * The watchdog's state is shared between its own thread and the callers under one mutex.
 */
#include "host/damage/damage_support.h"

#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gmock/gmock.h>

#include "support/host_objects.h"
#include "support/rig.h"
#include "trplayer/exports.h"

namespace tarvo::test {
namespace {

// The case that runs, for a fault that ends the process on any thread.
char g_current_case[512];

// Passing the exception on keeps the process ending as it would have without the filter; only the
// line on stderr is added.
LONG WINAPI ReportCase(EXCEPTION_POINTERS*) {
  std::fprintf(stderr, "FAULT during %s\n", g_current_case);
  std::fflush(stderr);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

// An empty variable counts as unset. Text that is no number gives 0, as atoi does, and not
// `otherwise`.
int EnvironmentNumber(const char* name, int otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : otherwise;
}

// The thread may enter Watch() before this constructor returns, so the mutex, the condition and
// the flags must be declared ahead of thread_.
Watchdog::Watchdog() : thread_([this] { Watch(); }) {}

Watchdog::~Watchdog() {
  {
    // Set under the lock, so the change can't fall between the thread's test of done_ and its
    // wait, which would lose the wake-up and leave join() waiting.
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// Each call replaces the name and starts the time afresh. Nothing disarms the watchdog but its
// destruction, so the last case's limit also covers whatever follows it.
void Watchdog::Arm(std::string what) {
  std::lock_guard lock(mutex_);
  what_ = std::move(what);
  deadline_ = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(60));
  armed_ = true;
  wake_.notify_all();
}

void Watchdog::Watch() {
  std::unique_lock lock(mutex_);
  while (!done_) {
    if (!armed_) {
      wake_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline_) {
      std::fprintf(stderr, "HANG: %s\n", what_.c_str());
      std::fflush(stderr);
      // Ends the process from this thread without unwinding the one that hangs; hence the flush
      // before it.
      TerminateProcess(GetCurrentProcess(), 3);
    }
    // Any wake-up leads back to the tests above. Armed at 0 s and again at 50 s, with an unscaled
    // limit of 60 s, it next gives up at 110 s.
    wake_.wait_until(lock, deadline_);
  }
}

// The name is copied into a fixed buffer, cut to 511 characters, so the filter needs no allocation
// in a process that has just faulted.
void ReportFaultsAs(const std::string& what) {
  std::snprintf(g_current_case, sizeof(g_current_case), "%s", what.c_str());
  SetUnhandledExceptionFilter(ReportCase);
}

size_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof(counters));
  return counters.PrivateUsage;
}

std::string ReadString(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteString(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A refused file is a valid outcome, told through `opened`, which may be null.
void DecodeThroughout(const std::filesystem::path& file, bool* opened) {
  base::ComPtr<IDecoderEx> decoder;
  ASSERT_EQ(kCreateDecoderEx.From(PlayerLibrary())(&decoder), S_OK);
  const bool open = decoder->Open(file.c_str());
  if (opened) *opened = open;
  if (!open) return;
  DecoderExFormat format{};
  decoder->GetFormat(&format);
  const int64_t duration = decoder->GetDuration();
  std::vector<char> buffer(16384);
  // A damaged length may promise hours; what a half-second file can hold is far less.
  int64_t total = 0;
  // Ends at the first read that gives 0 or less, or once 64 MiB have been counted.
  for (int32_t got; (got = decoder->Read(buffer.data(), 16384)) > 0 && total < (64 << 20);) {
    total += got;
  }
  // Seeking follows even a failed read. A duration of 0 or less can't be halved usefully, so a
  // fixed position stands in.
  decoder->Seek(duration > 0 ? duration / 2 : 2'500'000);
  std::ignore = decoder->Read(buffer.data(), 16384);
  decoder->Seek(0);
  std::ignore = decoder->Read(buffer.data(), 16384);
}

// Asks for every value, so that none of the work is skipped for a null output; the answer itself
// doesn't matter.
void ProbeQuickly(const std::string& bytes) {
  const auto stream = MakeHostObject<HostStream>(bytes);
  int64_t duration = 0;
  int numbers[7] = {};
  const auto name = MakeHostObject<StringReceiver>();
  std::ignore = kGetInstantMediaInfo.From(PlayerLibrary())(
      stream.get(), &duration, &numbers[0], name.get(), &numbers[1], &numbers[2], &numbers[3],
      &numbers[4], &numbers[5], &numbers[6]);
}

void PlayBriefly(TestPlayer& player, const std::filesystem::path& file, bool* opened) {
  player.Open(file);
  PlayBrieflyOnceOpened(player, opened);
}

void PlayBrieflyOnceOpened(TestPlayer& player, bool* opened) {
  const auto outcome = player.WaitFor([](const PlayerEvent& event) {
    return event.kind == Event::kOpened || event.kind == Event::kStopped ||
           event.kind == Event::kUnrecognizedMedia || event.kind == Event::kGeneralError;
  });
  ASSERT_TRUE(outcome) << "the open came to no end";
  if (opened) *opened = outcome->kind == Event::kOpened;
  // The first generation reports unrecognised media only as the stop; the second names each
  // failure before it.
  if (player.second()) {
    EXPECT_NE(outcome->kind, Event::kStopped) << "a failed open without an error event";
  }
  if (outcome->kind != Event::kOpened) return;
  player.Play();
  // Sound reaches the device once the position moves.
  ASSERT_TRUE(player.WaitFor([](const PlayerEvent& event) {
    return (event.kind == Event::kPosition && event.value > 0) ||
           event.kind == Event::kEndOfStream || event.kind == Event::kStopped ||
           event.kind == Event::kGeneralError || event.kind == Event::kUnrecognizedMedia;
  })) << "playing came to nothing";
  // The stop is asked for without waiting for the seek to finish.
  player.Seek(2'000'000);
  player.Stop();
  ASSERT_TRUE(player.WaitFor(Event::kStopped)) << "the stop came to no end";
}

}  // namespace tarvo::test
