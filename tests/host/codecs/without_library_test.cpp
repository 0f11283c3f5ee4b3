// The kernel's own formats without the companion library, and the library's unloading.

#include <gmock/gmock.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "support/rig.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

// Set only in the child's environment block by inheritance: its mere presence, whatever its value,
// sends the test below into the branch that plays.
constexpr wchar_t kAloneVariable[] = L"CODECS_TEST_WITHOUT_LIBRARY";

// The name's extension also picks the container ffmpeg writes, so "alone.wav" needs no options at
// all.
std::filesystem::path Tone(const std::string& name, const std::string& options) {
  return Fixture(name, "ffmpeg -v error -f lavfi -i sine=440:d=1 " + options + " $OUT");
}

// What the player does beside no "codecs.dll": its own formats play, the others are not known.
void PlayWithoutTheLibrary() {
  // Checked first, since a library left in the directory would let FLAC play and make the rest
  // meaningless.
  ASSERT_EQ(GetFileAttributesW((BinDir() / "codecs.dll").c_str()), INVALID_FILE_ATTRIBUTES);
  for (const Generation generation : {Generation::kFirst, Generation::kSecond}) {
    TestPlayer player(generation);
    for (const auto& file : {Tone("alone.mp3", "-c:a libmp3lame"), Tone("alone.wav", "")}) {
      SCOPED_TRACE(file.filename().string());
      const TappedSound tapped = player.PlayToEnd(file);
      EXPECT_THAT(player.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
      EXPECT_NEAR(tapped.ToSound().seconds(), 1, 0.1);
    }
    player.Open(Tone("alone.flac", "-c:a flac"));
    ExpectUnrecognizedMedia(player);
    // Looked for by name in the whole process, so a copy loaded from any other directory would be
    // found too.
    EXPECT_EQ(GetModuleHandleW(L"codecs.dll"), nullptr);
  }
}

// Copies this program and the DLLs beside it, less "codecs.dll", and runs this test there.
TEST(WithoutLibraryTest, MpegAudioAndWavePlayAndTheRestIsUnrecognized) {
  // The same test body serves parent and child. Without this early return the child would copy
  // itself and start another child in turn.
  if (GetEnvironmentVariableW(kAloneVariable, nullptr, 0) > 0) return PlayWithoutTheLibrary();
  wchar_t program[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  const std::filesystem::path alone = TempDir() / "alone";
  std::filesystem::create_directories(alone);
  for (const auto& entry : std::filesystem::directory_iterator(BinDir())) {
    const std::wstring name = entry.path().filename().wstring();
    // The comparison ignores case, because Windows file names do: "Codecs.DLL" is left out as
    // well.
    if (entry.path().extension() == L".dll" && _wcsicmp(name.c_str(), L"codecs.dll") != 0) {
      std::filesystem::copy_file(entry.path(), alone / name);
    }
  }
  const std::filesystem::path copy = alone / std::filesystem::path(program).filename();
  std::filesystem::copy_file(program, copy);

  // Both variables must be set before CreateProcessW, whose null environment argument hands the
  // child a copy of this process's own.
  ASSERT_TRUE(SetEnvironmentVariableW(kAloneVariable, L"1"));
  const std::string linux_alone = LinuxPath(alone);
  ASSERT_TRUE(SetEnvironmentVariableW(
      L"RIG_BIN_DIR", std::wstring(linux_alone.begin(), linux_alone.end()).c_str()));
  // The path is quoted for the sake of spaces. The filter keeps the child to this one test; the
  // other test in this suite needs the library.
  std::wstring command = L"\"" + copy.wstring() + L"\" --gtest_filter=" +
                         L"WithoutLibraryTest.MpegAudioAndWavePlayAndTheRestIsUnrecognized";
  STARTUPINFOW startup = {.cb = sizeof(startup)};
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into its command line, so it gets the string's own mutable buffer.
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
  // Starts as a failure, so that the test fails if the code can't be fetched. A failed expectation
  // in the child arrives here as a nonzero code.
  DWORD exit_code = 1;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(exit_code, 0u);
}

TEST(WithoutLibraryTest, TheLibraryIsUnloadedAfterItsLastFilter) {
  {
    // The player lives in its own scope, so its destruction comes before the wait for the
    // unloading.
    TestPlayer player(Generation::kSecond);
    player.Open(Tone("unload.flac", "-c:a flac"));
    ASSERT_TRUE(player.PlayWhenOpened());
    // The graph holds the library's splitter and decoder.
    EXPECT_NE(GetModuleHandleW(L"codecs.dll"), nullptr);
    ASSERT_TRUE(player.WaitFor(kEndOfStream));
  }
  // Polled, since the module may leave a little after the player does.
  EXPECT_TRUE(WaitUntil([] { return GetModuleHandleW(L"codecs.dll") == nullptr; }));
}

}  // namespace
}  // namespace tarvo::test
