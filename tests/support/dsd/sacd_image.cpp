/*
 * Builds a whole disc image in memory from a description of areas and tracks. The sectors before
 * the audio are laid out first, zeroed, at fixed places; each track is then cut into frames,
 * packed into sectors of its own and entered in its area's lists. `next_audio` runs on through
 * tracks and areas, so the sector numbers in the lists hold only while the audio is appended in
 * that same order. At the end the sectors are joined, with filler around each if raw ones are
 * wanted.
 */
#include "support/dsd/sacd_image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/dsd/dst_encoder.h"
#include "support/rig.h"

namespace tarvo::test {
namespace {

constexpr size_t kData = 2048;
constexpr uint32_t kMasterToc = 510;
constexpr uint32_t kFirstAreaToc = 540;
constexpr uint32_t kAreaTocSectors = 4;  // TOC, track list 1, track list 2, track text.
constexpr uint32_t kFirstAudioSector = 600;
constexpr int kAudioType = 2;

using Sector = std::vector<uint8_t>;

// Numbers on the disc are big-endian.
void Put32(Sector& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void Put16(Sector& s, size_t at, uint16_t v) {
  s[at] = static_cast<uint8_t>(v >> 8);
  s[at + 1] = static_cast<uint8_t>(v);
}
// Writes no NUL; the zeroed sector supplies it. The text must fit in the sector from `at` on.
void PutText(Sector& s, size_t at, std::string_view text) {
  std::memcpy(s.data() + at, text.data(), text.size());
}

// Packs frames into audio sectors: up to 7 packets and 7 frame starts each.
std::vector<Sector> PackFrames(const std::vector<std::vector<uint8_t>>& frames, bool dst) {
  std::vector<Sector> sectors;
  size_t frame = 0, done = 0;  // Bytes of the current frame already packed.
  size_t count = 0;
  while (frame < frames.size()) {
    Sector s(kData, 0);
    struct Packet {
      bool start;
      int type;
      size_t length;
      const uint8_t* data;
    };
    std::vector<Packet> packets;
    int starts = 0;
    // Counts every byte of the sector: one header byte, 2 per packet, the frame infos and the
    // data.
    size_t used = 1;
    // Now and then a packet of another kind, which readers skip.
    static const uint8_t kOther[10] = {};
    if (++count % 5 == 0) {
      packets.push_back({false, 3, sizeof(kOther), kOther});
      used += 2 + sizeof(kOther);
    }
    // Size of the info that each frame start adds, one byte longer for DST.
    const size_t info = dst ? 4 : 3;
    while (frame < frames.size() && packets.size() < 7) {
      const bool start = done == 0;
      if (start && starts == 7) break;
      const size_t overhead = 2 + (start ? info : 0);
      // Stops when not even one byte of data would fit behind the packet's header.
      if (used + overhead >= kData) break;
      // The length field has 11 bits, hence 2047. A plain stereo frame of 9408 bytes starts with
      // 2048 - 1 - 5 = 2042 bytes; the next sector has no frame start and takes 2045.
      const size_t take =
          std::min({frames[frame].size() - done, kData - used - overhead, size_t{2047}});
      packets.push_back({start, kAudioType, take, frames[frame].data() + done});
      starts += start;
      used += overhead + take;
      done += take;
      if (done == frames[frame].size()) ++frame, done = 0;
    }
    // Packet count in the top 3 bits, frame starts in the next 3, the DST flag lowest: one
    // starting packet of plain sound gives 0x24.
    s[0] = static_cast<uint8_t>(packets.size() << 5 | starts << 2 | (dst ? 1 : 0));
    size_t at = 1;
    for (const Packet& p : packets) {
      // Start flag, type, and the top 3 bits of the length. A starting audio packet of 2042
      // (0x7FA) bytes gives 0x97 0xFA.
      s[at] = static_cast<uint8_t>((p.start ? 0x80 : 0) | p.type << 3 | (p.length >> 8));
      s[at + 1] = static_cast<uint8_t>(p.length);
      at += 2;
    }
    at += starts * info;  // The frame infos: times that readers skip.
    // The data comes after all headers and infos, so it needs a pass of its own, in the same
    // packet order.
    for (const Packet& p : packets) {
      std::memcpy(s.data() + at, p.data, p.length);
      at += p.length;
    }
    sectors.push_back(std::move(s));
  }
  return sectors;
}

// Plain sound is cut into whole frames, and a shorter rest is dropped, as EncodeDst does.
std::vector<std::vector<uint8_t>> Frames(const SacdTrack& track, bool dst) {
  if (dst) return EncodeDst(track.audio);
  std::vector<std::vector<uint8_t>> frames;
  const size_t size = track.audio.frame_bytes();
  for (size_t at = 0; at + size <= track.audio.bytes.size(); at += size)
    frames.emplace_back(track.audio.bytes.begin() + at, track.audio.bytes.begin() + at + size);
  return frames;
}

// Minutes, seconds and frames at 75 a second: 4580 frames are 1, 1, 5.
void PutTime(Sector& s, size_t at, size_t frames) {
  s[at] = static_cast<uint8_t>(frames / 75 / 60);
  s[at + 1] = static_cast<uint8_t>(frames / 75 % 60);
  s[at + 2] = static_cast<uint8_t>(frames % 75);
}

}  // namespace

std::vector<std::byte> MakeSacdImage(const SacdImageSpec& spec) {
  std::vector<Sector> disc(kFirstAudioSector, Sector(kData, 0));
  std::vector<Sector> audio_sectors;  // Apart, so that the references into `disc` stay valid.
  Sector& master = disc[kMasterToc];
  PutText(master, 0, "SACDMTOC");
  master[8] = 1;
  master[9] = 20;
  master[138] = static_cast<uint8_t>(spec.character_set);
  for (uint32_t i = 1; i <= 8; ++i) PutText(disc[kMasterToc + i], 0, "SACDText");
  Sector& text = disc[kMasterToc + 1];
  Put16(text, 16, 64);
  PutText(text, 64, spec.album_title);
  Put16(text, 18, 512);
  PutText(text, 512, spec.album_artist);
  PutText(disc[kMasterToc + 9], 0, "SACD_Man");

  uint32_t next_audio = kFirstAudioSector;
  for (size_t a = 0; a < spec.areas.size(); ++a) {
    const SacdArea& area = spec.areas[a];
    // Ten sectors apart: the second area's TOC is at 550. The master TOC has places for two areas,
    // and all TOCs must end before the audio at 600.
    const uint32_t toc_at = kFirstAreaToc + static_cast<uint32_t>(a) * 10;
    Put32(master, a == 0 ? 64 : 72, toc_at);
    Put16(master, a == 0 ? 84 : 86, kAreaTocSectors);
    Sector& toc = disc[toc_at];
    PutText(toc, 0, area.channels == 2 && area.loudspeaker_config == 0 ? "TWOCHTOC" : "MULCHTOC");
    toc[8] = 1;
    toc[9] = 20;
    Put16(toc, 10, kAreaTocSectors);
    toc[21] = area.dst ? 0 : 2;
    toc[32] = static_cast<uint8_t>(area.channels);
    toc[33] = static_cast<uint8_t>(area.loudspeaker_config);
    toc[69] = static_cast<uint8_t>(area.tracks.size());
    toc[90] = static_cast<uint8_t>(area.character_set);
    Sector& list1 = disc[toc_at + 1];
    Sector& list2 = disc[toc_at + 2];
    Sector& titles = disc[toc_at + 3];
    PutText(list1, 0, "SACDTRL1");
    PutText(list2, 0, "SACDTRL2");
    PutText(titles, 0, "SACDTTxt");
    Put32(toc, 72, next_audio);
    // Titles start behind a table of 255 two-byte offsets, at 518.
    size_t text_at = 8 + 2 * 255;
    size_t start_frames = 0;
    for (size_t k = 0; k < area.tracks.size(); ++k) {
      const SacdTrack& track = area.tracks[k];
      // Each track starts in a new sector, so its place and length can be given in whole sectors.
      std::vector<Sector> sectors = PackFrames(Frames(track, area.dst), area.dst);
      // List 1 holds two arrays of 255 four-byte entries, first sectors from 8 and lengths from
      // 1028. List 2 is laid out alike with times, the starts counted from the beginning of the
      // area.
      Put32(list1, 8 + 4 * k, next_audio);
      Put32(list1, 1028 + 4 * k, static_cast<uint32_t>(sectors.size()));
      const size_t frames = track.audio.bytes.size() / track.audio.frame_bytes();
      PutTime(list2, 8 + 4 * k, start_frames);
      PutTime(list2, 1028 + 4 * k, frames);
      start_frames += frames;
      // Without a title the offset stays 0.
      if (!track.title.empty()) {
        Put16(titles, 8 + 2 * k, static_cast<uint16_t>(text_at));
        titles[text_at] = 2;  // Items: an unknown one, then the title.
        size_t at = text_at + 4;
        titles[at] = 0x84;
        PutText(titles, at + 2, "x");
        at += 2 + 1 + 3;  // Its NUL and padding.
        titles[at] = 1;
        PutText(titles, at + 2, track.title);
        // Past the title and its NUL: a first title of 4 bytes has its text at 530, and the next
        // entry starts at 535.
        text_at = at + 2 + track.title.size() + 1;
        if (text_at > kData) throw std::length_error("titles");
      }
      // Moves out the contents only; `sectors` keeps its size for the next line.
      for (Sector& s : sectors) audio_sectors.push_back(std::move(s));
      next_audio += static_cast<uint32_t>(sectors.size());
    }
    // The last sector itself, not the one after it.
    Put32(toc, 76, next_audio - 1);
  }

  disc.insert(disc.end(), audio_sectors.begin(), audio_sectors.end());
  std::vector<std::byte> image;
  for (const Sector& s : disc) {
    // 12 bytes before the data and 4 after it make 2064.
    if (spec.sector_size == 2064) image.insert(image.end(), 12, std::byte{0x5A});
    for (const uint8_t b : s) image.push_back(std::byte{b});
    if (spec.sector_size == 2064) image.insert(image.end(), 4, std::byte{0x5A});
  }
  return image;
}

// The text reaches iconv through a file; `charset` goes into the command as it stands, so it must
// be a name that iconv knows.
std::string Encoded(const std::string& utf8, const std::string& charset) {
  const auto file = WriteText(TempDir() / "text.utf8", utf8);
  return LinuxOutput("iconv -f UTF-8 -t " + charset + " " + Quoted(file));
}

}  // namespace tarvo::test
