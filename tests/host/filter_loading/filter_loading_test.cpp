// Filters from libraries that are loaded by path, and the system's filters when they are not
// registered.

#include <gmock/gmock.h>

#include <dshow.h>

#include <sstream>

#include "support/sound.h"
#include "support/test_player.h"
#include "trplayer/player_config.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

constexpr CLSID kVmr9 = {
    0x51B4ABF3, 0x748F, 0x4E3B, {0xA2, 0x76, 0xC8, 0x28, 0x33, 0x0E, 0x92, 0x6A}};

// The library for which the player looks, with the class ID that the probe filter has.
constexpr wchar_t kVideoDecoderLibrary[] = L"MPCVideoDec.ax";

std::filesystem::path VideoFile() {
  return Fixture("video.mkv",
                 "ffmpeg -f lavfi -i testsrc=d=1:s=64x48:r=10 -f lavfi -i sine=d=1 -c:v libx264 "
                 "-pix_fmt yuv420p -c:a libvorbis -cues_to_front 1 $OUT");
}

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  if (!std::filesystem::exists(file)) return lines;
  std::istringstream text(ReadText(file));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Where the system looks for a library by name, after the folders of the application and the
// system.
void InstallInPath(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(BinDir() / "probe_filter.dll", folder / kVideoDecoderLibrary);
  wchar_t path[32768];
  const DWORD length = GetEnvironmentVariableW(L"PATH", path, std::size(path));
  SetEnvironmentVariableW(L"PATH", (folder.wstring() + L";" + std::wstring(path, length)).c_str());
}

class FilterLoadingTest : public testing::TestWithParam<Generation> {
 protected:
  FilterLoadingTest() { SetEnvironmentVariableW(L"PROBE_FILTER_LOG", log_.wstring().c_str()); }

  // The open fails: the player has no window for the video, and no renderer would take the
  // probe filter's output.
  void OpenVideoAndWaitForTheFailure() {
    player_.Open(VideoFile());
    ASSERT_TRUE(player_.WaitFor(kStopped));
    EXPECT_FALSE(player_.events(kGeneralError).empty()) << testing::PrintToString(player_.states());
  }

  const std::filesystem::path log_ = TempDir() / "probe.log";
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(FilterLoadingTest);

// The playback thread asks the library's filter for its pins, and the filter faults there.
TEST_P(FilterLoadingTest, AFaultInALibraryFilterIsReportedOnceAndTheNextOpenPlays) {
  InstallInPath(TempDir() / "filters");
  SetEnvironmentVariableW(L"PROBE_FILTER_FAULT", L"EnumPins");
  {
    const FaultReports faults;
    OpenVideoAndWaitForTheFailure();
    const std::vector<EXCEPTION_RECORD> records = faults.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ExceptionCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(records[0].ExceptionInformation[1], 0x10u);
  }
  SetEnvironmentVariableW(L"PROBE_FILTER_FAULT", nullptr);

  const TappedSound sound =
      player_.PlayToEnd(Fixture("tone.wav", "ffmpeg -f lavfi -i sine=1000:d=1 $OUT"));
  EXPECT_NEAR(static_cast<double>(sound.frames()) / sound.sample_rate, 1.0, 0.1);
}

// The library's decoder faults on its first picture while it holds its streaming lock, which its
// Stop waits for. The media ends with an error, and neither Stop nor Release waits for that lock.
TEST_P(FilterLoadingTest, ADecoderThatFaultsHoldingALockEndsTheMediaAndWedgesNothing) {
  InstallInPath(TempDir() / "filters");
  SetEnvironmentVariableW(L"PROBE_FILTER_FAULT", L"Receive");
  player_.CreateVideoWindow();
  // Wine's enhanced renderer, first of the system's, faults itself on a connection from the probe.
  player_.Config([](auto& config) { config.SetVideoRenderer(&kVmr9, kVideoRenderless); });
  {
    const FaultReports faults;
    // Pictures alone: the graph that the fault leaves behind is never released, and Wine's process
    // end now and then crashes on a sound device that is still open then.
    player_.Open(
        Fixture("silent_video.mkv",
                "ffmpeg -f lavfi -i testsrc=d=1:s=64x48:r=10 -c:v libx264 -pix_fmt yuv420p "
                "-cues_to_front 1 $OUT"));
    ASSERT_TRUE(player_.PlayWhenOpened());
    ASSERT_TRUE(player_.WaitFor(kGeneralError));
    EXPECT_EQ(faults.records().size(), 1u);
    EXPECT_THAT(Lines(log_), testing::Contains("receive"));
  }
  SetEnvironmentVariableW(L"PROBE_FILTER_FAULT", nullptr);
  player_.Stop();

  const TappedSound sound =
      player_.PlayToEnd(Fixture("tone.wav", "ffmpeg -f lavfi -i sine=1000:d=1 $OUT"));
  EXPECT_NEAR(static_cast<double>(sound.frames()) / sound.sample_rate, 1.0, 0.1);
  player_.Destroy();
}

TEST_P(FilterLoadingTest, LoadsAggregatesConfiguresAndFreesALibraryFilter) {
  InstallInPath(TempDir() / "filters");
  OpenVideoAndWaitForTheFailure();
  // The library is freed in a later task of the playback thread.
  EXPECT_TRUE(WaitUntil([&] { return !Lines(log_).empty() && Lines(log_).back() == "free"; }));

  const auto settings = reinterpret_cast<uintptr_t>(kGetPlayerSettings.From(PlayerLibrary())());
  EXPECT_THAT(Lines(log_),
              ElementsAre("attach", "create outer=1", "settings=" + std::to_string(settings),
                          "connect identity=1", "destroy", "can unload=1", "free"));
  EXPECT_EQ(GetModuleHandleW(kVideoDecoderLibrary), nullptr);

  // The player is as good as before.
  player_.Open(Fixture("tone.wav", "ffmpeg -f lavfi -i sine=1000:d=1 $OUT"));
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(player_.WaitFor(kEndOfStream));
}

TEST_P(FilterLoadingTest, NeverLoadsALibraryFromTheCurrentDirectory) {
  ASSERT_EQ(std::filesystem::current_path(), TempDir());
  std::filesystem::copy_file(BinDir() / "probe_filter.dll", TempDir() / kVideoDecoderLibrary);
  OpenVideoAndWaitForTheFailure();
  EXPECT_THAT(Lines(log_), ElementsAre());
  EXPECT_EQ(GetModuleHandleW(kVideoDecoderLibrary), nullptr);
}

TEST_P(FilterLoadingTest, PlaysWithTheDirectShowClassesUnregistered) {
  DiscardPrefixAfterTest();
  // The graph manager, and the mapper that it makes for itself inside quartz.dll.
  for (const wchar_t* key : {L"CLSID\\{E436EBB3-524F-11CE-9F53-0020AF0BA770}",
                             L"CLSID\\{CDA42200-BD88-11D0-BD4E-00A0C911CE86}"}) {
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, key), ERROR_SUCCESS);
  }
  ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  for (const CLSID& unregistered : {CLSID_FilterGraph, CLSID_FilterMapper2}) {
    base::ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               object.PutVoid()),
              REGDB_E_CLASSNOTREG);
  }

  const TappedSound tapped =
      player_.PlayToEnd(Fixture("tone.wav", "ffmpeg -f lavfi -i sine=1000:d=1 $OUT"));
  EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  const Sound sound = Sound::FromPcm16(tapped.Samples16(), tapped.sample_rate, tapped.channels);
  EXPECT_NEAR(sound.seconds(), 1, 0.1);
  EXPECT_GT(sound.ToneLevel(1000), 0.05);
  player_.Destroy();
  CoUninitialize();
}

// Counts the questions for a video window, which it has not got.
class CountingServices : public HostObject<IPlayerHostServices> {
 public:
  HWND __stdcall GetVideoWindow() override {
    ++calls;
    return nullptr;
  }
  std::atomic<int> calls = 0;
};

TEST(HostServicesTest, OnlyThoseOfALivingPlayerAreAsked) {
  InstallInPath(TempDir() / "filters");
  const auto create = kCreatePlayer2.From(PlayerLibrary());
  const auto kept_services = MakeHostObject<CountingServices>();
  const auto gone_services = MakeHostObject<CountingServices>();
  base::ComPtr<ICorePlayer2> kept;
  ASSERT_EQ(create(&kept, nullptr, kept_services.get()), S_OK);
  base::ComPtr<ICorePlayer2> gone;
  ASSERT_EQ(create(&gone, nullptr, gone_services.get()), S_OK);
  gone = nullptr;

  kept->OpenStream(HostStream::FromFile(VideoFile()).get(), 1, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return kept_services->calls > 0; }));
  EXPECT_EQ(gone_services->calls, 0);
}

}  // namespace
}  // namespace tarvo::test
