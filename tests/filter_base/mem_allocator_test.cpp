/*
 * Drives a MemAllocator through its COM interface: one test checks the buffers it lends, the other
 * which calls it accepts before, during and after a commit. Set and Get shorten SetProperties and
 * GetBuffer for both. The second test is one long sequence in which each step relies on the state
 * and the loans left by the steps before it.
 */
#include "filter_base/mem_allocator.h"

#include <gtest/gtest.h>

#include <future>

namespace tarvo::base_classes_port {
namespace {

HRESULT Set(IMemAllocator* allocator, ALLOCATOR_PROPERTIES request) {
  ALLOCATOR_PROPERTIES actual;
  return allocator->SetProperties(&request, &actual);
}

HRESULT Get(IMemAllocator* allocator, IMediaSample** sample, DWORD flags = 0) {
  return allocator->GetBuffer(sample, nullptr, nullptr, flags);
}

TEST(MemAllocator, AlignsThePrefixAndHandsOutCleanSamples) {
  const auto allocator = MakeCom<MemAllocator>();
  ASSERT_EQ(Set(allocator.get(), {.cBuffers = 1, .cbBuffer = 100, .cbAlign = 256, .cbPrefix = 8}),
            S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  // With a single buffer, the second pass borrows the same one again, so the time set in the first
  // pass must be gone by then.
  for (int loan = 0; loan < 2; ++loan) {
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(Get(allocator.get(), &sample), S_OK);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The prefix starts on the 256-byte boundary, which puts the data 8 bytes after it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 256, 8u);
    EXPECT_EQ(sample->SetActualDataLength(sample->GetSize() + 1), VFW_E_BUFFER_OVERFLOW);
    REFERENCE_TIME start = 5;
    REFERENCE_TIME stop = 0;
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    sample->SetTime(&start, nullptr);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    // Without a stop time the sample reports start + 1, here 5 + 1.
    EXPECT_EQ(stop, 6);
  }
}

TEST(MemAllocator, FollowsTheRulesOfCommitAndDecommit) {
  const auto allocator = MakeCom<MemAllocator>();
  const ALLOCATOR_PROPERTIES one = {.cBuffers = 1, .cbBuffer = 16, .cbAlign = 1};
  ComPtr<IMediaSample> held;
  ComPtr<IMediaSample> second;
  EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
  ASSERT_EQ(Set(allocator.get(), {.cBuffers = LONG_MAX, .cbBuffer = LONG_MAX, .cbAlign = 1}), S_OK);
  EXPECT_EQ(allocator->Commit(), E_OUTOFMEMORY);
  ASSERT_EQ(Set(allocator.get(), one), S_OK);
  EXPECT_EQ(Get(allocator.get(), &held), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(Set(allocator.get(), one), VFW_E_ALREADY_COMMITTED);
  ASSERT_EQ(Get(allocator.get(), &held), S_OK);
  EXPECT_EQ(Get(allocator.get(), &second, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

  const auto wait = [&] {
    return std::async(std::launch::async, [&] { return Get(allocator.get(), &second); });
  };
  auto waiter = wait();
  held.reset();
  EXPECT_EQ(waiter.get(), S_OK);

  // The only buffer stays on loan here, so just the Decommit can end the next wait.
  held = std::move(second);
  waiter = wait();
  allocator->Decommit();
  EXPECT_EQ(waiter.get(), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(Set(allocator.get(), one), VFW_E_BUFFERS_OUTSTANDING);
  held.reset();
  EXPECT_EQ(Set(allocator.get(), one), S_OK);
}

}  // namespace
}  // namespace tarvo::base_classes_port
