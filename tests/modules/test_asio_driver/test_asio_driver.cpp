/*
 * A fake sound card behind one process-wide State, which has two sides: the COM driver object that
 * a host plays through, and the exported functions by which a test sets it up and reads it back.
 * The host calls init, createBuffers and start; start launches a clock thread that asks the host
 * to fill one half per period and then appends that half to the recording of each channel.
 * Settings go in before the host calls init, which takes the starting rate from them. The host's
 * callbacks are called with the mutex released, because the host may call back into the driver
 * from them.
 */
#include "modules/test_asio_driver/test_asio_driver.h"

#include <objbase.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support/class_factory.h"
#include "support/host_objects.h"

namespace tarvo::test {
namespace {

// The driver's side of the ASIO interface, written down here on its own so that the host's
// declaration is checked against it rather than shared with it. After IUnknown, the methods take
// `this` in a register on x86.
using AsioBool = int32_t;
using AsioError = int32_t;
constexpr AsioError kAsioOk = 0;
constexpr AsioError kAsioNotPresent = -1000;
constexpr AsioError kAsioInvalidMode = -995;

// The host sets `channel` before the call; getChannelInfo fills in the rest except `is_input`,
// which stays as the host passed it. The name, with its terminator, has to fit 32 bytes.
struct AsioChannelInfo {
  int32_t channel;
  AsioBool is_input;
  AsioBool is_active;
  int32_t channel_group;
  int32_t type;
  char name[32];
};

// One entry per channel. createBuffers writes the two pointers, and their positions 0 and 1 are
// the `index` that buffer_switch later names.
struct AsioBufferInfo {
  AsioBool is_input;
  int32_t channel_number;
  void* buffers[2];
};

// The host's table of functions. The driver keeps the pointer and not a copy, so the table has to
// stay alive until disposeBuffers.
struct AsioCallbacks {
  void(__cdecl* buffer_switch)(int32_t index, AsioBool process_now);
  void(__cdecl* sample_rate_did_change)(double rate);
  int32_t(__cdecl* asio_message)(int32_t selector, int32_t value, void* message, double* opt);
  void*(__cdecl* buffer_switch_time_info)(void* params, int32_t index, AsioBool process_now);
};

// The host calls through the vtable by position, so the order and signatures of these methods are
// the binary interface: moving, adding or dropping one shifts every method after it.
class Driver : public IUnknown {
 public:
  static constexpr IID kIid = kTestAsioDriverClass;

  virtual AsioBool __thiscall init(void* sys_handle) = 0;
  virtual void __thiscall getDriverName(char* name) = 0;
  virtual int32_t __thiscall getDriverVersion() = 0;
  virtual void __thiscall getErrorMessage(char* string) = 0;
  virtual AsioError __thiscall start() = 0;
  virtual AsioError __thiscall stop() = 0;
  virtual AsioError __thiscall getChannels(int32_t* inputs, int32_t* outputs) = 0;
  virtual AsioError __thiscall getLatencies(int32_t* input, int32_t* output) = 0;
  virtual AsioError __thiscall getBufferSize(int32_t* min, int32_t* max, int32_t* preferred,
                                             int32_t* granularity) = 0;
  virtual AsioError __thiscall canSampleRate(double rate) = 0;
  virtual AsioError __thiscall getSampleRate(double* rate) = 0;
  virtual AsioError __thiscall setSampleRate(double rate) = 0;
  virtual AsioError __thiscall getClockSources(void* clocks, int32_t* count) = 0;
  virtual AsioError __thiscall setClockSource(int32_t reference) = 0;
  virtual AsioError __thiscall getSamplePosition(void* position, void* stamp) = 0;
  virtual AsioError __thiscall getChannelInfo(AsioChannelInfo* info) = 0;
  virtual AsioError __thiscall createBuffers(AsioBufferInfo* infos, int32_t channels, int32_t size,
                                             AsioCallbacks* callbacks) = 0;
  virtual AsioError __thiscall disposeBuffers() = 0;
  virtual AsioError __thiscall controlPanel() = 0;
  virtual AsioError __thiscall future(int32_t selector, void* option) = 0;
  virtual AsioError __thiscall outputReady() = 0;
};

// The bytes of one sample, from which createBuffers sizes its buffers. Types not named here count
// as 4 bytes; the default type 18 is one of them, so 512 frames take 2048 bytes.
size_t SampleBytes(int32_t type) {
  switch (type) {
    case 0:
    case 16:
      return 2;
    case 1:
    case 17:
      return 3;
    default:
      return 4;
  }
}

// One driver object at a time, as with real hardware; all of it under `mutex`.
struct State {
  std::mutex mutex;
  // Cuts the clock's sleep short when `running` turns false, so that a stop need not wait out the
  // period.
  std::condition_variable wake;
  TestAsioSettings settings;
  TestAsioActivity counts{};
  double rate = 48000;
  // The host holds raw pointers into the inner vectors, so these must not be resized while it
  // plays.
  std::vector<std::vector<std::byte>> halves[2];  // By half, then channel.
  // Kept after disposeBuffers, so it can be read once the host is done; TestAsioSetup empties it.
  std::vector<std::vector<std::byte>> recorded;   // By channel.
  // Null while there are no buffers: start then refuses, and messages have nowhere to go.
  AsioCallbacks* callbacks = nullptr;
  bool running = false;
  bool consuming = true;
  std::thread clock;
};

State& state() {
  static State* const instance = new State;  // Outlives the driver's threads at exit.
  return *instance;
}

// Plays the halves in turn at the pace of the rate, asking the host to fill each one first.
void RunClock() {
  State& s = state();
  int32_t half = 0;
  auto next = std::chrono::steady_clock::now();
  std::unique_lock hold(s.mutex);
  while (s.running) {
    // Worked out anew in each round, so a changed rate sets the pace from the next period on. 512
    // frames at 48000 Hz last about 10.7 ms.
    const auto period = std::chrono::duration<double>(s.settings.buffer_frames / s.rate);
    // Added to the last deadline and not to the present time, so the time spent in the host's
    // callback does not build up as drift.
    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    s.wake.wait_until(hold, next, [&] { return !s.running; });
    if (!s.running) break;
    // An idle turn leaves `half` as it is and counts the next period from now, so asking resumes
    // with the half that was due and with no backlog to catch up.
    if (!s.consuming || !s.callbacks) {
      next = std::chrono::steady_clock::now();
      continue;
    }
    AsioCallbacks* const callbacks = s.callbacks;
    // The mutex is not recursive: a host that calls stop or getSampleRate from its callback would
    // deadlock if it were still held here.
    hold.unlock();
    callbacks->buffer_switch(half, 1);
    hold.lock();
    // A stop may have come during the callback; the half just filled is then neither counted nor
    // recorded.
    if (!s.running) break;
    ++s.counts.buffer_switches;
    for (size_t channel = 0; channel < s.halves[half].size(); ++channel) {
      const std::vector<std::byte>& buffer = s.halves[half][channel];
      s.recorded[channel].insert(s.recorded[channel].end(), buffer.begin(), buffer.end());
    }
    half ^= 1;
  }
}

// Expects the mutex held and returns with it held, but lets go of it in between, so callers must
// not rely on state that they read before the call.
void StopClock(std::unique_lock<std::mutex>& hold) {
  State& s = state();
  s.running = false;
  s.wake.notify_all();
  // Nothing to wait for if no clock was started or an earlier stop has already taken the thread.
  if (!s.clock.joinable()) return;
  // The host may be in its callback, which never waits for the driver.
  std::thread clock = std::move(s.clock);
  // The clock thread needs the mutex to see that `running` is false, so joining it with the mutex
  // held would never end.
  hold.unlock();
  // A host that stops from inside buffer_switch is on the clock thread, which cannot join itself.
  // Detached, it leaves its loop once the callback returns.
  if (clock.get_id() == std::this_thread::get_id()) {
    clock.detach();
  } else {
    clock.join();
  }
  hold.lock();
}

// The host asks for the driver's interface by its class ID.
class TestDriver final : public HostObject<Driver> {
 public:
  ~TestDriver() override {
    std::unique_lock hold(state().mutex);
    StopClock(hold);
    state().callbacks = nullptr;
  }

  // Returns 1 for success, unlike the methods that return an AsioError. A call that is set to fail
  // is counted too, and the rate goes back to `start_rate` each time.
  AsioBool __thiscall init(void*) override {
    std::lock_guard hold(state().mutex);
    ++state().counts.inits;
    state().rate = state().settings.start_rate;
    return state().settings.fails_to_init ? 0 : 1;
  }
  void __thiscall getDriverName(char* name) override { std::strcpy(name, "Test ASIO"); }
  int32_t __thiscall getDriverVersion() override { return 1; }
  void __thiscall getErrorMessage(char* text) override { std::strcpy(text, ""); }
  AsioError __thiscall start() override {
    State& s = state();
    std::unique_lock hold(s.mutex);
    // A start without buffers fails and is not counted, while a second start during play is
    // counted and changes nothing.
    if (!s.callbacks) return kAsioNotPresent;
    ++s.counts.starts;
    if (s.running) return kAsioOk;
    // Assigning to a std::thread that is still joinable ends the process, so any earlier thread is
    // dealt with first.
    StopClock(hold);
    s.running = true;
    s.clock = std::thread(RunClock);
    return kAsioOk;
  }
  AsioError __thiscall stop() override {
    std::unique_lock hold(state().mutex);
    ++state().counts.stops;
    StopClock(hold);
    return kAsioOk;
  }
  AsioError __thiscall getChannels(int32_t* inputs, int32_t* outputs) override {
    std::lock_guard hold(state().mutex);
    *inputs = 0;
    *outputs = state().settings.output_channels;
    return kAsioOk;
  }
  AsioError __thiscall getLatencies(int32_t* input, int32_t* output) override {
    *input = *output = 512;
    return kAsioOk;
  }
  // Equal limits and a granularity of 0 leave the host one size to choose, the one that
  // createBuffers insists on.
  AsioError __thiscall getBufferSize(int32_t* least, int32_t* most, int32_t* preferred,
                                     int32_t* granularity) override {
    std::lock_guard hold(state().mutex);
    *least = *most = *preferred = state().settings.buffer_frames;
    *granularity = 0;
    return kAsioOk;
  }
  AsioError __thiscall canSampleRate(double rate) override {
    return rate >= 8000 && rate <= 192000 ? kAsioOk : kAsioInvalidMode;
  }
  AsioError __thiscall getSampleRate(double* rate) override {
    std::lock_guard hold(state().mutex);
    *rate = state().rate;
    return kAsioOk;
  }
  // Stored twice: `rate` paces the clock, while `counts.rate` stays 0 after TestAsioSetup until a
  // rate is set, which tells a set rate from the starting one.
  AsioError __thiscall setSampleRate(double rate) override {
    std::lock_guard hold(state().mutex);
    state().rate = state().counts.rate = rate;
    return kAsioOk;
  }
  AsioError __thiscall getClockSources(void*, int32_t* count) override {
    *count = 0;
    return kAsioOk;
  }
  AsioError __thiscall setClockSource(int32_t) override { return kAsioOk; }
  AsioError __thiscall getSamplePosition(void*, void*) override { return kAsioNotPresent; }
  AsioError __thiscall getChannelInfo(AsioChannelInfo* info) override {
    std::lock_guard hold(state().mutex);
    if (info->channel < 0 || info->channel >= state().settings.output_channels)
      return kAsioInvalidMode;
    info->is_active = 0;
    info->channel_group = 0;
    info->type = state().settings.sample_type;
    std::strcpy(info->name, "Out");
    return kAsioOk;
  }
  AsioError __thiscall createBuffers(AsioBufferInfo* infos, int32_t channels, int32_t size,
                                     AsioCallbacks* callbacks) override {
    State& s = state();
    std::lock_guard hold(s.mutex);
    if (channels < 1 || channels > s.settings.output_channels || size != s.settings.buffer_frames)
      return kAsioInvalidMode;
    ++s.counts.buffers_created;
    s.counts.channels = channels;
    const size_t bytes = size * SampleBytes(s.settings.sample_type);
    // The fill is not zero, so bytes that the host leaves unwritten can be told from silence in
    // the recording.
    for (auto& half : s.halves)
      half.assign(channels, std::vector<std::byte>(bytes, std::byte{0x55}));
    // Grows but does not shrink, so new buffers with fewer channels keep what the others recorded;
    // later data is appended to it.
    s.recorded.resize(std::max<size_t>(s.recorded.size(), channels));
    for (int32_t i = 0; i < channels; ++i) {
      // The entries have to be outputs in order from 0, because the position in `infos` is also
      // the index into `halves` and `recorded`.
      if (infos[i].is_input || infos[i].channel_number != i) return kAsioInvalidMode;
      infos[i].buffers[0] = s.halves[0][i].data();
      infos[i].buffers[1] = s.halves[1][i].data();
    }
    s.callbacks = callbacks;
    return kAsioOk;
  }
  AsioError __thiscall disposeBuffers() override {
    State& s = state();
    std::unique_lock hold(s.mutex);
    // The clock uses the callbacks and the halves, so it is stopped before the callbacks are
    // dropped.
    StopClock(hold);
    ++s.counts.buffers_disposed;
    s.callbacks = nullptr;
    return kAsioOk;
  }
  AsioError __thiscall controlPanel() override { return kAsioNotPresent; }
  AsioError __thiscall future(int32_t, void*) override { return kAsioNotPresent; }
  AsioError __thiscall outputReady() override { return kAsioNotPresent; }
};

ClassFactory factory([](REFIID iid, void** out) {
  return MakeHostObject<TestDriver>()->QueryInterface(iid, out);
});

}  // namespace
}  // namespace tarvo::test

using namespace tarvo::test;

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (clsid == kTestAsioDriverClass) return factory.QueryInterface(iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Its state is for the test to read, so it stays loaded.
extern "C" HRESULT __stdcall DllCanUnloadNow() { return S_FALSE; }

// Comes before the host's init and createBuffers, which read these settings. It clears the counts
// and recordings but leaves the current rate, callbacks and clock alone.
extern "C" void __stdcall TestAsioSetup(const TestAsioSettings* settings) {
  State& s = state();
  std::lock_guard hold(s.mutex);
  s.settings = *settings;
  s.counts = {};
  s.recorded.clear();
  s.consuming = true;
}

extern "C" void __stdcall TestAsioCounts(tarvo::test::TestAsioActivity* counts) {
  std::lock_guard hold(state().mutex);
  *counts = state().counts;
}

// Returns the full size even when `capacity` is smaller, so a caller can tell that its copy was
// cut short: two switches of 512 frames at 4 bytes make 4096. An unknown channel gives 0.
extern "C" int32_t __stdcall TestAsioRecorded(int32_t channel, void* out, int32_t capacity) {
  std::lock_guard hold(state().mutex);
  if (channel < 0 || static_cast<size_t>(channel) >= state().recorded.size()) return 0;
  const std::vector<std::byte>& recorded = state().recorded[channel];
  std::memcpy(out, recorded.data(), std::min<size_t>(capacity, recorded.size()));
  return static_cast<int32_t>(recorded.size());
}

// The clock looks at this once per period, so the change takes effect at its next turn.
extern "C" void __stdcall TestAsioSetConsuming(bool consuming) {
  std::lock_guard hold(state().mutex);
  state().consuming = consuming;
}

extern "C" int32_t __stdcall TestAsioSendMessage(int32_t selector, int32_t value) {
  AsioCallbacks* callbacks = nullptr;
  {
    std::lock_guard hold(state().mutex);
    callbacks = state().callbacks;
  }
  return callbacks ? callbacks->asio_message(selector, value, nullptr, nullptr) : -1;
}

// Tells the host and nothing more: the driver's own rate, and with it the pace of the clock, stays
// until the host calls setSampleRate.
extern "C" void __stdcall TestAsioChangeRate(double rate) {
  AsioCallbacks* callbacks = nullptr;
  {
    std::lock_guard hold(state().mutex);
    callbacks = state().callbacks;
  }
  if (callbacks) callbacks->sample_rate_did_change(rate);
}
