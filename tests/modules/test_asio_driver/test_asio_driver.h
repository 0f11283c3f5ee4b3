// An ASIO driver of the tests' own, registered like a real one. It plays nothing: a thread of its
// own asks for its buffers at the pace of a sound card and keeps what each channel was given. The
// test loads the same DLL to set it up and to read what it kept through the functions below.
#pragma once

#include <windows.h>

#include <cstdint>

namespace tarvo::test {

inline constexpr CLSID kTestAsioDriverClass = {
    0x9A4C2E71, 0x0B3D, 0x4E85, {0xA1, 0x6F, 0x27, 0xD9, 0x4C, 0x80, 0x1E, 0x5B}};
inline constexpr wchar_t kTestAsioDriverName[] = L"Test ASIO Driver";
inline constexpr wchar_t kTestAsioDriverFile[] = L"test_asio_driver.dll";

struct TestAsioSettings {
  int32_t sample_type = 18;  // Int32 LSB.
  int32_t output_channels = 8;
  int32_t buffer_frames = 512;
  double start_rate = 48000;  // The rate that the driver has before the host sets one.
  bool fails_to_init = false;
};

// What the driver has seen, counted from the last TestAsioSetup.
struct TestAsioActivity {
  int32_t inits;
  int32_t starts;
  int32_t stops;
  int32_t buffers_created;
  int32_t buffers_disposed;
  int32_t buffer_switches;
  int32_t channels;  // Of the last CreateBuffers.
  double rate;       // The last one set.
};

using TestAsioSetupFn = void(__stdcall*)(const TestAsioSettings* settings);
using TestAsioCountsFn = void(__stdcall*)(TestAsioActivity* counts);
// Copies up to `capacity` bytes of what a channel has been given; returns how many it holds.
using TestAsioRecordedFn = int32_t(__stdcall*)(int32_t channel, void* out, int32_t capacity);
// While off, the driver asks for no buffers (and keeps nothing).
using TestAsioSetConsumingFn = void(__stdcall*)(bool consuming);
// Passes a message to the host's callback, as a driver does, and returns its answer; -1 without
// buffers.
using TestAsioSendMessageFn = int32_t(__stdcall*)(int32_t selector, int32_t value);

// Tells the host's callback that the rate has changed, as a driver does when its clock is switched.
using TestAsioChangeRateFn = void(__stdcall*)(double rate);

}  // namespace tarvo::test
