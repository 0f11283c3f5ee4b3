// The record of decoded picture layouts across runs of a host: trplay, killed or played out.

#include <gmock/gmock.h>

#include <shlobj.h>

#include "support/rig.h"

namespace tarvo::test {
namespace {

constexpr char kNv12Line[] = "{3231564E-0000-0010-8000-00AA00389B71}|0\n";
constexpr char kYv12Confirmed[] = "{32315659-0000-0010-8000-00AA00389B71}|1\n";

std::filesystem::path DataFolder() {
  wchar_t path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  return std::filesystem::path(path) / L"TarVo8";
}

// What the record holds. While a host replaces it (a new file moved over the old one), opening it
// can fail for a moment; that reads as "being written", which no expected record equals.
std::string Record() {
  const auto file = DataFolder() / L"video_mediatype_record.dat";
  if (!std::filesystem::exists(file)) return "";
  try {
    return ReadText(file);
  } catch (const std::exception&) {
    return "(being written)";
  }
}

std::filesystem::path RedClip() {
  return Fixture("red-6s.mkv",
                 "ffmpeg -v error -f lavfi -i color=c=red:s=320x240:r=25:d=6 "
                 "-c:v libx264 -pix_fmt yuv420p -cues_to_front 1 $OUT");
}

class Program {
 public:
  explicit Program(const std::filesystem::path& media) {
    std::wstring command =
        L"\"" + (BinDir() / L"trplay.exe").wstring() + L"\" \"" + media.wstring() + L"\"";
    STARTUPINFOW startup{.cb = sizeof(startup)};
    EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &process_));
    CloseHandle(process_.hThread);
  }
  ~Program() {
    TerminateProcess(process_.hProcess, 9);
    WaitForSingleObject(process_.hProcess, INFINITE);
    CloseHandle(process_.hProcess);
  }
  // As a crash ends it: nothing of it runs any more.
  void Kill() {
    TerminateProcess(process_.hProcess, 9);
    WaitForSingleObject(process_.hProcess, INFINITE);
  }
  DWORD WaitForEnd() {
    EXPECT_EQ(WaitForSingleObject(process_.hProcess,
                                  static_cast<DWORD>(Scaled(std::chrono::seconds(60)).count())),
              WAIT_OBJECT_0);
    DWORD status = 99;
    GetExitCodeProcess(process_.hProcess, &status);
    return status;
  }

 private:
  PROCESS_INFORMATION process_{};
};

// A host that dies before its 120th picture in NV12 gets YV12 the next time; one that shows more
// than 120 keeps YV12 from then on.
TEST(FormatRecordTest, DropsALayoutWhoseHostDiedAndKeepsOneThatProvedSafe) {
  DiscardPrefixAfterTest();
  std::filesystem::create_directories(DataFolder());
  const auto file = RedClip();
  {
    Program first(file);
    ASSERT_TRUE(WaitUntil([] { return Record() == kNv12Line; })) << Record();
    first.Kill();
  }
  EXPECT_EQ(Record(), kNv12Line);
  {
    Program second(file);
    EXPECT_EQ(second.WaitForEnd(), 0u);
  }
  EXPECT_EQ(Record(), std::string(kNv12Line) + kYv12Confirmed);
  {
    Program third(file);
    EXPECT_EQ(third.WaitForEnd(), 0u);
  }
  EXPECT_EQ(Record(), std::string(kNv12Line) + kYv12Confirmed);
}

// Every layout condemned, as three deaths of the host in its first pictures leave the record:
// the next open plays all the same, and the record starts again from the first layout.
TEST(FormatRecordTest, PlaysWhenEveryLayoutWasCondemned) {
  DiscardPrefixAfterTest();
  std::filesystem::create_directories(DataFolder());
  WriteText(DataFolder() / L"video_mediatype_record.dat",
            std::string(kNv12Line) + "{32315659-0000-0010-8000-00AA00389B71}|0\n" +
                "{32595559-0000-0010-8000-00AA00389B71}|0\n");
  Program host(RedClip());
  EXPECT_EQ(host.WaitForEnd(), 0u);
  EXPECT_EQ(Record(), "{3231564E-0000-0010-8000-00AA00389B71}|1\n");
}

}  // namespace
}  // namespace tarvo::test
