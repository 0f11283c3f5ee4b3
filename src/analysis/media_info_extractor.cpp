#include "analysis/media_info_extractor.h"

#include <dshow.h>

#include <algorithm>
#include <map>
#include <utility>

#include "analysis/decoded_data_collector.h"
#include "base/com_ptr.h"
#include "base/lock.h"
#include "filter_base/system_iids.h"
#include "playback/graph/graph_builder.h"
#include "playback/source_factory.h"
#include "runtime/abandoned_graphs.h"

namespace tarvo {

struct MediaInfoExtractor::Graph {
  // Released last, on the thread.
  GraphBuilder builder;
  ComPtr<DecodedDataCollector> collector;
  ComPtr<IMediaSeeking> seeking;
  ComPtr<IMediaControl> control;
  std::unique_ptr<StreamFailureWatch> events;
  DecoderExFormat format = {};

  // Closes before the members go, so that Stop never waits for a reader.
  ~Graph() {
    if (collector) collector->Abort();
    // One in which another module's code faulted and may still hold its locks is not stopped.
    if (control && !IsAbandonedGraph(control.get())) control->Stop();
    events.reset();
  }

  void ReadFormat();
};

struct StreamFailureWatch::Watched {
  // Takes the queued events; the handle stays signalled while any are queued.
  void Drain();

  const ComPtr<IMediaEvent> events;
  const ComPtr<DecodedDataCollector> collector;
};

namespace {

// The watches that live, by key. A callback of the system's thread pool has been seen to run on a
// watch that was gone, after its wait had been unregistered; so a callback knows its watch only by
// a key: it finds the watch here and keeps it while it drains, or finds nothing and does nothing.
base::Lock watches_lock;
uintptr_t last_watch_key = 0;
std::map<uintptr_t, std::shared_ptr<StreamFailureWatch::Watched>> watches;

}  // namespace

std::unique_ptr<StreamFailureWatch> StreamFailureWatch::Create(IMediaEvent* events,
                                                               DecodedDataCollector* collector) {
  OAEVENT handle = 0;
  if (!events || !collector || FAILED(events->GetEventHandle(&handle)) || !handle) return nullptr;
  std::unique_ptr<StreamFailureWatch> watch(new StreamFailureWatch);
  {
    base::AutoLock hold(watches_lock);
    watch->key_ = ++last_watch_key;
    watches.emplace(watch->key_,
                    std::make_shared<Watched>(Watched{ComPtr<IMediaEvent>(events),
                                                      ComPtr<DecodedDataCollector>(collector)}));
  }
  // The handle stays signalled while events are queued, so each call drains them all.
  if (!RegisterWaitForSingleObject(&watch->wait_, reinterpret_cast<HANDLE>(handle), &OnSignalled,
                                   reinterpret_cast<void*>(watch->key_), INFINITE,
                                   WT_EXECUTEINWAITTHREAD)) {
    return nullptr;
  }
  return watch;
}

StreamFailureWatch::~StreamFailureWatch() {
  std::shared_ptr<Watched> watched;
  {
    base::AutoLock hold(watches_lock);
    if (const auto found = watches.find(key_); found != watches.end()) {
      watched = std::move(found->second);
      watches.erase(found);
    }
  }
  if (wait_) UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
}

void CALLBACK StreamFailureWatch::OnSignalled(void* key, BOOLEAN) {
  std::shared_ptr<Watched> watched;
  {
    base::AutoLock hold(watches_lock);
    const auto found = watches.find(reinterpret_cast<uintptr_t>(key));
    if (found == watches.end()) return;
    watched = found->second;
  }
  watched->Drain();
}

void StreamFailureWatch::Watched::Drain() {
  long code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
  while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
    events->FreeEventParams(code, param1, param2);
    const bool stopped = code == EC_ERRORABORT || code == EC_ERRORABORTEX ||
                         code == EC_STREAM_ERROR_STOPPED || code == EC_USERABORT;
    if (stopped) collector->Fail();
  }
}

MediaInfoExtractor::MediaInfoExtractor() {
  // A loop that dispatches window messages, as a single-threaded apartment's must.
  if (thread_.Start(base::MessageLoop::Type::kUI)) {
    thread_.PostTask(base::EnterSingleThreadedApartment);
  }
}

MediaInfoExtractor::~MediaInfoExtractor() {
  thread_.RunTaskAndWait([this] { RunGuarded([this] { CloseOnThread(); }); });
  thread_.PostTask(base::LeaveSingleThreadedApartment);
  thread_.Stop();
  graph_.reset();  // When the thread could not run it; the filters then go on this one.
}

bool MediaInfoExtractor::Open(const std::wstring& path) {
  bool opened = false;
  thread_.RunTaskAndWait([&] { RunGuarded([&] { opened = OpenOnThread(path); }); });
  return opened;
}

bool MediaInfoExtractor::OpenOnThread(const std::wstring& path) {
  CloseOnThread();

  ComPtr<IBaseFilter> source;
  if (FAILED(CreateMediaSource(path, &source))) return false;
  auto graph = std::make_unique<Graph>();
  graph->collector = MakeCom<DecodedDataCollector>();
  if (FAILED(graph->builder.BuildDecodeGraph(source.get(), graph->collector.get()))) return false;
  // A graph without sound would give a reader nothing, not even an end.
  if (!graph->collector->IsConnected()) return false;

  const ComPtr<IFilterGraph>& filters = graph->builder.graph();
  graph->seeking = filters.As<IMediaSeeking>();
  graph->control = filters.As<IMediaControl>();
  if (!graph->seeking || !graph->control) return false;
  LONGLONG duration = 0;
  if (SUCCEEDED(graph->seeking->GetDuration(&duration))) graph->format.duration = duration;
  graph->ReadFormat();

  // A stream that stops on an error sends no end of stream, only this news.
  graph->events =
      StreamFailureWatch::Create(filters.As<IMediaEventEx>().get(), graph->collector.get());
  if (!graph->events) return false;
  if (FAILED(graph->control->Run())) return false;
  graph_ = std::move(graph);
  return true;
}

void MediaInfoExtractor::CloseOnThread() { graph_.reset(); }

void MediaInfoExtractor::Graph::ReadFormat() {
  const ComPtr<IGetAudioInfo> info = builder.GetAudioInfo();
  if (!info) return;
  uint16_t tag = 0;
  int32_t bits_per_second = 0;
  info->GetFormatTag(&tag);
  info->GetBitrate(&bits_per_second);
  format.bit_rate = std::max(bits_per_second / 1000, 1);

  const MediaType connection = collector->ConnectionType();
  // An extensible format names its floats in a subtype, which reaches the collector unchanged.
  format.is_float =
      tag == WAVE_FORMAT_IEEE_FLOAT ||
      (tag == WAVE_FORMAT_EXTENSIBLE && connection.subtype == MEDIASUBTYPE_IEEE_FLOAT);
  if (const WAVEFORMATEX* wave = connection.wave_format()) {
    format.bits_per_sample = DecodedDataCollector::DeliveredBits(connection);
    format.channels = std::min<int32_t>(wave->nChannels, 2);
    format.sample_rate = static_cast<int32_t>(wave->nSamplesPerSec);
  }
}

bool MediaInfoExtractor::Seek(int64_t position) {
  if (!graph_) return false;
  // The seek flushes the graph, which drops the held sound; what comes after the flush is that of
  // the new position, also when it comes before SetPositions returns.
  LONGLONG current = position;
  graph_->seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr,
                                AM_SEEKING_NoPositioning);
  return true;
}

std::optional<int64_t> MediaInfoExtractor::GetDuration() const {
  LONGLONG duration = 0;
  if (!graph_ || FAILED(graph_->seeking->GetDuration(&duration))) return std::nullopt;
  return duration;
}

std::optional<int32_t> MediaInfoExtractor::Read(std::span<std::byte> buffer) {
  if (!graph_) return std::nullopt;
  int32_t copied = 0;
  if (FAILED(graph_->collector->ReadData(buffer, &copied))) return std::nullopt;
  return copied;
}

std::optional<DecoderExFormat> MediaInfoExtractor::format() const {
  if (!graph_) return std::nullopt;
  return graph_->format;
}

}  // namespace tarvo
