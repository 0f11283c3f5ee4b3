// Tracks of an audio CD, read from a disc image that the test puts behind the kernel's drive
// access.

#include <ntddcdrm.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "player/linked_kernel.h"
#include "sources/cd_stream.h"
#include "sources/drive_access.h"

namespace tarvo::test {
namespace {

using enum Event;

constexpr int64_t kSectorsPerSecond = 75;
// Addresses in a table of contents count from two seconds before sector 0, which is 150 sectors.
constexpr int64_t kLeadIn = 150;

struct Msf {
  int minutes, seconds, frames;
};

// Turns a sector into the minutes, seconds and frames of the table. Sector 0 becomes 0:02:00;
// sector 4350 is address 4500 and becomes 1:00:00.
Msf ToMsf(int64_t sector) {
  const int64_t address = sector + kLeadIn;
  return {static_cast<int>(address / (60 * kSectorsPerSecond)),
          static_cast<int>(address / kSectorsPerSecond % 60),
          static_cast<int>(address % kSectorsPerSecond)};
}

// A disc of raw CD-DA sectors with its table of contents, in one drive that only it answers for.
class DiscImage final : public DriveAccess {
 public:
  // The tracks start at these sectors; the lead-out at the image's end.
  DiscImage(std::wstring root_name, std::vector<std::byte> sectors, std::vector<int64_t> starts)
      : root_name_(std::move(root_name)), sectors_(std::move(sectors)), starts_(std::move(starts)) {
    // A header of 4 bytes and room for 100 entries of 8 bytes. Bytes 2 and 3 of the header are the
    // first and the last track number.
    toc_.resize(804);
    toc_[2] = std::byte{1};
    toc_[3] = static_cast<std::byte>(starts_.size());
    std::vector<Msf> addresses;
    for (const int64_t start : starts_) addresses.push_back(ToMsf(start));
    // The lead-out follows the last track as one more entry, as a track's length is the distance
    // to the next entry's address.
    addresses.push_back(ToMsf(static_cast<int64_t>(sectors_.size() / kCdSectorBytes)));
    for (size_t i = 0; i < addresses.size(); ++i) SetAddress(i, addresses[i]);
    // Comes last, when the table is complete. The drive access is one setting for the whole
    // program, so only one image can be in use at a time, and the destructor takes it out again.
    SetDriveAccess(this);
  }
  ~DiscImage() override { SetDriveAccess(nullptr); }

  // Entry 0 starts at byte 4 and entry 1 at byte 12. Within an entry, byte 2 is the track number
  // and bytes 5 to 7 are the address.
  void SetAddress(size_t entry, Msf address) {
    std::byte* const at = toc_.data() + 4 + entry * 8;
    at[2] = static_cast<std::byte>(entry + 1);
    at[5] = static_cast<std::byte>(address.minutes);
    at[6] = static_cast<std::byte>(address.seconds);
    at[7] = static_cast<std::byte>(address.frames);
  }
  void SetDriveType(UINT type) { drive_type_ = type; }
  // A drive that answers raw reads with success and at most `bytes` bytes.
  void LimitReads(size_t bytes) { read_limit_ = bytes; }
  int64_t longest_read() const {
    std::lock_guard hold(mutex_);
    return longest_read_;
  }

  UINT DriveType(const std::wstring& root) override {
    // Other roots go to the system, so files on other drives behave as usual while the image is in
    // place.
    return root == root_name_ + L"\\" ? drive_type_.load() : GetDriveTypeW(root.c_str());
  }
  std::unique_ptr<DriveDevice> Open(const std::wstring& device_path, DWORD, DWORD, DWORD) override {
    if (device_path != L"\\\\.\\" + root_name_) return nullptr;
    // The device refers back to the image and answers from it, so the image has to outlive every
    // stream that was opened on it.
    return std::make_unique<Device>(*this);
  }

 private:
  class Device final : public DriveDevice {
   public:
    explicit Device(DiscImage& disc) : disc_(disc) {}
    bool IoControl(DWORD code, std::span<const std::byte> in, std::span<std::byte> out,
                   DWORD& returned) override {
      return disc_.Answer(code, in, out, returned);
    }
    // Plain seeking and reading fail, so a track can be read only through the raw read of
    // IoControl.
    bool Seek(std::int64_t) override { return false; }
    bool Read(std::span<std::byte>, DWORD&) override { return false; }

   private:
    DiscImage& disc_;
  };

  bool Answer(DWORD code, std::span<const std::byte> in, std::span<std::byte> out,
              DWORD& returned) {
    returned = 0;
    if (code == IOCTL_CDROM_READ_TOC) {
      const size_t size = std::min(out.size(), toc_.size());
      std::memcpy(out.data(), toc_.data(), size);
      returned = static_cast<DWORD>(size);
      return true;
    }
    if (code != IOCTL_CDROM_RAW_READ || in.size() < sizeof(RAW_READ_INFO)) return false;
    RAW_READ_INFO request;
    std::memcpy(&request, in.data(), sizeof(request));
    // The offset of a raw read counts 2048 bytes to a sector, although a raw sector has 2352.
    // Offset 4096 is therefore sector 2, which lies at byte 4704 of the image.
    if (request.TrackMode != CDDA || request.DiskOffset.QuadPart % 2048 != 0) return false;
    const auto first = static_cast<size_t>(request.DiskOffset.QuadPart / 2048) * kCdSectorBytes;
    const size_t bytes = request.SectorCount * kCdSectorBytes;
    // A request that runs past the image, or past the caller's buffer, fails as a whole instead of
    // being cut short.
    if (first + bytes > sectors_.size() || bytes > out.size()) return false;
    {
      std::lock_guard hold(mutex_);
      // Notes the sectors that were asked for, before any limit on the bytes given applies.
      longest_read_ = std::max<int64_t>(longest_read_, request.SectorCount);
    }
    // Under a limit the call still succeeds; only `returned` tells that fewer bytes came, and the
    // rest of the buffer is left as it was.
    const size_t given = std::min(bytes, read_limit_.load());
    std::memcpy(out.data(), sectors_.data() + first, given);
    returned = static_cast<DWORD>(given);
    return true;
  }

  const std::wstring root_name_;
  const std::vector<std::byte> sectors_;
  const std::vector<int64_t> starts_;
  std::vector<std::byte> toc_;
  // Atomic, as the two settings below can be changed by the test while a stream reads on another
  // thread.
  std::atomic<UINT> drive_type_ = DRIVE_CDROM;
  std::atomic<size_t> read_limit_ = SIZE_MAX;
  mutable std::mutex mutex_;
  int64_t longest_read_ = 0;
};

// Two tracks: a short first one, then a tone that does not end on a sector's edge, padded with
// silence as a disc is.
struct Disc {
  std::vector<std::byte> sectors;
  std::vector<int64_t> starts;
  // A view into `sectors`, valid while the disc is unchanged. The last track has no next start and
  // ends with the image.
  std::span<const std::byte> Track(size_t index) const {
    const int64_t end = index + 1 < starts.size()
                            ? starts[index + 1]
                            : static_cast<int64_t>(sectors.size() / kCdSectorBytes);
    return std::span(sectors).subspan(starts[index] * kCdSectorBytes,
                                      (end - starts[index]) * kCdSectorBytes);
  }
};

Disc MakeDisc() {
  const auto raw = [](const std::string& name, const std::string& expression, double seconds) {
    std::vector<std::byte> pcm =
        ReadBytes(Fixture(name, "ffmpeg -v error -f lavfi -i \"aevalsrc='" + expression +
                                    "':c=stereo:s=44100:d=" + std::to_string(seconds) +
                                    "\" -f s16le -c:a pcm_s16le $OUT"));
    // Rounds up to whole sectors, and the added zero bytes are silence. Half a second is 88200
    // bytes or 37.5 sectors and becomes 38; the second track's 2.37 seconds are 177.75 sectors and
    // become 178.
    pcm.resize((pcm.size() + kCdSectorBytes - 1) / kCdSectorBytes * kCdSectorBytes);
    return pcm;
  };
  Disc disc;
  disc.sectors = raw("cd-first.raw", "0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t)", 0.5);
  disc.starts = {0, static_cast<int64_t>(disc.sectors.size() / kCdSectorBytes)};
  const std::vector<std::byte> second =
      raw("cd-second.raw", "0.5*sin(2*PI*1000*t)|0.4*sin(2*PI*1500*t+0.1)", 2.37);
  disc.sectors.insert(disc.sectors.end(), second.begin(), second.end());
  return disc;
}

// With 44 bytes the file is small enough to be taken for a track file. Its bytes are all zero, so
// the track number can come only from the name.
std::filesystem::path MakeTrackFile(const std::string& name) {
  return WriteText(TempDir() / name, std::string(44, '\0'));
}

// The drive of the temporary directory, such as "C:". The image answers for the drive on which the
// track file lies, since that is where the stream looks for the disc.
std::wstring RootName(const std::filesystem::path& path) { return path.root_name().wstring(); }

class CdTrackTest : public testing::Test {
 protected:
  // The order of these members matters: `image_` is built from the two above it. It copies the
  // sectors, and `disc_` stays as the reference to compare with.
  Disc disc_ = MakeDisc();
  std::filesystem::path track2_ = MakeTrackFile("Track02.cda");
  DiscImage image_{RootName(track2_), disc_.sectors, disc_.starts};
};

std::vector<std::byte> ReadAll(ISourceStream& stream, size_t chunk) {
  std::vector<std::byte> bytes;
  std::vector<std::byte> buffer(chunk);
  // The result of Read is ignored on purpose: the last read fails for coming up short, yet its
  // bytes belong to the track. The loop ends at the first read that brings nothing.
  for (uint32_t got = 0; stream.Read(buffer.data(), static_cast<int32_t>(chunk), &got), got > 0;)
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
  return bytes;
}

TEST_F(CdTrackTest, AStreamIsAWaveHeaderOverTheTracksSectors) {
  const ComPtr<ISourceStream> stream = OpenCdStream(track2_.wstring());
  ASSERT_TRUE(stream);
  const std::span<const std::byte> track = disc_.Track(1);
  int64_t length = 0;
  ASSERT_EQ(stream->GetLength(&length), S_OK);
  // The length covers the 44-byte header as well as the track's whole sectors, padding included.
  EXPECT_EQ(length, static_cast<int64_t>(44 + track.size()));

  // 100 bytes: the header, then the first 56 bytes of the track.
  std::vector<std::byte> start(100);
  uint32_t got = 0;
  ASSERT_EQ(stream->Read(start.data(), 100, &got), S_OK);
  EXPECT_EQ(got, 100u);
  const auto u32 = [&](size_t at) {
    uint32_t value;
    std::memcpy(&value, start.data() + at, 4);
    return value;
  };
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(start.data()), 4), "RIFF");
  // A RIFF size leaves out its own 8 bytes at the start, so it is the 44 bytes of header less 8,
  // plus the data.
  EXPECT_EQ(u32(4), 36 + track.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(start.data() + 8), 8), "WAVEfmt ");
  EXPECT_EQ(u32(24), 44100u);
  // 44100 frames of 4 bytes each, for two channels of 16 bits.
  EXPECT_EQ(u32(28), 176400u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(start.data() + 36), 4), "data");
  EXPECT_EQ(u32(40), track.size());
  EXPECT_TRUE(std::ranges::equal(std::span(start).subspan(44), track.first(56)));

  // Reads of odd sizes from anywhere give the same bytes.
  ASSERT_EQ(stream->Seek(44 + 5000), S_OK);
  const std::vector<std::byte> rest = ReadAll(*stream, 3001);
  EXPECT_TRUE(std::ranges::equal(rest, track.subspan(5000)));
  bool at_end = false;
  EXPECT_EQ(stream->IsEndOfStream(&at_end), S_OK);
  EXPECT_TRUE(at_end);
  // The stream asks the drive for several sectors at once, but for no more than 13, which is 30576
  // bytes.
  EXPECT_LE(image_.longest_read(), 13);
  EXPECT_GT(image_.longest_read(), 1);
}

TEST_F(CdTrackTest, ReadsThatCannotBeServedFail) {
  const ComPtr<ISourceStream> stream = OpenCdStream(track2_.wstring());
  ASSERT_TRUE(stream);
  std::vector<std::byte> buffer(64);
  // Starts at a value other than zero, to show that a failed read sets the count itself.
  uint32_t got = 7;
  stream->Seek(-10);
  EXPECT_EQ(stream->Read(buffer.data(), 64, &got), E_FAIL);
  EXPECT_EQ(got, 0u);

  int64_t length = 0;
  stream->GetLength(&length);
  // Ten bytes are left for a request of 64. They are delivered and counted, but the read fails
  // because it was not filled; the next one brings nothing.
  ASSERT_EQ(stream->Seek(length - 10), S_OK);
  EXPECT_EQ(stream->Read(buffer.data(), 64, &got), E_FAIL);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(stream->Read(buffer.data(), 64, &got), E_FAIL);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(stream->Read(buffer.data(), 64, nullptr), E_POINTER);

  // A drive that reports success but brings nothing: the read ends, after the header.
  image_.LimitReads(0);
  // Four bytes of the header remain at position 40. They need no drive and arrive even though the
  // track behind them does not.
  ASSERT_EQ(stream->Seek(40), S_OK);
  EXPECT_EQ(stream->Read(buffer.data(), 64, &got), E_FAIL);
  EXPECT_EQ(got, 4u);

  // One that brings part of a sector: what it brought is read, and a read beyond it ends too.
  image_.LimitReads(1000);
  std::vector<std::byte> more(200);
  // Byte 900 of the track, with the drive stopping at byte 1000, leaves 100 bytes for a request of
  // 200.
  ASSERT_EQ(stream->Seek(44 + 900), S_OK);
  EXPECT_EQ(stream->Read(more.data(), 200, &got), E_FAIL);
  EXPECT_EQ(got, 100u);
  EXPECT_TRUE(std::equal(more.begin(), more.begin() + 100, disc_.Track(1).begin() + 900));
  // Byte 2000 is still in the first sector but beyond the 1000 bytes that came, so nothing is read
  // rather than stale buffer contents.
  ASSERT_EQ(stream->Seek(44 + 2000), S_OK);
  EXPECT_EQ(stream->Read(buffer.data(), 64, &got), E_FAIL);
  EXPECT_EQ(got, 0u);
}

TEST_F(CdTrackTest, OnlyTracksOfTheTableOnACdDriveOpen) {
  // "track1" with the extension in capitals: the digit and the dot are read as 1.
  EXPECT_TRUE(OpenCdStream(MakeTrackFile("track1.CDA").wstring()));
  // The disc has two tracks, so 3 is only the lead-out's place in the table, and numbers start at
  // 1.
  EXPECT_FALSE(OpenCdStream(MakeTrackFile("Track03.cda").wstring()));
  EXPECT_FALSE(OpenCdStream(MakeTrackFile("Track00.cda").wstring()));
  EXPECT_FALSE(OpenCdStream(MakeTrackFile("Track02.wav").wstring()));
  // This file and the next do not exist, the second for want of its directory.
  EXPECT_FALSE(OpenCdStream((TempDir() / "Track01.cda").wstring() + L"-missing"));
  EXPECT_FALSE(OpenCdStream((TempDir() / "missing" / "Track01.cda").wstring()));

  // The same file opens while the drive counts as a CD drive, so the type alone makes the
  // difference.
  image_.SetDriveType(DRIVE_FIXED);
  EXPECT_FALSE(OpenCdStream(track2_.wstring()));
}

TEST(CdTableTest, FindsTracksByTheirAddresses) {
  std::vector<std::byte> toc(804);
  toc[2] = std::byte{1};
  toc[3] = std::byte{2};
  const auto set = [&](size_t entry, Msf msf) {
    toc[4 + entry * 8 + 5] = static_cast<std::byte>(msf.minutes);
    toc[4 + entry * 8 + 6] = static_cast<std::byte>(msf.seconds);
    toc[4 + entry * 8 + 7] = static_cast<std::byte>(msf.frames);
  };
  set(0, {0, 2, 0});
  set(1, {1, 0, 0});
  set(2, {2, 30, 10});
  const auto first = FindCdTrack(toc, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, 0);
  // The address 1:00:00 is 4500 sectors, less the lead-in of 150.
  EXPECT_EQ(first->count, 4350);
  const auto second = FindCdTrack(toc, 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->first, 4350);
  // The lead-out at 2:30:10 is address 11260 and so sector 11110, which leaves 6760 sectors for
  // the second track.
  EXPECT_EQ(second->count, (2 * 60 + 30) * 75 + 10 - 150 - 4350);
  EXPECT_FALSE(FindCdTrack(toc, 3));
  EXPECT_FALSE(FindCdTrack(toc, 0));
  // Three bytes are less than the table's header, so the numbers in it may not be read.
  EXPECT_FALSE(FindCdTrack(std::span(toc).first(3), 1));

  // Addresses that run backwards, or stand still.
  set(2, {0, 59, 0});
  // The lead-out is now at sector 4275, before the second track's start at 4350, which would give
  // a negative length.
  EXPECT_FALSE(FindCdTrack(toc, 2));
  set(2, {1, 0, 0});
  // Equal addresses would give a track of no sectors, which is refused as well.
  EXPECT_FALSE(FindCdTrack(toc, 2));
}

// The position counts within the file name, not the path. In "track1.CDA" the number is followed
// at once by the dot and is still 1; "T.cda" has nothing after its fifth character and gives 0,
// which no track has. A name without the extension gives -1.
TEST(CdaNameTest, TakesTheNumberAfterTheFifthCharacter) {
  EXPECT_EQ(TrackNumberFromCdaName(L"X:\\Track07.cda"), 7);
  EXPECT_EQ(TrackNumberFromCdaName(L"X:\\Track99.cda"), 99);
  EXPECT_EQ(TrackNumberFromCdaName(L"X:\\track1.CDA"), 1);
  EXPECT_EQ(TrackNumberFromCdaName(L"X:\\Track07"), -1);
  EXPECT_EQ(TrackNumberFromCdaName(L"X:\\T.cda"), 0);
}

class CdPlaybackTest : public CdTrackTest, public testing::WithParamInterface<Generation> {
 protected:
  // Runs after the base class has put the image in place and before a test makes its player.
  CdPlaybackTest() { UseThisKernel(); }
};
INSTANTIATE_FOR_BOTH_GENERATIONS(CdPlaybackTest);

TEST_P(CdPlaybackTest, ATrackPlaysBitExact) {
  TestPlayer player(GetParam());
  ASSERT_TRUE(player.OpenPath(track2_.wstring()));
  const TappedSound tapped = player.PlayToEnd();
  EXPECT_THAT(player.states(), testing::ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  EXPECT_EQ(tapped.sample_rate, 44100);
  EXPECT_EQ(tapped.channels, 2);
  EXPECT_EQ(tapped.bits, 16);
  const std::span<const std::byte> track = disc_.Track(1);
  // The padding of silence at the end of the track is part of what has to be played, so the sizes
  // match to the byte.
  EXPECT_EQ(tapped.bytes.size(), track.size());
  EXPECT_TRUE(std::ranges::equal(tapped.bytes, track));
}

TEST_P(CdPlaybackTest, ATrackThatIsNotOnTheDiscDoesNotOpen) {
  TestPlayer player(GetParam());
  const std::filesystem::path missing = MakeTrackFile("Track05.cda");
  // The second generation refuses the track within OpenPath. The other accepts the path and fails
  // afterwards, so the test waits for the stop before it looks for the error among the states.
  if (GetParam() == Generation::kSecond) {
    EXPECT_FALSE(player.OpenPath(missing.wstring()));
    return;
  }
  ASSERT_TRUE(player.OpenPath(missing.wstring()));
  ASSERT_TRUE(player.WaitFor(kStopped));
  EXPECT_THAT(player.states(), testing::Contains(kGeneralError));
  EXPECT_THAT(player.states(), testing::Not(testing::Contains(kOpened)));
}

}  // namespace
}  // namespace tarvo::test
