// Which SIMD instruction sets the H.264 decoder may use, read from the processor once.
#pragma once

#include <cstdint>
#include <functional>

namespace tarvo {

enum class CpuVendor { kAmd = 0, kIntel = 1, kOther = 2 };

// In the codec library's CPU-flag bits.
namespace cpu_flags {
inline constexpr int kMmx = 0x01;
inline constexpr int kMmxExtensions = 0x02;
inline constexpr int k3DNow = 0x04;
inline constexpr int kSse = 0x08;
inline constexpr int kSse2 = 0x10;
inline constexpr int kSse3 = 0x40;
inline constexpr int kSsse3 = 0x80;
// Makes the codec library use exactly the flags given, rather than its own probe.
inline constexpr unsigned kForce = 0x80000000u;
}  // namespace cpu_flags

struct CpuidResult {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
using Cpuid = std::function<CpuidResult(uint32_t leaf)>;

struct ProcessorInfo {
  CpuVendor vendor = CpuVendor::kOther;
  int flags = 0;
};

// From the answers of `cpuid`; the real instruction by default.
ProcessorInfo DetectCpu(const Cpuid& cpuid);
CpuidResult ProcessorCpuid(uint32_t leaf);

// The process's own, read on first use.
const ProcessorInfo& GetProcessorInfo();

}  // namespace tarvo
