/*
 * Checks how CPUID answers become a vendor and a set of feature flags. DetectCpu takes the CPUID
 * function as an argument, so a table can stand in for the processor, and only the last check asks
 * the real machine.
 */
#include "video/processor_info.h"

#include <gmock/gmock.h>

#include <cstring>
#include <map>

namespace tarvo {
namespace {

// A processor that answers CPUID from a table.
Cpuid FakeProcessor(const char* vendor, uint32_t highest, uint32_t ecx1, uint32_t edx1,
                    uint32_t amd_edx) {
  // The lambda copies the pointer, not the text, so the vendor string must outlive it. It must
  // have at least 12 characters.
  return [=](uint32_t leaf) {
    CpuidResult r;
    if (leaf == 0) {
      r.eax = highest;
      // CPUID spreads the vendor over EBX, EDX and ECX in that order: "Genu", "ineI", "ntel".
      std::memcpy(&r.ebx, vendor, 4);
      std::memcpy(&r.edx, vendor + 4, 4);
      std::memcpy(&r.ecx, vendor + 8, 4);
    } else if (leaf == 1) {
      r.ecx = ecx1;
      r.edx = edx1;
    } else if (leaf == 0x80000000u) {
      // The highest extended leaf, which tells the caller that 0x80000001 can be asked for.
      r.eax = 0x80000001u;
    } else if (leaf == 0x80000001u) {
      r.edx = amd_edx;
    }
    return r;
  };
}

TEST(ProcessorInfoTest, FlagsByVendor) {
  constexpr uint32_t kAllEdx = 1u << 23 | 1u << 25 | 1u << 26 | 1u;  // Bit 0 is no SSE3.
  constexpr uint32_t kAllEcx = 1u << 0 | 1u << 9;
  constexpr uint32_t kAmdExtras = 1u << 31 | 1u << 22;
  using namespace cpu_flags;
  struct Case {
    const char* vendor;
    uint32_t highest, ecx, edx, amd;
    CpuVendor expected_vendor;
    int expected;
  };
  // The first three rows differ only in vendor: SSSE3 is expected for Intel alone, and the
  // extended bits count for AMD alone. In the last row the highest leaf is 0, so the feature bits
  // of leaf 1 must be ignored although the table would supply them.
  const Case cases[] = {
      {"GenuineIntel", 1, kAllEcx, kAllEdx, kAmdExtras, CpuVendor::kIntel,
       kMmx | kSse | kSse2 | kSse3 | kSsse3},
      {"AuthenticAMD", 1, kAllEcx, kAllEdx, kAmdExtras, CpuVendor::kAmd,
       kMmx | kSse | kSse2 | kSse3 | kMmxExtensions | k3DNow},
      {"CentaurHauls", 1, kAllEcx, kAllEdx, kAmdExtras, CpuVendor::kOther,
       kMmx | kSse | kSse2 | kSse3},
      {"GenuineIntel", 1, 0, kAllEdx, 0, CpuVendor::kIntel, kMmx | kSse | kSse2},
      {"GenuineIntel", 0, kAllEcx, kAllEdx, 0, CpuVendor::kIntel, 0},
  };
  for (const Case& c : cases) {
    const ProcessorInfo info = DetectCpu(FakeProcessor(c.vendor, c.highest, c.ecx, c.edx, c.amd));
    EXPECT_EQ(info.vendor, c.expected_vendor) << c.vendor;
    EXPECT_EQ(info.flags, c.expected) << c.vendor << " " << c.highest << " " << c.ecx;
  }
  // This machine's own processor has at least SSE2, which every x64 processor has.
  EXPECT_EQ(GetProcessorInfo().flags & kSse2, kSse2);
}

}  // namespace
}  // namespace tarvo
