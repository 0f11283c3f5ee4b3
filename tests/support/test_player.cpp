/*
 * Drives either generation of the player through one set of calls and gathers what it reports. The
 * first generation's window messages and the second's sink calls end up in the same log, and a
 * host processor taps the sound of both. Each open gets a new tag and notes where the log stands;
 * the waits then read on from there, each event once, while states() looks at everything since the
 * open. Players come from the DLL, or from a linked kernel once UseLinkedKernel() has been called.
 */
#include "support/test_player.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <sstream>

namespace tarvo::test {
namespace {

// "name+0xoffset" of the module that holds `address`, if any.
std::string DescribeAddress(const void* address) {
  HMODULE module = nullptr;
  wchar_t name[MAX_PATH] = {};
  // With the first flag the second argument is an address inside the module, not a name. The other
  // leaves the reference count alone, so there is nothing to free.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<const wchar_t*>(address), &module) ||
      !GetModuleFileNameW(module, name, MAX_PATH)) {
    return "no module";
  }
  std::ostringstream text;
  // A module's handle is its base address: 0x10001234 in a module loaded at 0x10000000 gives
  // "+0x1234".
  text << std::filesystem::path(name).filename().string() << "+0x" << std::hex
       << (static_cast<const char*>(address) - reinterpret_cast<const char*>(module));
  return text.str();
}

// Makes every exception that the library reports a failure of the running test. The module and
// offset can be looked up whatever address the module was loaded at.
class FailingExceptionSink : public HostObject<IExceptionSink> {
 public:
  void __stdcall OnException(IExceptionRecord* record) override {
    const EXCEPTION_RECORD& fault = *record->GetExceptionPointers()->ExceptionRecord;
    ADD_FAILURE() << "exception 0x" << std::hex << fault.ExceptionCode << " at "
                  << fault.ExceptionAddress << " (" << DescribeAddress(fault.ExceptionAddress)
                  << "); the library is at " << GetModuleHandleW(L"trplayer.dll");
  }
};

// Keeps its own copy of the values, so it does not depend on how long the caller's last.
class Options : public HostObject<IOpenOptions> {
 public:
  explicit Options(const OpenOptions& values) : values_(values) {}

  int64_t __stdcall GetStartPosition() override { return values_.start; }
  int64_t __stdcall GetEndPosition() override { return values_.end; }
  int __stdcall GetAudioTrackMapping() override { return values_.audio_track_mapping; }
  int __stdcall GetSacdSelection() override { return values_.sacd_selection; }

 private:
  const OpenOptions values_;
};

// Handles what is waiting in this thread's queue and returns without blocking. Messages posted to
// the host window do not reach the log before they are dispatched, so the functions that look at
// the log call this first.
void DispatchMessages() {
  for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&message);
}

// Registering a class name again fails and leaves the first registration in place, which is why
// the result is not looked at. A class name must therefore always come with the same procedure.
HWND MakeWindow(const wchar_t* class_name, WNDPROC procedure, DWORD style, int width, int height) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.lpszClassName = class_name;
  RegisterClassW(&window_class);
  return CreateWindowW(class_name, L"", style, 0, 0, width, height, nullptr, nullptr, nullptr,
                       nullptr);
}

bool IsFrequent(Event kind) {
  return kind == Event::kPosition || kind == Event::kSpectrum || kind == Event::kBufferingProgress;
}

// Of each run of frequent events, only the last is shown.
std::string Describe(const std::vector<PlayerEvent>& events) {
  std::ostringstream text;
  for (size_t i = 0; i < events.size(); ++i) {
    // A run may mix the frequent kinds: kPosition, kPosition, kSpectrum, kPlaying is shown as
    // kSpectrum, kPlaying.
    if (i + 1 < events.size() && IsFrequent(events[i].kind) && IsFrequent(events[i + 1].kind)) {
      continue;
    }
    text << ' ' << events[i];
  }
  return text.str();
}

}  // namespace

// Loads the library at the first call and keeps it. If loading throws, the static stays
// uninitialized and the next call tries again. The failing sink is in place before anyone gets the
// handle.
HMODULE PlayerLibrary() {
  static const HMODULE library = [] {
    WSADATA winsock;
    WSAStartup(MAKEWORD(2, 2), &winsock);
    const HMODULE loaded = LoadLibraryW(L"trplayer.dll");
    if (!loaded) throw std::runtime_error("cannot load trplayer.dll");
    kSetExceptionSink.From(loaded)(MakeHostObject<FailingExceptionSink>().get());
    return loaded;
  }();
  return library;
}

// The lock is shared with records(), so that a test can read while an exception is being reported
// on another thread. The record is copied, as it does not outlast the handling of its exception.
class FaultReports::Sink : public HostObject<IExceptionSink> {
 public:
  void __stdcall OnException(IExceptionRecord* record) override {
    std::lock_guard hold(lock);
    records.push_back(*record->GetExceptionPointers()->ExceptionRecord);
  }

  mutable std::mutex lock;
  std::vector<EXCEPTION_RECORD> records;
};

// Takes the place of the failing sink, so that exceptions are collected and do not fail the test.
// The destructor puts a failing sink back.
FaultReports::FaultReports() : sink_(MakeHostObject<Sink>()) {
  kSetExceptionSink.From(PlayerLibrary())(sink_.get());
}

FaultReports::~FaultReports() {
  kClearExceptionSink.From(PlayerLibrary())(sink_.get());
  kSetExceptionSink.From(PlayerLibrary())(MakeHostObject<FailingExceptionSink>().get());
}

std::vector<EXCEPTION_RECORD> FaultReports::records() const {
  std::lock_guard hold(sink_->lock);
  return sink_->records;
}

namespace {

// While this is empty, players come from the DLL.
std::optional<LinkedKernel> linked_kernel;

CreateCorePlayerFn CoreFactory() {
  return linked_kernel ? linked_kernel->create_core_player
                       : kCreateCorePlayer.From(PlayerLibrary());
}

CreatePlayer2Fn Player2Factory() {
  return linked_kernel ? linked_kernel->create_player2 : kCreatePlayer2.From(PlayerLibrary());
}

}  // namespace

void UseLinkedKernel(const LinkedKernel& kernel) {
  // The sink is set at the first call only; later calls just change where new players come from.
  // Players that exist already are not affected.
  static const bool sink_set = [&] {
    kernel.set_exception_sink(MakeHostObject<FailingExceptionSink>().get());
    return true;
  }();
  (void)sink_set;
  linked_kernel = kernel;
}

void PumpFor(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  // The time limit is longer than `time`, so it is the condition that normally ends the wait and
  // the result says nothing.
  std::ignore =
      WaitUntil([&] { return std::chrono::steady_clock::now() >= end; }, time + kPatience);
}

std::ostream& operator<<(std::ostream& out, Generation generation) {
  return out << (generation == Generation::kFirst ? "First" : "Second");
}

class TestPlayer::Services : public HostObject<IPlayerHostServices> {
 public:
  explicit Services(TestPlayer& player) : player_(player) {}
  HWND __stdcall GetVideoWindow() override {
    // The callback runs before the window is read, so a window that it creates is already the
    // answer.
    if (player_.on_video_window_query_) player_.on_video_window_query_();
    return player_.video_window_;
  }

 private:
  TestPlayer& player_;
};

TestPlayer::TestPlayer(Generation generation) : tap_(MakeHostObject<PcmTap>()) {
  if (generation == Generation::kFirst) {
    host_window_ = MakeWindow(L"TestPlayerHost", HostWindowProc, WS_POPUP, 0, 0);
    // HostWindowProc finds its player through this pointer. It is set before the player is
    // created, so that messages sent during creation are logged too.
    SetWindowLongPtrW(host_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    EXPECT_EQ(CoreFactory()(&first_, host_window_), S_OK);
  } else {
    sink_ = log_.MakeSink();
    services_ = MakeHostObject<Services>(*this);
    EXPECT_EQ(Player2Factory()(&second_, sink_.get(), services_.get()), S_OK);
    Query<IMediaErrorEvent>()->SetErrorHandler(log_.MakeErrorHandler().get());
  }
  Dsp([&](auto& dsp) { dsp.SetHostProcessor(tap_.get()); });
}

// The player goes first, while the windows that it was given still exist. An earlier Destroy()
// does no harm, as the pointers are then null already.
TestPlayer::~TestPlayer() {
  Destroy();
  if (video_window_) DestroyWindow(video_window_);
  if (host_window_) DestroyWindow(host_window_);
}

void TestPlayer::Destroy() {
  first_ = nullptr;
  second_ = nullptr;
}

LRESULT TestPlayer::HostWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<TestPlayer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // The sender passes the address for its answer in `wparam`. `self` is null for the messages that
  // arrive while the window is still being created.
  if (self && message == WM_PLAYER_VIDEO_WINDOW) {
    *reinterpret_cast<HWND*>(wparam) = self->video_window_;
    return 0;
  }
  if (self && self->log_.AddMessage(message, wparam, lparam)) return 0;
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND TestPlayer::CreateVideoWindow(int width, int height) {
  return video_window_ = MakeWindow(L"TestPlayerVideo", DefWindowProcW,
                                    WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, width, height);
}

IUnknown* TestPlayer::unknown() const {
  return first_ ? static_cast<IUnknown*>(first_.get()) : second_.get();
}

// Has to run before the player's own open call, whose events may come at once. With 7 events in
// the log both indices become 7, so waits and states() begin with the eighth.
base::ComPtr<IOpenOptions> TestPlayer::BeginOpen(const OpenOptions& options) {
  ++tag_;
  open_index_ = wait_index_ = log_.size();
  tap_->Clear();
  return MakeHostObject<Options>(options);
}

void TestPlayer::Open(const std::filesystem::path& file, const OpenOptions& options) {
  if (first_) {
    OpenPath(file.wstring(), options);
  } else {
    OpenStream(HostStream::FromFile(file).get(), options);
  }
}

bool TestPlayer::OpenPath(const std::wstring& path_or_url, const OpenOptions& options) {
  const auto object = BeginOpen(options);
  // Only the second generation says whether it took the open; for the first, true means no more
  // than that the call was made.
  if (second_) return second_->Open(path_or_url.c_str(), tag_, object.get());
  first_->Open(path_or_url.c_str(), object.get());
  return true;
}

void TestPlayer::OpenStream(ISourceStream* stream, const OpenOptions& options) {
  // A failed assertion returns here, before BeginOpen() has changed the tag or cleared the tap.
  ASSERT_TRUE(second_) << "only the second generation opens streams";
  const auto object = BeginOpen(options);
  second_->OpenStream(stream, tag_, object.get());
}

void TestPlayer::OpenDownload(IHostDownload* download, const OpenOptions& options) {
  const auto object = BeginOpen(options);
  first_ ? first_->OpenP2PSource(download, object.get())
         : second_->OpenP2PSource(download, tag_, object.get());
}

// This and the calls below go to the generation that exists. After Destroy() there is none, so
// they must not be used then.
void TestPlayer::Play() { first_ ? first_->Play() : second_->Play(); }

void TestPlayer::Pause() { first_ ? first_->Pause() : second_->Pause(); }

void TestPlayer::Stop() { first_ ? first_->Stop() : second_->Stop(); }

void TestPlayer::Seek(int64_t position) {
  first_ ? first_->Seek(position) : second_->Seek(position);
}

void TestPlayer::SetVolume(int volume) {
  first_ ? first_->SetVolume(volume) : second_->SetVolume(volume);
}

void TestPlayer::SetMute(bool mute) { first_ ? first_->SetMute(mute) : second_->SetMute(mute); }

void TestPlayer::SetBalance(int balance) {
  first_ ? first_->SetBalance(balance) : second_->SetBalance(balance);
}

void TestPlayer::SetAudioTrack(int track) {
  first_ ? first_->SetAudioTrack(track) : second_->SetAudioTrack(track);
}

void TestPlayer::SetBufferingDuration(int milliseconds) {
  Call([&](auto& player) { player.SetBufferingDuration(milliseconds); });
}

MediaInfoBlock TestPlayer::GetMediaInfo() {
  MediaInfoBlock info{};
  Call([&](auto& player) { player.GetMediaInfo(&info); });
  return info;
}

std::vector<std::wstring> TestPlayer::OutputDevices() {
  const auto names = MakeHostObject<StringReceiver>();
  if (second_) {
    Query<IPlayerConfig2>()->EnumOutputDevices(names.get());
    return names->items;
  }
  const auto config = Query<IPlayerConfig>();
  // The first generation gives a count and then one name per index. The buffer has a zeroed
  // element more than the call is told of, so the name is terminated in any case.
  for (int i = 0; i < config->GetOutputDevices(nullptr, 0); ++i) {
    wchar_t name[MAX_PATH + 1] = {};
    config->GetOutputDeviceName(i, name, MAX_PATH);
    names->ReceiveItem(name);
  }
  return names->items;
}

bool TestPlayer::SelectOutputDevice(const std::wstring& name) {
  if (second_) return Query<IPlayerConfig2>()->SelectOutputDeviceByName(name.c_str());
  // The first generation selects by index, which is the name's place in its list: the third name
  // is 2. Of equal names the first is taken, and an unknown name gives false.
  const std::vector<std::wstring> names = OutputDevices();
  const auto found = std::ranges::find(names, name);
  return found != names.end() &&
         Query<IPlayerConfig>()->SelectOutputDevice(static_cast<int>(found - names.begin()), 0);
}

// Only the second generation has a sink and tags. Tag 0 belongs to no open and is let through,
// except on kStopped: with `tag_` at 2, a kPosition of tag 0 counts, but a kStopped of tag 0 or 1
// does not.
bool TestPlayer::IsOfEarlierOpen(const PlayerEvent& event) const {
  return sink_ && event.tag != tag_ && (event.tag != 0 || event.kind == Event::kStopped);
}

std::optional<PlayerEvent> TestPlayer::WaitFor(
    const std::function<bool(const PlayerEvent&)>& wanted) {
  std::optional<PlayerEvent> found;
  const bool in_time = WaitUntil([&] {
    for (PlayerEvent& event : log_.From(wait_index_)) {
      // Moves on even for events that are passed over, so the next wait starts after the last one
      // seen here. Waits must thus be made in the order in which the events come.
      ++wait_index_;
      if (IsOfEarlierOpen(event)) continue;
      if (wanted(event)) found = event;
      // Nothing more is expected after these two, so the wait ends early. `wanted` was asked
      // first, which lets a test wait for either of them.
      if (found || event.kind == Event::kStopped || event.kind == Event::kEndOfStream) return true;
    }
    return false;
  });
  if (!found) {
    ADD_FAILURE() << (in_time ? "playback ended" : "timed out")
                  << " before the awaited event; events:" << Describe(events());
  }
  return found;
}

std::optional<PlayerEvent> TestPlayer::WaitFor(Event kind) {
  SCOPED_TRACE(testing::Message() << "waiting for " << kind);
  return WaitFor([&](const PlayerEvent& event) { return event.kind == kind; });
}

std::optional<PlayerEvent> TestPlayer::WaitForPosition(int64_t position) {
  SCOPED_TRACE(testing::Message() << "waiting for position " << position);
  return WaitFor([&](const PlayerEvent& event) {
    // Positions come in steps, so the exact one may never be reported.
    return event.kind == Event::kPosition && event.value >= position;
  });
}

// False means that WaitFor() has already added the failure.
bool TestPlayer::PlayWhenOpened() {
  if (!WaitFor(Event::kOpened)) return false;
  Play();
  return WaitFor(Event::kPlaying).has_value();
}

// Returns what the tap holds even when a wait failed; the failure is recorded by then.
TappedSound TestPlayer::PlayToEnd() {
  if (PlayWhenOpened()) WaitFor(Event::kEndOfStream);
  return tap_->sound();
}

TappedSound TestPlayer::PlayToEnd(const std::filesystem::path& file, const OpenOptions& options) {
  Open(file, options);
  return PlayToEnd();
}

void TestPlayer::ForgetEvents() {
  // Brings in the queued messages first, so that they are cleared as well and do not show up
  // later. The indices point into the log and have to go back with it.
  DispatchMessages();
  log_.Clear();
  open_index_ = wait_index_ = 0;
}

std::vector<PlayerEvent> TestPlayer::events() {
  DispatchMessages();
  return log_.From(0);
}

std::vector<PlayerEvent> TestPlayer::events(Event kind) {
  std::vector<PlayerEvent> result = events();
  std::erase_if(result, [&](const PlayerEvent& event) { return event.kind != kind; });
  return result;
}

std::vector<Event> TestPlayer::states() {
  using enum Event;
  DispatchMessages();
  std::vector<Event> result;
  // Starts at the open and not at `wait_index_`, so events that a wait has consumed are still
  // listed.
  for (const PlayerEvent& event : log_.From(open_index_)) {
    const Event kind = event.kind;
    if (IsOfEarlierOpen(event) || IsFrequent(kind) || kind == kDuration || kind == kSystemVolume ||
        kind == kVolumeSet || kind == kMuteSet) {
      continue;
    }
    // Repeats of kPlaying count once, also when left-out events such as kPosition lie between
    // them. With another state between them both are kept.
    if (kind != kPlaying || result.empty() || result.back() != kPlaying) result.push_back(kind);
  }
  return result;
}

void ExpectUnrecognizedMedia(TestPlayer& player) {
  using enum Event;
  // Waiting for the last state first makes the list complete. The second generation also names the
  // reason before it stops.
  ASSERT_TRUE(player.WaitFor(kStopped));
  if (player.first()) {
    EXPECT_THAT(player.states(), testing::ElementsAre(kOpening, kStopped));
  } else {
    EXPECT_THAT(player.states(), testing::ElementsAre(kOpening, kUnrecognizedMedia, kStopped));
  }
}

}  // namespace tarvo::test
