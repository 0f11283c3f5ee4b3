/*
 * Checks that a decoder failing partway through ends the extraction after the blocks already read.
 * Each read is filled with a byte of its own and the receiver keeps a copy of every block, so a
 * stale buffer delivered again would show up as an extra block.
 */
#include "analysis/audio_information_extracter.h"

#include <gmock/gmock.h>

#include <cstring>
#include <vector>

#include "support/host_objects.h"

namespace tarvo {
namespace {

using test::HostObject;
using test::MakeHostObject;

// 8-bit mono at 1000 Hz that gives `good_reads` full reads and then fails.
class FailingDecoder : public HostObject<IDecoderEx> {
 public:
  explicit FailingDecoder(int good_reads) : good_reads_(good_reads) {}

  BOOL __stdcall Open(const wchar_t*) override { return TRUE; }
  BOOL __stdcall Seek(int64_t) override { return TRUE; }
  int64_t __stdcall GetDuration() override { return 600'000'000; }
  int32_t __stdcall Read(void* buffer, int32_t size) override {
    // The count goes up before the fill, so the first read holds 101 and the second 102. With two
    // good reads the third returns -1 and leaves the buffer untouched.
    if (reads_++ >= good_reads_) return -1;
    std::memset(buffer, 100 + reads_, size);
    return size;
  }
  void __stdcall GetFormat(DecoderExFormat* format) override {
    *format = {.bits_per_sample = 8,
               .channels = 1,
               .sample_rate = 1000,
               .bit_rate = 8,
               .duration = GetDuration()};
  }

 private:
  const int good_reads_;
  int reads_ = 0;
};

class Receiver : public HostObject<IAudioSampleReceiver> {
 public:
  int32_t __stdcall GetBlockFrames(int32_t) override { return 10; }
  bool __stdcall Receive(IAudioSample* sample) override {
    const auto* data = static_cast<const uint8_t*>(sample->GetData());
    // The frame count serves as a byte count, which holds for 8-bit mono only.
    blocks.emplace_back(data, data + sample->GetFrameCount());
    return true;
  }
  std::vector<std::vector<uint8_t>> blocks;
};

TEST(AudioInformationExtracterTest, AFailedReadEndsTheRunWithNoStaleBlock) {
  const auto decoder = MakeHostObject<FailingDecoder>(2);
  const ComPtr<AudioInformationExtracter> extracter = MakeCom<AudioInformationExtracter>(decoder);
  const auto receiver = MakeHostObject<Receiver>();
  // Every second frame, in reads of ten times 2 x 10 frames.
  ASSERT_TRUE(extracter->AttachResampler(16, 1, 500, false, receiver.get()));
  // A read of 200 frames leaves 100 after every second one is dropped.
  ASSERT_EQ(receiver->blocks.size(), 2u);
  EXPECT_EQ(receiver->blocks[0], std::vector<uint8_t>(100, 101));
  EXPECT_EQ(receiver->blocks[1], std::vector<uint8_t>(100, 102));
}

}  // namespace
}  // namespace tarvo
