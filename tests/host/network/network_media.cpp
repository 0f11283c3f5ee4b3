#include "host/network/network_media.h"

#include <gmock/gmock.h>

namespace tarvo::test {

std::string Bytes(const TappedSound& sound) {
  return std::string(reinterpret_cast<const char*>(sound.bytes.data()), sound.bytes.size());
}

std::string LocalDecoding(const std::filesystem::path& file) {
  TestPlayer player(Generation::kFirst);
  return Bytes(player.PlayToEnd(file));
}

void ExpectPlays(TestPlayer& player, const std::wstring& url, const std::string& reference) {
  using enum Event;
  SCOPED_TRACE(testing::PrintToString(url));
  ASSERT_TRUE(player.OpenPath(url));
  const std::string ours = Bytes(player.PlayToEnd());
  EXPECT_THAT(player.states(), testing::ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  // Compared whole, without printing megabytes of samples.
  EXPECT_EQ(ours.size(), reference.size());
  EXPECT_TRUE(ours == reference) << "the samples differ";
}

}  // namespace tarvo::test
