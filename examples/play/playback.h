// One open, played to its end: what trplay shows of it, and the exit status that it comes to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console.h"
#include "players.h"

namespace trplay {

enum class ExitStatus : int { kPlayed = 0, kFailed = 1, kUsage = 2, kInterrupted = 130 };

class Playback {
 public:
  // `name` is what the messages call the media; `format_name` ("mp3") may be empty.
  Playback(Console& console, Player& player, EventQueue& events, std::wstring name,
           std::wstring format_name);

  // Dispatches this thread's window messages and handles the player's events until playback ends.
  // Call it after the open.
  ExitStatus Run();

 private:
  void Handle(const PlayerEvent& event);
  void OnOpened();
  void ShowProgress(std::wstring line);
  void Fail(const std::wstring& why);
  std::wstring WhyTheOpenFailed() const;

  Console& console_;
  Player& player_;
  EventQueue& events_;
  const std::wstring name_;
  const std::wstring format_name_;

  std::optional<ExitStatus> status_;
  bool opened_ = false;
  int64_t position_ = 0;
  int64_t duration_ = 0;
  std::wstring progress_;
  // What the errors of the open said.
  bool unrecognized_ = false;
  bool no_audio_device_ = false;
  bool general_error_ = false;
  HRESULT open_result_ = S_OK;
};

// "MP3, 44100 Hz, stereo, 16-bit, 128 kbit/s, 3:25".
std::wstring DescribeFormat(const tarvo::MediaInfoBlock& info, const std::wstring& format_name);

}  // namespace trplay
