// Faults inside the library on the threads of its own, which the kernel's guard contains as it
// does on its worker threads. The test build's reader faults inside FFmpeg on request
// (TRPLAYER_CODECS_FAULT).

#include <gmock/gmock.h>

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/rig.h"
#include "support/test_player.h"
#include "trplayer/exports.h"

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

const std::filesystem::path& OggFile() {
  static const std::filesystem::path file = Fixture(
      "codecs-fault.ogg", "ffmpeg -v error -f lavfi -i sine=1000:d=2 -ac 2 -c:a libvorbis $OUT");
  return file;
}

const std::filesystem::path& FlacFile() {
  static const std::filesystem::path file =
      Fixture("codecs-fault.flac", "ffmpeg -v error -f lavfi -i sine=1000:d=2 -ac 2 $OUT");
  return file;
}

// Asks the test build's library to fault inside FFmpeg, `where` as TRPLAYER_CODECS_FAULT names it,
// for as long as it lives.
class AskedFault {
 public:
  explicit AskedFault(const wchar_t* where) {
    SetEnvironmentVariableW(L"TRPLAYER_CODECS_FAULT", where);
  }
  ~AskedFault() { SetEnvironmentVariableW(L"TRPLAYER_CODECS_FAULT", nullptr); }
  AskedFault(const AskedFault&) = delete;
  AskedFault& operator=(const AskedFault&) = delete;
};

void ExpectOneFaultInTheLibrary(const FaultReports& faults, const AddressRange& library) {
  const std::vector<EXCEPTION_RECORD> records = faults.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ExceptionCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_TRUE(library.Holds(records[0].ExceptionAddress))
      << "the fault was not in the library's code";
}

class CodecsFaultTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(CodecsFaultTest);

// FFmpeg faults in its own code on the thread of the library's splitter pin, which reads an Ogg
// file for the kernel's Vorbis decoder.
TEST_P(CodecsFaultTest, AFaultInFfmpegOnTheLibrarysThreadIsReportedOnceAndTheNextOpenPlays) {
  {
    const AskedFault asked(L"read");
    const FaultReports faults;
    player_.Open(OggFile());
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
    ExpectOneFaultInTheLibrary(faults, library);
  }
  const TappedSound sound = player_.PlayToEnd(OggFile());
  EXPECT_THAT(player_.states(), testing::ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  EXPECT_NEAR(static_cast<double>(sound.frames()) / sound.sample_rate, 2.0, 0.1);
  // Nothing that the fault left waits for the player's end.
  player_.Destroy();
}

base::ComPtr<IDecoderEx> NewDecoder() {
  base::ComPtr<IDecoderEx> decoder;
  EXPECT_EQ(kCreateDecoderEx.From(PlayerLibrary())(&decoder), S_OK);
  return decoder;
}

// Reads a chunk; the bytes read are left in `chunk`.
int32_t ReadChunk(IDecoderEx* decoder, std::vector<std::byte>& chunk) {
  constexpr int32_t kChunk = 65536;
  chunk.resize(kChunk);
  const int32_t read = decoder->Read(chunk.data(), kChunk);
  chunk.resize(static_cast<size_t>(std::max(read, 0)));
  return read;
}

// The library's decoder, which takes FLAC on the splitter pin's thread, faults while it holds its
// streaming lock, so that the graph is let go of. Through the offline decoder, which has no sound
// device: a graph that is let go of keeps its sound renderer, and under Wine a process that ends
// with a sound device open crashes now and then in the sound client's timer thread. The player's
// side of such a fault is the same as for a decoder that the kernel loads (FilterLoadingTest).
TEST(CodecsDecoderFaultTest, AFaultInFfmpegsDecoderFailsTheReadsAndTheNextDecoderReadsItAll) {
  std::vector<std::byte> chunk;
  {
    const AskedFault asked(L"decode");
    const FaultReports faults;
    const base::ComPtr<IDecoderEx> decoder = NewDecoder();
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->Open(FlacFile().c_str()));
    const AddressRange library = CodecLibraryImage();
    ASSERT_NE(library.begin, 0u) << "the file was not decoded through the library";
    EXPECT_EQ(ReadChunk(decoder.get(), chunk), -1);
    EXPECT_EQ(ReadChunk(decoder.get(), chunk), -1)
        << "a failure of decoding lasts until the next Open";
    ExpectOneFaultInTheLibrary(faults, library);
  }
  const base::ComPtr<IDecoderEx> decoder = NewDecoder();
  ASSERT_TRUE(decoder->Open(FlacFile().c_str()));
  std::vector<std::byte> all;
  while (ReadChunk(decoder.get(), chunk) > 0) all.insert(all.end(), chunk.begin(), chunk.end());
  // FLAC is lossless: ffmpeg's decoding, bit for bit.
  const std::filesystem::path reference = TempDir() / "reference.raw";
  LinuxOutput("ffmpeg -v error -y -i " + Quoted(FlacFile()) + " -f s16le " + Quoted(reference));
  const std::vector<std::byte> expected = ReadBytes(reference);
  ASSERT_EQ(expected.size(), size_t{2 * 44100 * 4}) << "2 s of 16-bit stereo";
  EXPECT_EQ(all.size(), expected.size());
  EXPECT_TRUE(all == expected) << "not ffmpeg's samples";
}

}  // namespace
}  // namespace tarvo::test
