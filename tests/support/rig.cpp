/*
 * Serves tests from two sides: Windows calls made in this process, and requests to an agent that
 * runs commands and makes fixtures on Linux. Requests and answers are lists of strings whose order
 * carries their meaning. Paths cross between the sides through LinuxPath and WindowsPath, and
 * Quoted must wrap a path before it enters a shell command.
 */
#include "support/rig.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "support/agent.h"

namespace tarvo::test {

namespace fs = std::filesystem;

std::chrono::milliseconds Scaled(std::chrono::milliseconds time) {
  // The factor is a whole number: with a setting of 4, 30 s become 120 s.
  return time * std::stoi(RigSetting(L"RIG_SLOWDOWN"));
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
  const auto interval = static_cast<DWORD>(Scaled(std::chrono::milliseconds(5)).count());
  // The condition is tested before the deadline, so one that came true during the last wait still
  // counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Wakes for a message, or after the interval, so that a condition set by another thread
    // without a message is noticed too.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, interval, QS_ALLINPUT);
    // Input that an earlier peek has seen does not wake the wait again, so the queue is emptied
    // before the next round.
    for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) {
      DispatchMessageW(&message);
    }
  }
  return true;
}

fs::path TempDir() { return WindowsPath(RigSetting(L"RIG_TEMP_DIR")); }
fs::path BinDir() { return WindowsPath(RigSetting(L"RIG_BIN_DIR")); }
fs::path SourceDir() { return WindowsPath(RigSetting(L"RIG_SOURCE_DIR")); }

void DiscardPrefixAfterTest() { AskAgent({"discard_station"}); }

std::vector<std::byte> ReadBytes(const fs::path& file) {
  // Opened at its end, so that tellg() gives the size.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("Cannot read " + LinuxPath(file));
  std::vector<std::byte> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0).read(reinterpret_cast<char*>(bytes.data()), std::ssize(bytes));
  return bytes;
}

std::string ReadText(const fs::path& file) {
  const std::vector<char> text = ReadValues<char>(file);
  return {text.begin(), text.end()};
}

fs::path WriteBytes(const fs::path& file, std::span<const std::byte> bytes) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  // Without the flush, an error such as a full disk could stay hidden until the stream closes,
  // where nobody would see it.
  if (!out.write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes)).flush()) {
    throw std::runtime_error("Cannot write " + LinuxPath(file));
  }
  return file;
}

fs::path WriteText(const fs::path& file, std::string_view text) {
  return WriteBytes(file, std::as_bytes(std::span(text)));
}

fs::path ShareFile(const fs::path& file, const fs::path& place) {
  std::error_code error;
  // The error code keeps a failed link quiet so that the copy can follow. If `place` exists
  // already, both fail and copy_file throws.
  fs::create_hard_link(file, place, error);
  if (error) fs::copy_file(file, place);
  return place;
}

std::string LinuxPath(const fs::path& path) {
  const std::u8string full = fs::absolute(path).generic_u8string();
  const std::string rest(full.begin() + 2, full.end());
  const char drive = static_cast<char>(std::tolower(full.front()));
  // Z: is the Linux root, so `Z:/tmp/a` becomes `/tmp/a`, while `C:/a` becomes `dosdevices/c:/a`
  // in the prefix.
  return drive == 'z' ? rest : RigSetting(L"WINEPREFIX") + "/dosdevices/" + drive + ":" + rest;
}

fs::path WindowsPath(std::string_view linux_path) {
  return fs::path(u8"Z:" + std::u8string(linux_path.begin(), linux_path.end())).make_preferred();
}

std::string Quoted(const fs::path& path) {
  std::string word = "'";
  // A quote cannot stand inside single quotes, so each one closes the word, adds an escaped quote
  // and opens it again.
  for (char c : LinuxPath(path)) word += c == '\'' ? "'\\''" : std::string(1, c);
  return word + "'";
}

CommandResult RunLinux(const std::string& command) {
  std::vector<std::string> answer = AskAgent({"run", command});
  return {std::stoi(answer.at(0)), std::move(answer.at(1)), std::move(answer.at(2))};
}

std::string LinuxOutput(const std::string& command) {
  CommandResult result = RunLinux(command);
  if (result.status != 0) {
    throw std::runtime_error(command + "\nended with " + std::to_string(result.status) + ":\n" +
                             result.errors);
  }
  return std::move(result.output);
}

fs::path Fixture(const std::string& name, const std::string& command) {
  return WindowsPath(AskAgent({"fixture", name, command}).at(0));
}

int ThreadCount() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  int count = 0;
  // Thread32First fails unless dwSize is set. The snapshot holds the threads of all processes,
  // hence the test of the owner.
  THREADENTRY32 entry{.dwSize = sizeof(entry)};
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  }
  CloseHandle(snapshot);
  return count;
}

}  // namespace tarvo::test
