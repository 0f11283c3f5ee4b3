#include <gmock/gmock.h>

#include <vector>

#include "playback/graph/audio_renderer_candidates.h"
#include "playback/graph/candidate_tables.h"
#include "playback/playback_tasks.h"

namespace tarvo {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// Devices that note which of them were made, and make nothing.
class Devices {
 public:
  explicit Devices(int count, int asio = -1) {
    std::vector<OutputDeviceList::Device> devices;
    for (int i = 0; i < count; ++i) {
      devices.push_back({.name = std::to_wstring(i), .is_asio = i == asio, .create = [this, i] {
                           made.push_back(i);
                           return ComPtr<IBaseFilter>();
                         }});
    }
    list.emplace(std::move(devices));
  }

  // The devices in the order of trying, and how many candidates there were.
  int Walk(int preferred) {
    AudioRendererCandidates candidates(*list, preferred);
    int offered = 0;
    for (int pass = 0; pass < 2; ++pass) {
      candidates.Reset();
      offered = 0;
      made.clear();
      for (ComPtr<IBaseFilter> filter; candidates.Next(&filter) != S_FALSE;) ++offered;
    }
    return offered;
  }

  std::optional<OutputDeviceList> list;
  std::vector<int> made;
};

TEST(AudioRendererCandidatesTest, OffersThePreferredDeviceFirstThenTheOthersInOrder) {
  struct Case {
    int preferred;
    std::vector<int> order;
  };
  for (const Case& test :
       {Case{3, {3, 0, 1, 2, 4}}, Case{0, {0, 1, 2, 3, 4}}, Case{4, {4, 0, 1, 2, 3}},
        Case{-1, {0, 1, 2, 3, 4}}, Case{9, {0, 1, 2, 3, 4}}}) {
    Devices devices(5);
    EXPECT_EQ(devices.Walk(test.preferred), 5);
    EXPECT_THAT(devices.made, ElementsAreArray(test.order)) << test.preferred;
  }
}

TEST(AudioRendererCandidatesTest, TriesAnAsioDriverOnlyWhenItIsPreferred) {
  Devices devices(3, /*asio=*/1);
  EXPECT_EQ(devices.Walk(0), 3);
  EXPECT_THAT(devices.made, ElementsAre(0, 2));
  EXPECT_EQ(devices.Walk(1), 3);
  EXPECT_THAT(devices.made, ElementsAre(1, 0, 2));
}

TEST(SplitterCandidatesTest, YieldsTheSameSequenceAfterAReset) {
  TableCandidates splitters = SplitterCandidates();
  std::vector<HRESULT> passes[2];
  for (std::vector<HRESULT>& results : passes) {
    splitters.Reset();
    while (true) {
      ComPtr<IBaseFilter> filter;
      const HRESULT result = splitters.Next(&filter);
      if (result == S_FALSE) break;
      results.push_back(result);
    }
  }
  EXPECT_EQ(passes[0], passes[1]);
  // Our own MPEG audio and Matroska splitters come first.
  ASSERT_GE(passes[0].size(), 2u);
  EXPECT_EQ(passes[0][0], S_OK);
  EXPECT_EQ(passes[0][1], S_OK);
}

TEST(BufferingPercentTest, IsAShareOfTheBufferAndZeroWithoutOne) {
  EXPECT_EQ(BufferingPercent(1'000, 4'000), 25);
  EXPECT_EQ(BufferingPercent(8'000, 4'000), 100);
  EXPECT_EQ(BufferingPercent(-5, 4'000), 0);
  EXPECT_EQ(BufferingPercent(1'000, 0), 0);
  EXPECT_EQ(BufferingPercent(INT64_MAX, 3), 100);
}

}  // namespace
}  // namespace tarvo
