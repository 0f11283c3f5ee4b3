// Faults inside the library on the threads of its own, which the kernel's guard contains as it
// does on its worker threads. The test build's reader faults inside FFmpeg on request
// (TRPLAYER_CODECS_FAULT).

#include <gmock/gmock.h>

#include <windows.h>

#include <psapi.h>

#include <cstdint>
#include <vector>

#include "support/rig.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;

struct AddressRange {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  bool Holds(const void* address) const {
    return reinterpret_cast<uintptr_t>(address) >= begin &&
           reinterpret_cast<uintptr_t>(address) < end;
  }
};

// Where the library lies while it is loaded.
AddressRange CodecLibraryImage() {
  const HMODULE module = GetModuleHandleW(L"codecs.dll");
  MODULEINFO info = {};
  if (!module || !GetModuleInformation(GetCurrentProcess(), module, &info, sizeof(info))) return {};
  const auto begin = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
  return {begin, begin + info.SizeOfImage};
}

struct Fault {
  const wchar_t* where;  // As TRPLAYER_CODECS_FAULT names it.
  std::filesystem::path file;
};

// In the reader of the splitter's pin, which reads an Ogg file for the kernel's Vorbis decoder; in
// the library's decoder, which takes FLAC on that reader's thread and faults while it holds its
// streaming lock.
std::vector<Fault> Faults() {
  return {{L"read", Fixture("codecs-fault.ogg",
                            "ffmpeg -v error -f lavfi -i sine=1000:d=2 -ac 2 -c:a libvorbis $OUT")},
          {L"decode",
           Fixture("codecs-fault.flac", "ffmpeg -v error -f lavfi -i sine=1000:d=2 -ac 2 $OUT")}};
}

class CodecsFaultTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(CodecsFaultTest);

// FFmpeg faults in its own code on the thread of the library's splitter pin.
TEST_P(CodecsFaultTest, AFaultInFfmpegOnTheLibrarysThreadIsReportedOnceAndTheNextOpenPlays) {
  for (const Fault& fault : Faults()) {
    SCOPED_TRACE(testing::Message() << fault.file.filename());
    SetEnvironmentVariableW(L"TRPLAYER_CODECS_FAULT", fault.where);
    {
      const FaultReports faults;
      player_.Open(fault.file);
      ASSERT_TRUE(player_.WaitFor(kOpened));
      const AddressRange library = CodecLibraryImage();
      ASSERT_NE(library.begin, 0u) << "the file did not play through the library";
      player_.Play();
      const auto error = player_.WaitFor(kGeneralError);
      ASSERT_TRUE(error);
      if (player_.second()) {
        EXPECT_EQ(error->value, EC_STREAM_ERROR_STOPPED);
        EXPECT_EQ(error->extra, 1) << "the recovery's end";
      }
      const std::vector<EXCEPTION_RECORD> records = faults.records();
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].ExceptionCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
      EXPECT_TRUE(library.Holds(records[0].ExceptionAddress))
          << "the fault was not in the library's code";
    }
    SetEnvironmentVariableW(L"TRPLAYER_CODECS_FAULT", nullptr);

    const TappedSound sound = player_.PlayToEnd(fault.file);
    EXPECT_THAT(player_.states(), testing::ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    EXPECT_NEAR(static_cast<double>(sound.frames()) / sound.sample_rate, 2.0, 0.1);
  }
  // Nothing that the faults left waits for the player's end.
  player_.Destroy();
}

}  // namespace
}  // namespace tarvo::test
