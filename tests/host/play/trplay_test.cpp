// trplay.exe, the console host of examples/play, and c_host.exe, the host in plain C of
// examples/c_host, run as a user runs them: their words, their exit status and what the speaker
// plays.

#include <gmock/gmock.h>

#include <thread>

#include "support/rig.h"
#include "support/screen.h"
#include "support/sound.h"
#include "support/sound_devices.h"

namespace tarvo::test {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

// The format lines and the progress line expected below spell this length out as 0:02, so they
// have to change with it.
constexpr double kSeconds = 2;

struct Outcome {
  DWORD status = 0;
  std::string output;
  std::string errors;
};

// Owns a Windows handle and closes it at the end of the scope. It cannot be copied, because two
// owners would close the same handle twice. Null and INVALID_HANDLE_VALUE are both accepted as
// "nothing to close", the latter being what CreateFileW returns on failure.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The TRUE in the security attributes makes the handle inheritable, without which the child
// process could not write to it. Sharing for reading lets the file be read while this handle is
// still open, and CREATE_ALWAYS empties what an earlier run in the same folder left.
HANDLE InheritableFile(const std::filesystem::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs a program of the build to its end, with its output in files of the test's folder.
Outcome RunProgram(const wchar_t* program_name, const std::vector<std::wstring>& arguments) {
  const std::filesystem::path output = TempDir() / "output.txt";
  const std::filesystem::path errors = TempDir() / "errors.txt";
  std::wstring command = L"\"" + (BinDir() / program_name).wstring() + L"\"";
  // The quotes keep a path with spaces together as one argument. Arguments are put in as they are,
  // so they must hold no quotes themselves.
  for (const std::wstring& argument : arguments) command += L" \"" + argument + L"\"";
  {
    const Handle out(InheritableFile(output));
    const Handle err(InheritableFile(errors));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // Without this flag the three standard handles set below would be ignored.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the mutable buffer of a local string.
    // The TRUE lets the child inherit the two output files.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
      throw std::runtime_error("cannot start the program");
    }
    // Both handles belong to the caller once the process has started; the wrappers close them on
    // each way out.
    const Handle thread(process.hThread);
    const Handle program(process.hProcess);
    const DWORD waited = WaitForSingleObject(
        program.get(), static_cast<DWORD>(Scaled(std::chrono::seconds(60)).count()));
    if (waited != WAIT_OBJECT_0) {
      // TerminateProcess only starts the end, so the second wait is needed before the exit status
      // and the files are final. The status 99 matches none that the tests expect, and ADD_FAILURE
      // lets the function go on, so the output so far still reaches the caller.
      TerminateProcess(program.get(), 99);
      WaitForSingleObject(program.get(), INFINITE);
      ADD_FAILURE() << "the program did not end";
    }
    Outcome outcome;
    GetExitCodeProcess(program.get(), &outcome.status);
    outcome.output = ReadText(output);
    outcome.errors = ReadText(errors);
    return outcome;
  }
}

Outcome RunTrplay(const std::vector<std::wstring>& arguments) {
  return RunProgram(L"trplay.exe", arguments);
}

// The extension decides which format ffmpeg writes and is part of the fixture's name, which keeps
// the WAVE and the MP3 file apart.
std::filesystem::path Tone(const std::string& extension) {
  return Fixture("tone." + extension,
                 "ffmpeg -f lavfi -i \"aevalsrc='0.5*sin(2*PI*1000*t)':c=stereo:d=" +
                     std::to_string(kSeconds) + "\" $OUT");
}

struct Case {
  const char* format;
  // Null leaves the option out, so the program picks its default generation.
  const wchar_t* option;  // Chooses the player generation.
  const char* shown;
};

TEST(TrplayTest, RealTimePlaysWaveAndMp3ToTheSpeakerInBothGenerations) {
  // The WAVE bit rate follows from the format: 44100 samples x 2 channels x 16 bits = 1411200
  // bit/s, shown as 1411 kbit/s.
  const Case cases[] = {
      {"wav", nullptr, "Format: WAV, 44100 Hz, stereo, 16-bit, 1411 kbit/s, 0:02"},
      {"mp3", nullptr, "Format: MP3, 44100 Hz, stereo"},
      {"wav", L"--first-generation", "Format: WAV, 44100 Hz, stereo, 16-bit"},
      {"mp3", L"--first-generation", "Format: MP3, 44100 Hz, stereo"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.format) + (each.option ? " first generation" : ""));
    const std::filesystem::path file = Tone(each.format);
    // Measured on the decoded file rather than taken as a constant, so that what the MP3 encoder
    // does to the level does not count against the player.
    const double reference = Sound::Decode(file).ToneLevel(1000);
    // Has to exist before the program starts, or the beginning of the tone would go unheard.
    Listener speaker;
    std::vector<std::wstring> arguments{file.wstring()};
    if (each.option) arguments.insert(arguments.begin(), each.option);
    const Outcome outcome = RunTrplay(arguments);

    EXPECT_EQ(outcome.status, 0u) << outcome.errors;
    // The carriage return shows that the progress is written over itself on one line.
    EXPECT_THAT(outcome.output,
                AllOf(HasSubstr("Opening "), HasSubstr(each.shown),
                      HasSubstr("\rPlaying 0:01 / 0:02"), HasSubstr("Played to the end.\n")));
    EXPECT_EQ(outcome.errors, "");
    // What the speaker plays trails behind the program's end by the sound server's latency; all of
    // it reaches the speaker, the last of the sound too.
    ASSERT_TRUE(speaker.WaitUntil(
        [](const Sound& heard) { return heard.Trimmed().seconds() >= kSeconds - 0.02; }));
    const Sound heard = speaker.Heard().Trimmed();
    // Together with the wait above this bounds the sound on both sides: at least 1.98 s, so
    // nothing is cut off, and under 2.3 s, so nothing is repeated or stretched.
    EXPECT_LT(heard.seconds(), kSeconds + 0.3);
    EXPECT_NEAR(heard.ToneLevel(1000), reference, 0.05);
  }
}

TEST(CHostTest, RealTimePlaysAFileThroughTheOrdinalAndTheSlotNumbers) {
  const std::filesystem::path file = Tone("wav");
  const double reference = Sound::Decode(file).ToneLevel(1000);
  Listener speaker;
  const Outcome outcome = RunProgram(L"c_host.exe", {file.wstring()});

  EXPECT_EQ(outcome.status, 0u) << outcome.errors;
  std::string lines = outcome.output;  // The C runtime writes text with CR LF.
  std::erase(lines, '\r');
  EXPECT_THAT(lines, HasSubstr("opened\nplaying\n"));
  EXPECT_THAT(lines, testing::EndsWith("end of stream\n"));
  ASSERT_TRUE(speaker.WaitUntil(
      [](const Sound& heard) { return heard.Trimmed().seconds() >= kSeconds - 0.02; }));
  EXPECT_NEAR(speaker.Heard().Trimmed().ToneLevel(1000), reference, 0.05);

  // A file that does not exist ends the C host with status 1, and its word for it goes to standard
  // output, not to standard error.
  const Outcome missing = RunProgram(L"c_host.exe", {(TempDir() / "missing.wav").wstring()});
  EXPECT_EQ(missing.status, 1u);
  EXPECT_THAT(missing.output, HasSubstr("stopped"));
}

// One command line that must fail. Each string of said has to occur somewhere in the error output;
// their order is not checked.
struct Failure {
  std::vector<std::wstring> arguments;
  DWORD status;
  std::vector<std::string> said;  // On standard error.
};

TEST(TrplayTest, SaysWhyItCannotPlayAndEndsWithAFailure) {
  // The name says MP3 but the content does not, so the extension alone must not make the program
  // accept it.
  const std::wstring junk =
      WriteText(TempDir() / "junk.mp3", std::string(4096, 'x') + "not a media file").wstring();
  const std::wstring empty = WriteText(TempDir() / "empty.mp3", "").wstring();
  const std::wstring missing = (TempDir() / "missing.mp3").wstring();
  // This test starts no server on the port, so the open has nothing to connect to.
  const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(FreePort()) + L"/tone.mp3";
  // Status 1 means that the media could not be opened or played, 2 that the command line was
  // wrong, which also prints the usage. The option is tried both before and after the file.
  const Failure failures[] = {
      {{missing}, 1, {"trplay: cannot open ", "missing.mp3: ", "not found."}},
      {{missing, L"--first-generation"}, 1, {"cannot open ", "missing.mp3: "}},
      {{junk}, 1, {"trplay: cannot play ", "junk.mp3: its format is not recognised."}},
      {{L"--first-generation", junk}, 1, {"junk.mp3: the player could not open it"}},
      {{empty}, 1, {"empty.mp3: its format is not recognised."}},
      {{url}, 1, {"trplay: cannot play http://127.0.0.1:"}},
      {{}, 2, {"Usage: trplay"}},
      {{L"--loud", junk}, 2, {"unknown option --loud", "Usage: trplay"}},
      {{junk, junk}, 2, {"one file or URL at a time", "Usage: trplay"}},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(testing::PrintToString(failure.arguments));
    const Outcome outcome = RunTrplay(failure.arguments);
    EXPECT_EQ(outcome.status, failure.status);
    for (const std::string& words : failure.said) EXPECT_THAT(outcome.errors, HasSubstr(words));
    EXPECT_THAT(outcome.output, Not(HasSubstr("Played to the end")));
  }
}

}  // namespace
}  // namespace tarvo::test

namespace tarvo::test {
namespace {

// Called by EnumWindows for each top-level window; found carries the address of the caller's HWND.
// Returning FALSE ends the enumeration at the first match. A client rectangle starts at 0,0, so
// right and bottom are its width and height.
BOOL CALLBACK FindVideoWindow(HWND window, LPARAM found) {
  RECT client{};
  GetClientRect(window, &client);
  if (IsWindowVisible(window) && client.right == 640 && client.bottom == 360) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

// A file with video opens a window of 640x360 that shows the picture, and plays to its end.
TEST(TrplayTest, ShowsVideoInAWindowOfItsOwn) {
  const auto file = Fixture("red-with-tone.mkv",
                            "ffmpeg -v error -f lavfi -i color=c=red:s=320x240:r=25:d=4 "
                            "-f lavfi -i sine=440:d=4 -c:v libx264 -pix_fmt yuv420p "
                            "-c:a libvorbis -cues_to_front 1 $OUT");
  Outcome outcome;
  // RunTrplay blocks until the program ends, so it runs on a thread of its own while this one
  // watches the screen. The thread writes outcome, which may be read only after the join.
  std::thread program([&] { outcome = RunTrplay({file.wstring()}); });
  HWND window = nullptr;
  const bool red = WaitUntil([&] {
    // Cleared on each attempt, so that a window found earlier is not looked at again once it has
    // closed.
    window = nullptr;
    EnumWindows(FindVideoWindow, reinterpret_cast<LPARAM>(&window));
    if (!window) return false;
    // The middle of the 640x360 window. The 4:3 picture covers it whether it is stretched to the
    // full width or fitted as 480x360 with bars at the sides.
    const COLORREF c = Screenshot().At(window, 320, 180);
    // The limits leave room for the conversion from YUV, which need not give pure 255, 0, 0.
    return GetRValue(c) > 180 && GetGValue(c) < 60 && GetBValue(c) < 60;
  });
  // Joined before any check, because destroying a thread that is still joinable would terminate
  // the whole test program. That is why the result was kept in red.
  program.join();
  EXPECT_TRUE(red) << (window ? "the window shows no red" : "no video window");
  EXPECT_EQ(outcome.status, 0u) << outcome.errors;
  EXPECT_THAT(outcome.output, HasSubstr("Played to the end.\n"));
}

}  // namespace
}  // namespace tarvo::test
