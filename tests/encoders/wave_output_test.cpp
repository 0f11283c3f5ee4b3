// The WAVE encoder's sizes and failures, over an output that keeps only the header and counts the
// rest, so that files of 4 GB cost no disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "encoders/wave_encoder.h"

namespace tarvo::test {
namespace {

struct Written {
  std::array<std::byte, 44> header{};
  int64_t size = 0;
  int64_t room = INT64_MAX;  // Bytes the disk still takes.
  bool closed = false;
};

class FakeOutput final : public WaveOutput {
 public:
  explicit FakeOutput(Written& written) : written_(written) {}

  bool Create(const wchar_t*) override { return true; }
  bool Write(std::span<const std::byte> bytes) override {
    const auto count = static_cast<int64_t>(bytes.size());
    // Like a full disk: what fits is written, the rest is not.
    const int64_t taken = std::min(count, std::max<int64_t>(0, written_.room - position_));
    for (int64_t i = 0; i < taken && position_ + i < 44; ++i) {
      written_.header[position_ + i] = bytes[i];
    }
    position_ += taken;
    written_.size = std::max(written_.size, position_);
    return taken == count;
  }
  bool Seek(int64_t position) override {
    position_ = position;
    return true;
  }
  bool Truncate(int64_t size) override {
    written_.size = position_ = size;
    return true;
  }
  void Close() override { written_.closed = true; }

 private:
  Written& written_;
  int64_t position_ = 0;
};

uint32_t U32At(const Written& written, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | std::to_integer<uint32_t>(written.header[at + i]);
  return value;
}

constexpr int64_t kBlock = 64 << 20;
constexpr int64_t kMostData = UINT32_MAX - 44;

struct Case {
  const char* name;
  int64_t room;                 // Of the disk.
  std::vector<int64_t> blocks;  // Sizes, in frames of one 8-bit sample.
  int accepted;                 // Blocks taken before the first failure.
  uint32_t data;                // The data size in the finished header.
};

class WaveOutputTest : public testing::TestWithParam<Case> {};
INSTANTIATE_TEST_SUITE_P(
    , WaveOutputTest,
    testing::Values(
        // 4 GB of blocks: the 64th would wrap the 32-bit sizes.
        Case{"at4GB", INT64_MAX, std::vector<int64_t>(66, kBlock), 63, uint32_t(63 * kBlock)},
        // The last block fills the file to its 4 GB exactly; one more byte fails.
        Case{"full4GB", INT64_MAX,
             [] {
               std::vector<int64_t> blocks(63, kBlock);
               blocks.push_back(kMostData - 63 * kBlock);
               blocks.push_back(1);
               return blocks;
             }(),
             64, uint32_t(kMostData)},
        // A disk full in the middle of the third block: the part of it that did land is cut off.
        Case{"fullDisk", 44 + 2500, {1000, 1000, 1000, 1000}, 2, 2000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(WaveOutputTest, StopsBeforeTheSizesWrapAndKeepsWhatFitted) {
  const Case c = GetParam();
  Written written;
  written.room = c.room;
  {
    WaveEncoder encoder(std::make_unique<FakeOutput>(written));
    ASSERT_TRUE(encoder.Open(L"x.wav", 0));
    const std::vector<std::byte> pcm(
        static_cast<size_t>(std::min<int64_t>(*std::ranges::max_element(c.blocks), INT32_MAX)));
    int taken = 0;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      const int frames = static_cast<int>(c.blocks[i]);
      const int result = encoder.Write(pcm.data(), frames, 8000, 1, 8);
      if (result != frames) {
        EXPECT_EQ(result, Encoder::kWriteFailed) << "block " << i;
        break;
      }
      ++taken;
    }
    EXPECT_EQ(taken, c.accepted);
    // Nothing follows a failure, lest the sound have a hole.
    EXPECT_EQ(encoder.Write(pcm.data(), 1, 8000, 1, 8), Encoder::kWriteFailed);
    EXPECT_FALSE(encoder.Finish());
    EXPECT_TRUE(written.closed);
  }
  EXPECT_EQ(U32At(written, 40), c.data);
  EXPECT_EQ(U32At(written, 4), c.data + 36);
  EXPECT_EQ(written.size, int64_t{c.data} + 44);
}

// Without any failure the file is finished and Finish says so.
TEST(WaveOutput, FinishesAFileThatFitted) {
  Written written;
  WaveEncoder encoder(std::make_unique<FakeOutput>(written));
  ASSERT_TRUE(encoder.Open(L"x.wav", 0));
  const std::vector<std::byte> pcm(4000);
  EXPECT_EQ(encoder.Write(pcm.data(), 1000, 44100, 2, 16), 1000);
  EXPECT_TRUE(encoder.Finish());
  EXPECT_EQ(U32At(written, 40), 4000u);
  EXPECT_EQ(U32At(written, 4), 4036u);
  EXPECT_EQ(U32At(written, 24), 44100u);
  EXPECT_EQ(U32At(written, 28), 44100u * 4);
  EXPECT_EQ(written.size, 4044);
}

}  // namespace
}  // namespace tarvo::test
