// What the players' further interfaces and the plain exports answer, without playing.

#include <gmock/gmock.h>

#include "support/test_player.h"

namespace tarvo::test {
namespace {

class InterfacesTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(InterfacesTest);

TEST_P(InterfacesTest, ClampsVolumeAndBalance) {
  struct Case {
    int given;
    int volume;
    int balance;
  };
  // One number goes to both setters: volume is held to 0..200 and balance to 0..100, so 120 stays
  // 120 as a volume and becomes 100 as a balance. That case has to stay last, as the event check
  // below expects its volume.
  for (const Case test : {Case{250, 200, 100}, Case{-5, 0, 0}, Case{120, 120, 100}}) {
    player_.SetVolume(test.given);
    player_.SetBalance(test.given);
    EXPECT_EQ(player_.Call([](auto& p) { return p.GetVolume(); }), test.volume) << test.given;
    EXPECT_EQ(player_.Call([](auto& p) { return p.GetBalance(); }), test.balance) << test.given;
  }
  if (GetParam() == Generation::kSecond) {
    EXPECT_EQ(player_.events(Event::kVolumeSet).back().value, 120);
  }
}

// COM requires that asking any interface of an object for IUnknown gives the same pointer, which
// is how callers tell whether two interfaces belong to one object.
TEST_P(InterfacesTest, AnswersEachInterfaceOnOneIdentity) {
  base::ComPtr<IUnknown> identity;
  ASSERT_EQ(player_.Query<ISingingControl>()->QueryInterface(IID_IUnknown, identity.PutVoid()),
            S_OK);
  for (const IID& iid :
       {ICorePlayer::kIid, IDSPConfig::kIid, IPlayerConfig::kIid, ISingingControl::kIid}) {
    base::ComPtr<IUnknown> object;
    ASSERT_EQ(identity->QueryInterface(iid, object.PutVoid()), S_OK);
    base::ComPtr<IUnknown> back;
    // The result needs no check of its own: on failure back stays null and the comparison fails.
    object->QueryInterface(IID_IUnknown, back.PutVoid());
    EXPECT_EQ(back.get(), identity.get());
  }
  base::ComPtr<IUnknown> error_event;
  EXPECT_EQ(identity->QueryInterface(IMediaErrorEvent::kIid, error_event.PutVoid()),
            GetParam() == Generation::kSecond ? S_OK : E_NOINTERFACE);
}

TEST(OutputDevicesTest, RefusesIndicesOutsideTheList) {
  TestPlayer player(Generation::kFirst);
  const auto config = player.Query<IPlayerConfig>();
  // A null list with size 0 asks for the number of devices. With a list, the answer is the number
  // of indices written, so size 0 gives 0 there.
  const int count = config->GetOutputDevices(nullptr, 0);
  // Two are needed, because device 1 is selected further down.
  ASSERT_GE(count, 2);
  EXPECT_EQ(config->GetOutputDevices(nullptr, -1), -1);
  int indices[2] = {-1, -1};
  EXPECT_EQ(config->GetOutputDevices(indices, 0), 0);
  EXPECT_EQ(config->GetOutputDevices(indices, 2), 2);
  EXPECT_THAT(indices, testing::ElementsAre(0, 1));

  wchar_t name[3] = {};
  EXPECT_EQ(config->GetOutputDeviceName(-1, name, 3), -1);
  // The valid indices are 0 to count - 1, so count is the first one past the end.
  EXPECT_EQ(config->GetOutputDeviceName(count, name, 3), -1);
  const int length = config->GetOutputDeviceName(0, nullptr, 0);
  ASSERT_GT(length, 3);
  // The name is longer than the buffer, as asserted above, yet the call does not answer -1 as it
  // does for a bad index.
  EXPECT_EQ(config->GetOutputDeviceName(0, name, 3), 6);

  // A refused index selects the first device.
  ASSERT_TRUE(config->SelectOutputDevice(1, 0));
  EXPECT_FALSE(config->SelectOutputDevice(-1, 0));
  int selected = -1;
  config->GetSelectedOutputDevice(&selected, nullptr);
  EXPECT_EQ(selected, 0);

  // The player still plays, through the device that is selected.
  player.Open(Fixture("tone.wav", "ffmpeg -f lavfi -i sine=1000:d=1 $OUT"));
  ASSERT_TRUE(player.PlayWhenOpened());
  EXPECT_TRUE(player.WaitFor(Event::kEndOfStream));
}

TEST_P(InterfacesTest, MakesTheSingingControlOnceAndForwardsToIt) {
  const auto singing = player_.Query<ISingingControl>();
  // Before Create the volume reads 100 and cannot be set, whereas the playback mode is kept even
  // without the control.
  EXPECT_EQ(singing->GetMicVolume(), 100);
  EXPECT_FALSE(singing->SetMicVolume(50));
  singing->SetPlaybackMode(7);
  EXPECT_EQ(singing->GetPlaybackMode(), 7);

  EXPECT_NE(singing->Create(nullptr), 0);
  // The second Create answers 0 because the control already exists; the volume set afterwards
  // shows that the first one is still in use.
  EXPECT_EQ(singing->Create(nullptr), 0);
  EXPECT_TRUE(singing->SetMicVolume(50));
  EXPECT_EQ(singing->GetMicVolume(), 50);
  EXPECT_FALSE(singing->Reserved());
  singing->Destroy();
  // Destroy drops the volume of 50 along with the control, so the default is back and Create
  // succeeds again.
  EXPECT_EQ(singing->GetMicVolume(), 100);
  EXPECT_NE(singing->Create(nullptr), 0);
}

TEST(ExportsTest, ThoseWithoutTheirObjectsFailAsTheirCallersExpect) {
  const HMODULE library = PlayerLibrary();
  EXPECT_EQ(kProbeStreamUrl.From(library)(L"http://127.0.0.1:1/"), -1);
  // The test puts no disc.iso in the folder, and passes null where the track information would go.
  EXPECT_FALSE(kGetCDTrackInfo.From(library)((TempDir() / "disc.iso").wstring().c_str(), nullptr));
  EXPECT_FALSE(kReturnFalse.From(library)(1, 2, 3, 4, 5, 6));
}

}  // namespace
}  // namespace tarvo::test
