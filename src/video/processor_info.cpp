#include "video/processor_info.h"

#include <cpuid.h>

#include <cstring>

#include "core/singleton.h"

namespace tarvo {
namespace {

constexpr uint32_t kExtendedLeaves = 0x80000000u;
constexpr uint32_t kAmdFeatures = 0x80000001u;

constexpr bool Bit(uint32_t value, int bit) { return (value >> bit & 1) != 0; }

struct ProcessorRecord {
  ProcessorInfo info = DetectCpu(ProcessorCpuid);
};

}  // namespace

CpuidResult ProcessorCpuid(uint32_t leaf) {
  CpuidResult r;
  __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

ProcessorInfo DetectCpu(const Cpuid& cpuid) {
  const CpuidResult basic = cpuid(0);
  char name[12];
  std::memcpy(name, &basic.ebx, 4);
  std::memcpy(name + 4, &basic.edx, 4);
  std::memcpy(name + 8, &basic.ecx, 4);
  const std::string_view vendor(name, sizeof name);
  ProcessorInfo info;
  info.vendor = vendor == "AuthenticAMD"   ? CpuVendor::kAmd
                : vendor == "GenuineIntel" ? CpuVendor::kIntel
                                           : CpuVendor::kOther;
  const uint32_t highest_extended = cpuid(kExtendedLeaves).eax;
  using namespace cpu_flags;
  if (basic.eax >= 1) {
    const CpuidResult features = cpuid(1);
    if (Bit(features.edx, 23)) info.flags |= kMmx;
    if (Bit(features.edx, 25)) info.flags |= kSse;
    if (Bit(features.edx, 26)) info.flags |= kSse2;
    if (Bit(features.ecx, 0)) info.flags |= kSse3;
    if (info.vendor == CpuVendor::kIntel && Bit(features.ecx, 9)) info.flags |= kSsse3;
  }
  if (info.vendor == CpuVendor::kAmd && highest_extended >= kAmdFeatures) {
    const CpuidResult amd = cpuid(kAmdFeatures);
    if (Bit(amd.edx, 31)) info.flags |= k3DNow;
    if (Bit(amd.edx, 22)) info.flags |= kMmxExtensions;
  }
  return info;
}

const ProcessorInfo& GetProcessorInfo() { return Singleton<ProcessorRecord>::Get().info; }

}  // namespace tarvo
