// The host's own code, called by the library on its threads: a processor that faults, and services
// that call back into the host's thread.

#include <gmock/gmock.h>

#include <atomic>

#include "base/waitable_event.h"
#include "support/sound.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;

std::filesystem::path Tone() {
  return Fixture("tone.wav", "ffmpeg -f lavfi -i sine=1000:d=1 $OUT");
}

double Seconds(const TappedSound& sound) {
  return sound.sample_rate ? static_cast<double>(sound.frames()) / sound.sample_rate : 0;
}

// Writes to address 0x10 on its fifth buffer.
class FaultingProcessor : public HostObject<IHostAudioProcessor> {
 public:
  void __stdcall Reset() override {}
  void __stdcall Process(const void*, int, void*, int*, int, int, int, int) override {
    if (++buffers == 5) *bad_address = 1;
  }

  std::atomic<int> buffers = 0;
  int* volatile bad_address = reinterpret_cast<int*>(0x10);
};

class HostCodeTest : public testing::TestWithParam<Generation> {};
INSTANTIATE_FOR_BOTH_GENERATIONS(HostCodeTest);

// The processor runs on the streaming thread: of the kernel's splitter for the WAVE file, of the
// companion library's for the Ogg file.
TEST_P(HostCodeTest, AProcessorThatFaultsIsReportedOnceAndTakenOutWhileTheSoundGoesOn) {
  const std::filesystem::path ogg =
      Fixture("tone.ogg", "ffmpeg -v error -f lavfi -i sine=1000:d=1 -c:a libvorbis $OUT");
  for (const std::filesystem::path& file : {Tone(), ogg}) {
    SCOPED_TRACE(file.filename().string());
    TestPlayer player(GetParam());
    const auto processor = MakeHostObject<FaultingProcessor>();
    {
      const FaultReports faults;
      player.Dsp([&](auto& dsp) { dsp.SetHostProcessor(processor.get()); });
      player.Open(file);
      ASSERT_TRUE(player.PlayWhenOpened());
      ASSERT_TRUE(player.WaitFor(kEndOfStream));
      const std::vector<EXCEPTION_RECORD> records = faults.records();
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].ExceptionCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
      EXPECT_EQ(records[0].ExceptionInformation[1], 0x10u);
      // Not called again, and let go of.
      EXPECT_EQ(processor->buffers, 5);
      EXPECT_EQ(processor->references(), 1u);
    }

    player.Dsp([&](auto& dsp) { dsp.SetHostProcessor(&player.tap()); });
    EXPECT_NEAR(Seconds(player.PlayToEnd(file)), 1.0, 0.1);
  }
}

// GetVideoWindow waits for the host's thread, which meanwhile makes and releases another player.
TEST(HostServicesTest, AskingForTheVideoWindowLeavesTheHostsThreadFreeToMakeAndReleasePlayers) {
  TestPlayer player(Generation::kSecond);
  player.CreateVideoWindow();
  const HWND host_thread_window =
      CreateWindowW(L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  base::WaitableEvent asked;
  player.WhenAskedForTheVideoWindow([&] {
    asked.Signal();
    SendMessageW(host_thread_window, WM_NULL, 0, 0);
  });
  player.Open(
      Fixture("red.mkv",
              "ffmpeg -v error -f lavfi -i color=c=red:s=320x240:r=25:d=1 -f lavfi -i "
              "sine=d=1 -c:v libx264 -pix_fmt yuv420p -c:a libvorbis -cues_to_front 1 $OUT"));
  // Waits without answering what is sent to this thread, as a busy host would.
  ASSERT_TRUE(asked.WaitFor(Scaled(std::chrono::seconds(20))));
  {
    TestPlayer other(Generation::kSecond);
    other.Destroy();
  }
  ASSERT_TRUE(player.PlayWhenOpened());
  EXPECT_TRUE(player.WaitFor(kEndOfStream));
  player.Destroy();
  DestroyWindow(host_thread_window);
}

}  // namespace
}  // namespace tarvo::test
