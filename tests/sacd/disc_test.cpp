/*
 * Builds small disc images in memory and checks that what comes back matches the spec they were
 * built from. The disc reader gets its images straight from memory, while source detection, track
 * lists and playback go through a pretend drive X, and one stream reads a real temporary file. A
 * disc must be opened before tracks are counted, and a track selected before frames are read or
 * sought. The pretend drive is shared by the whole process while it exists, so the drive tests
 * depend on its lifetime.
 */
#include <gmock/gmock.h>

#include <winioctl.h>

#include <cstring>

#include "sacd/disc_reader.h"
#include "sacd/dst_frame_decoder.h"
#include "sacd/sacd_test_media.h"
#include "sacd/super_cd_container.h"
#include "sacd/super_cd_stream.h"
#include "sources/drive_access.h"
#include "support/dsd/dst_encoder.h"
#include "support/dsd/sacd_image.h"
#include "support/rig.h"

namespace tarvo::test {
namespace {

// Two stereo tracks of 0.2 and 0.4 s, then a multichannel track of 0.2 s.
SacdImageSpec TwoAreas(int sector_size, bool dst) {
  // Lengths are given in frames of 1/75 s, so every track ends on a frame boundary: 15 frames are
  // 0.2 s and 30 are 0.4 s.
  const auto tone = [](int channels, int frames, double hertz) {
    return ModulateTone(kDsd64, channels, frames / 75.0, hertz, 0.5);
  };
  return {.sector_size = sector_size,
          .album_title = "Album",
          .album_artist = "Artist",
          .areas = {{.dst = dst, .tracks = {{tone(2, 15, 500), "One"}, {tone(2, 30, 1000), ""}}},
                    {.channels = 6,
                     .loudspeaker_config = 4,
                     .dst = dst,
                     .tracks = {{tone(6, 15, 300), "Six"}}}}};
}

// Collects frames until the reader reports the end; a frame marked unusable on the way fails the
// test but does not stop the reading.
std::vector<std::vector<uint8_t>> ReadFrames(sacd_reader_t& reader, size_t capacity) {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> buffer(capacity);
  size_t size = capacity;
  SacdFrameType type{};
  // The size goes in as the room available and comes out as the length of the frame, so it has to
  // be reset before each call or a short frame would shrink the room for the next.
  while (reader.read_frame(buffer.data(), size = capacity, type)) {
    EXPECT_NE(type, SacdFrameType::kUnusable);
    frames.emplace_back(buffer.begin(), buffer.begin() + size);
    // Ends the loop should the reader never report an end; the longest track here has only 30
    // frames.
    if (frames.size() > 1000) break;
  }
  return frames;
}

TEST(SacdDiscTest, ReadsTracksOfBothAreasInBothSectorLayouts) {
  for (const auto& [sector_size, dst] :
       {std::pair{2048, false}, {2064, false}, {2048, true}, {2064, true}}) {
    SCOPED_TRACE(std::to_string(sector_size) + (dst ? " dst" : " plain"));
    const SacdImageSpec spec = TwoAreas(sector_size, dst);
    MemoryMedia image(MakeSacdImage(spec), SacdMediaKind::kDisc);
    sacd_disc_t disc;
    ASSERT_TRUE(disc.open(&image.media, 0));
    EXPECT_EQ(disc.sector_size(), sector_size);
    EXPECT_EQ(disc.get_track_count(1), 2);
    EXPECT_EQ(disc.get_track_count(2), 1);

    // Track information is asked for by an index that runs on across the areas: 1 is the second
    // track of area 1, and 2 is the only track of area 2.
    SacdTrackDetails details;
    disc.get_track_info(1, details);
    EXPECT_DOUBLE_EQ(details.duration, 0.4);
    EXPECT_EQ(details.title, "");
    EXPECT_EQ(details.album_title, "Album");
    EXPECT_EQ(details.album_artist, "Artist");
    disc.get_track_info(2, details);
    EXPECT_EQ(details.title, "Six");

    for (const auto& [index, area, track] :
         {std::tuple{1, 1, &spec.areas[0].tracks[1]}, {0, 2, &spec.areas[1].tracks[0]}}) {
      // Unlike the track information, selection counts from 0 within the area, so the multichannel
      // track is index 0 of area 2.
      ASSERT_TRUE(disc.select_track(index, area, 0));
      EXPECT_EQ(disc.is_dst(), dst);
      EXPECT_EQ(disc.get_channels(), track->audio.channels);
      const size_t frame = track->audio.frame_bytes();
      // DST frames are decoded: the encoder's floating point may round otherwise on another
      // run on x86.
      DstFrameDecoder decoder;
      ASSERT_TRUE(decoder.Init(64, track->audio.channels));
      std::vector<uint8_t> sound;
      // The spare byte lets a plain frame that is too long show up in the size check below instead
      // of being refused for lack of room.
      for (std::vector<uint8_t>& read : ReadFrames(disc, frame + 1)) {
        if (dst) {
          std::vector<uint8_t> decoded(frame);
          ASSERT_TRUE(decoder.Decode(read, decoded.data(), 0)) << decoder.error();
          read = std::move(decoded);
        }
        EXPECT_EQ(read.size(), frame);
        sound.insert(sound.end(), read.begin(), read.end());
      }
      // Comparing the whole track at once also catches frames that are lost, repeated or taken
      // from a neighbouring track.
      EXPECT_EQ(sound, track->audio.bytes);
    }
    // Half way through a track is half its sectors on.
    ASSERT_TRUE(disc.select_track(1, 1, 0));
    // Selecting the track leaves the offset at its start, which makes it the base for measuring
    // the seek. Both sides are then reduced to whole sectors, so the comparison holds for either
    // sector size.
    const int64_t start = disc.get_offset();
    ASSERT_TRUE(disc.seek(0.2));
    EXPECT_EQ((disc.get_offset() - start) / sector_size, disc.get_size() / sector_size / 2);
  }
}

TEST(SacdDiscTest, AFrameTooLargeForTheBufferIsUnusableAndReadingGoesOnToTheEnd) {
  const SacdImageSpec spec = TwoAreas(2048, false);
  const DsdAudio& audio = spec.areas[0].tracks[1].audio;
  const size_t frame = audio.frame_bytes();
  MemoryMedia image(MakeSacdImage(spec), SacdMediaKind::kDisc);
  sacd_disc_t disc;
  ASSERT_TRUE(disc.open(&image.media, 0));
  ASSERT_TRUE(disc.select_track(1, 1, 0));

  std::vector<uint8_t> buffer(frame);
  // Half the room a plain frame needs makes the first read fail on size alone, with the image
  // itself intact.
  size_t size = frame / 2;
  SacdFrameType type = SacdFrameType::kDsd;
  // One bad frame still returns true with its type set to unusable; false is kept for the end of
  // the track.
  ASSERT_TRUE(disc.read_frame(buffer.data(), size, type));
  EXPECT_EQ(type, SacdFrameType::kUnusable);
  // The frames that start after the failed one come whole and in order, up to the last.
  std::vector<uint8_t> sound;
  for (const std::vector<uint8_t>& read : ReadFrames(disc, frame)) {
    EXPECT_EQ(read.size(), frame);
    sound.insert(sound.end(), read.begin(), read.end());
  }
  ASSERT_GT(sound.size(), 0u);
  ASSERT_LT(sound.size(), audio.bytes.size());
  // How many frames the failure costs is left open. What was read must equal the tail of the
  // track, so nothing after the first good frame may be missing.
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), audio.bytes.end() - sound.size()));
  // Asking twice shows that the end is lasting. The type is set to a good value before each call,
  // so the unusable mark must come from the call itself.
  for (int i = 0; i < 2; ++i) {
    size = frame;
    type = SacdFrameType::kDsd;
    EXPECT_FALSE(disc.read_frame(buffer.data(), size, type));
    EXPECT_EQ(type, SacdFrameType::kUnusable);
  }
}

TEST(SacdDiscTest, TitlesInTheirCharacterSets) {
  SacdImageSpec spec = TwoAreas(2048, false);
  // The two areas carry different character sets, so a reader that applied one area's set to the
  // whole disc would garble a title.
  spec.areas[0].character_set = 5;
  spec.areas[0].tracks[0].title = Encoded("第一乐章", "GB2312");
  spec.areas[1].character_set = 3;
  spec.areas[1].tracks[0].title = Encoded("さくら", "SHIFT_JIS");
  MemoryMedia image(MakeSacdImage(spec), SacdMediaKind::kDisc);
  sacd_disc_t disc;
  ASSERT_TRUE(disc.open(&image.media, 0));
  SacdTrackDetails details;
  disc.get_track_info(0, details);
  EXPECT_EQ(details.title, "第一乐章");
  disc.get_track_info(2, details);
  EXPECT_EQ(details.title, "さくら");
}

TEST(SacdDiscTest, RefusesImagesWithoutTheirMarks) {
  const std::vector<std::byte> good = MakeSacdImage(TwoAreas(2048, false));
  // Each round spoils a single byte in a fresh copy, so every one of these places must be enough
  // on its own to have the image refused.
  for (const size_t at : {510 * 2048, 510 * 2048 + 8, 511 * 2048, 518 * 2048, 519 * 2048}) {
    std::vector<std::byte> bytes = good;
    bytes[at] = std::byte{9};
    MemoryMedia image(std::move(bytes), SacdMediaKind::kDisc);
    sacd_disc_t disc;
    EXPECT_FALSE(disc.open(&image.media, 0)) << at;
  }
  // An area TOC that is broken leaves the disc without that area.
  std::vector<std::byte> bytes = good;
  bytes[540 * 2048] = std::byte{'X'};
  MemoryMedia image(std::move(bytes), SacdMediaKind::kDisc);
  sacd_disc_t disc;
  ASSERT_TRUE(disc.open(&image.media, 0));
  EXPECT_EQ(disc.get_track_count(1), 0);
  EXPECT_EQ(disc.get_track_count(2), 1);
}

// Serves an image as the disc in drive X, of the given type.
class ImageDrives final : public DriveAccess {
 public:
  // Installing itself here means that constructing a second one while the first still lives takes
  // over from it.
  ImageDrives(std::vector<std::byte> image, UINT type) : image_(std::move(image)), type_(type) {
    SetDriveAccess(this);
  }
  // Removes whatever access is installed, so drive calls belong before the first of two
  // overlapping objects is destroyed.
  ~ImageDrives() override { SetDriveAccess(nullptr); }

  UINT DriveType(const std::wstring& root) override {
    return root == L"X:\\" ? type_ : DRIVE_NO_ROOT_DIR;
  }
  std::unique_ptr<DriveDevice> Open(const std::wstring& path, DWORD, DWORD, DWORD) override {
    if (path != L"\\\\.\\X:") return nullptr;
    // The device refers to the image instead of copying it, so it must not outlive this object.
    return std::make_unique<Device>(image_);
  }

 private:
  class Device final : public DriveDevice {
   public:
    explicit Device(const std::vector<std::byte>& image) : image_(image) {}
    bool IoControl(DWORD code, std::span<const std::byte>, std::span<std::byte> out,
                   DWORD& returned) override {
      // Only the length query is answered, and only if the caller's buffer can hold the whole
      // result.
      if (code != IOCTL_DISK_GET_LENGTH_INFO || out.size() < sizeof(GET_LENGTH_INFORMATION))
        return false;
      GET_LENGTH_INFORMATION length{};
      length.Length.QuadPart = static_cast<LONGLONG>(image_.size());
      std::memcpy(out.data(), &length, sizeof(length));
      returned = sizeof(length);
      return true;
    }
    bool Seek(int64_t offset) override {
      position_ = static_cast<size_t>(offset);
      return offset % 2048 == 0;  // Drives read whole sectors only.
    }
    bool Read(std::span<std::byte> out, DWORD& got) override {
      got = 0;
      // Checking the position first keeps the subtraction below from wrapping round. A position
      // exactly at the end passes and yields a successful read of 0 bytes.
      if (out.size() % 2048 || position_ > image_.size()) return false;
      const size_t count = std::min(out.size(), image_.size() - position_);
      std::memcpy(out.data(), image_.data() + position_, count);
      position_ += count;
      got = static_cast<DWORD>(count);
      return true;
    }

   private:
    const std::vector<std::byte>& image_;
    size_t position_ = 0;
  };

  const std::vector<std::byte> image_;
  const UINT type_;
};

TEST(SuperCDSourceTest, TellsSourcesByPathAndDrive) {
  ImageDrives drives(MakeSacdImage(TwoAreas(2048, false)), DRIVE_CDROM);
  // Each entry holds the path, the expected source flag and the expected return value, which is
  // true only for paths on the disc drive. An image file is a source without being a drive.
  const std::vector<std::tuple<std::wstring, int, bool>> paths = {
      {L"D:\\album.iso", 1, false},  {L"D:\\ALBUM.DAT", 1, false}, {L"D:\\myiso", 1, false},
      {L"D:\\album.dff", 0, false},  {L"X:\\", 1, true},           {L"X:", 0, false},
      {L"X:\\MASTER1.TOC", 1, true}, {L"X:\\other.toc", 0, false}, {L"X:\\Music", 1, true},
      {L"C:\\Music", 0, false},
  };
  for (const auto& [path, source, drive] : paths) {
    // Starts at a value that is never expected, so the flag must be written even when the function
    // returns false.
    int is_source = -1;
    EXPECT_EQ(TestSuperCDSource(path, is_source), drive) << path;
    EXPECT_EQ(is_source, source) << path;
  }
}

TEST(SuperCDSourceTest, NoDiscInADriveOfAnotherKind) {
  // The image is a good one, so only the drive's type can be the reason for refusal.
  ImageDrives drives(MakeSacdImage(TwoAreas(2048, false)), DRIVE_FIXED);
  EXPECT_FALSE(ProbeSuperCDDrive(L'X'));
  // 600 sectors of zeros reach beyond the places where the marks are expected, so the refusal
  // comes from the content and not from a read past the end.
  ImageDrives not_sacd(std::vector<std::byte>(600 * 2048), DRIVE_CDROM);
  EXPECT_FALSE(ProbeSuperCDDrive(L'X'));
}

TEST(SuperCDSourceTest, ADiscInADriveListsAndPlaysItsTracks) {
  ImageDrives drives(MakeSacdImage(TwoAreas(2048, true)), DRIVE_CDROM);
  const std::vector<SuperCDTrackInfo> tracks = ReadSuperCDTrackList(L"X:\\");
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].title, L"One");
  EXPECT_EQ(tracks[2].title, L"Six");
  EXPECT_EQ(tracks[2].index, 2);
  EXPECT_DOUBLE_EQ(tracks[1].duration, 0.4);
  EXPECT_EQ(tracks[1].album_artist, L"Artist");

  // The stream takes the running index too, so 2 opens the multichannel track of the second area.
  const ComPtr<ISuperCDStream> stream = CreateSuperCDStream(L"X:\\", 2);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetTrackIndex(), 2);
  EXPECT_EQ(stream->GetMediaKind(), SacdMediaKind::kDisc);
  const auto container = CreateSuperCDContainer({}, ComPtr<ISourceStream>(stream.get()));
  ASSERT_TRUE(container->Open());
  // Durations are in units of 100 ns, so 0.2 s is 2,000,000.
  EXPECT_NEAR(container->duration(), 2'000'000, 1);
  TrackList list;
  ASSERT_TRUE(container->GetTracks(list));
  size_t samples = 0;
  for (PacketList packets; container->TakePackets(packets) && !packets.empty(); packets.clear()) {
    // Packets hold interleaved floats for six channels, so dividing by both gives samples per
    // channel.
    for (const auto& packet : packets) samples += packet->data.size() / sizeof(float) / 6;
  }
  // A frame of 1/75 s is 588 samples at 44,100 Hz. The 15 frames make 8820, of which 8817 are
  // expected to come out.
  EXPECT_EQ(samples, 15u * 588 - 3);
}

TEST(SuperCDSourceTest, AbortedStreamsReadNothingUntilResumed) {
  const std::vector<std::byte> image = MakeSacdImage(TwoAreas(2048, false));
  const auto path = WriteBytes(TempDir() / "abort.iso", image);
  const ComPtr<ISuperCDStream> stream = CreateSuperCDStream(path.wstring(), 0);
  ASSERT_NE(stream, nullptr);
  int64_t length = 0;
  ASSERT_EQ(stream->GetLength(&length), S_OK);
  EXPECT_EQ(length, static_cast<int64_t>(image.size()));
  std::vector<std::byte> buffer(100);
  // A stale count is put in so that the aborted read has to write the zero itself.
  uint32_t got = 99;
  stream->Abort();
  EXPECT_EQ(stream->Read(buffer.data(), 100, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
  stream->Resume();
  EXPECT_EQ(stream->Read(buffer.data(), 100, &got), S_OK);
  EXPECT_EQ(got, 100u);
  ComPtr<ISourceStream> plain;
  EXPECT_EQ(stream->QueryInterface(ISourceStream::kIid, reinterpret_cast<void**>(&plain)), S_OK);
  // Both interfaces are expected at the same address, so the pointer is compared as well as the
  // result code.
  EXPECT_EQ(static_cast<void*>(plain.get()), static_cast<void*>(stream.get()));
}

}  // namespace
}  // namespace tarvo::test
