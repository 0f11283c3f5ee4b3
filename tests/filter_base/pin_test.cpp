/*
 * Checks how pins connect, negotiate, end a stream and are enumerated, and then the walkers that
 * search a filter's pins. Most tests build a FilterChain of a test source and a test sink, and
 * steer the sink through its `accepts` and `requirements` before connecting. The order within a
 * test matters, since a connection or a pause made by one step decides the result of the next.
 */
#include <gtest/gtest.h>

#include "filter_base/pin_walkers.h"
#include "support/filters/test_filters.h"

namespace tarvo::test {
namespace {

const MediaType kStereo = MakePcmType(44100, 2, 16);

TEST(Pins, ConnectOnlyOnceAndOnlyWhileStopped) {
  FilterChain chain(kStereo, {});
  IPin* const output = &chain.source->output();
  IPin* const input = &chain.sink->input();

  // With no type given, the output runs out of candidates; with a complete type there is only that
  // one to refuse, hence the two different errors.
  chain.sink->accepts = [](const MediaType&) { return false; };
  EXPECT_EQ(output->Connect(input, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_EQ(output->Connect(input, &kStereo), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(output->Disconnect(), S_FALSE);

  chain.sink->accepts = [](const MediaType&) { return true; };
  // A null subtype leaves the type partial: it only narrows what the source offers. Video matches
  // nothing there, while audio lets kStereo through.
  const MediaType any_video(MEDIATYPE_Video, GUID_NULL);
  const MediaType any_audio(MEDIATYPE_Audio, GUID_NULL);
  EXPECT_EQ(output->Connect(input, &any_video), VFW_E_NO_ACCEPTABLE_TYPES);
  ASSERT_EQ(output->Connect(input, &any_audio), S_OK);
  EXPECT_TRUE(chain.sink->input().media_type() == kStereo);
  EXPECT_EQ(output->Connect(input, nullptr), VFW_E_ALREADY_CONNECTED);

  ASSERT_HRESULT_SUCCEEDED(chain.control->Pause());
  EXPECT_EQ(output->Disconnect(), VFW_E_NOT_STOPPED);
}

TEST(Pins, AFailedAllocatorNegotiationLeavesBothEndsFree) {
  FilterChain chain(kStereo, {});
  // An alignment must be a power of two, so 3 fails the allocator step. The media type is agreed
  // by then, and both pins have to be let go again.
  chain.sink->requirements = {.cbAlign = 3};
  EXPECT_EQ(chain.Connect(), VFW_E_BADALIGN);
  EXPECT_FALSE(chain.source->output().IsConnected());
  EXPECT_FALSE(chain.sink->input().IsConnected());
}

TEST(Pins, AStreamThatEndsWhilePausedCompletesOnRun) {
  FilterChain chain(kStereo, {});
  ASSERT_HRESULT_SUCCEEDED(chain.Connect());
  EXPECT_EQ(chain.source->output().DeliverEndOfStream(), VFW_E_WRONG_STATE);
  ASSERT_HRESULT_SUCCEEDED(chain.control->Pause());
  // Otherwise the graph would handle EC_COMPLETE itself and TakeEvent could not see it.
  chain.events->CancelDefaultHandling(EC_COMPLETE);
  EXPECT_EQ(chain.source->output().DeliverEndOfStream(), S_OK);
  EXPECT_FALSE(chain.TakeEvent(EC_COMPLETE));
  ASSERT_EQ(chain.sink->Run(0), S_OK);
  EXPECT_TRUE(chain.TakeEvent(EC_COMPLETE));
}

TEST(Pins, HaveEmptyNamesAndKeepTheirFilterAlive) {
  // The temporary reference to the sink ends with this statement, so from here on the pin alone
  // keeps the filter alive.
  ComPtr<IPin> pin = &MakeCom<TestSink>()->input();
  PIN_INFO info;
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
  // QueryPinInfo adds a reference to the filter that the caller must release; keeping it would
  // spoil the count checked at the end.
  info.pFilter->Release();
  EXPECT_STREQ(info.achName, L"");
  LPWSTR id = nullptr;
  ASSERT_EQ(pin->QueryId(&id), S_OK);
  EXPECT_STREQ(base::CoTaskMemPtr<wchar_t>(id).get(), L"");
  EXPECT_FALSE(pin.As<IBaseFilter>());
  // Detach hands over the reference without releasing it, so this Release is the last one and must
  // bring the count to 0.
  EXPECT_EQ(pin.Detach()->Release(), 0u);
}

TEST(Pins, AnEnumerationNoticesChangedPins) {
  const auto filter = MakeCom<TestSink>();
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(&pins), S_OK);
  filter->IncrementPinVersion();
  ComPtr<IPin> pin;
  EXPECT_EQ(pins->Next(1, &pin, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
  pins->Reset();
  ComPtr<IEnumPins> clone;
  ASSERT_EQ(pins->Clone(&clone), S_OK);
  // Skipping two runs past the sink's single pin. The clone has its own position and still finds
  // that pin.
  EXPECT_EQ(pins->Skip(2), S_FALSE);
  EXPECT_EQ(clone->Next(1, &pin, nullptr), S_OK);
  EXPECT_EQ(clone->Next(1, &pin, nullptr), S_FALSE);
}

TEST(PinWalkers, SelectByDirectionConnectionAndType) {
  FilterChain chain(kStereo, {});
  IBaseFilter* const sink = chain.sink.get();
  std::vector<ComPtr<IPin>> audio;
  const auto collect_audio = [&] {
    return EnumeratePins(sink, PinConnectionMajorTypeSelector(MEDIATYPE_Audio), true,
                         GeneralCollector(&audio));
  };
  ComPtr<IPin> pin;
  EXPECT_EQ(collect_audio(), S_FALSE);
  EXPECT_EQ(GetFirstPinByDirection(&pin, sink, PINDIR_OUTPUT), E_FAIL);
  EXPECT_EQ(GetFirstUnconnectedInputPin(&pin, sink), S_OK);

  ASSERT_HRESULT_SUCCEEDED(chain.Connect());
  EXPECT_EQ(GetFirstUnconnectedInputPin(&pin, sink), E_FAIL);
  EXPECT_EQ(collect_audio(), S_OK);
  EXPECT_EQ(audio.size(), 1u);

  MediaType type;
  // The sink's input offers no types of its own, even when connected; the source's output does.
  EXPECT_EQ(GetFirstMediaType(&type, &chain.sink->input()), E_FAIL);
  EXPECT_EQ(GetFirstMediaType(&type, &chain.source->output()), S_OK);
  EXPECT_TRUE(type == kStereo);
}

class NoPins : public base_classes_port::BaseFilter {
 public:
  int GetPinCount() override { return 0; }
  base_classes_port::BasePin* GetPin(int) override { return nullptr; }
};

TEST(PinWalkers, FindNothingOnAFilterWithoutPins) {
  const auto filter = MakeCom<NoPins>();
  std::vector<ComPtr<IPin>> pins;
  EXPECT_EQ(EnumeratePins(filter.get(), {}, true, GeneralCollector(&pins)), S_FALSE);
  // A pointer that is not null shows that a failed search clears the result.
  IPin* pin = reinterpret_cast<IPin*>(&pins);
  EXPECT_EQ(GetFirstPinByDirection(&pin, filter.get(), PINDIR_INPUT), E_FAIL);
  EXPECT_EQ(pin, nullptr);
  EXPECT_EQ(GetFirstPinByDirection(nullptr, filter.get(), PINDIR_INPUT), E_POINTER);
  EXPECT_EQ(EnumeratePins(nullptr, {}, true, GeneralCollector(&pins)), E_POINTER);
}

TEST(PinWalkers, CompoundSelectorsConsultTheSecondOnlyWhenItDecides) {
  const EnumSelector<IPin> yes = [](IPin*) { return true; };
  const EnumSelector<IPin> no = [](IPin*) { return false; };
  // The second selector always selects, so the result is true if it was consulted or if the first
  // one said yes. For `no` in a conjunction, neither holds: the second is skipped and the result
  // is false.
  const struct {
    const EnumSelector<IPin>& first;
    bool conjunction;
    bool consulted;
  } kCases[] = {{yes, false, false}, {no, false, true}, {no, true, false}, {yes, true, true}};
  for (const auto& c : kCases) {
    bool consulted = false;
    const EnumSelector<IPin> second = [&](IPin*) { return consulted = true; };
    const bool selected = CompoundSelector(c.first, second, c.conjunction)(nullptr);
    EXPECT_EQ(consulted, c.consulted) << "case " << &c - kCases;
    EXPECT_EQ(selected, c.consulted || c.first(nullptr)) << "case " << &c - kCases;
  }
}

}  // namespace
}  // namespace tarvo::test
