#pragma once

#include <optional>

#include "filter_base/base_filter.h"
#include "filter_base/rendered_input_pin.h"
#include "filter_base/seeking_pass_through.h"

namespace tarvo::base_classes_port {

// A filter with one input pin that presents samples at their time by the graph's clock. The
// streaming thread waits in it for that time and through pauses. Seeking is passed upstream.
//
// A subclass that queues what it is given names a lead time: once it has been told to play, it gets
// each sample that much ahead of the clock.
class BaseRenderer : public BaseFilter {
 public:
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override;
  // Returns once no sample is being rendered.
  STDMETHODIMP Stop() override;
  // A pause is incomplete until the first sample or the end of the stream has arrived.
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD timeout_ms, FILTER_STATE* state) override;
  int GetPinCount() override { return 1; }
  BasePin* GetPin(int index) override { return index == 0 ? &input_ : nullptr; }

 protected:
  explicit BaseRenderer(REFERENCE_TIME lead_time) : lead_time_(lead_time) {}

  virtual HRESULT CheckMediaType(const MediaType& type) = 0;
  // A failure undoes the connection.
  virtual HRESULT CompleteConnect(const MediaType& type) = 0;

  // These three never overlap. OnEndOfStream may wait; the graph is told of the end after it.
  virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
  virtual void OnEndOfStream() = 0;
  virtual void OnFlushed() = 0;

  // The clock has reached the first sample, or the point at which it was paused; and the filter
  // leaves the running state. They do not overlap, but the second may come during the three above.
  virtual void OnStartPlaying() = 0;
  virtual void OnStopPlaying() = 0;

 private:
  class InputPin final : public RenderedInputPin {
   public:
    explicit InputPin(BaseRenderer& renderer) : RenderedInputPin(&renderer), renderer_(renderer) {}

    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
    HRESULT CheckMediaType(const MediaType& type) override {
      return renderer_.CheckMediaType(type);
    }
    HRESULT CompleteConnect(IPin* peer) override;

   private:
    BaseRenderer& renderer_;
  };

  // Where the stream stands since the last flush or stop.
  struct Progress {
    bool cued = false;     // A sample or the end has arrived.
    bool playing = false;  // Between OnStartPlaying and the next pause.
    std::optional<REFERENCE_TIME> paused_at;
    std::optional<REFERENCE_TIME> last_stop;
  };

  HRESULT Render(IMediaSample* sample);
  // False when a flush or a stop came first.
  bool PlayToEnd();
  // Waits until the filter plays and the stream time is `lead` before `time`; false as above.
  bool WaitUntil(std::optional<REFERENCE_TIME> time, REFERENCE_TIME lead);
  // Nothing without a clock.
  std::optional<REFERENCE_TIME> StreamTime() const;
  void StopPlaying();
  void WakeStreamingThread();
  void ResetProgress();

  const REFERENCE_TIME lead_time_;
  InputPin input_{*this};
  SeekingPassThrough seeking_{owner(), &input_};

  // Held by the streaming thread while it is in the filter. Taken after the filter lock and before
  // `progress_lock_`.
  base::Lock receive_lock_;

  base::Lock progress_lock_;
  base::ConditionVariable changed_;
  unsigned wakes_ = 0;
  Progress progress_;
};

}  // namespace tarvo::base_classes_port
