/*
 * Drives one open from its first event to an exit status. Run waits for window messages and player
 * events together and hands the events one by one to Handle, which prints progress, keeps what it
 * learns in members and sets status_ once the outcome is settled; that ends both loops of Run.
 * Errors during an open are only recorded, and the stop that follows turns them into one message.
 * The members need no lock, as other threads reach this code only through the queue.
 */
#include "playback.h"

#include <cwctype>
#include <iterator>

#include "error_text.h"

namespace trplay {

// Numbers that are zero are left out, but the length is always mentioned. No format name, 48000
// Hz, 6 channels, 32 float bits and no bit rate or duration give "48000 Hz, 6 channels, 32-bit
// float, length unknown".
std::wstring DescribeFormat(const tarvo::MediaInfoBlock& info, const std::wstring& format_name) {
  std::wstring text;
  const auto add = [&](const std::wstring& part) { text += (text.empty() ? L"" : L", ") + part; };
  if (!format_name.empty()) {
    std::wstring upper = format_name;
    for (wchar_t& c : upper) c = std::towupper(c);
    add(upper);
  }
  if (info.sample_rate > 0) add(std::to_wstring(info.sample_rate) + L" Hz");
  if (info.channels == 1) {
    add(L"mono");
  } else if (info.channels == 2) {
    add(L"stereo");
  } else if (info.channels > 2) {
    add(std::to_wstring(info.channels) + L" channels");
  }
  if (info.bits_per_sample > 0) {
    add(std::to_wstring(info.bits_per_sample) + L"-bit" + (info.is_float ? L" float" : L""));
  }
  if (info.bit_rate > 0) add(std::to_wstring(info.bit_rate) + L" kbit/s");
  add(info.duration > 0 ? FormatTime(info.duration) : L"length unknown");
  return text;
}

Playback::Playback(Console& console, Player& player, EventQueue& events, std::wstring name,
                   std::wstring format_name)
    : console_(console),
      player_(player),
      events_(events),
      name_(std::move(name)),
      format_name_(std::move(format_name)) {}

ExitStatus Playback::Run() {
  const HANDLE ready = events_.ready();
  while (!status_) {
    MsgWaitForMultipleObjects(1, &ready, FALSE, INFINITE, QS_ALLINPUT);
    // Takes every waiting message, because the next wait wakes only for input that arrives after
    // this look at the queue.
    for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Testing status_ here leaves events behind the outcome unhandled, such as a stop that follows
    // an interruption.
    while (!status_) {
      const std::optional<PlayerEvent> event = events_.Pop();
      if (!event) break;
      Handle(*event);
    }
  }
  return *status_;
}

void Playback::Handle(const PlayerEvent& event) {
  using enum PlayerEvent::Kind;
  switch (event.kind) {
    case kOpening:
      console_.Say(L"Opening " + name_);
      break;
    case kOpened:
      OnOpened();
      break;
    case kPlaying:
    case kPaused:
      break;
    case kPosition:
      // The first generation reports 0 just before it stops, also when an open failed; trplay
      // itself never seeks back.
      if (!opened_ || event.value < position_) break;
      position_ = event.value;
      ShowProgress(L"Playing " + FormatTime(position_) +
                   (duration_ > 0 ? L" / " + FormatTime(duration_) : L""));
      break;
    case kDuration:
      duration_ = event.value;
      break;
    case kBuffering:
      if (event.value < 100) ShowProgress(L"Buffering " + std::to_wstring(event.value) + L"%");
      break;
    case kEndOfStream:
      if (duration_ > 0)
        ShowProgress(L"Playing " + FormatTime(duration_) + L" / " + FormatTime(duration_));
      console_.Say(L"Played to the end.");
      status_ = ExitStatus::kPlayed;
      break;
    case kStopped:
      // Ahead of the opened event, a stop means that the open failed.
      Fail(opened_ ? L"playback of " + name_ + L" stopped before its end" : WhyTheOpenFailed());
      break;
    case kUnrecognizedMedia:
      unrecognized_ = true;
      break;
    case kNoAudioDevice:
      no_audio_device_ = true;
      break;
    case kOpenFailed:
    case kGeneralError:
      general_error_ = true;
      // The first code stays, so the general error that follows kOpenFailed does not overwrite its
      // detail.
      if (!opened_ && open_result_ == S_OK) open_result_ = static_cast<HRESULT>(event.value);
      break;
    case kOutputLost:
      player_.Stop();
      Fail(L"the sound output was lost and could not be restored (DirectShow event " +
           std::to_wstring(event.value) + L")");
      break;
    case kFault: {
      wchar_t code[16];
      swprintf(code, std::size(code), L"0x%08llX", static_cast<unsigned long long>(event.value));
      console_.Complain(std::wstring(L"trplay: the player met a fault (exception ") + code +
                        L") on one of its threads, and carried on.");
      break;
    }
    case kInterrupted:
      player_.Stop();
      console_.Say(L"Stopped.");
      status_ = ExitStatus::kInterrupted;
      break;
  }
}

void Playback::OnOpened() {
  opened_ = true;
  const tarvo::MediaInfoBlock info = player_.GetMediaInfo();
  // Replaces a duration from an earlier event. Zero keeps the total out of the progress line.
  duration_ = info.duration;
  console_.Say(L"Format: " + DescribeFormat(info, format_name_));
  player_.Play();
}

void Playback::ShowProgress(std::wstring line) {
  // Positions that format to the same text are shown once.
  if (line == progress_) return;
  console_.Progress(line);
  progress_ = std::move(line);
}

// `why` comes without the program's name and the full stop, which are added here.
void Playback::Fail(const std::wstring& why) {
  console_.Complain(L"trplay: " + why + L".");
  status_ = ExitStatus::kFailed;
}

// Goes from the most specific cause to the vaguest. A code such as 5 is no failing HRESULT, so it
// falls through to the general message.
std::wstring Playback::WhyTheOpenFailed() const {
  const std::wstring start = L"cannot play " + name_ + L": ";
  if (unrecognized_) return start + L"its format is not recognised";
  if (no_audio_device_) return start + L"there is no sound device to play on";
  if (FAILED(open_result_)) return start + DescribeResult(open_result_);
  // The first generation gives no details.
  if (general_error_) return start + L"the player reported an error while opening it";
  return start + L"the player could not open it, and gave no reason";
}

}  // namespace trplay
