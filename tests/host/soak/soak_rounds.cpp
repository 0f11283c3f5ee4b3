#include "host/soak/soak_rounds.h"

#include <dshow.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <vector>

#include "base/com_ptr.h"

namespace tarvo::test {
namespace {

constexpr int64_t kSeek = static_cast<int64_t>(kSoakSeekSeconds * kSecond);

// Objects made to see what each leaves behind; more than one, so that a handle that the system
// happens to open meanwhile is not taken for theirs.
constexpr int kProbes = 4;

// Runs `make_and_release` kProbes times, and returns what each run left open, by handle type.
// `given_out`, when there is one, lists handles that the system gave the caller.
std::map<std::string, int> LeftBehind(const std::string& what,
                                      const std::function<void()>& make_and_release,
                                      const std::vector<uintptr_t>* given_out = nullptr) {
  // The host's apartment, when no player keeps one.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::set<uintptr_t> before = OpenHandles();
  for (int i = 0; i < kProbes; ++i) make_and_release();
  std::map<std::string, int> left;
  std::map<std::string, int> evidence;  // By type, name and whether the caller had it.
  for (const uintptr_t handle : OpenHandles()) {
    if (before.contains(handle)) continue;
    const std::string type = HandleType(handle);
    ++left[type];
    const std::wstring name = HandleName(handle);
    std::string described =
        type + ", " + (name.empty() ? "unnamed" : std::filesystem::path(name).string());
    if (given_out) {
      described += std::ranges::count(*given_out, handle) ? ", given out" : ", never given out";
    }
    ++evidence[described];
  }
  if (SUCCEEDED(com)) CoUninitialize();
  std::cout << kProbes << " " << what << " of the system's own, made and released, left open:\n";
  if (evidence.empty()) std::cout << "  nothing\n";
  for (const auto& [described, count] : evidence) {
    std::cout << "  " << count << " x " << described << '\n';
  }
  for (auto& [type, count] : left) count /= kProbes;
  std::erase_if(left, [](const auto& entry) { return entry.second == 0; });
  return left;
}

}  // namespace

int RoundsFromEnvironment(const char* variable, int fallback) {
  const char* text = std::getenv(variable);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end || value < 1) {
    ADD_FAILURE() << variable << " is not a count of rounds: " << text;
    return fallback;
  }
  return static_cast<int>(value);
}

void PlayRound(TestPlayer& player, const SoakFile& file) {
  SCOPED_TRACE(file.name);
  using enum Event;
  // The host's own log of every event of every round would grow with the rounds, and the sound that
  // it kept would fill its heap with blocks of every size: this host keeps neither.
  player.ForgetEvents();
  player.tap().KeepSound(false);
  // The host processor is process-wide, and this player may not be the one that set it last.
  player.Dsp([&](auto& dsp) { dsp.SetHostProcessor(&player.tap()); });
  player.Open(file.path);
  ASSERT_TRUE(player.WaitFor(kOpened));
  player.Play();
  ASSERT_TRUE(player.WaitFor(kPlaying));
  const size_t before_seek = player.tap().byte_count();
  player.Seek(kSeek);
  ASSERT_TRUE(player.WaitForPosition(kSeek));
  ASSERT_TRUE(WaitUntil([&] { return player.tap().byte_count() > before_seek; }))
      << "no sound after the seek";
  player.Stop();
  ASSERT_TRUE(player.WaitFor(kStopped));
}

std::map<std::string, int> PlatformHandlesPerGraph() {
  std::vector<uintptr_t> notification_handles;
  return LeftBehind(
      "filter graphs",
      [&] {
        base::ComPtr<IMediaEvent> graph;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IMediaEvent, graph.PutVoid()),
                  S_OK);
        OAEVENT handle = 0;
        ASSERT_EQ(graph->GetEventHandle(&handle), S_OK);
        notification_handles.push_back(static_cast<uintptr_t>(handle));
      },
      &notification_handles);
}

std::map<std::string, int> PlatformHandlesPerDeviceListing() {
  return LeftBehind("listings of the audio renderers", [] {
    base::ComPtr<ICreateDevEnum> categories;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICreateDevEnum, categories.PutVoid()),
              S_OK);
    base::ComPtr<IEnumMoniker> renderers;
    ASSERT_EQ(categories->CreateClassEnumerator(CLSID_AudioRendererCategory, &renderers, 0), S_OK);
    for (base::ComPtr<IMoniker> moniker; renderers->Next(1, &moniker, nullptr) == S_OK;) {
      base::ComPtr<IPropertyBag> bag;
      EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()), S_OK);
    }
  });
}

double PlatformHeapBytesPerPlayback() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  constexpr int kMade = 50;
  double total = 0;
  for (const auto& [what, class_id] : {std::pair{"filter graphs", CLSID_FilterGraph},
                                       std::pair{"DirectSound renderers", CLSID_DSoundRender}}) {
    const auto make_and_release = [&class_id] {
      base::ComPtr<IUnknown> object;
      ASSERT_EQ(
          CoCreateInstance(class_id, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
          S_OK);
    };
    // The first of each loads what it needs once.
    for (int i = 0; i < 2; ++i) make_and_release();
    const int64_t before = MeasureProcess().HeapBlockBytes();
    for (int i = 0; i < kMade; ++i) make_and_release();
    const double each = static_cast<double>(MeasureProcess().HeapBlockBytes() - before) / kMade;
    std::cout << kMade << " " << what << " of the system's own, made and released, keep " << each
              << " bytes of the heaps each\n";
    total += std::max(each, 0.0);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return total;
}

void AddTimes(std::map<std::string, int>& total, const std::map<std::string, int>& each,
              int times) {
  for (const auto& [type, count] : each) total[type] += count * times;
}

ProcessFigures MeasureSettled(int threads) {
  std::ignore = WaitUntil([&] { return ThreadCount() <= threads; });
  return MeasureProcess();
}

void ExpectFlat(const FigureTrend& trend, const GrowthBound& bound,
                const std::map<std::string, int>& platform_handles) {
  std::cout << trend.Describe() << std::flush;
  for (const std::string& failure : trend.Judge(bound, platform_handles)) {
    ADD_FAILURE() << failure;
  }
}

}  // namespace tarvo::test
