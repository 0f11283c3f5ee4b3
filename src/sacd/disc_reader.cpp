/*
 * Finds the sector layout of an SACD image, parses its master and area tables of contents, then
 * puts audio frames together from the packets in each sector. open must succeed before
 * select_track, which sets the range of sectors that read_frame walks; seek is a select_track with
 * an offset. ReadSectors hides the two layouts, so the parsers see 2048-byte sectors only. Between
 * calls read_frame keeps its place in the current sector, packet index and byte position, which
 * have to be reset together whenever the position jumps.
 */
#include "sacd/disc_reader.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "base/byte_reader.h"

namespace tarvo {
namespace {

constexpr int kRawSectorSize = 2064;
constexpr int kRawDataOffset = 12;
constexpr uint32_t kMasterSectors = 10;  // The TOC, eight text sectors, the manufacturer's.
// Bounds what a wrong length field can allocate: 512 sectors of 2048 bytes are 1 MiB per area.
constexpr uint32_t kMaxAreaTocSectors = 512;
constexpr int kMaxVersionMajor = 1;
constexpr int kMaxVersionMinor = 20;
constexpr int kAudioDataType = 2;
constexpr int kTitleItem = 1;
constexpr size_t kMaxTextUnits = 2047;

// Code pages by character-set code.
constexpr UINT kCodePages[8] = {0, 20127, 28591, 932, 949, 936, 950, 28591};

std::string_view Id(std::span<const std::byte> sector) {
  return {reinterpret_cast<const char*>(sector.data()), std::min<size_t>(8, sector.size())};
}

// Major and minor are tested apart, so 1.20 passes while 1.21 and 0.21 both fail.
bool VersionPasses(std::span<const std::byte> sector) {
  return std::to_integer<int>(sector[8]) <= kMaxVersionMajor &&
         std::to_integer<int>(sector[9]) <= kMaxVersionMinor;
}

// The NUL-terminated text at `offset` of the sector; empty when it lies outside.
std::string_view TextAt(std::span<const std::byte> sector, size_t offset) {
  // Offset 0 stands for no text. The search for the NUL ends with the sector, so unterminated text
  // is cut there.
  if (offset == 0 || offset >= sector.size()) return {};
  const auto* begin = reinterpret_cast<const char*>(sector.data()) + offset;
  const size_t room = sector.size() - offset;
  return {begin, strnlen(begin, room)};
}

// An offset past the end leaves the reader an empty span, where subspan itself would be undefined.
uint32_t U32At(std::span<const std::byte> bytes, size_t offset) {
  base::ByteReader in(bytes.subspan(std::min(offset, bytes.size())));
  return in.U32BE();
}

uint16_t U16At(std::span<const std::byte> bytes, size_t offset) {
  base::ByteReader in(bytes.subspan(std::min(offset, bytes.size())));
  return in.U16BE();
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size() && text[i] != 0; ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Ten bits come from each half of the pair: D83D DE00 gives 0xF400 | 0x200 = 0xF600, plus
      // 0x10000 is U+1F600.
      code = (((code & 0x3FF) << 10) | (text[i + 1] & 0x3FF)) + 0x10000;
      ++i;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code <= 0xFFFF) {
      // U+20AC, for example, becomes E2 82 AC.
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

std::string ConvertDiscText(std::string_view bytes, int character_set) {
  if (bytes.empty()) return {};
  // Code 0, or one outside the table, selects the system's ANSI code page, so such text depends on
  // the machine.
  const UINT code_page = character_set >= 0 && character_set < 8 ? kCodePages[character_set] : 0;
  std::u16string wide(kMaxTextUnits + 1, u'\0');
  const int units = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()),
                                        reinterpret_cast<wchar_t*>(wide.data()), kMaxTextUnits);
  // Zero means failure, which includes text of more than kMaxTextUnits units; the bytes then pass
  // through unconverted.
  if (units <= 0) return std::string(bytes);
  wide.resize(units);
  return Utf16ToUtf8(wide);
}

bool sacd_disc_t::ReadSectors(uint32_t first, uint32_t count, std::span<std::byte> out) {
  if (out.size() < size_t{count} * kSacdSectorData) return false;
  // Plain sectors lie back to back, so the whole run is one read.
  if (sector_size_ == kSacdSectorData) {
    const size_t bytes = size_t{count} * kSacdSectorData;
    return media_->seek(int64_t{first} * kSacdSectorData, kSeekFromStart) &&
           media_->read(out.data(), bytes) == bytes;
  }
  // In raw images 12 bytes precede each sector's data and 4 follow it, so every sector needs its
  // own seek. A failure midway leaves the earlier sectors in `out`.
  for (uint32_t i = 0; i < count; ++i) {
    if (!media_->seek(int64_t{first + i} * kRawSectorSize + kRawDataOffset, kSeekFromStart) ||
        media_->read(out.data() + size_t{i} * kSacdSectorData, kSacdSectorData) != kSacdSectorData)
      return false;
  }
  return true;
}

// Starts from a closed state, so nothing of an earlier disc survives a failure. The media pointer
// is kept for later reads and is not freed here.
bool sacd_disc_t::open(sacd_media_t* media, int) {
  close();
  media_ = media;
  if (!media_) return false;
  const auto identifier_at = [&](int64_t position) {
    char id[8] = {};
    return media_->seek(position, kSeekFromStart) && media_->read(id, 8) == 8 &&
           std::string_view(id, 8) == "SACDMTOC";
  };
  // The layout is found by trying both places of the master TOC: byte 510 * 2048 = 1044480, or 510
  // * 2064 + 12 = 1052652. sector_size_ must be set before ReadSectors can be used.
  if (identifier_at(int64_t{kMasterTocSector} * kSacdSectorData)) {
    sector_size_ = kSacdSectorData;
  } else if (identifier_at(int64_t{kMasterTocSector} * kRawSectorSize + kRawDataOffset)) {
    sector_size_ = kRawSectorSize;
  } else {
    close();
    return false;
  }
  media_->seek(0, kSeekFromStart);

  std::vector<std::byte> master(kMasterSectors * kSacdSectorData);
  if (!ReadSectors(kMasterTocSector, kMasterSectors, master)) {
    close();
    return false;
  }
  const auto sector = [&](uint32_t i) {
    return std::span<const std::byte>(master).subspan(i * kSacdSectorData, kSacdSectorData);
  };
  // All ten sectors must carry their identifiers, though only sectors 0 and 1 are used below.
  bool valid =
      Id(sector(0)) == "SACDMTOC" && VersionPasses(sector(0)) && Id(sector(9)) == "SACD_Man";
  for (uint32_t i = 1; i <= 8; ++i) valid = valid && Id(sector(i)) == "SACDText";
  if (!valid) {
    close();
    return false;
  }
  const int character_set = std::to_integer<int>(sector(0)[138]) & 7;
  album_title_ = ConvertDiscText(TextAt(sector(1), U16At(sector(1), 16)), character_set);
  album_artist_ = ConvertDiscText(TextAt(sector(1), U16At(sector(1), 18)), character_set);

  // Each pair gives the places of an area's start sector and of its length in sector 0.
  for (const auto& [start_at, length_at] : {std::pair{64, 84}, std::pair{72, 86}}) {
    const uint32_t start = U32At(sector(0), start_at);
    const uint32_t length = std::min<uint32_t>(U16At(sector(0), length_at), kMaxAreaTocSectors);
    if (start == 0 || length == 0) continue;
    std::vector<std::byte> toc(size_t{length} * kSacdSectorData);
    // An area that cannot be read or parsed is skipped without failing the disc; AreaAt then
    // returns null for it.
    if (ReadSectors(start, length, toc)) ParseArea(std::move(toc), character_set);
  }
  return true;
}

bool sacd_disc_t::ParseArea(std::vector<std::byte> toc, int) {
  // Needs at least one whole sector; open skips areas of length 0.
  const std::span<const std::byte> first(toc.data(), kSacdSectorData);
  if ((Id(first) != "TWOCHTOC" && Id(first) != "MULCHTOC") || !VersionPasses(first)) return false;
  Area area;
  // Only a low nibble of 0 marks the area as DST-coded.
  area.dst = (std::to_integer<int>(first[21]) & 0x0F) == 0;
  area.channels = std::to_integer<int>(first[32]);
  area.loudspeaker_config = std::to_integer<int>(first[33]) & 0x1F;
  area.track_count = std::to_integer<int>(first[69]);
  area.first_sector = U32At(first, 72);
  area.last_sector = U32At(first, 76);
  // Track titles use the area's own character set, not the one of the album texts.
  const int character_set = std::to_integer<int>(first[90]) & 7;
  area.track_start.assign(area.track_count, 0);
  area.track_length.assign(area.track_count, 0);
  area.track_seconds.assign(area.track_count, 0);
  area.titles.assign(area.track_count, {});

  // The TOC's own length may claim more than was read, so the smaller count bounds the walk.
  const size_t sectors = std::min<size_t>(U16At(first, 10), toc.size() / kSacdSectorData);
  bool text_read = false;
  // Each block's identifier tells how many sectors to step over, so `i` must advance by the
  // block's full size to land on the next identifier.
  for (size_t i = 1; i < sectors;) {
    const std::span<const std::byte> s(toc.data() + i * kSacdSectorData, kSacdSectorData);
    const std::string_view id = Id(s);
    if (id == "SACDTTxt") {
      // Only the first text block counts; later ones are stepped over.
      if (!text_read) {
        text_read = true;
        for (int k = 0; k < area.track_count; ++k) {
          // A table of 16-bit offsets from byte 8 on, one per track, leads to each track's items.
          // There, a count and three skipped bytes come before the first item.
          size_t at = U16At(s, 8 + 2 * k);
          if (at == 0 || at + 4 >= s.size()) continue;
          const int items = std::to_integer<int>(s[at]);
          at += 4;
          for (int item = 0; item < items && at + 2 < s.size(); ++item) {
            const int type = std::to_integer<int>(s[at]);
            const std::string_view text = TextAt(s, at + 2);
            if (type == kTitleItem && !text.empty())
              area.titles[k] = ConvertDiscText(text, character_set);
            // An item is a type byte, a skipped byte, the text and zero padding. With "Abc" at + 5
            // is the NUL, and the loop below runs on to the next item's type.
            at += 2 + text.size();
            while (at < s.size() && s[at] == std::byte{0}) ++at;
          }
        }
      }
      i += 1;
    } else if (id == "SACD_IGL") {
      i += 2;
    } else if (id == "SACD_ACC") {
      i += 32;
    } else if (id == "SACDTRL1") {
      for (int k = 0; k < area.track_count; ++k) {
        // Starts are 32-bit numbers from byte 8, lengths from byte 1028. The track count is one
        // byte, so the last length read ends at 1028 + 4 * 255 = 2048, just inside the sector.
        area.track_start[k] = U32At(s, 8 + 4 * k);
        area.track_length[k] = U32At(s, 1028 + 4 * k);
      }
      i += 1;
    } else if (id == "SACDTRL2") {
      for (int k = 0; k < area.track_count; ++k) {
        const size_t at = 1028 + 4 * k;
        // Minutes, seconds and frames, one byte each: 4, 30, 0 gives 270.0 seconds.
        area.track_seconds[k] = std::to_integer<int>(s[at]) * 60.0 +
                                std::to_integer<int>(s[at + 1]) +
                                std::to_integer<int>(s[at + 2]) / double{kSacdFramesPerSecond};
      }
      i += 1;
    } else {
      // The size of an unknown block is not known, so the walk ends here and keeps what it has.
      break;
    }
  }
  area.toc = std::move(toc);
  // The contents decide the slot, not the identifier: anything but two channels with loudspeaker
  // configuration 0 counts as multichannel. A second area of the same kind replaces the first.
  if (area.channels == 2 && area.loudspeaker_config == 0) {
    two_channel_ = std::move(area);
  } else {
    multichannel_ = std::move(area);
  }
  return true;
}

// The pointer is good until close or the next open.
sacd_disc_t::Area* sacd_disc_t::AreaAt(int area) {
  if (area == kTwoChannelArea && two_channel_) return &*two_channel_;
  if (area == kMultichannelArea && multichannel_) return &*multichannel_;
  return nullptr;
}

// The media pointer, sector size and gapless setting stay as they are. With current_area_ at 0,
// read_frame refuses to read until a track is selected.
bool sacd_disc_t::close() {
  two_channel_.reset();
  multichannel_.reset();
  album_title_.clear();
  album_artist_.clear();
  current_area_ = 0;
  dst_ = false;
  track_index_ = 0;
  track_first_ = track_length_ = current_sector_ = 0;
  ClearParse();
  in_frame_ = false;
  frame_.clear();
  return true;
}

int sacd_disc_t::get_track_count(int area) {
  const Area* found = AreaAt(area);
  return found ? found->track_count : 0;
}

int sacd_disc_t::get_channels() {
  const Area* area = AreaAt(current_area_);
  return area ? area->channels : 0;
}

int sacd_disc_t::get_loudspeaker_config() {
  const Area* area = AreaAt(current_area_);
  return area ? area->loudspeaker_config : 0;
}

double sacd_disc_t::get_track_duration(int index) {
  const Area* area = AreaAt(current_area_);
  if (!area || index < 0 || index >= area->track_count) return 0;
  return area->track_seconds[index];
}

// A missing area selects 0, for which read_frame returns false.
void sacd_disc_t::set_area(int area) {
  const Area* found = AreaAt(area);
  current_area_ = found ? area : 0;
  dst_ = found && found->dst;
}

void sacd_disc_t::ClearParse() {
  packet_count_ = packet_index_ = 0;
  byte_position_ = 0;
  sector_dst_ = false;
}

bool sacd_disc_t::select_track(int index, int area_number, int sector_offset) {
  Area* area = AreaAt(area_number);
  if (!area || index < 0 || index >= area->track_count) {
    // A failed selection also drops the earlier one, so reading cannot go on in the old track.
    current_area_ = 0;
    return false;
  }
  set_area(area_number);
  track_index_ = index;
  if (!gapless_) {
    track_first_ = area->track_start[index];
    track_length_ = area->track_length[index];
  } else {
    track_first_ = index == 0 ? area->first_sector : area->track_start[index];
    // The range reaches one sector into the next track. With a first sector of 500 and the next
    // track at 1000, the length is 1001 - 500 = 501, covering 500 to 1000.
    const int64_t end = index + 1 < area->track_count ? int64_t{area->track_start[index + 1]} + 1
                                                      : int64_t{area->last_sector};
    track_length_ = static_cast<uint32_t>(std::max<int64_t>(end - track_first_, 0));
  }
  // A negative offset counts as 0; one past the track's end makes the next read_frame report the
  // end.
  current_sector_ = track_first_ + static_cast<uint32_t>(std::max(sector_offset, 0));
  // Packets and a partial frame from the old position must not run into the new one.
  ClearParse();
  in_frame_ = false;
  frame_.clear();
  return media_->seek(int64_t{sector_size_} * current_sector_, kSeekFromStart);
}

bool sacd_disc_t::ReadAudioSector() {
  ClearParse();
  sector_.resize(kSacdSectorData);
  // Advances even when the read fails, so a bad sector is passed over and not retried forever.
  const uint32_t sector = current_sector_++;
  if (!ReadSectors(sector, 1, sector_)) return false;
  const int header = std::to_integer<int>(sector_[0]);
  // The header byte holds three bits of packet count, three of frame-info count and, lowest, the
  // DST flag. 0x49 is two packets, two frame infos, DST.
  packet_count_ = header >> 5;
  const int frame_infos = (header >> 2) & 7;
  sector_dst_ = header & 1;
  size_t at = 1;
  for (int i = 0; i < packet_count_; ++i) {
    const int high = std::to_integer<int>(sector_[at]);
    const int low = std::to_integer<int>(sector_[at + 1]);
    // Two bytes per packet: 0x97 0x10 is a frame start of type 2 with length 7 << 8 | 0x10 = 1808.
    packets_[i] = {.frame_start = (high & 0x80) != 0,
                   .data_type = (high >> 3) & 7,
                   .length = (high & 7) << 8 | low};
    at += 2;
  }
  // Frame infos are skipped, four bytes each with DST and three without; the first packet's data
  // follows them.
  at += static_cast<size_t>(frame_infos) * (sector_dst_ ? 4 : 3);
  byte_position_ = at;
  return true;
}

// `size` is the buffer's capacity going in and the frame's length coming out. The frame is dropped
// even when it does not fit, leaving `size` and `type` untouched.
bool sacd_disc_t::DeliverFrame(uint8_t* buffer, size_t& size, SacdFrameType& type) {
  const bool fits = frame_.size() <= size;
  if (fits) {
    std::memcpy(buffer, frame_.data(), frame_.size());
    size = frame_.size();
    type = frame_dst_ ? SacdFrameType::kDst : SacdFrameType::kDsd;
  }
  in_frame_ = false;
  frame_.clear();
  return fits;
}

// False means that the track is over or nothing is selected. True with kUnusable means that a
// frame was lost, and the caller may go on with the next call.
bool sacd_disc_t::read_frame(uint8_t* buffer, size_t& size, SacdFrameType& type) {
  errors_ = 0;
  const size_t capacity = size;
  if (!media_ || current_area_ == 0) {
    type = SacdFrameType::kUnusable;
    return false;
  }
  const uint64_t end = uint64_t{track_first_} + track_length_;
  // The last sector's packets are still to be parsed once current_sector_ has reached the end,
  // hence the second condition.
  while (current_sector_ < end || packet_index_ < packet_count_) {
    if (errors_ > 0) {
      // Gives up the rest of the sector and the partial frame, so the next call starts afresh at
      // the following sector.
      ClearParse();
      in_frame_ = false;
      frame_.clear();
      type = SacdFrameType::kUnusable;
      return true;
    }
    if (packet_index_ >= packet_count_) {
      if (!ReadAudioSector()) {
        // An image cut short ends the track where it ends, instead of in a frame of silence for
        // every sector that it lacks.
        const int64_t size = media_->get_size();
        // ReadAudioSector has already moved on, so the sector that failed is current_sector_ - 1.
        if (size > 0 && int64_t{current_sector_ - 1} * sector_size_ >= size) {
          current_sector_ = static_cast<uint32_t>(end);
          ClearParse();
          break;
        }
        ++errors_;
      }
      continue;
    }
    while (packet_index_ < packet_count_ && errors_ == 0) {
      const Packet& packet = packets_[packet_index_];
      if (packet.data_type == kAudioDataType) {
        // A frame's end shows only in the start of the next one. The packet index is left alone,
        // so the next call meets this same packet with in_frame_ false and opens its frame.
        if (in_frame_ && packet.frame_start) {
          // The frame before this packet is whole; this packet begins the next call's.
          if (DeliverFrame(buffer, size, type)) return true;
          ++errors_;
          break;
        }
        if (!in_frame_ && packet.frame_start) {
          in_frame_ = true;
          frame_dst_ = sector_dst_;
          frame_.clear();
        }
        // Audio before the first frame start, as after a seek into the middle of a frame, is
        // passed over.
        if (in_frame_) {
          // Checked before copying: the packet must lie within the sector, and the frame within
          // the caller's buffer.
          if (byte_position_ + packet.length > kSacdSectorData ||
              frame_.size() + packet.length > capacity) {
            ++errors_;
            break;
          }
          const auto* from = reinterpret_cast<const uint8_t*>(sector_.data() + byte_position_);
          frame_.insert(frame_.end(), from, from + packet.length);
        }
      }
      // Packets of other types take up room in the sector too, so the position moves past them
      // all.
      byte_position_ += packet.length;
      ++packet_index_;
    }
  }
  if (!in_frame_) {
    type = SacdFrameType::kUnusable;
    return false;
  }
  // No frame start follows the track's last frame, so it is delivered here. The next call finds
  // in_frame_ false and returns false.
  if (errors_ > 0 || !DeliverFrame(buffer, size, type)) {
    in_frame_ = false;
    frame_.clear();
    type = SacdFrameType::kUnusable;
  }
  return true;
}

bool sacd_disc_t::seek(double seconds) {
  const double duration = get_duration();
  // Written as negations so that NaN is refused as well.
  if (!(duration > 0) || !(seconds >= 0) || sector_size_ == 0) return false;
  // Time is taken as proportional to bytes. In a 40 s track of 3000 plain sectors, 10 s is 1536000
  // of 6144000 bytes, sector 750.
  const auto bytes =
      static_cast<int64_t>(static_cast<double>(get_size()) * std::min(seconds / duration, 1.0));
  return select_track(track_index_, current_area_, static_cast<int>(bytes / sector_size_));
}

// Numbers run through the two-channel tracks, then the multichannel ones: with ten of the former,
// index 12 is multichannel track 2. An index outside both leaves `details` unchanged.
void sacd_disc_t::get_track_info(int index, SacdTrackDetails& details) {
  const Area* area = nullptr;
  const int two = two_channel_ ? two_channel_->track_count : 0;
  if (index >= 0 && index < two) {
    area = &*two_channel_;
  } else if (multichannel_ && index >= two && index - two < multichannel_->track_count) {
    area = &*multichannel_;
    index -= two;
  }
  if (!area) return;
  details.duration = area->track_seconds[index];
  details.title = area->titles[index];
  details.album_title = album_title_;
  details.album_artist = album_artist_;
}

}  // namespace tarvo
