// Players that come and go beside each other.

#include <gmock/gmock.h>

#include <dshow.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <map>
#include <sstream>

#include <memory>
#include <random>

#include "host/player/media.h"
#include "support/sound.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;

// The process's kernel handles by type, found by asking about each possible value.
std::map<std::wstring, int> HandleTypes() {
  using QueryObject = NTSTATUS(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  constexpr int kObjectTypeInformation = 2;
  const auto query = reinterpret_cast<QueryObject>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  std::map<std::wstring, int> types;
  for (uintptr_t value = 4; value < 0x40000; value += 4) {
    const auto handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!GetHandleInformation(handle, &flags)) continue;
    alignas(UNICODE_STRING) char buffer[1024];
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
    if (query(handle, kObjectTypeInformation, buffer, sizeof(buffer), nullptr) != 0) {
      ++types[L"unknown"];
    } else {
      ++types[std::wstring(name->Buffer, name->Length / sizeof(wchar_t))];
    }
  }
  return types;
}

// Whether no type has more handles than `limit` allows, with `extra` more for some. Registry keys
// are left out: Wine's system device enumerator keeps two keys, and then one for each device,
// every time that it lists the audio renderers, even once everything that it gave has been
// released. The output-device list is made again whenever both players have gone, so the keys
// grow in steps of 13 or 14 during such a storm. Under Wine 8 with 12 audio renderers, this alone
// holds 14 more keys each time:
//   CoCreateInstance(CLSID_SystemDeviceEnum, ..., IID_ICreateDevEnum, &categories);
//   categories->CreateClassEnumerator(CLSID_AudioRendererCategory, &renderers, 0);
//   while (renderers->Next(1, &moniker, nullptr) == S_OK) {
//     moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, &bag);  // Then all released.
//   }
bool NoMoreHandles(const std::map<std::wstring, int>& limit,
                   const std::map<std::wstring, int>& extra = {}) {
  for (const auto& [type, count] : HandleTypes()) {
    if (type == L"Key") continue;
    const auto allowed = limit.find(type);
    const auto more = extra.find(type);
    if (count >
        (allowed == limit.end() ? 0 : allowed->second) + (more == extra.end() ? 0 : more->second)) {
      return false;
    }
  }
  return true;
}

std::string Describe(const std::map<std::wstring, int>& types) {
  std::ostringstream text;
  for (const auto& [type, count] : types) {
    text << ' ' << std::filesystem::path(type).string() << '=' << count;
  }
  return text.str();
}

Sound ToSound(const TappedSound& tapped) {
  EXPECT_EQ(tapped.bits, 16);
  if (tapped.bits != 16) return {};
  return Sound::FromPcm16(tapped.Samples16(), tapped.sample_rate, tapped.channels);
}

class LifetimeTest : public testing::TestWithParam<Generation> {};
INSTANTIATE_FOR_BOTH_GENERATIONS(LifetimeTest);

TEST_P(LifetimeTest, DestroyingOneOfTwoPlayingPlayersLeavesTheOtherPlaying) {
  TestPlayer kept(GetParam());
  kept.Open(ToneFile("wav", 30));
  ASSERT_TRUE(kept.PlayWhenOpened());
  auto destroyed = std::make_unique<TestPlayer>(GetParam());
  destroyed->Open(ToneFile("wav", 30, "3000"));
  ASSERT_TRUE(destroyed->PlayWhenOpened());
  kept.Dsp([](auto& dsp) { dsp.EnableSpectrum(1); });
  ASSERT_TRUE(WaitUntil([&] { return !kept.events(kSpectrum).empty(); }));

  destroyed.reset();
  // The processing of the sound, process-wide, now serves the player that is left.
  kept.tap().Clear();
  kept.Dsp([&](auto& dsp) { dsp.SetHostProcessor(&kept.tap()); });
  ASSERT_TRUE(WaitUntil([&] { return kept.tap().sound().frames() > 44100 / 2; }));
  const Sound sound = ToSound(kept.tap().sound());
  EXPECT_NEAR(sound.ToneLevel(1000), kToneAmplitude, 0.03);
  EXPECT_LT(sound.ToneLevel(3000), 0.01);

  const size_t spectra = kept.events(kSpectrum).size();
  EXPECT_TRUE(WaitUntil([&] { return kept.events(kSpectrum).size() > spectra + 5; }));
  // The first generation reports only the request that was opened last in the process.
  if (GetParam() == Generation::kSecond) {
    const int64_t position = kept.events(kPosition).back().value;
    EXPECT_TRUE(kept.WaitForPosition(position + 500 * kMillisecond));
  }
}

// Commands in a random order, given faster than the players can follow, on two players that are
// destroyed and made again now and then.
TEST_P(LifetimeTest, AStormOfCommandsOnTwoPlayersLeavesNothingBehind) {
  const std::vector<std::filesystem::path> files = {
      ToneFile("wav", 1), ToneFile("mp3", 2),
      WriteText(TempDir() / "noise.bin", std::string(4096, '\x5A'))};
  std::map<std::wstring, int> per_graph;
  {
    // Whatever the process keeps once it has played.
    TestPlayer warm(GetParam());
    std::ignore = warm.PlayToEnd(files[0]);
    // Wine's filter graph manager keeps a handle of each of its instances for good.
    const std::map<std::wstring, int> before = HandleTypes();
    base::ComPtr<IFilterGraph> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                               graph.PutVoid()),
              S_OK);
    graph = nullptr;
    for (const auto& [type, count] : HandleTypes()) per_graph[type] = count - before.at(type);
  }
  const int threads = ThreadCount();
  const std::map<std::wstring, int> handles = HandleTypes();
  ASSERT_GT(handles.size(), 2u);

  const unsigned seed = 20261229 + static_cast<unsigned>(GetParam());
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  const auto below = [&](int bound) { return std::uniform_int_distribution(0, bound - 1)(random); };
  std::unique_ptr<TestPlayer> players[2];
  int opens = 2;  // With those at the end.
  for (int step = 0; step < 300; ++step) {
    std::unique_ptr<TestPlayer>& player = players[below(2)];
    if (!player) player = std::make_unique<TestPlayer>(GetParam());
    switch (below(8)) {
      case 0:
      case 1:
        player->Open(files[below(3)]);
        ++opens;
        break;
      case 2:
        player->Play();
        break;
      case 3:
        player->Pause();
        break;
      case 4:
        player->Seek(below(1500) * kMillisecond);
        break;
      case 5:
        player->Stop();
        break;
      case 6:
        player.reset();
        break;
      case 7:
        PumpFor(std::chrono::milliseconds(below(50)));
        break;
    }
  }
  // Both can still play.
  for (std::unique_ptr<TestPlayer>& player : players) {
    if (!player) player = std::make_unique<TestPlayer>(GetParam());
    player->Open(files[0]);
    ASSERT_TRUE(player->PlayWhenOpened());
  }
  for (std::unique_ptr<TestPlayer>& player : players) player.reset();

  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; }))
      << ThreadCount() << " threads, " << threads << " before";
  std::map<std::wstring, int> allowance;
  for (const auto& [type, count] : per_graph) allowance[type] = count * opens;
  EXPECT_TRUE(WaitUntil([&] { return NoMoreHandles(handles, allowance); }))
      << "handles:" << Describe(HandleTypes()) << "; before:" << Describe(handles)
      << "; the platform's own for each of " << opens << " graphs:" << Describe(per_graph);
}

}  // namespace
}  // namespace tarvo::test
