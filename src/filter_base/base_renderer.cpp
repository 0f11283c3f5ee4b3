/*
 * Holds each sample on the upstream thread until the graph's clock reaches its time, then renders
 * it. receive_lock_ is held for the whole of a sample or end of stream, wait included, so taking
 * it elsewhere means waiting for that thread to leave. progress_lock_ guards the progress and the
 * wake counter that WaitUntil sleeps on. Stop and flush must therefore change the state or flag,
 * wake the thread and only then take receive_lock_.
 */
#include "filter_base/base_renderer.h"

#include "base/hresult.h"
#include "filter_base/reference_clock.h"

namespace tarvo::base_classes_port {

STDMETHODIMP BaseRenderer::InputPin::Receive(IMediaSample* sample) {
  base::AutoLock hold(renderer_.receive_lock_);
  const HRESULT welcome = RenderedInputPin::Receive(sample);
  return welcome == S_OK ? renderer_.Render(sample) : welcome;
}

STDMETHODIMP BaseRenderer::InputPin::EndOfStream() {
  base::AutoLock hold(renderer_.receive_lock_);
  // A stopped or flushing renderer has no stream to end.
  if (const HRESULT result = CheckStreaming(); result != S_OK) return result;
  // False means that a stop or flush cut the wait short, so the end is not passed on.
  return renderer_.PlayToEnd() ? RenderedInputPin::EndOfStream() : S_OK;
}

STDMETHODIMP BaseRenderer::InputPin::BeginFlush() {
  // The flag is set before the wake, so the woken thread sees it and leaves WaitUntil.
  // receive_lock_ is not taken, since that thread may be holding it.
  RETURN_IF_FAILED(RenderedInputPin::BeginFlush());
  renderer_.WakeStreamingThread();
  return S_OK;
}

STDMETHODIMP BaseRenderer::InputPin::EndFlush() {
  {
    // Waits for the interrupted sample to leave. The flushing flag is still set, so no new sample
    // can get in before the progress is reset.
    base::AutoLock hold(renderer_.receive_lock_);
    renderer_.ResetProgress();
    renderer_.OnFlushed();
  }
  return RenderedInputPin::EndFlush();
}

HRESULT BaseRenderer::InputPin::CompleteConnect(IPin* peer) {
  RETURN_IF_FAILED(RenderedInputPin::CompleteConnect(peer));
  return renderer_.CompleteConnect(media_type());
}

STDMETHODIMP BaseRenderer::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && iid == IID_IMediaSeeking) return ReturnInterface<IMediaSeeking>(&seeking_, out);
  return BaseFilter::NonDelegatingQueryInterface(iid, out);
}

STDMETHODIMP BaseRenderer::Stop() {
  base::AutoLock hold(lock());
  const HRESULT result = BaseFilter::Stop();
  StopPlaying();
  // Must follow StopPlaying: a thread waiting in WaitUntil holds this lock and would not leave
  // without the new state and the wake.
  base::AutoLock streaming_thread_gone(receive_lock_);
  ResetProgress();
  return result;
}

STDMETHODIMP BaseRenderer::Pause() {
  base::AutoLock hold(lock());
  RETURN_IF_FAILED(BaseFilter::Pause());
  StopPlaying();
  FILTER_STATE state;
  // S_FALSE tells the graph that the pause completes later, once a first sample or the end of the
  // stream has arrived.
  return GetState(0, &state) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP BaseRenderer::Run(REFERENCE_TIME start) {
  base::AutoLock hold(lock());
  RETURN_IF_FAILED(BaseFilter::Run(start));
  // With no input there is no stream whose end could be reported, so completion is announced at
  // once.
  if (!input_.IsConnected()) NotifyEvent(EC_COMPLETE, S_OK);
  WakeStreamingThread();
  return S_OK;
}

STDMETHODIMP BaseRenderer::GetState(DWORD timeout_ms, FILTER_STATE* out) {
  if (!out) return E_POINTER;
  base::AutoLock hold(progress_lock_);
  // Only a connected, paused renderer that is not yet cued has to wait. The filter lock is not
  // taken here.
  const bool complete = changed_.WaitFor(progress_lock_, base::Milliseconds(timeout_ms), [this] {
    return state() != State_Paused || progress_.cued || !input_.IsConnected();
  });
  *out = state();
  return complete ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

HRESULT BaseRenderer::Render(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  // A sample without sensible times is rendered at once.
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop)) && start <= stop;
  if (!WaitUntil(timed ? std::optional(start) : std::nullopt, lead_time_)) return S_FALSE;
  if (timed) {
    base::AutoLock hold(progress_lock_);
    progress_.last_stop = stop;
  }
  return DoRenderSample(sample);
}

bool BaseRenderer::PlayToEnd() {
  std::optional<REFERENCE_TIME> end;
  {
    base::AutoLock hold(progress_lock_);
    // A stream that ends without a sample must still complete a pending Pause.
    progress_.cued = true;
    changed_.NotifyAll();
    end = progress_.last_stop;
  }
  // The end is due when the last timed sample stops, with no lead, so that sample is shown for its
  // full time.
  if (end && !WaitUntil(end, 0)) return false;
  OnEndOfStream();
  return true;
}

// Suppose time 900, lead 50 and paused_at 700. On resuming at 650 it waits for 700 and calls
// OnStartPlaying, then waits until 850, when the horizon reaches 900, and returns true. The lead
// applies only once playing has begun. Without a clock or a time there is no wait, except while
// paused.
bool BaseRenderer::WaitUntil(std::optional<REFERENCE_TIME> time, REFERENCE_TIME lead) {
  base::AutoLock hold(progress_lock_);
  if (!std::exchange(progress_.cued, true)) changed_.NotifyAll();
  while (!IsStopped() && !input_.IsFlushing()) {
    // The counter is read under progress_lock_ on each round, so a wake between the checks above
    // and the wait is not lost.
    const auto woken = [this, seen = wakes_] { return wakes_ != seen; };
    if (state() == State_Paused) {
      changed_.Wait(progress_lock_, woken);
      continue;
    }
    const auto due = !progress_.playing && progress_.paused_at ? progress_.paused_at : time;
    const auto now = StreamTime();
    const REFERENCE_TIME horizon = now.value_or(0) + (progress_.playing ? lead : 0);
    if (due && now && *due > horizon) {
      changed_.WaitFor(progress_lock_, ToWaitDuration(*due - horizon), woken);
    } else if (std::exchange(progress_.playing, true)) {
      return true;
    } else {
      OnStartPlaying();
    }
  }
  return false;
}

std::optional<REFERENCE_TIME> BaseRenderer::StreamTime() const {
  const ComPtr<IReferenceClock> graph_clock = clock();
  REFERENCE_TIME now = 0;
  if (!graph_clock || FAILED(graph_clock->GetTime(&now))) return std::nullopt;
  // With a start of 5000, a clock at 5300 gives 300, and one at 4900 gives -100, before the stream
  // begins.
  return now - start_time();
}

void BaseRenderer::StopPlaying() {
  base::AutoLock hold(progress_lock_);
  // Only the change from playing records a time, so a second Pause keeps the first position.
  // Taking progress_lock_ again in WakeStreamingThread relies on the lock being re-entrant.
  if (std::exchange(progress_.playing, false)) progress_.paused_at = StreamTime();
  OnStopPlaying();
  WakeStreamingThread();
}

void BaseRenderer::WakeStreamingThread() {
  base::AutoLock hold(progress_lock_);
  ++wakes_;
  changed_.NotifyAll();
}

void BaseRenderer::ResetProgress() {
  base::AutoLock hold(progress_lock_);
  progress_ = {};
}

}  // namespace tarvo::base_classes_port
