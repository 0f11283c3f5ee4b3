// Faults inside the library on the threads of its own, which the kernel's guard contains as it
// does on its worker threads. The test build's reader faults inside FFmpeg on request
// (TRPLAYER_CODECS_FAULT).

#include <gmock/gmock.h>

#include <windows.h>

#include <psapi.h>

#include <cstdint>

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

std::filesystem::path Tone() {
  return Fixture("codecs-fault.ogg",
                 "ffmpeg -v error -f lavfi -i sine=1000:d=2 -ac 2 -c:a libvorbis $OUT");
}

class CodecsFaultTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(CodecsFaultTest);

// FFmpeg faults in its own code, on the thread of the library's splitter pin that reads the file.
TEST_P(CodecsFaultTest, AFaultInFfmpegOnTheReaderIsReportedOnceAndTheNextOpenPlays) {
  SetEnvironmentVariableW(L"TRPLAYER_CODECS_FAULT", L"read");
  {
    const FaultReports faults;
    player_.Open(Tone());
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

  const TappedSound sound = player_.PlayToEnd(Tone());
  EXPECT_THAT(player_.states(), testing::ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  EXPECT_NEAR(static_cast<double>(sound.frames()) / sound.sample_rate, 2.0, 0.1);
}

}  // namespace
}  // namespace tarvo::test
