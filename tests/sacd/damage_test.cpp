// Damaged DSF, DSDIFF (plain and DST) files and disc images, seeded: every case opens or fails,
// decodes to an end, and seeks, without a fault, a runaway loop or memory without bound.

#include <gmock/gmock.h>

#include <random>

#include "sacd/sacd_test_media.h"
#include "sacd/sacd_track_decoder.h"
#include "sacd/super_cd_container.h"
#include "sources/memory_stream.h"
#include "support/dsd/dst_encoder.h"
#include "support/dsd/sacd_image.h"

namespace tarvo::test {
namespace {

constexpr int kCases = 60;

std::vector<std::byte> Damage(std::vector<std::byte> bytes, std::mt19937& random) {
  const auto offset = [&] {
    const size_t front = std::min<size_t>(bytes.size(), 600);
    return random() % 2 ? random() % front : random() % bytes.size();
  };
  for (int round = 0, rounds = 1 + random() % 3; round < rounds && !bytes.empty(); ++round) {
    switch (random() % 3) {
      case 0:
        bytes.resize(random() % bytes.size());
        break;
      case 1:
        for (int i = 0; i < 8; ++i) bytes[offset()] ^= std::byte(1 << (random() % 8));
        break;
      default: {
        // A length field of extremes.
        const size_t at = offset();
        const std::byte value = random() % 2 ? std::byte{0xFF} : std::byte{0};
        for (size_t i = at; i < std::min(at + 4, bytes.size()); ++i) bytes[i] = value;
      }
    }
  }
  return bytes;
}

// Reads to the end, then seeks and reads a little. Returns the packets read; fails on a runaway.
size_t Exercise(const std::function<bool(PacketList&)>& read,
                const std::function<bool(int64_t)>& seek, size_t limit) {
  size_t packets = 0;
  for (PacketList list; read(list) && !list.empty(); list.clear()) {
    if (++packets > limit) {
      ADD_FAILURE() << "runaway";
      break;
    }
  }
  if (seek(5'000'000)) {
    PacketList list;
    for (int i = 0; i < 10 && read(list); ++i) list.clear();
  }
  return packets;
}

TEST(SacdDamageTest, DamagedFilesEndOrFail) {
  const DsdAudio audio = ModulateTone(kDsd64, 2, 0.3, 1000, 0.5);
  const std::vector<std::pair<std::string, std::vector<std::byte>>> files = {
      {"dsf", MakeDsf(audio, true)},
      {"dsdiff", MakeDsdiff(audio, {.markers = {{0, 0}, {0.1, 0}}})},
      {"dst", MakeDsdiff(audio, {.dst_frames = EncodeDst(audio), .dst_index = true})},
  };
  for (const auto& [name, valid] : files) {
    int decoded = 0;
    for (int seed = 0; seed < kCases; ++seed) {
      SCOPED_TRACE(name + " seed " + std::to_string(seed));
      std::mt19937 random(seed);
      const std::vector<std::byte> bytes = Damage(valid, random);
      const auto container = CreateSuperCDContainer({}, CreateMemoryStream(bytes));
      TrackList tracks;
      if (!container->Open() || !container->GetTracks(tracks)) continue;
      decoded += Exercise([&](PacketList& list) { return container->TakePackets(list); },
                          [&](int64_t time) { return container->Seek(time); }, 400) > 0;
    }
    // Damage that always made the open fail would show nothing.
    EXPECT_GT(decoded, kCases / 4) << name;
  }
}

TEST(SacdDamageTest, DamagedDiscImagesEndOrFail) {
  SacdImageSpec spec{.album_title = "A", .album_artist = "B"};
  spec.areas = {{.dst = true, .tracks = {{ModulateTone(kDsd64, 2, 0.2, 500, 0.5), "T"}}}};
  const std::vector<std::byte> valid = MakeSacdImage(spec);
  int decoded = 0;
  for (int seed = 0; seed < kCases; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<std::byte> bytes = Damage(valid, random);
    // Most damage at the front would miss the disc's records: aim it at sectors 510 on.
    if (seed % 2) {
      bytes = valid;
      for (int i = 0; i < 6; ++i)
        bytes[510 * 2048 + random() % (bytes.size() - 510 * 2048)] ^=
            std::byte(1 << (random() % 8));
    }
    MemoryMedia image(std::move(bytes), SacdMediaKind::kDisc);
    SACDTrackDecoder decoder(image.media);
    if (!decoder.Open(0)) continue;
    decoded += Exercise([&](PacketList& list) { return decoder.ReadFrame(list); },
                        [&](int64_t time) { return decoder.Seek(time); }, 400) > 0;
  }
  EXPECT_GT(decoded, kCases / 4);
}

}  // namespace
}  // namespace tarvo::test
