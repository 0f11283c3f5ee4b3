#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "demux/container/media_container.h"
#include "demux/splitter/base_splitter_input_pin.h"
#include "demux/splitter/base_splitter_output_pin.h"
#include "demux/splitter/buffering_control.h"
#include "demux/splitter/cancel_flag.h"
#include "demux/splitter/parallel_coordinator.h"
#include "filter_base/base_filter.h"
#include "filter_base/media_seeking.h"
#include "runtime/se_translated_thread.h"
#include "trplayer/async_callback.h"

namespace tarvo {

// The filter that every demultiplexer derives from. A subclass names its container and its pins.
//
// The container is opened when the input connects. While the filter is paused or running, it is
// used by the demultiplexing thread alone, which reads packets and queues each for the thread of
// its track's pin, and sleeps when it is far enough ahead.
//
// State changes and seeks hold the control lock, and within it may take the filter lock; streaming
// threads take neither. Both Stop and a seek end the current run with Flush, and from then until
// StartRun nothing else touches the splitter. The connection, the container and the set of pins
// change only while the filter is stopped.
class BaseSplitter : public Extends<base_classes_port::BaseFilter, MediaSeeking, BufferingControl,
                                    IMediaTypeDetecting, WithoutIid<IAsyncCallback>> {
 public:
  // The track by whose packets buffering is measured.
  static constexpr int32_t kReferenceTrack = 1;

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  // The output pins by track number, then the input pin.
  int GetPinCount() override;
  base_classes_port::BasePin* GetPin(int index) override;

  STDMETHODIMP SetListener(IBufferingEventListener* listener) override;
  STDMETHODIMP SetStrictDetection(BOOL) override { return E_NOTIMPL; }
  bool __stdcall IsStrictDetection() override { return true; }
  // From a source whose read has to wait for data.
  STDMETHODIMP Invoke(IAsyncEvent* event) override;

  // For the pins.
  HRESULT CompleteInputConnection(ComPtr<IAsyncReader> reader);
  HRESULT BreakInputConnection();
  ParallelCoordinator& coordinator() { return coordinator_; }
  // As of the connection; kUnknownDuration when the container could not tell.
  int64_t duration() const { return duration_; }

 protected:
  static constexpr HRESULT kNoContainer = VFW_E_INVALID_MEDIA_TYPE;

  // `name` is the demultiplexing thread's.
  explicit BaseSplitter(std::string name);
  ~BaseSplitter() override;

  // Makes the container over `reader` without opening it, or gives null.
  virtual std::unique_ptr<MediaContainer> CreateContainer(ReadAheadDurationSource read_ahead,
                                                          IAsyncReader* reader) = 0;
  // Calls AddOutputPin for the tracks of the open container, of which there is at least one.
  virtual HRESULT CreateOutputPins(const TrackList& tracks) = 0;
  // The demultiplexing thread has time to spare. True to be called again at once.
  virtual bool OnIdle(MediaContainer&) { return false; }
  // What IMediaSeeking reports of the open container: by default its duration once it knows it.
  virtual int64_t ReportedDuration(const MediaContainer& container) const;

  // The body of CreateContainer for a container that reads the source's ISourceStream.
  static std::unique_ptr<MediaContainer> CreateStreamContainer(ContainerFactory factory,
                                                               ReadAheadDurationSource read_ahead,
                                                               IAsyncReader* reader);
  // E_FAIL when the pin's track has a pin already.
  HRESULT AddOutputPin(std::unique_ptr<BaseSplitterOutputPin> pin);

  int64_t GetQueuedDuration() override;
  int64_t GetMediaDuration() override;

 private:
  HRESULT OpenInput(ComPtr<IAsyncReader> reader);
  HRESULT RemoveOutputPins();
  std::vector<BaseSplitterOutputPin*> OutputPins();
  BaseSplitterOutputPin* FindOutputPin(int32_t track_number);

  // Under the control lock.
  void OnPositionsChanged(int64_t position, int64_t stop) override;
  HRESULT ActivatePins();
  HRESULT DeactivatePins();
  void StartRun(bool first);
  void Flush();

  // On the demultiplexing thread.
  void Demux(const RunFlag& run, bool first);
  bool StartDemuxing(const CancelFlag& run, bool first);
  void DemuxLoop(const RunFlag& run);
  bool WaitIfAhead();
  bool ReadPackets(const RunFlag& run);
  bool DispatchPacket(MediaPacketPtr packet, const RunFlag& run);

  BaseSplitterInputPin input_{this};
  ComPtr<IAsyncReader> reader_;
  ComPtr<ISourceStreamBuffering> upstream_buffering_;  // Only of a source that downloads.
  std::unique_ptr<MediaContainer> container_;
  bool index_built_ = false;

  ParallelCoordinator coordinator_;
  base::Lock pin_map_lock_;  // No other lock is taken while this one is held.
  std::map<int32_t, BaseSplitterOutputPin*> pin_map_;
  // Also those of earlier connections: a reference to a pin counts on the filter, so whoever still
  // holds one relies on the pin living as long.
  std::vector<std::unique_ptr<BaseSplitterOutputPin>> owned_pins_;

  base::Lock control_lock_;
  RunFlag run_;
  SETranslatedThread thread_;
};

}  // namespace tarvo
