// Recordings that cannot start, reported through the players' karaoke interface.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/library.h"
#include "support/rig.h"
#include "support/singing_observer.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

// Monitoring has started, and a recording of `path` is asked for: the answer is a recording
// error with a system error code, and no file.
void ExpectRecordError(ISingingControl& singing, const std::filesystem::path& path) {
  const auto observer = MakeHostObject<SingingObserver>();
  singing.Create(observer.get());
  ASSERT_TRUE(observer->WaitFor({SingingEvent::kMicrophoneFound, true}));
  ASSERT_TRUE(observer->WaitForState(kMonitoringStarted));
  singing.StartRecording(path.c_str());
  ASSERT_TRUE(WaitUntil([&] { return observer->events().size() > 2; }));
  const SingingEvent error = observer->events().back();
  EXPECT_EQ(error.kind, SingingEvent::kRecordError);
  EXPECT_NE(error.value, 0);
  singing.Destroy();
  EXPECT_EQ(observer->events().size(), 3u) << testing::PrintToString(observer->events());
  EXPECT_FALSE(std::filesystem::exists(path));
}

class RecordingErrorsTest : public testing::TestWithParam<Generation> {};
INSTANTIATE_FOR_BOTH_GENERATIONS(RecordingErrorsTest);

TEST_P(RecordingErrorsTest, AFileThatCannotBeMadeIsARecordError) {
  TestPlayer player(GetParam());
  ExpectRecordError(*player.Query<ISingingControl>().get(), TempDir() / L"missing" / L"song.m4a");
}

TEST(RecordingWithoutCodecsTest, WithoutTheCompanionLibraryRecordingIsARecordError) {
  // The kernel looks for the library in its own folder.
  const std::filesystem::path alone = TempDir() / "alone";
  std::filesystem::create_directory(alone);
  std::filesystem::copy_file(BinDir() / "trplayer.dll", alone / "trplayer.dll");
  const Library library(alone / "trplayer.dll");
  base::ComPtr<ICorePlayer2> player;
  ASSERT_EQ(kCreatePlayer2.From(library.handle())(&player, nullptr, nullptr), S_OK);
  base::ComPtr<ISingingControl> singing;
  ASSERT_EQ(player->QueryInterface(ISingingControl::kIid, singing.PutVoid()), S_OK);
  ExpectRecordError(*singing.get(), TempDir() / L"song.m4a");
}

}  // namespace
}  // namespace tarvo::test
