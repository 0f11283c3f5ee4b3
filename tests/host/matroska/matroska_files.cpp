/*
 * Makes Vorbis test files by running ffmpeg and mkvmerge, and rewrites Matroska bytes in memory so
 * that the Cues stand before the clusters. Layouts are turned into aevalsrc tone expressions,
 * which go into the command lines given to Fixture. The rewriting reads element headers one after
 * another, finds a Void and the Cues, and exchanges them without changing the file's length. Input
 * that does not have the expected structure ends in a std::runtime_error, not in a half-changed
 * file.
 */
#include "host/matroska/matroska_files.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <stdexcept>

#include "support/rig.h"

namespace tarvo::test {
namespace {

// Written with their length markers, which is the form that ReadNumber returns when it keeps the
// marker.
constexpr uint32_t kSegmentId = 0x18538067;
constexpr uint32_t kClusterId = 0x1F43B675;
constexpr uint32_t kCuesId = 0x1C53BB6B;
constexpr uint32_t kVoidId = 0xEC;

// An aevalsrc expression of one tone for each channel.
std::string ToneExpression(const std::vector<double>& tones) {
  std::string expression;
  for (const double hertz : tones) {
    if (!expression.empty()) expression += "|";
    expression += std::to_string(kToneAmplitude) + "*sin(2*PI*" + std::to_string(hertz) + "*t)";
  }
  return expression;
}

std::string ToneSource(const Layout& layout, double seconds) {
  return "-f lavfi -i \"aevalsrc='" + ToneExpression(layout.tones) + "':c=" + layout.name +
         ":d=" + std::to_string(seconds) + "\"";
}

// All offsets count from the start of the file, not of the parent, and `end` is one past the last
// byte, where the next sibling begins.
struct Element {
  uint32_t id;
  size_t start;  // Of the header.
  size_t data;
  size_t end;
};

// An EBML number of 1 to `max_length` bytes; the length marker stays in an ID and goes from a size.
std::optional<uint64_t> ReadNumber(const std::vector<std::byte>& file, size_t& offset,
                                   int max_length, bool keep_marker) {
  if (offset >= file.size()) return std::nullopt;
  const auto first = std::to_integer<uint8_t>(file[offset]);
  // The zero bits before the first set bit give the number of further bytes: 0x40 has one, so the
  // number is two bytes long. A first byte of zero gives 9, more than either limit in use, and is
  // refused.
  const int length = std::countl_zero(first) + 1;
  if (length > max_length || offset + length > file.size()) return std::nullopt;
  // Masks the marker out of a size: the bytes 40 C8 become 0x00C8, which is 200.
  uint64_t value = keep_marker ? first : first & (0xFF >> length);
  for (int i = 1; i < length; ++i) value = value << 8 | std::to_integer<uint8_t>(file[offset + i]);
  // Moves on only after success; a failed read leaves the caller's offset where it was.
  offset += length;
  return value;
}

// Sizes of unknown length run to `limit`, like all that claim more.
std::optional<Element> ElementAt(const std::vector<std::byte>& file, size_t offset, size_t limit) {
  Element element{.start = offset};
  // Both reads advance `offset`, so the ID must be read before the size. Afterwards it stands at
  // the first byte of data.
  const std::optional<uint64_t> id = ReadNumber(file, offset, 4, true);
  const std::optional<uint64_t> size = ReadNumber(file, offset, 8, false);
  if (!id || !size || offset > limit) return std::nullopt;
  element.id = static_cast<uint32_t>(*id);
  element.data = offset;
  // The smaller value is chosen in 64 bits before the offset is added, so a huge claimed size
  // cannot overflow. With data at 100 and a limit of 1000, a claim of 5000 ends at 1000.
  element.end = static_cast<size_t>(std::min<uint64_t>(*size, limit - offset)) + offset;
  return element;
}

// An EBML Void of `total` bytes, its header included.
std::vector<std::byte> VoidOf(size_t total) {
  // The shortest Void has one byte of ID and one of size.
  if (total == 1) throw std::runtime_error("No Void is one byte long");
  std::vector<std::byte> bytes(total);
  if (total == 0) return bytes;
  bytes[0] = std::byte{kVoidId};
  // A total of 128 gives a size of 126, the largest that fits in one byte, because all ones (127)
  // is reserved for an unknown size.
  if (total <= 128) {
    bytes[1] = static_cast<std::byte>(0x80 | (total - 2));
  } else {
    bytes[1] = std::byte{0x01};  // A size of 7 more bytes, wider than a 32-bit size_t.
    // The header takes 9 bytes here: the ID, the marker byte and seven bytes of size, written from
    // the lowest at index 8 up to index 2.
    const uint64_t size = total - 9;
    for (int i = 0; i < 7; ++i) bytes[8 - i] = static_cast<std::byte>(size >> (8 * i));
  }
  return bytes;
}

}  // namespace

std::vector<Layout> VorbisLayouts() {
  return {
      {"mono", {700}},
      {"stereo", {500, 900}},
      {"3.0", {500, 700, 900}},
      {"5.0", {400, 600, 800, 1000, 1200}},
      {"5.1", {400, 600, 800, 60, 1000, 1200}},
      {"7.1", {400, 600, 800, 60, 1000, 1200, 1400, 1600}},
  };
}

// Relies on stereo being second in the list above.
Layout StereoLayout() { return VorbisLayouts()[1]; }

std::filesystem::path VorbisFile(const Layout& layout, const std::string& options) {
  return Fixture("vorbis-" + layout.name + ".mkv", "ffmpeg -v error " + ToneSource(layout, 2) +
                                                       " -c:a libvorbis -cues_to_front 1 " +
                                                       options + " $OUT");
}

std::filesystem::path LacedVorbisFile(std::filesystem::path* original) {
  const Layout stereo = StereoLayout();
  // mkvmerge only repackages existing streams, so ffmpeg has to encode the sound first.
  const std::filesystem::path ogg =
      Fixture("stereo.ogg", "ffmpeg -v error " + ToneSource(stereo, 2) + " -c:a libvorbis $OUT");
  const std::filesystem::path laced =
      Fixture("laced-by-mkvmerge.mkv", "mkvmerge -q -o $OUT " + Quoted(ogg));
  if (original) *original = laced;
  return WriteBytes(TempDir() / "laced.mkv", MoveCuesToFront(ReadBytes(laced)));
}

std::filesystem::path SubtitledVorbisFile() {
  const Layout stereo = StereoLayout();
  const std::string subtitles =
      "printf '1\\n00:00:00,000 --> 00:00:01,000\\nOne\\n\\n"
      "2\\n00:00:01,000 --> 00:00:01,900\\nTwo\\n'";
  // The order of the -map options decides the track order: the subtitles from standard input come
  // first, the tone second.
  return Fixture("subtitled.mkv",
                 subtitles + " | ffmpeg -v error -f srt -i - " + ToneSource(stereo, 2) +
                     " -map 0 -map 1 -c:s srt -c:a libvorbis -cues_to_front 1 $OUT");
}

std::filesystem::path StaircaseVorbisFile(int seconds) {
  // Each step is a whole number of hertz and changes at a whole second, where both the old and the
  // new sine pass through zero, so the joins do not click.
  return Fixture("staircase.mkv",
                 "ffmpeg -v error -f lavfi -i \"aevalsrc='0.5*sin(2*PI*(400+200*floor(t))*t)':"
                 "c=stereo:d=" +
                     std::to_string(seconds) + "\" -c:a libvorbis -cues_to_front 1 $OUT");
}

std::vector<std::byte> MoveCuesToFront(std::vector<std::byte> file) {
  const std::optional<Element> header = ElementAt(file, 0, file.size());
  const std::optional<Element> segment =
      header ? ElementAt(file, header->end, file.size()) : std::nullopt;
  if (!segment || segment->id != kSegmentId) throw std::runtime_error("No Matroska segment");

  std::optional<Element> room;
  std::optional<Element> cues;
  bool in_clusters = false;
  for (size_t offset = segment->data; offset < segment->end;) {
    const std::optional<Element> child = ElementAt(file, offset, segment->end);
    // An unreadable child ends the walk; what was found before it still counts.
    if (!child) break;
    in_clusters |= child->id == kClusterId;
    // Only the first Void before the clusters is considered. If it is too small, the move fails,
    // even if a later one would do.
    if (child->id == kVoidId && !in_clusters && !room) room = child;
    if (child->id == kCuesId) cues = child;
    offset = child->end;
  }
  if (!room || !cues || cues->start < room->start) throw std::runtime_error("No Cues to move");
  const size_t cues_size = cues->end - cues->start;
  const size_t room_size = room->end - room->start;
  if (cues_size > room_size) throw std::runtime_error("No room for the Cues");

  const std::vector<std::byte> moved(file.begin() + cues->start, file.begin() + cues->end);
  // With a room of 1000 bytes and Cues of 300, the Cues are followed by a Void of 700, and one of
  // 300 fills their old place. An exact fit needs no Void, but a single spare byte cannot be
  // filled, and VoidOf throws.
  const std::vector<std::byte> rest = VoidOf(room_size - cues_size);
  const std::vector<std::byte> gap = VoidOf(cues_size);
  std::ranges::copy(moved, file.begin() + room->start);
  std::ranges::copy(rest, file.begin() + room->start + cues_size);
  std::ranges::copy(gap, file.begin() + cues->start);
  return file;
}

std::vector<int16_t> LibvorbisDecoding(const std::filesystem::path& file) {
  const std::filesystem::path raw = TempDir() / "libvorbis.raw";
  // Placed before -i, the codec option chooses the decoder; after it, it would choose an encoder.
  // The raw file has a fixed name, so -y lets a later call replace it.
  LinuxOutput("ffmpeg -v error -y -c:a libvorbis -i " + Quoted(file) + " -f s16le " + Quoted(raw));
  return ReadValues<int16_t>(raw);
}

}  // namespace tarvo::test
