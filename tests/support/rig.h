// What every test has from the rig: time, a folder, files, Linux commands and fixtures.
//
// Each test runs in a process of its own, and has a Wine prefix, a screen and a sound server to
// itself. See also background_process.h, library.h, screen.h and sound_devices.h. When the rig
// cannot do what is asked, these functions throw, which fails the test with the reason.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::test {

// `time`, stretched when the test runs in an emulated machine. For time-outs.
std::chrono::milliseconds Scaled(std::chrono::milliseconds time);

inline constexpr std::chrono::seconds kPatience{30};

// Dispatches this thread's window messages until `done`. False after Scaled(timeout).
[[nodiscard]] bool WaitUntil(const std::function<bool()>& done,
                             std::chrono::milliseconds timeout = kPatience);

// The test's own folder: empty at its start, removed after it, and its current directory.
std::filesystem::path TempDir();
// The folder of the built DLLs, test programs and test modules. Shared, so never written to.
std::filesystem::path BinDir();
// The root of the checkout.
std::filesystem::path SourceDir();

// Has the Wine prefix replaced after this test. Call it before changing the registry or C:\. The
// user's profile (application data, temporary files) is fresh for every test anyway.
void DiscardPrefixAfterTest();

std::vector<std::byte> ReadBytes(const std::filesystem::path& file);
std::string ReadText(const std::filesystem::path& file);
// These make missing folders, and return `file`.
std::filesystem::path WriteBytes(const std::filesystem::path& file,
                                 std::span<const std::byte> bytes);
std::filesystem::path WriteText(const std::filesystem::path& file, std::string_view text);
// Puts `file` at `place` too, as a second name where both are on one disk and as a copy elsewhere
// (a temporary folder in memory, say). Returns `place`.
std::filesystem::path ShareFile(const std::filesystem::path& file,
                                const std::filesystem::path& place);

// A file of raw values, such as decoded samples.
template <typename T>
std::vector<T> ReadValues(const std::filesystem::path& file) {
  const std::vector<std::byte> bytes = ReadBytes(file);
  std::vector<T> values(bytes.size() / sizeof(T));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

// Linux paths are UTF-8.
std::string LinuxPath(const std::filesystem::path& path);
std::filesystem::path WindowsPath(std::string_view linux_path);
// The Linux path as one word of a shell command.
std::string Quoted(const std::filesystem::path& path);

struct CommandResult {
  int status = 0;
  std::string output;  // Byte for byte.
  std::string errors;
};

// Runs a bash command on Linux, in TempDir(), to its end. Files that it uses belong in TempDir().
CommandResult RunLinux(const std::string& command);
// The output of a command that must succeed.
std::string LinuxOutput(const std::string& command);

// The file `name` as made by a bash command, which runs in the file's folder with the name in $OUT.
// It is made once and kept for all later runs under the command's text, so the command may read
// other fixtures but nothing else that can change, and the test must leave the file as it is.
//
//   Fixture("tone.mp3", "ffmpeg -f lavfi -i sine=1000:d=2 $OUT")
std::filesystem::path Fixture(const std::string& name, const std::string& command);

// The threads of this process, now.
int ThreadCount();

}  // namespace tarvo::test
