// The second-generation player calls an event sink, on its own threads; the sink queues what
// belongs to trplay's open.

#include <wrl/client.h>

#include "host_object.h"
#include "players.h"
#include "trplayer/exports.h"
#include "trplayer/player.h"
#include "trplayer/player_events.h"

namespace trplay {
namespace {

using Microsoft::WRL::ComPtr;
using enum PlayerEvent::Kind;

// trplay opens once, so one tag tells its events from those of the stop ahead of the open.
constexpr int kTag = 1;
// The tag of errors that the graph builder reports.
constexpr int kNoTag = -1;

// Turns the player's callbacks into PlayerEvents. It holds nothing but the queue, whose Push takes
// a lock, so callbacks on several threads need no further locking here. Callbacks with empty
// bodies are dropped.
class Sink : public HostObject<tarvo::IPlayerEventSink> {
 public:
  explicit Sink(EventQueue& events) : events_(events) {}

  void __stdcall OnOpening(int tag) override { Push(tag, kOpening); }
  void __stdcall OnOpened(int tag) override { Push(tag, kOpened); }
  void __stdcall OnPaused(int tag) override { Push(tag, kPaused); }
  void __stdcall OnPlaying(int tag) override { Push(tag, kPlaying); }
  void __stdcall OnStopped(int tag) override { Push(tag, kStopped); }
  void __stdcall OnEndOfStream(int tag) override { Push(tag, kEndOfStream); }
  void __stdcall Reserved9() override {}
  void __stdcall Reserved10(int) override {}
  void __stdcall OnBufferingProgress(int tag, int64_t percent) override {
    Push(tag, kBuffering, percent);
  }
  // Playback prints nothing for 100, so completion ends the buffering lines silently.
  void __stdcall OnBufferingComplete(int tag) override { Push(tag, kBuffering, 100); }
  void __stdcall OnPosition(int tag, int64_t position) override { Push(tag, kPosition, position); }
  void __stdcall OnDurationChanged(int tag, int64_t duration) override {
    Push(tag, kDuration, duration);
  }
  // Takes untagged errors too, since those of the graph builder carry kNoTag and would be lost in
  // Push. A nonzero `recovery_failed` makes the event kOutputLost, which ends playback; otherwise
  // the code is recorded as a general error.
  void __stdcall OnGeneralError(int tag, int code, int recovery_failed) override {
    if (tag == kTag || tag == kNoTag)
      events_.Push({recovery_failed ? kOutputLost : kGeneralError, code});
  }
  // Comes without a tag, so it cannot be filtered by open.
  void __stdcall OnNoAudioDevice() override { events_.Push({kNoAudioDevice}); }
  void __stdcall OnUnrecognizedMedia(int tag) override {
    if (tag == kTag || tag == kNoTag) events_.Push({kUnrecognizedMedia});
  }
  void __stdcall OnSpectrumData(int, const void*, int) override {}
  void __stdcall Reserved19() override {}
  void __stdcall OnVolumeSet(int) override {}
  void __stdcall OnMuteSet(bool) override {}
  void __stdcall OnSystemVolumeChanged(int64_t) override {}

 private:
  // Drops reports of other opens. Without this, the stop ahead of trplay's open would reach
  // Playback before the opened event and be taken for a failed open.
  void Push(int tag, PlayerEvent::Kind kind, int64_t value = 0) {
    if (tag == kTag) events_.Push({kind, value});
  }

  // Not owned: the queue must outlive every callback.
  EventQueue& events_;
};

class ErrorHandler : public HostObject<tarvo::IMediaErrorHandler> {
 public:
  explicit ErrorHandler(EventQueue& events) : events_(events) {}

  // The HRESULT is widened to 64 bits with its sign, and Playback narrows it again: 0x80004005
  // travels as 0xFFFFFFFF80004005 and comes back unchanged.
  void __stdcall OnOpenFailed(int tag, HRESULT result) override {
    if (tag == kTag) events_.Push({kOpenFailed, result});
  }
  void __stdcall OnGraphError(int, int, LONG_PTR, LONG_PTR) override {}
  void __stdcall OnRecoveryAttempt(int) override {}
  void __stdcall OnRecoveryDelayed(int) override {}

 private:
  EventQueue& events_;
};

class Services : public HostObject<tarvo::IPlayerHostServices> {
 public:
  explicit Services(HostWindow& window) : window_(window) {}
  // On the playback thread; the window is made on its own.
  HWND __stdcall GetVideoWindow() override { return window_.VideoWindow(); }

 private:
  HostWindow& window_;
};

// Made in two steps: the constructor only stores the callbacks, and player_ stays null until
// Create succeeds, so nothing else may be called before that.
class SecondGenerationPlayer : public PlayerOver<tarvo::ICorePlayer2> {
 public:
  SecondGenerationPlayer(ComPtr<Sink> sink, ComPtr<Services> services)
      : sink_(std::move(sink)), services_(std::move(services)) {}

  HRESULT Create(HMODULE kernel, EventQueue& events) {
    const auto create = tarvo::kCreatePlayer2.From(kernel);
    if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    const HRESULT result = create(&player_, sink_.Get(), services_.Get());
    // A success code without an object counts as a failure too, so S_OK from Create means that
    // player_ is set.
    if (FAILED(result) || !player_) return FAILED(result) ? result : E_POINTER;
    // The error interface is optional. Without it Create still succeeds, and a failed open is
    // explained by the sink's events alone.
    ComPtr<tarvo::IMediaErrorEvent> errors;
    if (SUCCEEDED(player_->QueryInterface(tarvo::IMediaErrorEvent::kIid,
                                          reinterpret_cast<void**>(errors.GetAddressOf())))) {
      // The temporary ComPtr is gone after this statement, so trplay keeps no pointer to the
      // handler.
      errors->SetErrorHandler(ComPtr<ErrorHandler>(new ErrorHandler(events)).Get());
    }
    // Has to follow the creation, as it queries player_, and come before the open, as it affects
    // later opens only. Its failure is not reported.
    PreferOwnPresenter<tarvo::IPlayerConfig2>();
    return S_OK;
  }

  // The path is not used; the sound comes from the stream alone. kTag comes back in the callbacks
  // and lets them through the filters.
  void OpenFile(FileStream* stream, const std::wstring&) override {
    player_->OpenStream(stream, kTag, nullptr);
  }
  // Only the kernel's own sources reach the network, and this generation opens none for a URL.
  bool OpenUrl(const std::wstring&) override { return false; }

  // player_ belongs to the base class, so by default it would be released after sink_ and
  // services_, which are members of this class. The explicit Reset reverses that order.
  ~SecondGenerationPlayer() override {
    // The sink and the services must outlive the player.
    player_.Reset();
  }

 private:
  const ComPtr<Sink> sink_;
  const ComPtr<Services> services_;
};

}  // namespace

// `result` must not be null, as it is written on success and failure alike. On failure the
// half-made player is destroyed on return, which also releases its sink and services.
std::unique_ptr<Player> CreateSecondGenerationPlayer(HMODULE kernel, HostWindow& window,
                                                     EventQueue& events, HRESULT* result) {
  auto player = std::make_unique<SecondGenerationPlayer>(ComPtr<Sink>(new Sink(events)),
                                                         ComPtr<Services>(new Services(window)));
  *result = player->Create(kernel, events);
  if (FAILED(*result)) return nullptr;
  return player;
}

}  // namespace trplay
