#include "host/damage/structure.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace tarvo::test {
namespace {

uint64_t Get(const std::string& bytes, size_t at, int width, bool big) {
  uint64_t value = 0;
  for (int i = 0; i < width && at + i < bytes.size(); ++i) {
    const uint64_t byte = static_cast<uint8_t>(bytes[at + (big ? i : width - 1 - i)]);
    value = value << 8 | byte;
  }
  return value;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "%llX", static_cast<unsigned long long>(value));
  return text;
}

class Parser {
 public:
  explicit Parser(const std::string& bytes) : bytes_(bytes) {}

  Structure Take() { return std::move(structure_); }

  bool Fits(size_t at, size_t count) const {
    return at <= bytes_.size() && count <= bytes_.size() - at;
  }
  uint64_t Le(size_t at, int width) const { return Get(bytes_, at, width, false); }
  uint64_t Be(size_t at, int width) const { return Get(bytes_, at, width, true); }
  std::string_view Text(size_t at, size_t count) const {
    return Fits(at, count) ? std::string_view(bytes_).substr(at, count) : std::string_view();
  }
  size_t size() const { return bytes_.size(); }
  uint8_t Byte(size_t at) const {
    return at < bytes_.size() ? static_cast<uint8_t>(bytes_[at]) : 0;
  }

  void Add(size_t at, int width, Encoding encoding, std::string name) {
    if (!Fits(at, static_cast<size_t>(width)) || structure_.fields.size() > kMaxFields) return;
    structure_.fields.push_back({at, width, encoding, std::move(name)});
  }
  void AddUnit(size_t at, size_t count, std::string name) {
    if (structure_.units.size() > kMaxFields) return;
    structure_.units.push_back(
        {at, std::min(count, size() - std::min(at, size())), std::move(name)});
  }
  // Every word of `width` bytes at each `step` in the first `limit` bytes of [at, end).
  void AddWords(size_t at, size_t end, Encoding encoding, int width, int step, size_t limit,
                const std::string& name) {
    end = std::min({end, at + limit, size()});
    for (size_t offset = at; offset + width <= end; offset += step) {
      Add(offset, width, encoding, name + "+" + std::to_string(offset - at));
    }
  }

  // RIFF, IFF and their 64-bit kin: chunks of id and size, some holding chunks of their own.
  struct ChunkRules {
    bool big;
    int size_width;
    bool size_counts_header;
    std::vector<std::string_view> with_type;  // Containers whose contents begin with a type.
    std::vector<std::string_view> plain;      // Containers without one.
  };
  void Chunks(size_t at, size_t end, const ChunkRules& rules, int depth) {
    const Encoding encoding = rules.big ? Encoding::kBig : Encoding::kLittle;
    const size_t header = 4 + rules.size_width;
    while (at + header <= end && depth < 8) {
      const std::string id(Text(at, 4));
      const uint64_t declared =
          rules.big ? Be(at + 4, rules.size_width) : Le(at + 4, rules.size_width);
      Add(at + 4, rules.size_width, encoding, id + " size");
      const uint64_t contents =
          rules.size_counts_header ? (declared >= header ? declared - header : 0) : declared;
      const size_t start = at + header;
      const size_t stop = static_cast<size_t>(std::min<uint64_t>(contents, end - start)) + start;
      AddUnit(at, stop - at, id);
      if (std::ranges::count(rules.with_type, id)) {
        Chunks(start + 4, stop, rules, depth + 1);
      } else if (std::ranges::count(rules.plain, id)) {
        Chunks(start, stop, rules, depth + 1);
      } else if (id == "fmt ") {
        // Every field of a WAVEFORMATEX and of its extension.
        AddWords(start, stop, encoding, 2, 2, 40, id);
        AddWords(start, stop, encoding, 4, 2, 24, id);
      } else {
        AddWords(start, stop, encoding, 2, 2, 24, id);
        AddWords(start, stop, encoding, 4, 2, 24, id);
        if (rules.size_width == 8) AddWords(start, stop, encoding, 8, 4, 32, id);
      }
      if (contents == 0 && !rules.size_counts_header && id != "data") break;
      at = stop + (rules.big || contents % 2 == 0 || rules.size_width == 8 ? 0 : 1);
      if (stop == start && rules.size_counts_header) break;
    }
  }

  void Riff() {
    Add(4, 4, Encoding::kLittle, "RIFF size");
    Chunks(12, size(), {false, 4, false, {"LIST"}, {}}, 0);
  }
  void Iff() {
    if (Text(0, 4) == ".RMF") {
      // RealMedia: id, size, then a version and the fields of each header.
      for (size_t at = 0; Fits(at, 10) && structure_.units.size() < 64;) {
        const uint64_t length = Be(at + 4, 4);
        Add(at + 4, 4, Encoding::kBig, std::string(Text(at, 4)) + " size");
        AddUnit(at, length, std::string(Text(at, 4)));
        AddWords(at + 8, at + length, Encoding::kBig, 2, 2, 48, std::string(Text(at, 4)));
        AddWords(at + 8, at + length, Encoding::kBig, 4, 2, 48, std::string(Text(at, 4)));
        if (length < 10 || Text(at, 4) == "DATA") break;
        at += length;
      }
      return;
    }
    Add(4, 4, Encoding::kBig, "FORM size");
    Chunks(12, size(), {true, 4, false, {}, {}}, 0);
  }
  void Dsdiff() {
    Add(4, 8, Encoding::kBig, "FRM8 size");
    Chunks(16, size(), {true, 8, false, {"PROP"}, {"DST ", "DIIN"}}, 0);
  }
  void Dsf() { Chunks(0, size(), {false, 8, true, {}, {}}, 0); }

  void Boxes(size_t at, size_t end, int depth, bool in_list = false) {
    static constexpr std::string_view kContainers[] = {"moov", "trak", "mdia", "minf", "stbl",
                                                       "udta", "edts", "dinf", "mvex", "moof",
                                                       "traf", "mfra", "ilst", "wave"};
    while (at + 8 <= end && depth < 10) {
      uint64_t length = Be(at, 4);
      const std::string type(Text(at + 4, 4));
      Add(at, 4, Encoding::kBig, type + " size");
      size_t header = 8;
      if (length == 1) {
        Add(at + 8, 8, Encoding::kBig, type + " large size");
        length = Be(at + 8, 8);
        header = 16;
      } else if (length == 0) {
        length = end - at;
      }
      if (length < header) break;
      const size_t stop = static_cast<size_t>(std::min<uint64_t>(length, end - at)) + at;
      AddUnit(at, stop - at, type);
      const size_t start = at + header;
      // Each tag in the list is a box that holds its data.
      if (std::ranges::count(kContainers, type) || in_list) {
        Boxes(start, stop, depth + 1, type == "ilst");
      } else if (type == "meta") {
        Boxes(start + 4, stop, depth + 1);
      } else if (type == "stsd") {
        AddWords(start, stop, Encoding::kBig, 4, 4, 8, type);
        // Each sample entry: its reserved bytes, reference index, version, channels, sample size,
        // rate, then boxes of its own (esds, alac).
        for (size_t entry = start + 8; entry + 36 <= stop;) {
          const uint64_t entry_length = Be(entry, 4);
          Add(entry, 4, Encoding::kBig, "sample entry size");
          AddWords(entry + 8, entry + 36, Encoding::kBig, 2, 2, 28, "sample entry");
          AddWords(entry + 8, entry + 36, Encoding::kBig, 4, 4, 28, "sample entry");
          if (entry_length < 36) break;
          const size_t entry_end =
              static_cast<size_t>(std::min<uint64_t>(entry_length, stop - entry)) + entry;
          Boxes(entry + 36, entry_end, depth + 1);
          entry = entry_end;
        }
      } else if (type == "esds") {
        // Descriptors: a tag and a length of up to four bytes, each of them.
        AddWords(start, stop, Encoding::kBig, 1, 1, 40, type);
      } else if (type != "mdat" && type != "free") {
        AddWords(start, stop, Encoding::kBig, 4, 4, 48, type);
        AddWords(start, stop, Encoding::kBig, 2, 2, 24, type);
      }
      at = stop;
    }
  }

  // An EBML number at `at`: its length, and its value without the marker bit.
  std::pair<int, uint64_t> EbmlNumber(size_t at) const {
    const uint8_t first = Byte(at);
    if (first == 0) return {0, 0};
    const int length = std::countl_zero(first) + 1;
    uint64_t value = first & (0xFF >> length);
    for (int i = 1; i < length; ++i) value = value << 8 | Byte(at + i);
    return {length, value};
  }

  void Elements(size_t at, size_t end, int depth) {
    static constexpr uint32_t kMasters[] = {
        0x1A45DFA3, 0x18538067, 0x114D9B74, 0x4DBB, 0x1549A966, 0x1654AE6B, 0xAE,
        0xE0,       0xE1,       0x1F43B675, 0xA0,   0x1C53BB6B, 0xBB,       0xB7,
        0x1254C367, 0x7373,     0x67C8,     0x63C0, 0x1043A770, 0x45B9,     0xB6,
        0x6D80,     0x6240,     0x5034,     0x55B0, 0x1941A469, 0x61A7,     0x75A1};
    while (at < end && depth < 12 && structure_.fields.size() < kMaxFields) {
      const int id_length = EbmlNumber(at).first;
      if (id_length == 0 || id_length > 4) break;
      const auto id = static_cast<uint32_t>(Be(at, id_length));
      const size_t size_at = at + id_length;
      const auto [size_length, declared] = EbmlNumber(size_at);
      if (size_length == 0) break;
      const std::string name = Hex(id);
      Add(size_at, size_length, Encoding::kEbmlNumber, name + " size");
      const size_t start = size_at + size_length;
      if (start > end) break;
      const bool unknown = declared == (uint64_t{1} << (7 * size_length)) - 1;
      const size_t stop =
          unknown ? end : static_cast<size_t>(std::min<uint64_t>(declared, end - start)) + start;
      AddUnit(at, stop - at, name);
      if (std::ranges::count(kMasters, id)) {
        Elements(start, stop, depth + 1);
      } else if (id == 0xA3 || id == 0xA1) {
        Block(start, stop);
      } else if (id == 0x63A2) {
        CodecPrivate(start, stop);
      } else if (stop - start <= 8 && stop > start) {
        Add(start, static_cast<int>(stop - start), Encoding::kBig, name);
      }
      at = stop;
    }
  }

  void Block(size_t start, size_t stop) {
    const int number_length = EbmlNumber(start).first;
    if (number_length == 0) return;
    Add(start, number_length, Encoding::kEbmlNumber, "block track");
    Add(start + number_length, 2, Encoding::kBig, "block time");
    const size_t flags = start + number_length + 2;
    Add(flags, 1, Encoding::kBig, "block flags");
    if (flags >= stop) return;
    size_t frame = flags + 1;
    if (Byte(flags) & 0x06) {
      Add(frame, 1, Encoding::kBig, "lace count");
      AddWords(frame + 1, stop, Encoding::kBig, 1, 1, 8, "lace sizes");
      frame += 1;
    }
    // The length of the first NAL unit, where the track is H.264.
    Add(frame, 4, Encoding::kBig, "first frame word");
  }

  void CodecPrivate(size_t start, size_t stop) {
    if (Byte(start) == 2) {
      // Three Vorbis headers, laced: their count less one, two sizes, then the headers.
      Add(start, 1, Encoding::kBig, "private lace count");
      size_t at = start + 1;
      size_t sizes[2] = {};
      for (size_t& size : sizes) {
        for (; at < stop; ++at) {
          Add(at, 1, Encoding::kBig, "private lace size");
          size += Byte(at);
          if (Byte(at) != 0xFF) break;
        }
        ++at;
      }
      VorbisHeaders(at, stop);
      AddWords(at + sizes[0], stop, Encoding::kLittle, 4, 4, 24, "vorbis comment");
      return;
    }
    if (Byte(start) == 1) {
      // An AVC configuration record: profile, level, NAL length size, the counts and lengths of
      // the parameter sets.
      AddWords(start, stop, Encoding::kBig, 1, 1, 8, "avcC");
      size_t at = start + 5;
      for (int list = 0; list < 2 && at < stop; ++list) {
        const int count = Byte(at) & (list == 0 ? 0x1F : 0xFF);
        ++at;
        for (int i = 0; i < count && at + 2 <= stop; ++i) {
          Add(at, 2, Encoding::kBig, "parameter set length");
          AddWords(at + 2, stop, Encoding::kBig, 1, 1, 6, "parameter set");
          at += 2 + Be(at, 2);
        }
      }
      return;
    }
    AddWords(start, stop, Encoding::kLittle, 2, 2, 32, "private");
    AddWords(start, stop, Encoding::kLittle, 4, 2, 32, "private");
  }

  // The identification header of Vorbis: channels, rate, bit rates, block sizes.
  void VorbisHeaders(size_t at, size_t stop) {
    if (Text(at, 7) != "\x01vorbis") return;
    Add(at + 11, 1, Encoding::kBig, "vorbis channels");
    Add(at + 12, 4, Encoding::kLittle, "vorbis rate");
    AddWords(at + 16, stop, Encoding::kLittle, 4, 4, 12, "vorbis bit rate");
    Add(at + 28, 1, Encoding::kBig, "vorbis block sizes");
  }

  void Asf() {
    static constexpr uint8_t kHeader[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
    for (size_t at = 0; Fits(at, 24) && structure_.units.size() < 16;) {
      const uint64_t length = Le(at + 16, 8);
      Add(at + 16, 8, Encoding::kLittle, "object size");
      const size_t stop = static_cast<size_t>(std::min<uint64_t>(length, size() - at)) + at;
      AddUnit(at, stop - at, "object");
      if (std::memcmp(bytes_.data() + at, kHeader, sizeof(kHeader)) == 0) {
        Add(at + 24, 4, Encoding::kLittle, "header count");
        for (size_t child = at + 30; child + 24 <= stop;) {
          const uint64_t child_length = Le(child + 16, 8);
          Add(child + 16, 8, Encoding::kLittle, "header object size");
          AddUnit(child, child_length, "header object");
          AddWords(child + 24, child + child_length, Encoding::kLittle, 4, 2, 120, "header object");
          AddWords(child + 24, child + child_length, Encoding::kLittle, 2, 2, 120, "header object");
          if (child_length < 24) break;
          child += child_length;
        }
      } else {
        AddWords(at + 24, stop, Encoding::kLittle, 4, 2, 40, "object");
        // The first packets' headers.
        AddWords(at + 50, stop, Encoding::kLittle, 1, 1, 32, "packet");
      }
      if (length < 24) break;
      at += length;
    }
  }

  void Ogg() {
    for (size_t at = 0; Fits(at, 27) && Text(at, 4) == "OggS" && structure_.units.size() < 64;) {
      Add(at + 5, 1, Encoding::kBig, "page type");
      Add(at + 6, 8, Encoding::kLittle, "granule");
      Add(at + 18, 4, Encoding::kLittle, "page sequence");
      Add(at + 26, 1, Encoding::kBig, "segment count");
      const size_t segments = Byte(at + 26);
      size_t body = 0;
      for (size_t i = 0; i < segments; ++i) {
        if (i < 24) Add(at + 27 + i, 1, Encoding::kBig, "lacing value");
        body += Byte(at + 27 + i);
      }
      const size_t start = at + 27 + segments;
      AddUnit(at, 27 + segments + body, "page");
      if (Text(start, 7) == "\x01vorbis") VorbisHeaders(start, start + body);
      if (Text(start, 7) == "\x03vorbis") {
        AddWords(start + 7, start + body, Encoding::kLittle, 4, 4, 12, "vorbis comment");
      }
      if (Text(start, 5) ==
          "\x7F"
          "FLAC")
        FlacBlocks(start + 13);
      at = start + body;
    }
  }

  void FlacBlocks(size_t at) {
    for (bool last = false; !last && Fits(at, 4) && structure_.units.size() < 32;) {
      last = Byte(at) & 0x80;
      const int type = Byte(at) & 0x7F;
      Add(at, 1, Encoding::kBig, "block type");
      Add(at + 1, 3, Encoding::kBig, "block length");
      const size_t length = Be(at + 1, 3);
      AddUnit(at, 4 + length, "metadata block");
      const size_t start = at + 4;
      if (type == 0) {
        AddWords(start, start + length, Encoding::kBig, 2, 2, 4, "stream info");
        AddWords(start + 4, start + length, Encoding::kBig, 3, 3, 6, "stream info");
        AddWords(start + 10, start + length, Encoding::kBig, 1, 1, 8, "stream info");
      } else if (type == 4) {
        AddWords(start, start + length, Encoding::kLittle, 4, 4, 16, "vorbis comment");
      } else {
        AddWords(start, start + length, Encoding::kBig, 4, 4, 36, "metadata");
      }
      at = start + length;
      if (last) FrameHeaders(at, 0xFFF8, 0xFFFE, 6);
    }
  }

  void Flac() {
    if (Text(0, 4) == "fLaC") FlacBlocks(4);
  }

  // The first frames after `at` whose first two bytes, masked, are `sync`.
  void FrameHeaders(size_t at, uint16_t sync, uint16_t mask, int header_bytes) {
    int found = 0;
    for (; at + header_bytes <= size() && found < 8; ++at) {
      if ((Be(at, 2) & mask) != sync) continue;
      AddWords(at + 1, size(), Encoding::kBig, 1, 1, header_bytes - 1, "frame header");
      ++found;
      at += header_bytes;
    }
  }

  void MpegAudio() {
    size_t at = 0;
    if (Text(0, 3) == "ID3") {
      Add(5, 1, Encoding::kBig, "id3v2 flags");
      Add(6, 4, Encoding::kSyncsafe, "id3v2 size");
      const size_t end = std::min<size_t>(10 + ((Byte(6) & 0x7F) << 21 | (Byte(7) & 0x7F) << 14 |
                                                (Byte(8) & 0x7F) << 7 | (Byte(9) & 0x7F)),
                                          size());
      const bool syncsafe = Byte(3) >= 4;
      for (size_t frame = 10; frame + 10 <= end && Byte(frame) != 0;) {
        Add(frame + 4, 4, syncsafe ? Encoding::kSyncsafe : Encoding::kBig, "id3v2 frame size");
        Add(frame + 10, 1, Encoding::kBig, "id3v2 text encoding");
        const size_t length =
            syncsafe ? (Byte(frame + 4) & 0x7F) << 21 | (Byte(frame + 5) & 0x7F) << 14 |
                           (Byte(frame + 6) & 0x7F) << 7 | (Byte(frame + 7) & 0x7F)
                     : Be(frame + 4, 4);
        AddUnit(frame, 10 + length, "id3v2 frame");
        frame += 10 + length;
      }
      AddUnit(0, end, "id3v2");
      at = end;
    }
    FrameHeaders(at, 0xFFE0, 0xFFE0, 4);
    for (std::string_view tag : {"Xing", "Info"}) {
      const size_t found = bytes_.find(tag, at);
      if (found != std::string::npos && found < at + 200) {
        AddWords(found + 4, size(), Encoding::kBig, 4, 4, 16, "vbr header");
        AddWords(found + 16, size(), Encoding::kBig, 1, 1, 8, "vbr table");
        // The encoder's delay and padding, in LAME's extension.
        Add(found + 141, 3, Encoding::kBig, "encoder delay");
      }
    }
    const size_t vbri = bytes_.find("VBRI", at);
    if (vbri != std::string::npos && vbri < at + 200) {
      AddWords(vbri + 4, size(), Encoding::kBig, 2, 2, 22, "vbri");
      AddWords(vbri + 10, size(), Encoding::kBig, 4, 4, 8, "vbri");
    }
    const size_t ape = bytes_.rfind("APETAGEX");
    if (ape != std::string::npos) {
      AddWords(ape + 8, size(), Encoding::kLittle, 4, 4, 16, "ape tag");
    }
    if (size() >= 128 && Text(size() - 128, 3) == "TAG") {
      Add(size() - 2, 1, Encoding::kBig, "id3v1 track");
      Add(size() - 1, 1, Encoding::kBig, "id3v1 genre");
      AddUnit(size() - 128, 128, "id3v1");
    }
  }

  void Sacd() {
    static constexpr std::string_view kTables[] = {"SACDMTOC", "SACDText", "TWOCHTOC", "MULCHTOC",
                                                   "SACDTRL1", "SACDTRL2", "SACDTTxt"};
    // Sectors of 2048 bytes, or of 2064 with their data 12 bytes in.
    for (const size_t sector : {size_t{2048}, size_t{2064}}) {
      const size_t skip = sector == 2064 ? 12 : 0;
      for (size_t at = skip; Fits(at, 8); at += sector) {
        const std::string_view id = Text(at, 8);
        if (!std::ranges::count(kTables, id)) continue;
        const std::string name(id);
        AddUnit(at, sector - skip, name);
        AddWords(at + 8, at + sector, Encoding::kBig, 1, 1, 24, name);
        AddWords(at + 8, at + sector, Encoding::kBig, 2, 2, 64, name);
        AddWords(at + 8, at + sector, Encoding::kBig, 4, 4, 64, name);
      }
      if (!structure_.units.empty()) return;
    }
  }

  void Frames() {
    // ADTS, AC-3 and DTS each begin their frames with a pattern of their own.
    if ((Be(0, 2) & 0xFFF6) == 0xFFF0) FrameHeaders(0, 0xFFF0, 0xFFF6, 7);
    if (Be(0, 2) == 0x0B77) FrameHeaders(0, 0x0B77, 0xFFFF, 8);
    if (Be(0, 4) == 0x7FFE8001) FrameHeaders(0, 0x7FFE, 0xFFFF, 12);
    AddWords(0, size(), Encoding::kBig, 2, 1, 16, "stream");
  }

 private:
  static constexpr size_t kMaxFields = 4000;
  const std::string& bytes_;
  Structure structure_;
};

uint32_t OggCrc(const std::string& bytes, size_t at, size_t count) {
  static const auto table = [] {
    std::array<uint32_t, 256> entries{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t value = i << 24;
      for (int bit = 0; bit < 8; ++bit) value = value << 1 ^ (value & 0x80000000 ? 0x04C11DB7 : 0);
      entries[i] = value;
    }
    return entries;
  }();
  uint32_t crc = 0;
  for (size_t i = at; i < at + count; ++i) {
    crc = crc << 8 ^ table[(crc >> 24) ^ static_cast<uint8_t>(bytes[i])];
  }
  return crc;
}

uint64_t MaxOf(const Field& field) {
  if (field.encoding == Encoding::kEbmlNumber) return (uint64_t{1} << (7 * field.width)) - 1;
  if (field.encoding == Encoding::kSyncsafe) return (uint64_t{1} << (7 * field.width)) - 1;
  return field.width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * field.width)) - 1;
}

// A value that readers tend to get wrong, for a field that now holds `value`.
uint64_t HostileValue(const Field& field, uint64_t value, std::mt19937& random) {
  const uint64_t max = MaxOf(field);
  const uint64_t candidates[] = {0,
                                 1,
                                 2,
                                 value - 1,
                                 value + 1,
                                 value * 2,
                                 value / 2,
                                 value * 16,
                                 max,
                                 max - 1,
                                 max / 2,
                                 max / 2 + 1,
                                 0xFF,
                                 0x100,
                                 0xFFFF,
                                 0x7FFFFFFF,
                                 0x80000000,
                                 0xFFFFFFFF,
                                 static_cast<uint64_t>(random()) << 32 | random(),
                                 value ^ (uint64_t{1} << (random() % (8 * field.width)))};
  return std::min(candidates[random() % std::size(candidates)], max);
}

}  // namespace

Structure ParseStructure(Layout layout, const std::string& bytes) {
  Parser parser(bytes);
  switch (layout) {
    case Layout::kRiff:
      parser.Riff();
      break;
    case Layout::kIff:
      parser.Iff();
      break;
    case Layout::kDsdiff:
      parser.Dsdiff();
      break;
    case Layout::kDsf:
      parser.Dsf();
      break;
    case Layout::kMp4:
      parser.Boxes(0, bytes.size(), 0);
      break;
    case Layout::kEbml:
      parser.Elements(0, bytes.size(), 0);
      break;
    case Layout::kAsf:
      parser.Asf();
      break;
    case Layout::kOgg:
      parser.Ogg();
      break;
    case Layout::kFlac:
      parser.Flac();
      break;
    case Layout::kMpegAudio:
      parser.MpegAudio();
      break;
    case Layout::kFrames:
      parser.Frames();
      break;
    case Layout::kSacd:
      parser.Sacd();
      break;
  }
  return parser.Take();
}

uint64_t ReadField(const std::string& bytes, const Field& field) {
  switch (field.encoding) {
    case Encoding::kLittle:
      return Get(bytes, field.offset, field.width, false);
    case Encoding::kBig:
      return Get(bytes, field.offset, field.width, true);
    case Encoding::kEbmlNumber:
      return Get(bytes, field.offset, field.width, true) & MaxOf(field);
    case Encoding::kSyncsafe: {
      uint64_t value = 0;
      for (int i = 0; i < field.width; ++i) value = value << 7 | (bytes[field.offset + i] & 0x7F);
      return value;
    }
  }
  return 0;
}

void WriteField(std::string& bytes, const Field& field, uint64_t value) {
  value = std::min(value, MaxOf(field));
  for (int i = 0; i < field.width; ++i) {
    const int from_end = field.width - 1 - i;
    char& byte = bytes[field.offset + (field.encoding == Encoding::kLittle ? from_end : i)];
    byte =
        static_cast<char>(field.encoding == Encoding::kSyncsafe ? (value >> (7 * from_end)) & 0x7F
                                                                : value >> (8 * from_end));
  }
  // An EBML number keeps its length: the marker bit sits in its first byte.
  if (field.encoding == Encoding::kEbmlNumber) {
    bytes[field.offset] = static_cast<char>(bytes[field.offset] | (0x80 >> (field.width - 1)));
  }
}

void RepairChecksums(Layout layout, std::string& bytes) {
  if (layout != Layout::kOgg) return;
  for (size_t at = bytes.find("OggS"); at != std::string::npos && at + 27 <= bytes.size();
       at = bytes.find("OggS", at + 4)) {
    const size_t segments = static_cast<uint8_t>(bytes[at + 26]);
    if (at + 27 + segments > bytes.size()) break;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += static_cast<uint8_t>(bytes[at + 27 + i]);
    const size_t length = 27 + segments + body;
    if (at + length > bytes.size()) break;
    std::memset(&bytes[at + 22], 0, 4);
    const uint32_t crc = OggCrc(bytes, at, length);
    for (int i = 0; i < 4; ++i) bytes[at + 22 + i] = static_cast<char>(crc >> (8 * i));
  }
}

std::string DamageStructure(Layout layout, std::string bytes, std::mt19937& random,
                            std::string& what) {
  const Structure structure = ParseStructure(layout, bytes);
  const unsigned kind = random() % 10;
  if (kind < 7 && !structure.fields.empty()) {
    const Field& field = structure.fields[random() % structure.fields.size()];
    const uint64_t value = HostileValue(field, ReadField(bytes, field), random);
    WriteField(bytes, field, value);
    what += " " + field.name + " (" + std::to_string(field.width) + " bytes) at " +
            std::to_string(field.offset) + " = " + std::to_string(value);
  } else if (!structure.units.empty()) {
    const Unit& unit = structure.units[random() % structure.units.size()];
    if (kind == 7) {
      bytes.erase(unit.offset, unit.size);
      what += " " + unit.name + " at " + std::to_string(unit.offset) + " dropped";
    } else if (kind == 8) {
      bytes.insert(unit.offset, bytes.substr(unit.offset, unit.size));
      what += " " + unit.name + " at " + std::to_string(unit.offset) + " repeated";
    } else {
      const size_t cut = unit.offset + (unit.size ? random() % std::min<size_t>(unit.size, 64) : 0);
      bytes.resize(cut);
      what += " cut at " + std::to_string(cut) + " in " + unit.name;
    }
  }
  RepairChecksums(layout, bytes);
  return bytes;
}

}  // namespace tarvo::test
