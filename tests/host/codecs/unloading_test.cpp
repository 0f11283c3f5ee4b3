// The library loaded, used and freed over and over in one process, as the kernel does once for
// each graph that asks it for a class: every cycle must give back what it took.

#include <gmock/gmock.h>

#include <windows.h>

#include <dshow.h>
#include <tlhelp32.h>

#include <cmath>
#include <vector>

#include "base/com_ptr.h"
#include "base/handle.h"
#include "codecs/decoder/audio_decoder.h"
#include "codecs/splitter/ffmpeg_splitter.h"
#include "core/codec_library.h"
#include "support/host_objects.h"
#include "support/rig.h"

namespace tarvo::test {
namespace {

using base::ComPtr;

// qedit's renderer that drops what it gets.
constexpr CLSID kNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// The lowest TLS index that is free: it rises when anything keeps one.
DWORD FreeTlsIndex() {
  const DWORD index = TlsAlloc();
  TlsFree(index);
  return index;
}

int ThreadCount() {
  const base::ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  int count = 0;
  THREADENTRY32 entry{.dwSize = sizeof(entry)};
  for (BOOL more = Thread32First(snapshot.get(), &entry); more;
       more = Thread32Next(snapshot.get(), &entry)) {
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  }
  return count;
}

// The process's open kernel handles, found by asking about each value that the first 16,384 can
// have: Wine's GetProcessHandleCount always answers 0.
int HandleCount() {
  int count = 0;
  for (uintptr_t value = 4; value < 0x10000; value += 4) {
    DWORD flags = 0;
    count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != FALSE;
  }
  return count;
}

// Counts what the MP3 encoder writes.
class CountingOutput : public HostObject<IEncoderCallback> {
 public:
  int __stdcall Read(void*, int) override { return -1; }
  int __stdcall Write(const void*, int bytes) override {
    written += bytes;
    return 0;
  }
  int __stdcall Seek(int64_t, int, int64_t* position) override {
    if (position) *position = 0;
    return 0;
  }
  int64_t written = 0;
};

// A tenth of a second of a 1000 Hz tone, 44100 Hz stereo 16-bit.
std::vector<int16_t> Tone() {
  std::vector<int16_t> samples(4410 * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * (i / 2) / 44100.0));
  }
  return samples;
}

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  for (ComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK;) {
    PIN_DIRECTION its = PINDIR_INPUT;
    if (SUCCEEDED(pin->QueryDirection(&its)) && its == direction) return pin;
  }
  return nullptr;
}

// The library, as the kernel's filter loader and encoder factory reach it.
class Codecs {
 public:
  Codecs() : module_(LoadLibraryW((BinDir() / "codecs.dll").c_str())) {
    get_class_ = base::GetExport<decltype(get_class_)>(module_.get(), "DllGetClassObject");
    can_unload_ = base::GetExport<decltype(can_unload_)>(module_.get(), "DllCanUnloadNow");
    query_ = base::GetExport<QueryMediaInfoFn>(module_.get(), "QueryMediaInfo");
  }

  bool loaded() const { return get_class_ && can_unload_ && query_; }
  HRESULT CanUnloadNow() const { return can_unload_(); }
  QueryMediaInfoFn query() const { return query_; }

  template <typename Interface>
  ComPtr<Interface> Make(const CLSID& clsid, const IID& iid) const {
    ComPtr<IClassFactory> factory;
    ComPtr<Interface> object;
    if (SUCCEEDED(get_class_(clsid, IID_IClassFactory, factory.PutVoid()))) {
      factory->CreateInstance(nullptr, iid, object.PutVoid());
    }
    return object;
  }

 private:
  base::ScopedModule module_;
  HRESULT(__stdcall* get_class_)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(__stdcall* can_unload_)() = nullptr;
  QueryMediaInfoFn query_ = nullptr;
};

// Plays `file` through the library's splitter and decoder, in `graph`, to its end.
void PlayThrough(const Codecs& codecs, IGraphBuilder* graph, const std::filesystem::path& file) {
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             source.PutVoid()),
            S_OK);
  ASSERT_EQ(source.As<IFileSourceFilter>()->Load(file.c_str(), nullptr), S_OK);
  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             renderer.PutVoid()),
            S_OK);
  const ComPtr<IBaseFilter> splitter =
      codecs.Make<IUnknown>(codecs::kSplitterClass, IID_IUnknown).As<IBaseFilter>();
  const ComPtr<IBaseFilter> decoder =
      codecs.Make<IUnknown>(codecs::kAudioDecoderClass, IID_IUnknown).As<IBaseFilter>();
  ASSERT_TRUE(splitter && decoder);
  const std::vector<IBaseFilter*> chain = {source.get(), splitter.get(), decoder.get(),
                                           renderer.get()};
  for (IBaseFilter* filter : chain) ASSERT_EQ(graph->AddFilter(filter, nullptr), S_OK);
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    const ComPtr<IPin> out = FirstPin(chain[i], PINDIR_OUTPUT);
    const ComPtr<IPin> in = FirstPin(chain[i + 1], PINDIR_INPUT);
    ASSERT_TRUE(out && in);
    ASSERT_EQ(graph->ConnectDirect(out.get(), in.get(), nullptr), S_OK) << "link " << i;
  }
  ASSERT_EQ(base::Query<IMediaFilter>(graph)->SetSyncSource(nullptr), S_OK);
  const ComPtr<IMediaControl> control = base::Query<IMediaControl>(graph);
  ComPtr<IMediaEvent> events;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaEvent, events.PutVoid()), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  long code = 0;
  EXPECT_EQ(events->WaitForCompletion(static_cast<long>(Scaled(kPatience).count()), &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(control->Stop(), S_OK);
  for (IBaseFilter* filter : chain) ASSERT_EQ(graph->RemoveFilter(filter), S_OK);
}

// Records the tone to MP3, and to an M4A file when `m4a_too`.
void Encode(const Codecs& codecs, const std::vector<int16_t>& tone, bool m4a_too) {
  const WAVEFORMATEX format = {.wFormatTag = WAVE_FORMAT_PCM,
                               .nChannels = 2,
                               .nSamplesPerSec = 44100,
                               .nAvgBytesPerSec = 44100 * 4,
                               .nBlockAlign = 4,
                               .wBitsPerSample = 16};
  const int bytes = static_cast<int>(tone.size() * sizeof(int16_t));
  {
    const auto output = MakeHostObject<CountingOutput>();
    const auto mp3 = codecs.Make<ICodecEncoder>(kMp3EncoderClass, ICodecEncoder::kIid);
    ASSERT_TRUE(mp3);
    ASSERT_EQ(mp3->Init(output.get(), &format), S_OK);
    ASSERT_EQ(mp3->Write(tone.data(), bytes), S_OK);
    ASSERT_EQ(mp3->Finish(), S_OK);
    EXPECT_GT(output->written, 500);
  }
  if (!m4a_too) return;
  const auto m4a = codecs.Make<ICodecEncoder>(kM4aEncoderClass, ICodecEncoder::kIid);
  ASSERT_TRUE(m4a);
  const std::filesystem::path file = TempDir() / "cycle.m4a";
  ASSERT_EQ(m4a.As<ICodecM4AConfig>()->SetOutputPath(file.c_str()), S_OK);
  ASSERT_EQ(m4a->Init(nullptr, &format), S_OK);
  ASSERT_EQ(m4a->Write(tone.data(), bytes), S_OK);
  ASSERT_EQ(m4a->Finish(), S_OK);
  EXPECT_GT(std::filesystem::file_size(file), 500u);
}

// One cycle: load, play a FLAC file through the splitter and decoder, read its media information,
// encode, and free the library once it agrees.
void Cycle(IGraphBuilder* graph, const std::filesystem::path& flac,
           const std::vector<int16_t>& tone, bool m4a_too) {
  {
    const Codecs codecs;
    ASSERT_TRUE(codecs.loaded());
    PlayThrough(codecs, graph, flac);
    int32_t rate = 0;
    EXPECT_TRUE(codecs.query()(HostStream::FromFile(flac).get(), true, nullptr, nullptr, nullptr,
                               nullptr, &rate, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(rate, 44100);
    Encode(codecs, tone, m4a_too);
    ASSERT_EQ(codecs.CanUnloadNow(), S_OK);
  }
  ASSERT_EQ(GetModuleHandleW(L"codecs.dll"), nullptr);
}

TEST(UnloadingTest, ManyCyclesOfLoadingUsingAndFreeingLeaveNothingBehind) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  const std::filesystem::path flac =
      Fixture("cycle.flac", "ffmpeg -v error -f lavfi -i sine=440:d=0.25 -ac 2 -c:a flac $OUT");
  const std::vector<int16_t> tone = Tone();
  {
    // One graph for all cycles: the system's graph manager keeps a handle for each instance.
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()),
              S_OK);
    {
      // Whatever the system and the test's own tracing keep once they have run.
      SCOPED_TRACE("the first cycle");
      ASSERT_NO_FATAL_FAILURE(Cycle(graph.get(), flac, tone, true));
    }
    const DWORD tls = FreeTlsIndex();
    const int threads = ThreadCount();
    const int handles = HandleCount();
    ASSERT_GT(handles, 10);
    constexpr int kCycles = 1500;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
      SCOPED_TRACE(testing::Message() << "cycle " << cycle);
      // The M4A encoder takes a few times as long as all the rest, so it has every tenth cycle.
      ASSERT_NO_FATAL_FAILURE(Cycle(graph.get(), flac, tone, cycle % 10 == 0));
      ASSERT_EQ(FreeTlsIndex(), tls);
      if (cycle % 250 == 0) {
        ASSERT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; }))
            << ThreadCount() << " threads, " << threads << " before";
        ASSERT_TRUE(WaitUntil([&] { return HandleCount() <= handles; }))
            << HandleCount() << " handles, " << handles << " before";
      }
    }
  }
  CoUninitialize();
}

}  // namespace
}  // namespace tarvo::test
