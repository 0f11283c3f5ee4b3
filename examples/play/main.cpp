// trplay: plays one file or URL to its end through trplayer.dll, which it loads from its own
// folder.
//
//   trplay [--first-generation] FILE|URL
//
// Files go to the second-generation player as a stream of trplay's own; URLs need the kernel's
// network sources, which only the first generation's Open reaches. Exit status: 0 when played to
// the end, 1 on failure, 2 for a wrong command line, 130 when stopped by the user.

#include <winsock2.h>

#include <windows.h>

#include <wrl/client.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "error_text.h"
#include "file_stream.h"
#include "host_object.h"
#include "host_window.h"
#include "playback.h"
#include "player_events.h"
#include "players.h"
#include "trplayer/exception_sink.h"
#include "trplayer/exports.h"
#include "trplayer/media_info.h"

namespace trplay {
namespace {

using Microsoft::WRL::ComPtr;

constexpr wchar_t kUsage[] =
    L"Usage: trplay [--first-generation] FILE|URL\n"
    L"Plays FILE or URL to its end through trplayer.dll from trplay's own folder.\n"
    L"  --first-generation  play a file through the first-generation player";

// Set while a playback runs, for the console's control handler, which runs on a thread of its own.
std::atomic<EventQueue*> interruptible = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
  EventQueue* const events = interruptible;
  if (!events) return FALSE;
  events->Push({PlayerEvent::Kind::kInterrupted});
  return TRUE;
}

// Faults on the kernel's threads, reported by the kernel itself.
class FaultSink : public HostObject<tarvo::IExceptionSink> {
 public:
  explicit FaultSink(EventQueue& events) : events_(events) {}
  void __stdcall OnException(tarvo::IExceptionRecord* record) override {
    const EXCEPTION_POINTERS* pointers = record->GetExceptionPointers();
    events_.Push({PlayerEvent::Kind::kFault,
                  pointers && pointers->ExceptionRecord
                      ? static_cast<int64_t>(pointers->ExceptionRecord->ExceptionCode)
                      : 0});
  }

 private:
  EventQueue& events_;
};

class ValueReceiver : public HostObject<tarvo::IWideStringReceiver> {
 public:
  void __stdcall ReceiveItem(const wchar_t*) override {}
  void __stdcall ReceiveValue(const wchar_t* text) override { value = text ? text : L""; }
  std::wstring value;
};

struct LibraryDeleter {
  void operator()(HMODULE library) const { FreeLibrary(library); }
};
using Library = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryDeleter>;

std::wstring ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/"));
}

bool IsUrl(const std::wstring& text) {
  const size_t colon = text.find(L"://");
  if (colon == std::wstring::npos || colon < 2) return false;
  return std::all_of(text.begin(), text.begin() + colon, [](wchar_t c) {
    return std::iswalnum(c) || c == L'+' || c == L'-' || c == L'.';
  });
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
  return full;
}

// The short name of the file's format, or empty.
std::wstring FormatName(HMODULE kernel, const std::wstring& path) {
  const auto probe = tarvo::kGetInstantMediaInfo.From(kernel);
  const ComPtr<FileStream> stream = FileStream::Open(path);
  if (!probe || !stream) return {};
  const ComPtr<ValueReceiver> name(new ValueReceiver);
  if (!probe(stream.Get(), nullptr, nullptr, name.Get(), nullptr, nullptr, nullptr, nullptr,
             nullptr, nullptr)) {
    return {};
  }
  return name->value;
}

class Winsock {
 public:
  Winsock() : started_(WSAStartup(MAKEWORD(2, 2), &data_) == 0) {}
  ~Winsock() {
    if (started_) WSACleanup();
  }

 private:
  WSADATA data_{};
  const bool started_;
};

ExitStatus Play(Console& console, const std::wstring& source, bool first_generation) {
  const bool is_url = IsUrl(source);
  const std::wstring location = is_url ? source : FullPath(source);
  ComPtr<FileStream> stream;
  if (!is_url && !(stream = FileStream::Open(location))) {
    console.Complain(L"trplay: cannot open " + location + L": " +
                     DescribeSystemError(GetLastError()) + L".");
    return ExitStatus::kFailed;
  }

  const std::wstring kernel_path = ProgramFolder() + L"\\trplayer.dll";
  const Library kernel(LoadLibraryExW(kernel_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!kernel) {
    console.Complain(L"trplay: cannot load " + kernel_path + L": " +
                     DescribeSystemError(GetLastError()) + L".");
    return ExitStatus::kFailed;
  }
  // Before any URL is opened, as the kernel expects of its host.
  const Winsock winsock;

  EventQueue events;
  const ComPtr<FaultSink> faults(new FaultSink(events));
  const auto set_sink = tarvo::kSetExceptionSink.From(kernel.get());
  const auto clear_sink = tarvo::kClearExceptionSink.From(kernel.get());
  if (set_sink && clear_sink) set_sink(faults.Get());

  ExitStatus status = ExitStatus::kFailed;
  {
    HostWindow window(events, L"trplay - " + location);
    HRESULT created = E_FAIL;
    const std::unique_ptr<Player> player =
        first_generation || is_url
            ? CreateFirstGenerationPlayer(kernel.get(), window, &created)
            : CreateSecondGenerationPlayer(kernel.get(), window, events, &created);
    if (!player) {
      console.Complain(L"trplay: trplayer.dll made no player: " + DescribeResult(created) + L".");
    } else {
      Playback playback(console, *player, events, location,
                        is_url ? L"" : FormatName(kernel.get(), location));
      if (is_url) {
        player->OpenUrl(location);
      } else {
        player->OpenFile(stream.Get(), location);
      }
      interruptible = &events;
      status = playback.Run();
      interruptible = nullptr;
    }
    // The player goes first, on this thread, which its last release needs.
  }
  if (set_sink && clear_sink) clear_sink(faults.Get());
  return status;
}

}  // namespace
}  // namespace trplay

int wmain(int argc, wchar_t** argv) {
  using namespace trplay;
  // Console writes UTF-8 with lines that end in "\n" alone, which suits a Linux terminal and a
  // Windows console alike.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  Console console;
  std::vector<std::wstring> arguments(argv + 1, argv + argc);
  bool first_generation = false;
  std::wstring source;
  bool options_end = false;
  for (const std::wstring& argument : arguments) {
    if (!options_end && argument == L"--") {
      options_end = true;
    } else if (!options_end && argument == L"--first-generation") {
      first_generation = true;
    } else if (!options_end && (argument == L"--help" || argument == L"-h")) {
      console.Say(kUsage);
      return 0;
    } else if (!options_end && argument.starts_with(L"-") && argument.size() > 1) {
      console.Complain(L"trplay: unknown option " + argument + L".");
      console.Complain(kUsage);
      return static_cast<int>(ExitStatus::kUsage);
    } else if (source.empty()) {
      source = argument;
    } else {
      console.Complain(L"trplay: plays one file or URL at a time.");
      console.Complain(kUsage);
      return static_cast<int>(ExitStatus::kUsage);
    }
  }
  if (source.empty()) {
    console.Complain(kUsage);
    return static_cast<int>(ExitStatus::kUsage);
  }
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  return static_cast<int>(Play(console, source, first_generation));
}
