/*
 * Gathers the callbacks and window messages of both players into one list of PlayerEvent values
 * that a test can read back. The host objects and AddMessage all end in EventLog::Add, which
 * appends under the mutex, so the order of events is the order in which their threads took that
 * lock. Readers get copies made under the same lock and can look while other threads still report.
 * The check at the end works on such a copy and needs no log.
 */
#include "support/player_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace tarvo::test {
namespace {

using enum Event;

// Copies `count` floats out of `data`, so the event stays valid after the caller reuses its
// buffer. Pointers do not convert to float, so the inner braces pick the vector's range
// constructor.
PlayerEvent Spectrum(int tag, const void* data, int count) {
  const auto* magnitudes = static_cast<const float*>(data);
  return {.kind = kSpectrum, .tag = tag, .magnitudes = {magnitudes, magnitudes + count}};
}

class Sink : public HostObject<IPlayerEventSink> {
 public:
  explicit Sink(EventLog& log) : log_(log) {}

  void __stdcall OnOpening(int tag) override { log_.Add({kOpening, tag}); }
  void __stdcall OnOpened(int tag) override { log_.Add({kOpened, tag}); }
  void __stdcall OnPaused(int tag) override { log_.Add({kPaused, tag}); }
  void __stdcall OnPlaying(int tag) override { log_.Add({kPlaying, tag}); }
  void __stdcall OnStopped(int tag) override { log_.Add({kStopped, tag}); }
  void __stdcall OnEndOfStream(int tag) override { log_.Add({kEndOfStream, tag}); }
  // A call to a reserved slot fails the running test but adds no event, so the order of the others
  // is undisturbed.
  void __stdcall Reserved9() override { ADD_FAILURE() << "reserved slot 9 was called"; }
  void __stdcall Reserved10(int) override { ADD_FAILURE() << "reserved slot 10 was called"; }
  void __stdcall OnBufferingProgress(int tag, int64_t percent) override {
    log_.Add({kBufferingProgress, tag, percent});
  }
  void __stdcall OnBufferingComplete(int tag) override { log_.Add({kBufferingComplete, tag}); }
  void __stdcall OnPosition(int tag, int64_t time) override { log_.Add({kPosition, tag, time}); }
  void __stdcall OnDurationChanged(int tag, int64_t time) override {
    log_.Add({kDuration, tag, time});
  }
  // The third number goes to `extra`, which the printed form of an event leaves out.
  void __stdcall OnGeneralError(int tag, int code, int recovery_failed) override {
    log_.Add({kGeneralError, tag, code, recovery_failed});
  }
  void __stdcall OnNoAudioDevice() override { log_.Add({kNoAudioDevice}); }
  void __stdcall OnUnrecognizedMedia(int tag) override { log_.Add({kUnrecognizedMedia, tag}); }
  void __stdcall OnSpectrumData(int tag, const void* data, int count) override {
    log_.Add(Spectrum(tag, data, count));
  }
  void __stdcall Reserved19() override { ADD_FAILURE() << "reserved slot 19 was called"; }
  // The volume comes without a tag, so 0 fills that place and keeps the number in `value`.
  void __stdcall OnVolumeSet(int volume) override { log_.Add({kVolumeSet, 0, volume}); }
  void __stdcall OnMuteSet(bool mute) override { log_.Add({kMuteSet, 0, mute}); }
  void __stdcall OnSystemVolumeChanged(int64_t percent) override {
    log_.Add({kSystemVolume, 0, percent});
  }

 private:
  EventLog& log_;
};

class ErrorHandler : public HostObject<IMediaErrorHandler> {
 public:
  explicit ErrorHandler(EventLog& log) : log_(log) {}

  void __stdcall OnOpenFailed(int tag, HRESULT result) override {
    log_.Add({kOpenFailed, tag, result});
  }
  void __stdcall OnGraphError(int tag, int code, LONG_PTR, LONG_PTR) override {
    log_.Add({kGraphError, tag, code});
  }
  void __stdcall OnRecoveryAttempt(int tag) override { log_.Add({kRecoveryAttempt, tag}); }
  void __stdcall OnRecoveryDelayed(int tag) override { log_.Add({kRecoveryDelayed, tag}); }

 private:
  EventLog& log_;
};

}  // namespace

std::ostream& operator<<(std::ostream& out, Event event) {
  // The value of the enumerator is the index here, so the names must stand in the order of Event,
  // and a new enumerator needs its name at the same place.
  static constexpr const char* kNames[] = {
      "Opening",        "Opened",        "Playing",           "Paused",
      "Stopped",        "EndOfStream",   "BufferingProgress", "BufferingComplete",
      "Position",       "Duration",      "Spectrum",          "SystemVolume",
      "GeneralError",   "NoAudioDevice", "UnrecognizedMedia", "VolumeSet",
      "MuteSet",        "OpenFailed",    "GraphError",        "RecoveryAttempt",
      "RecoveryDelayed"};
  return out << kNames[static_cast<int>(event)];
}

// Leaves out a tag or value of 0: tag 3 with value 500 gives `Position#3(500)`, and position 0
// without a tag just `Position`.
std::ostream& operator<<(std::ostream& out, const PlayerEvent& event) {
  out << event.kind;
  if (event.tag != 0) out << '#' << event.tag;
  // Negative values are mostly failed HRESULTs, so they appear as their low 32 bits in hex:
  // -2147467259 becomes 0x80004005. The stream would stay in hex for later numbers without
  // std::dec.
  if (event.value < 0) return out << "(0x" << std::hex << uint32_t(event.value) << std::dec << ')';
  return event.value != 0 ? out << '(' << event.value << ')' : out;
}

void EventLog::Add(PlayerEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

// By number, so that the public header's names are checked rather than trusted.
bool EventLog::AddMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  static const std::map<WPARAM, Event> kStates = {
      {1, kPlaying},     {2, kStopped},      {3, kPaused},        {4, kOpened},
      {5, kEndOfStream}, {6, kGeneralError}, {9, kNoAudioDevice}, {10, kOpening}};
  const auto number = static_cast<int>(wparam);
  switch (message) {
    case 0x2410:
      // at() throws std::out_of_range for a state that the table lacks, such as 7, so an unknown
      // one cannot pass unnoticed.
      Add({kStates.at(wparam)});
      return true;
    case 0x2412:
      // 40 adds BufferingProgress with value 40, but 100 adds BufferingComplete without a value,
      // and no progress event.
      Add(number == 100 ? PlayerEvent{kBufferingComplete}
                        : PlayerEvent{kBufferingProgress, 0, number});
      return true;
    case 0x2413:
    case 0x2419:
      Add({message == 0x2413 ? kPosition : kDuration, 0, TimeFromMessage(wparam, lparam)});
      return true;
    case 0x2416:
      // Here wparam is the address of the floats and lparam their number; they are copied before
      // the message returns.
      Add(Spectrum(0, reinterpret_cast<const void*>(wparam), static_cast<int>(lparam)));
      return true;
    case 0x241A:
      Add({kSystemVolume, 0, number});
      return true;
  }
  return false;
}

// Lets a test note size(), act, and then read only what came since. `first` may equal the size,
// which gives an empty list, but must not exceed it.
std::vector<PlayerEvent> EventLog::From(size_t first) const {
  std::lock_guard lock(mutex_);
  return {events_.begin() + first, events_.end()};
}

size_t EventLog::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

void EventLog::Clear() {
  std::lock_guard lock(mutex_);
  // The swap also frees the storage, which clear() would keep. Indexes noted from size() before
  // this no longer fit the list.
  std::vector<PlayerEvent>().swap(events_);
}

base::ComPtr<IPlayerEventSink> EventLog::MakeSink() { return MakeHostObject<Sink>(*this); }

base::ComPtr<IMediaErrorHandler> EventLog::MakeErrorHandler() {
  return MakeHostObject<ErrorHandler>(*this);
}

void ExpectPositionsWithinDurationToTheEnd(const std::vector<PlayerEvent>& events,
                                           int64_t first_duration, double seconds) {
  constexpr double kUnitsPerSecond = 10'000'000;
  int64_t duration = first_duration;
  int64_t furthest = 0;
  for (const PlayerEvent& event : events) {
    // A new duration counts only for the positions after it: with 20,000,000 followed by
    // 30,000,000, a position of 25,000,000 fails before the change and passes after it.
    if (event.kind == Event::kDuration) duration = event.value;
    if (event.kind == Event::kPosition) {
      EXPECT_LE(event.value, duration) << event;
      furthest = std::max(furthest, event.value);
    }
  }
  EXPECT_NEAR(static_cast<double>(duration) / kUnitsPerSecond, seconds, 0.01);
  // Without any position `furthest` stays 0, so this fails for a medium longer than 0.3 s.
  EXPECT_NEAR(static_cast<double>(furthest) / kUnitsPerSecond, seconds, 0.3);
}

}  // namespace tarvo::test
