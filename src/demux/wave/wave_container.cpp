/*
 * Finds the format and data chunks of a RIFF WAVE file and cuts the data into time-stamped
 * packets. Open walks the chunks, fills format_ and the data bounds, and must succeed before
 * tracks, seeks or reads make sense. From then on the stream's own position is the only read
 * cursor: Seek moves it, and ReadFrame derives both the amount to read and the time stamps from
 * it.
 */
#include "demux/wave/wave_container.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "base/byte_reader.h"
#include "demux/wave/wave_format.h"
#include "sources/stream_io.h"

namespace tarvo {
namespace {

constexpr int64_t kRiffHeaderSize = 12;
constexpr int64_t kChunkHeaderSize = 8;
constexpr int64_t kMaxFormatSize = 18 + 0xFFFF;  // A WAVEFORMATEX with the longest extension.
// Besides 0, what a writer that cannot seek back leaves in a size field.
constexpr int64_t kUnwrittenSize = 0xFFFFFFFF;

struct Chunk {
  int64_t start;  // Of the contents.
  // As the header gives it, without the pad byte.
  int64_t size;
};

// A zero or a space in front fails the test, which is how a pad byte is told from the start of an
// identifier.
bool LooksLikeChunkId(std::string_view id) {
  return id.front() != ' ' && std::ranges::all_of(id, [](char c) { return c >= ' ' && c <= '~'; });
}

// Where the header after `chunk` begins. An odd size is followed by a pad byte, which some writers
// forget and others do not zero.
std::optional<int64_t> NextChunkOffset(ISourceStream& stream, const Chunk& chunk,
                                       std::string_view wanted_id) {
  const int64_t end = chunk.start + chunk.size;
  if (chunk.size % 2 == 0) return end;
  // Room for a pad byte and an identifier. With an end of 27, a zero byte and then "data" gives
  // 28, while "data" and one more byte gives 27. Any pad value is accepted if the wanted
  // identifier follows it.
  std::array<std::byte, 5> bytes;
  if (!SeekWaiting(stream, end) || !ReadExactly(stream, bytes)) return std::nullopt;
  const std::string_view text = ByteReader(bytes).Text(bytes.size());
  return text.ends_with(wanted_id) || !LooksLikeChunkId(text.substr(0, 4)) ? end + 1 : end;
}

// Finds the first chunk with this id after `chunk`, and leaves the stream at its contents.
std::optional<Chunk> FindRiffChunk(ISourceStream& stream, Chunk chunk, std::string_view id) {
  std::array<std::byte, kChunkHeaderSize> header;
  do {
    const std::optional<int64_t> offset = NextChunkOffset(stream, chunk, id);
    if (!offset || !SeekWaiting(stream, *offset) || !ReadExactly(stream, header)) break;
    ByteReader in(header);
    const bool found = in.Text(4) == id;
    // The 32-bit size is held in 64 bits, so start plus size cannot overflow.
    chunk = {.start = *offset + kChunkHeaderSize, .size = in.U32LE()};
    // Comes before the test for size 0, so a data chunk whose size was never written is still
    // found. Any other empty chunk ends the search.
    if (found) return chunk;
  } while (chunk.size != 0);
  return std::nullopt;
}

bool ReadRiffWaveHeader(ISourceStream& stream) {
  std::array<std::byte, kRiffHeaderSize> header;
  if (FAILED(stream.Seek(0)) || !ReadExactly(stream, header)) return false;
  const std::string_view text = ByteReader(header).Text(header.size());
  // The four size bytes between the two words are not checked.
  return text.starts_with("RIFF") && text.ends_with("WAVE");
}

class WaveContainer final : public MediaContainer {
 public:
  WaveContainer(ReadAheadDurationSource duration_source, ComPtr<ISourceStream> stream)
      : MediaContainer(std::move(duration_source), std::move(stream)) {}

  bool Open() override;
  bool GetTracks(TrackList& tracks) override;
  bool Seek(int64_t time) override;
  int64_t GetDataOffset() const override { return data_start_; }
  int64_t GetDataLength() const override { return data_length_; }

 private:
  bool ReadFrame(PacketList& packets) override;

  void LocateData(const Chunk& data);
  int64_t WholeUnits(int64_t bytes) const { return bytes - bytes % format_.layout.unit_bytes; }
  int64_t TimeAt(int64_t data_offset) const;

  WaveFormat format_{};
  int64_t data_start_ = 0;
  int64_t data_length_ = 0;  // As much as the stream held when it was opened.
  int64_t data_end_ = 0;     // As announced: a file that is still being written may get there.
};

bool WaveContainer::Open() {
  if (!ReadRiffWaveHeader(stream())) return false;
  // An empty chunk right behind the RIFF header makes the search begin at offset 12.
  const std::optional<Chunk> format_chunk =
      FindRiffChunk(stream(), {.start = kRiffHeaderSize, .size = 0}, "fmt ");
  if (!format_chunk) return false;

  // The cap bounds the allocation. The search for the data chunk still goes by the full size in
  // format_chunk, not by how much was read here.
  std::vector<std::byte> bytes(static_cast<size_t>(std::min(format_chunk->size, kMaxFormatSize)));
  if (!ReadExactly(stream(), bytes)) return false;
  std::optional<WaveFormat> format = ParseWaveFormat(bytes);
  if (!format) return false;
  const std::optional<Chunk> data = FindRiffChunk(stream(), *format_chunk, "data");
  if (!data) return false;

  // Nothing fails from here on, so a null track marks a container that did not open. format_ must
  // be set before LocateData, which needs its layout to work out the duration.
  format_ = *std::move(format);
  set_bitrate(int64_t{format_.track->average_bytes_per_second} * 8);
  LocateData(*data);
  return true;
}

bool WaveContainer::GetTracks(TrackList& tracks) {
  if (format_.track) tracks.push_back(format_.track);
  return format_.track != nullptr;
}

bool WaveContainer::Seek(int64_t time) {
  ResetQueue();
  if (!format_.track) return false;
  // Rounds down to a whole second. For 2.7 s of 44.1 kHz 16-bit stereo PCM this is 2 s, hence
  // block 40 of 2205 samples and 8820 bytes, at offset 352'800.
  const int64_t whole_seconds = std::max<int64_t>(time, 0) / kUnitsPerSecond;
  const BlockLayout& layout = format_.layout;
  const int64_t block =
      MulDiv64(whole_seconds, format_.track->sample_rate, layout.samples_per_block);
  const int64_t offset = std::min(MulDiv64(block, layout.block_bytes, 1), data_length_);
  // Where a download cannot go there yet, reading goes on from where it is. Packets are stamped by
  // their position, so the early ones count as preroll.
  stream().Seek(data_start_ + offset);
  ReadAhead(time);
  return true;
}

bool WaveContainer::ReadFrame(PacketList& packets) {
  const std::optional<int64_t> position = StreamPosition(stream());
  if (!position) return false;
  // Outside the data is no failure: the result is true, with no packet added.
  if (*position < data_start_ || *position >= data_end_) return true;

  const int64_t wanted = std::min(format_.layout.block_bytes, data_end_ - *position);
  std::vector<std::byte> data(static_cast<size_t>(wanted));
  const auto got = static_cast<int64_t>(ReadUpTo(stream(), data));
  // A full block is taken as it is, a short read only up to its last whole unit: 4099 bytes in
  // units of 4 give 4096, and the stream goes back by 3.
  const int64_t usable = got == format_.layout.block_bytes ? got : WholeUnits(got);
  if (usable != got) stream().Seek(*position + usable);  // More may come: stay in step.
  // True for a scrap smaller than a unit at the announced end, false when the stream gave less
  // than was asked for.
  if (usable == 0) return got == wanted;

  data.resize(static_cast<size_t>(usable));
  const int64_t offset = *position - data_start_;
  // The stop is computed from the end offset, not from a rounded length, so it equals the start of
  // the packet that follows.
  packets.push_back(std::make_shared<MediaPacket>(MediaPacket{.sync_point = true,
                                                              .has_time_stamp = true,
                                                              .start = TimeAt(offset),
                                                              .stop = TimeAt(offset + usable),
                                                              .data = std::move(data)}));
  return true;
}

void WaveContainer::LocateData(const Chunk& data) {
  data_start_ = data.start;
  const bool sized = data.size != 0 && data.size != kUnwrittenSize;
  data_end_ = sized ? data.start + data.size : kUnknownStreamLength;

  const int64_t stream_length = StreamLength(stream()).value_or(0);
  // An unknown stream length counts as 0 here and leaves the announced end in force. With data at
  // 44, a size of 1000 and a stream of 544 bytes, data_end_ is 1044 but data_length_ is 500.
  const int64_t end = stream_length >= data.start ? std::min(data_end_, stream_length) : data_end_;
  data_length_ = end - data_start_;
  set_duration_known(end != kUnknownStreamLength);
  set_duration(duration_known() ? TimeAt(WholeUnits(data_length_)) : kUnknownDuration);
}

// Goes through samples, so it also holds for coded blocks: 8820 bytes of the PCM above are 2205
// samples, or 50 ms. ParseWaveFormat has ruled out a zero divisor.
int64_t WaveContainer::TimeAt(int64_t data_offset) const {
  const int64_t samples =
      MulDiv64(data_offset, format_.layout.samples_per_block, format_.layout.block_bytes);
  return MulDiv64(samples, kUnitsPerSecond, format_.track->sample_rate);
}

}  // namespace

// The container comes back unopened, and has no track until its Open succeeds.
std::unique_ptr<MediaContainer> CreateWaveContainer(ReadAheadDurationSource duration_source,
                                                    ComPtr<ISourceStream> stream) {
  return std::make_unique<WaveContainer>(std::move(duration_source), std::move(stream));
}

}  // namespace tarvo
