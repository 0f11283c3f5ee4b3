// The graphs that the builder makes for the media that it routes, and the audio output that it
// puts in anew after a device error.

#include <gmock/gmock.h>

#include <dshow.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/asp/asp_manager.h"
#include "filter_base/pin_walkers.h"
#include "playback/graph/graph_builder.h"
#include "playback/source_factory.h"
#include "support/rig.h"

namespace tarvo {
namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAreArray;

// One second of a 1 kHz sine in stereo. The codec has to suit the container that the extension of
// `name` stands for, as "libmp3lame" does ".mp3".
std::filesystem::path Tone(const std::string& name, const std::string& codec) {
  return test::Fixture(name, "ffmpeg -f lavfi -i sine=1000:d=1 -ac 2 -c:a " + codec + " $OUT");
}

// Matroska with one Vorbis stream for each tone.
std::filesystem::path Streams(int count) {
  std::string command = "ffmpeg";
  std::string maps;
  // Inputs and maps are gathered apart because every input has to stand before the output's
  // options. For a count of 2 the inputs are sines of 1000 and 2000 Hz, followed by " -map 0 -map
  // 1"; without maps ffmpeg would keep a single audio stream.
  for (int i = 0; i < count; ++i) {
    command += " -f lavfi -i sine=" + std::to_string(1000 * (i + 1)) + ":d=1";
    maps += " -map " + std::to_string(i);
  }
  return test::Fixture("builder-streams" + std::to_string(count) + ".mkv",
                       command + maps + " -c:a libvorbis -cues_to_front 1 $OUT");
}

// A filter that cannot tell its name becomes "?", which matches no expected name and so shows up
// in the failed comparison.
std::wstring NameOf(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (FAILED(filter->QueryFilterInfo(&info))) return L"?";
  // QueryFilterInfo hands out a counted reference to the graph, which would leak here as only the
  // name is wanted.
  if (info.pGraph) info.pGraph->Release();
  return info.achName;
}

// The graph manager numbers the names that are already taken, decoders' in particular, by its
// own count, which candidates that were tried and removed also advance.
std::vector<std::wstring> FilterNames(const ComPtr<IFilterGraph>& graph) {
  std::vector<std::wstring> names;
  ComPtr<IEnumFilters> filters;
  if (!graph || FAILED(graph->EnumFilters(&filters))) return names;
  // The enumerator's S_FALSE at the end is a success code too, so the loop compares with S_OK
  // instead of testing for failure.
  for (ComPtr<IBaseFilter> filter; filters->Next(1, &filter, nullptr) == S_OK;) {
    std::wstring name = NameOf(filter.get());
    // "Decoder 0002" is cut to "Decoder", so expectations need no numbers, while two decoders
    // still make two entries.
    if (name.starts_with(L"Decoder")) name = L"Decoder";
    names.push_back(std::move(name));
  }
  return names;
}

// Whether the output of the filter named `from` goes straight into the one named `to`.
bool Feeds(const ComPtr<IFilterGraph>& graph, const wchar_t* from, const wchar_t* to) {
  ComPtr<IBaseFilter> upstream;
  ComPtr<IPin> output;
  ComPtr<IPin> peer;
  PIN_INFO info{};
  // Only the first output pin is looked at. An output that is not connected makes ConnectedTo
  // fail, so it counts as feeding nothing.
  if (FAILED(graph->FindFilterByName(from, &upstream)) ||
      FAILED(GetFirstPinByDirection(&output, upstream.get(), PINDIR_OUTPUT)) ||
      FAILED(output->ConnectedTo(&peer)) || FAILED(peer->QueryPinInfo(&info))) {
    return false;
  }
  const ComPtr<IBaseFilter> downstream(info.pFilter);
  // QueryPinInfo returned a counted pointer. It is given back only after `downstream` holds the
  // filter, which is still needed for its name.
  if (info.pFilter) info.pFilter->Release();
  return downstream && NameOf(downstream.get()) == to;
}

class GraphBuilderTest : public testing::Test {
 protected:
  GraphBuilderTest() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~GraphBuilderTest() override { CoUninitialize(); }

  // Checks the source with EXPECT, as gtest's ASSERT can return only from a void function and this
  // one hands the builder's result to the test.
  HRESULT Build(const std::filesystem::path& file) {
    ComPtr<IBaseFilter> source;
    EXPECT_EQ(CreateMediaSource(file.wstring(), &source), S_OK) << file;
    return builder_.Build(source.get(), ASPManager::GetInstance());
  }

  GraphBuilder builder_;
};

TEST_F(GraphBuilderTest, RoutesEachStreamThroughWhatItNeedsAndNoMore) {
  const std::wstring kAudioTail[] = {L"ASP Filter", L"Audio Renderer 0"};
  struct Case {
    std::filesystem::path file;
    std::vector<std::wstring> between;  // Splitter and tail.
  };
  const Case kCases[] = {
      // Uncompressed sound goes to the tail without a decoder.
      {Tone("builder-tone.wav", "pcm_s16le"), {}},
      {Tone("builder-tone.mp3", "libmp3lame"), {L"Decoder"}},
      // Each stream is decoded before the selector.
      {Streams(2), {L"Decoder", L"Decoder", L"Stream Selector"}},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.file.string());
    ASSERT_EQ(Build(test.file), S_OK);
    // For two streams this comes to seven names: source, splitter, two decoders, selector, ASP
    // filter and renderer.
    std::vector<std::wstring> expected = {L"Source Filter", L"Media Splitter"};
    expected.insert(expected.end(), test.between.begin(), test.between.end());
    expected.insert(expected.end(), std::begin(kAudioTail), std::end(kAudioTail));
    // The order of enumeration does not matter, but the number of equal names does: one decoder
    // for two streams would fail.
    EXPECT_THAT(FilterNames(builder_.graph()), UnorderedElementsAreArray(expected));
    EXPECT_TRUE(Feeds(builder_.graph(), L"ASP Filter", L"Audio Renderer 0"));
    EXPECT_NE(builder_.GetBasicAudio(), nullptr);
    EXPECT_NE(builder_.GetAudioInfo(), nullptr);
    EXPECT_FALSE(builder_.HasVideoRenderer());
    // Three filters in between stand for "has a selector", which holds for these cases only. A new
    // case with three filters and no selector would need another test here.
    EXPECT_EQ(builder_.FindStreamSelector() != nullptr, test.between.size() == 3);
    // The cases share the fixture's one builder, so each graph is dropped before the next is
    // built.
    builder_.Reset();
  }
}

TEST_F(GraphBuilderTest, AFailedBuildLeavesNoGraph) {
  const std::filesystem::path noise = test::TempDir() / "noise.bin";
  test::WriteText(noise, std::string(4096, '\x5A'));
  // Two streams build in the test above, three are refused. The second build also follows a failed
  // one with no Reset between them.
  for (const auto& [file, result] : {std::pair(noise, VFW_E_UNKNOWN_FILE_TYPE),
                                     std::pair(Streams(3), VFW_E_UNSUPPORTED_AUDIO)}) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(Build(file), result);
    EXPECT_EQ(builder_.graph(), nullptr);
    EXPECT_EQ(builder_.GetBasicAudio(), nullptr);
  }
}

TEST_F(GraphBuilderTest, RebuildingTheAudioOutputPutsANewRendererBehindTheSameChain) {
  // An MP3 puts a decoder into the chain, so the links on both sides of the ASP filter can be
  // checked after the rebuild.
  ASSERT_EQ(Build(Tone("builder-tone.mp3", "libmp3lame")), S_OK);
  // Held to the end of the test: while this reference lives, the new renderer cannot get the old
  // one's address, so comparing the two pointers is meaningful.
  ComPtr<IBaseFilter> old_renderer;
  ASSERT_EQ(builder_.graph()->FindFilterByName(L"Audio Renderer 0", &old_renderer), S_OK);

  bool no_device = false;
  ASSERT_EQ(builder_.RebuildAudioOutput(&no_device), S_OK);
  EXPECT_FALSE(no_device);
  ComPtr<IBaseFilter> new_renderer;
  ASSERT_EQ(builder_.graph()->FindFilterByName(L"Audio Renderer 0", &new_renderer), S_OK);
  EXPECT_NE(new_renderer, old_renderer);
  // A filter that has been taken out of its graph reports a null graph. This shows that the old
  // renderer was removed and not just disconnected.
  FILTER_INFO info{};
  ASSERT_EQ(old_renderer->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  if (info.pGraph) info.pGraph->Release();
  EXPECT_TRUE(Feeds(builder_.graph(), L"Decoder", L"ASP Filter"));
  EXPECT_TRUE(Feeds(builder_.graph(), L"ASP Filter", L"Audio Renderer 0"));
}

}  // namespace
}  // namespace tarvo
