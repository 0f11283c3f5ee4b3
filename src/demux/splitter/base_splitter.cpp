/*
 * Takes a media source from connection to end of stream. Connecting opens a container over the
 * upstream reader and has the subclass create the output pins. Pausing starts a thread that builds
 * the index, seeks, announces the segment and then loops, handing each packet to the pin of its
 * track. Every run has its own cancel flag, shared with the tasks queued for it, so Flush can end
 * a run and leave its late tasks without effect. A seek while streaming is Flush, new positions,
 * then StartRun, in that order.
 */
#include "demux/splitter/base_splitter.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/hresult.h"
#include "base/scope_exit.h"
#include "core/media_time.h"
#include "core/player_settings.h"

namespace tarvo {
namespace {

// However short the configured buffering duration is.
constexpr int64_t kMinReadAhead = 2 * kUnitsPerSecond;

// A download does not announce its progress, so the index has to look.
constexpr std::chrono::milliseconds kIndexGrowthInterval(100);

// Reading goes on after a fault, but a container that does nothing else must not spin for ever.
constexpr int kMaxFaultsInARow = 3;

}  // namespace

BaseSplitter::BaseSplitter(std::string name) : thread_(std::move(name)) {}

// A connected filter is kept alive by its peers, so no run can be in progress here.
BaseSplitter::~BaseSplitter() = default;

// --- Connection and pins ---

HRESULT BaseSplitter::CompleteInputConnection(ComPtr<IAsyncReader> reader) {
  // Clears what an earlier connection left. When the filter is not stopped this fails before
  // anything has been changed.
  RETURN_IF_FAILED(BreakInputConnection());
  // OpenInput can fail with the reader, the container and some of the pins in place; this takes
  // all of them down again.
  base::ScopeExit undo([this] { BreakInputConnection(); });
  RETURN_IF_FAILED(OpenInput(std::move(reader)));
  undo.Dismiss();
  return S_OK;
}

HRESULT BaseSplitter::OpenInput(ComPtr<IAsyncReader> reader) {
  reader_ = std::move(reader);
  const HRESULT queried = base::QueryInterface(reader_.get(), &upstream_buffering_);
  // E_NOINTERFACE only means a source that does not download, and leaves the pointer null for the
  // later checks. Other failures refuse the connection.
  if (FAILED(queried) && queried != E_NOINTERFACE) return queried;

  container_ =
      CreateContainer([] { return PlayerSettings::Get().GetReadAheadDuration(); }, reader_.get());
  if (!container_) return kNoContainer;
  container_->set_strict_detection(IsStrictDetection());

  // The graph manager called us, and no exception may pass through it.
  TrackList tracks;
  // Stays false when Open or GetTracks faults, so a fault and a plain refusal both end as
  // kNoContainer.
  bool opened = false;
  RunGuarded([&] { opened = container_->Open() && container_->GetTracks(tracks); });
  if (!opened) return kNoContainer;
  if (tracks.empty()) return E_FAIL;

  container_->set_preroll(kPreroll);
  duration_ = ReportedDuration(*container_);
  return CreateOutputPins(tracks);
}

HRESULT BaseSplitter::BreakInputConnection() {
  // First, because it is the step that can refuse: the container and the reader then stay as they
  // were. The container goes before the reader, over which it was created.
  RETURN_IF_FAILED(RemoveOutputPins());
  container_.reset();
  upstream_buffering_.reset();
  reader_.reset();
  index_built_ = false;
  duration_ = start_position_ = current_position_ = 0;
  return S_OK;
}

std::unique_ptr<MediaContainer> BaseSplitter::CreateStreamContainer(
    ContainerFactory factory, ReadAheadDurationSource read_ahead, IAsyncReader* reader) {
  // A reader without ISourceStream gives null, which OpenInput reports as kNoContainer.
  ComPtr<ISourceStream> stream = base::Query<ISourceStream>(reader);
  return stream ? factory(std::move(read_ahead), std::move(stream)) : nullptr;
}

HRESULT BaseSplitter::AddOutputPin(std::unique_ptr<BaseSplitterOutputPin> pin) {
  base::AutoLock lock(pin_map_lock_);
  // A second pin for the same track leaves the map and the pin version untouched, and is destroyed
  // on return.
  if (!pin_map_.emplace(pin->track_number(), pin.get()).second) return E_FAIL;
  owned_pins_.push_back(std::move(pin));
  IncrementPinVersion();
  return S_OK;
}

HRESULT BaseSplitter::RemoveOutputPins() {
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  // Goes through a copy of the list, so the pin map lock is not held while the peers are called.
  for (BaseSplitterOutputPin* pin : OutputPins()) {
    if (const ComPtr<IPin> peer = pin->peer()) peer->Disconnect();
    pin->Disconnect();
  }
  base::AutoLock lock(pin_map_lock_);
  if (!pin_map_.empty()) IncrementPinVersion();
  pin_map_.clear();
  return S_OK;
}

int BaseSplitter::GetPinCount() { return static_cast<int>(OutputPins().size()) + 1; }

base_classes_port::BasePin* BaseSplitter::GetPin(int index) {
  const std::vector<BaseSplitterOutputPin*> pins = OutputPins();
  // The input comes last: with two tracks it has index 2, and before any connection index 0.
  if (index == std::ssize(pins)) return &input_;
  return index >= 0 && index < std::ssize(pins) ? pins[index] : nullptr;
}

std::vector<BaseSplitterOutputPin*> BaseSplitter::OutputPins() {
  base::AutoLock lock(pin_map_lock_);
  std::vector<BaseSplitterOutputPin*> pins;
  for (const auto& [track_number, pin] : pin_map_) pins.push_back(pin);
  return pins;
}

BaseSplitterOutputPin* BaseSplitter::FindOutputPin(int32_t track_number) {
  base::AutoLock lock(pin_map_lock_);
  const auto found = pin_map_.find(track_number);
  return found == pin_map_.end() ? nullptr : found->second;
}

// --- State changes and seeking ---

STDMETHODIMP BaseSplitter::Stop() {
  base::AutoLock control(control_lock_);
  if (thread_.IsRunning()) {
    // Wakes the demultiplexing thread from a sleep or a blocked read, which Stop would otherwise
    // have to wait out.
    Flush();
    thread_.Stop();
  }
  base::AutoLock filter(lock());
  if (!IsStopped()) RETURN_IF_FAILED(DeactivatePins());
  set_state(State_Stopped);
  return S_OK;
}

STDMETHODIMP BaseSplitter::Pause() {
  base::AutoLock control(control_lock_);
  base::AutoLock filter(lock());
  // False when a running filter is merely paused, and when there is no input: the state then
  // changes without a new run.
  const bool starting = container_ && !thread_.IsRunning();
  if (starting) {
    // If one pin fails to activate, or the thread does not start, the pins already active are shut
    // down again.
    base::ScopeExit undo([this] { DeactivatePins(); });
    RETURN_IF_FAILED(ActivatePins());
    if (!thread_.Start()) return E_OUTOFMEMORY;
    undo.Dismiss();
  }
  set_state(State_Paused);
  // After set_state, because WaitIfAhead reads the state to choose its limit.
  if (starting) StartRun(/*first=*/true);
  coordinator_.Wake();  // A paused splitter reads further ahead.
  return S_OK;
}

// Taking the control lock out here keeps the order control lock, then filter lock, when the base
// calls Pause with the filter lock held.
STDMETHODIMP BaseSplitter::Run(REFERENCE_TIME start) {
  base::AutoLock control(control_lock_);  // The base takes the filter lock and may call Pause.
  return BaseFilter::Run(start);
}

void BaseSplitter::OnPositionsChanged(int64_t position, int64_t stop) {
  base::AutoLock control(control_lock_);
  const bool streaming = thread_.IsRunning();
  // The demultiplexing thread reads the positions without a lock, so it has to be idle before they
  // change. When nothing is streaming they are just kept for the next run.
  if (streaming) Flush();
  start_position_ = current_position_ = std::max<int64_t>(position, 0);
  stop_position_ = stop;
  if (streaming) StartRun(/*first=*/false);
}

HRESULT BaseSplitter::ActivatePins() {
  for (BaseSplitterOutputPin* pin : OutputPins()) {
    if (pin->IsConnected()) RETURN_IF_FAILED(pin->Active());
  }
  return S_OK;
}

HRESULT BaseSplitter::DeactivatePins() {
  for (BaseSplitterOutputPin* pin : OutputPins()) {
    if (pin->IsConnected()) RETURN_IF_FAILED(pin->Inactive());
  }
  return S_OK;
}

void BaseSplitter::StartRun(bool first) {
  // A new flag, not the old one reset: tasks of the previous run may still hold theirs, and must
  // go on finding it cancelled.
  run_ = std::make_shared<CancelFlag>();
  thread_.PostTask([this, run = run_, first] { Demux(run, first); });
}

void BaseSplitter::Flush() {
  const std::vector<BaseSplitterOutputPin*> pins = OutputPins();

  // Unblock every thread: from its sleep, from a read, from a delivery.
  run_->Cancel();
  coordinator_.Wake();
  reader_->BeginFlush();
  for (BaseSplitterOutputPin* pin : pins) pin->DeliverBeginFlush();

  // The reader first, so that the pins get nothing more.
  thread_.RunTaskAndWait([] {});
  for (BaseSplitterOutputPin* pin : pins) pin->DrainQueue();

  // Only now, with both kinds of thread idle, may data flow again; ended earlier, the flush could
  // let an old packet through after it.
  reader_->EndFlush();
  for (BaseSplitterOutputPin* pin : pins) pin->DeliverEndFlush();
}

// --- Buffering ---

STDMETHODIMP BaseSplitter::SetListener(IBufferingEventListener* listener) {
  LONGLONG total = 0;
  LONGLONG available = 0;
  // A source that is already available in full has no buffering to report, so the listener is
  // accepted but not registered.
  const bool complete =
      listener && reader_ && SUCCEEDED(reader_->Length(&total, &available)) && total == available;
  return complete ? S_OK : BufferingControl::SetListener(listener);
}

STDMETHODIMP BaseSplitter::Invoke(IAsyncEvent*) {
  CheckBuffering();
  return S_OK;
}

int64_t BaseSplitter::GetQueuedDuration() { return container_ ? container_->queued_span() : 0; }

int64_t BaseSplitter::GetMediaDuration() { return container_ ? container_->duration() : 0; }

int64_t BaseSplitter::ReportedDuration(const MediaContainer& container) const {
  return container.duration_known() ? container.duration() : kUnknownDuration;
}

// --- The demultiplexing thread ---

void BaseSplitter::Demux(const RunFlag& run, bool first) {
  if (run->cancelled()) return;
  bool started = false;
  // A fault or a failed seek leaves started false; the loop is skipped, but the end of the stream
  // is still posted.
  RunGuarded([&] { started = StartDemuxing(*run, first); });
  if (started) DemuxLoop(run);

  // However reading came to its end, the graph sees the end of the stream.
  if (run->cancelled()) return;
  OnEndOfStream();
  // Queued behind the packets already posted, so each pin delivers those first.
  for (BaseSplitterOutputPin* pin : OutputPins()) pin->PostEndOfStream(run);
}

bool BaseSplitter::StartDemuxing(const CancelFlag& run, bool first) {
  // Done once per connection, on this thread and not while connecting. A build cut short by a
  // flush is repeated by the next run.
  if (!index_built_) {
    container_->BuildIndex();
    index_built_ = !run.cancelled();  // A flush fails its reads.
  }
  coordinator_.Reset();
  ResetBuffering();
  if (upstream_buffering_) upstream_buffering_->SetCallback(this);
  {
    SetStartSeek(first);
    // Also runs when Seek fails or throws, so the mark never outlasts this seek.
    const base::ScopeExit done([this] { SetStartSeek(false); });
    if (!container_->Seek(start_position_)) return false;
  }
  // Has to precede the first Post, since packet times are relative to the start of this segment.
  for (BaseSplitterOutputPin* pin : OutputPins()) {
    pin->DeliverNewSegment(start_position_, StopOrDuration(), 1.0);
  }
  return true;
}

void BaseSplitter::DemuxLoop(const RunFlag& run) {
  bool more = true;
  for (int faults = 0; more && faults < kMaxFaultsInARow && !run->cancelled();) {
    // True from WaitIfAhead means go round again, which checks for cancellation before anything is
    // read. A fault leaves more as it was, and only faults without a good pass between them add
    // up.
    faults = RunGuarded([&] { more = WaitIfAhead() || ReadPackets(run); }) ? 0 : faults + 1;
    // The stop position and the segments follow a duration that grows with a download.
    duration_ = ReportedDuration(*container_);
  }
}

bool BaseSplitter::WaitIfAhead() {
  // With a buffering duration of 3 s the limit is 3 s and one unit while running, and twice that
  // while paused. With 1 s, the running limit is raised to 2 s.
  int64_t limit = AddTimes(GetBufferDuration(), 1);
  if (state() == State_Paused) limit = AddTimes(limit, limit);
  limit = std::max(limit, kMinReadAhead);
  if (!coordinator_.IsFull(limit)) return false;

  OnBufferFull();
  // Spare time goes to the subclass in small steps, and the loop can notice a cancelled run
  // between them.
  if (OnIdle(*container_)) return true;
  const bool index_may_grow = upstream_buffering_ && !container_->duration_known();
  coordinator_.WaitForRoom(limit,
                           index_may_grow ? std::optional(kIndexGrowthInterval) : std::nullopt);
  return true;
}

// False ends the reading: no packets are left, or one was refused, in which case the rest of the
// batch is dropped. A packet without a start time is skipped and ends nothing.
bool BaseSplitter::ReadPackets(const RunFlag& run) {
  PacketList packets;
  if (!container_->TakePackets(packets) || packets.empty()) return false;
  return std::ranges::all_of(packets, [&](MediaPacketPtr& packet) {
    return packet->start == kNoTime || DispatchPacket(std::move(packet), run);
  });
}

bool BaseSplitter::DispatchPacket(MediaPacketPtr packet, const RunFlag& run) {
  if (run->cancelled()) return false;
  current_position_ = packet->start;
  const int64_t stop = stop_position_;
  // A negative stop means none, and the stop is ignored while the duration is unknown. The first
  // packet at or past it, of whichever track, ends reading for all tracks.
  if (stop >= 0 && container_->duration_known() && packet->start >= stop) return false;

  BaseSplitterOutputPin* pin = FindOutputPin(packet->track_number);
  // A track without a pin is passed over, and reading goes on.
  if (!pin) return true;
  // From file time to segment time: after a seek to 20 s, a packet at 21 s leaves as 1 s, and one
  // at 19.9 s as -0.1 s, which the pin marks as preroll.
  packet->start = SubtractTimes(packet->start, start_position_);
  packet->stop = SubtractTimes(packet->stop, start_position_);
  // Before the pin can deliver it, or the buffered span would dip below zero.
  if (packet->track_number == kReferenceTrack) UpdateBufferedEnd(packet->stop);
  pin->Post(std::move(packet), run);
  return true;
}

}  // namespace tarvo
