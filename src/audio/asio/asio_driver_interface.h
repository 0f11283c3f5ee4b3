// The binary interface of an ASIO driver, as far as playback needs it.

#pragma once

#include <unknwn.h>

#include <cstdint>

namespace tarvo::asio {

using Bool = int32_t;
using Error = int32_t;
inline constexpr Error kOk = 0;

// Drivers have further types, which this host does not play.
enum class SampleType : int32_t {
  kInt16Msb = 0,
  kInt24Msb = 1,
  kInt32Msb = 2,
  kFloat32Msb = 3,
  kInt16Lsb = 16,
  kInt24Lsb = 17,
  kInt32Lsb = 18,
  kFloat32Lsb = 19,
};

// The selectors of Callbacks::message.
enum Message : int32_t {
  kSelectorSupported = 1,
  kEngineVersion = 2,
  kResetRequest = 3,
  kResyncRequest = 5,
  kLatenciesChanged = 6,
  kSupportsTimeInfo = 7,
  kSupportsTimeCode = 8,
  kSupportsInputMonitor = 10,
};

struct ChannelInfo {
  int32_t channel;  // Set by the host, like `is_input`.
  Bool is_input;
  Bool is_active;
  int32_t group;
  SampleType type;
  char name[32];
};
static_assert(sizeof(ChannelInfo) == 52);

struct BufferInfo {
  Bool is_input;
  int32_t channel;
  void* halves[2];  // Set by the driver. It plays one while the host fills the other.
};
static_assert(sizeof(BufferInfo) == 8 + 2 * sizeof(void*));

// The driver calls these on any thread, and passes no context.
struct Callbacks {
  void(__cdecl* buffer_switch)(int32_t half, Bool direct);
  void(__cdecl* sample_rate_changed)(double rate);
  int32_t(__cdecl* message)(int32_t selector, int32_t value, void* data, double* option);
  void*(__cdecl* buffer_switch_time_info)(void* time_info, int32_t half, Bool direct);
};

// Unlike in COM, the interface ID is the driver's class ID, and on x86 the methods after those of
// IUnknown take `this` in a register.
struct IDriver : IUnknown {
  virtual Bool __thiscall Init(void* window) = 0;
  virtual void __thiscall GetDriverName(char* name) = 0;
  virtual int32_t __thiscall GetDriverVersion() = 0;
  virtual void __thiscall GetErrorMessage(char* text) = 0;
  virtual Error __thiscall Start() = 0;
  virtual Error __thiscall Stop() = 0;
  virtual Error __thiscall GetChannels(int32_t* inputs, int32_t* outputs) = 0;
  virtual Error __thiscall GetLatencies(int32_t* input, int32_t* output) = 0;
  virtual Error __thiscall GetBufferSize(int32_t* least, int32_t* most, int32_t* preferred,
                                         int32_t* granularity) = 0;
  virtual Error __thiscall CanSampleRate(double rate) = 0;
  virtual Error __thiscall GetSampleRate(double* rate) = 0;
  virtual Error __thiscall SetSampleRate(double rate) = 0;
  virtual Error __thiscall GetClockSources(void* sources, int32_t* count) = 0;
  virtual Error __thiscall SetClockSource(int32_t source) = 0;
  virtual Error __thiscall GetSamplePosition(void* position, void* time_stamp) = 0;
  virtual Error __thiscall GetChannelInfo(ChannelInfo* info) = 0;
  // The driver may keep both pointers until DisposeBuffers.
  virtual Error __thiscall CreateBuffers(BufferInfo* buffers, int32_t count, int32_t frames,
                                         Callbacks* callbacks) = 0;
  virtual Error __thiscall DisposeBuffers() = 0;
};

}  // namespace tarvo::asio
