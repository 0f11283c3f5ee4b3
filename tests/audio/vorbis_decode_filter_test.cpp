/*
 * Runs real Ogg Vorbis files through the decode filter in a small chain and compares what the sink
 * receives with figures worked out apart from the filter. ReadOgg splits a file into three headers
 * and its audio packets; Vorbis2Type puts the headers into the media type that connects the chain,
 * and the fixture pushes the packets with made-up times 1 ms apart. FramesOfPackets and
 * ExpectedGathering predict which samples must come out, Summary reduces the real ones to the same
 * form. Further tests compare a flushed filter with a fresh one, feed a packet that cannot be
 * decoded, and check the types offered and accepted.
 */
#include <gmock/gmock.h>

#include <mmreg.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <array>
#include <tuple>

#include "audio/decoders/vorbis_decode_filter.h"
#include "base/byte_writer.h"
#include "filter_base/media_subtypes.h"
#include "filter_base/pin_walkers.h"
#include "support/filters/test_filters.h"
#include "support/rig.h"

namespace tarvo::test {
namespace {

using Bytes = std::vector<std::byte>;

struct VorbisStream {
  std::array<Bytes, 3> headers;
  std::vector<Bytes> packets;
};

// The packets of the first logical stream of an Ogg file, by libogg.
VorbisStream ReadOgg(const std::filesystem::path& file) {
  const std::vector<std::byte> bytes = ReadBytes(file);
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  // The buffer belongs to libogg, and the copied bytes count only after ogg_sync_wrote. The whole
  // file goes in at once, so the page loop below never has to refill it.
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));

  VorbisStream stream;
  ogg_stream_state logical;
  ogg_page page;
  ogg_packet packet;
  bool started = false;
  size_t count = 0;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    // The serial number is known only from a page, so the stream state is set up at the first one.
    // libogg then refuses pages with another serial number, which keeps other streams out.
    if (!started) ogg_stream_init(&logical, ogg_page_serialno(&page));
    started = true;
    ogg_stream_pagein(&logical, &page);
    while (ogg_stream_packetout(&logical, &packet) == 1) {
      const auto* data = reinterpret_cast<const std::byte*>(packet.packet);
      // The packet points into memory that libogg reuses on later calls, hence the copy.
      Bytes contents(data, data + packet.bytes);
      // A Vorbis stream opens with its identification, comment and setup headers; the fourth
      // packet is the first with audio and becomes packets[0].
      if (count < 3) {
        stream.headers[count] = std::move(contents);
      } else {
        stream.packets.push_back(std::move(contents));
      }
      ++count;
    }
  }
  // Without a single page the state was never initialised, and clearing it would free garbage
  // pointers.
  if (started) ogg_stream_clear(&logical);
  ogg_sync_clear(&sync);
  return stream;
}

// The block of the second Vorbis form: numbers, header sizes, headers.
MediaType Vorbis2Type(const VorbisStream& stream, int channels, int rate) {
  VorbisFormat2 format = {.channels = static_cast<uint32_t>(channels),
                          .sample_rate = static_cast<uint32_t>(rate),
                          .bits_per_sample = 16};
  // The headers follow the fixed structure back to back with nothing between them, so header_sizes
  // alone tells where one ends and the next begins.
  ByteWriter headers;
  for (size_t i = 0; i < 3; ++i) {
    format.header_sizes[i] = static_cast<uint32_t>(stream.headers[i].size());
    headers.Bytes(stream.headers[i]);
  }
  MediaType type(MEDIATYPE_Audio, kSubtypeVorbis2);
  type.SetFormat(kFormatVorbis2, format, headers.bytes());
  return type;
}

// How many frames each packet completes, from libvorbis's own block sizes: half of each window
// overlaps the next.
std::vector<int64_t> FramesOfPackets(const VorbisStream& stream) {
  vorbis_info info;
  vorbis_comment comment;
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  const auto packet_of = [](const Bytes& bytes, int number) {
    ogg_packet packet = {};
    // ogg_packet has no const pointer, but libvorbis only reads the data here.
    packet.packet = reinterpret_cast<unsigned char*>(const_cast<std::byte*>(bytes.data()));
    packet.bytes = static_cast<long>(bytes.size());
    // libvorbis takes the identification header only from a packet marked as the beginning of the
    // stream.
    packet.b_o_s = number == 0;
    packet.packetno = number;
    return packet;
  };
  for (int i = 0; i < 3; ++i) {
    ogg_packet header = packet_of(stream.headers[i], i);
    EXPECT_EQ(vorbis_synthesis_headerin(&info, &comment, &header), 0);
  }
  std::vector<int64_t> frames;
  long previous = 0;
  for (const Bytes& bytes : stream.packets) {
    ogg_packet packet = packet_of(bytes, 3);
    const long size = vorbis_packet_blocksize(&info, &packet);
    // A packet completes a quarter of the previous block plus a quarter of its own: 256 after 2048
    // gives 576 frames, 256 after 256 gives 128. The first packet has nothing to overlap with and
    // gives 0.
    frames.push_back(previous ? (previous + size) / 4 : 0);
    previous = size;
  }
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return frames;
}

struct Delivered {
  int64_t start;
  int64_t stop;
  size_t bytes;
  bool operator==(const Delivered&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Delivered& d) {
  return out << "{" << d.start << "-" << d.stop << ", " << d.bytes << " bytes}";
}

// A missing time becomes -1, which no expected sample contains, so an untimed sample shows up as a
// mismatch.
std::vector<Delivered> Summary(const std::vector<TestSample>& samples) {
  std::vector<Delivered> summary;
  for (const TestSample& sample : samples) {
    summary.push_back({sample.start.value_or(-1), sample.stop.value_or(-1), sample.data.size()});
  }
  return summary;
}

// A click every 50 ms makes the encoder switch to short blocks of 2.9 ms around it.
std::filesystem::path ClicksFile() {
  return Fixture("clicks.ogg",
                 "ffmpeg -v error -f lavfi -i \"aevalsrc='0.1*sin(2*PI*440*t)+"
                 "if(lt(mod(t,0.05),0.0005),0.9,0)':c=stereo:d=1\" -c:a libvorbis $OUT");
}

// The default rate of ffmpeg's aevalsrc and anullsrc; the fixture commands name no other.
constexpr int kRate = 44100;
// Two channels of 16 bits each.
constexpr int kFrameBytes = 4;
// In units of 100 ns, as all times here. At 44100 Hz, 882 frames reach it exactly.
constexpr int64_t kMinSampleDuration = 200'000;  // 20 ms.

// Each packet starts at its index in milliseconds.
int64_t PacketTime(size_t index) { return static_cast<int64_t>(index) * 10'000; }

class VorbisDecodeFilterTest : public testing::Test {
 protected:
  VorbisDecodeFilterTest()
      : stream_(ReadOgg(ClicksFile())),
        decoder_(CreateVorbisDecodeFilter()),
        chain_(Vorbis2Type(stream_, 2, kRate), {decoder_.get()}) {}

  // Pushes the packets from first up to but not including end. Each stop lies a single unit after
  // its start, so a correct sample length can only come from the decoded frames. The chain is a
  // parameter because the flush test also feeds a second one.
  void Push(size_t first, size_t end, FilterChain& chain) {
    for (size_t i = first; i < end; ++i) {
      EXPECT_HRESULT_SUCCEEDED(chain.source->Push(
          {.data = stream_.packets[i], .start = PacketTime(i), .stop = PacketTime(i) + 1}));
    }
  }

  // The order matters: chain_ is built from stream_ and from the raw pointer of decoder_, so both
  // must be initialised before it and outlive it.
  const VorbisStream stream_;
  const ComPtr<IBaseFilter> decoder_;
  FilterChain chain_;
};

// What the filter delivers for the packets before `end` and then the end of the stream.
struct Gathering {
  std::vector<Delivered> samples;
  int64_t frames_at_end = 0;  // Of the last sample, which only the end of the stream delivers.
  // Set once a packet joins frames that are already waiting; without that the stream would not
  // exercise gathering at all.
  bool several_packets = false;
};

// Models the filter with plain arithmetic. A sample starts at the time of the packet that found
// nothing waiting; packet 0 completes no frames, so the first sample starts at packet 1, at
// 10'000. 1024 frames last 232'199 units and go out at once as 4096 bytes, while 576 frames last
// 130'612 and wait for more.
Gathering ExpectedGathering(const std::vector<int64_t>& frames_of_packets, size_t end) {
  Gathering gathering;
  int64_t frames = 0;
  int64_t start = 0;
  const auto deliver = [&] {
    const int64_t stop = start + frames * 10'000'000 / kRate;
    gathering.samples.push_back({start, stop, static_cast<size_t>(frames * kFrameBytes)});
    frames = 0;
  };
  for (size_t i = 0; i < end; ++i) {
    if (frames == 0) start = PacketTime(i);
    gathering.several_packets |= frames > 0;
    frames += frames_of_packets[i];
    if (frames * 10'000'000 / kRate >= kMinSampleDuration) deliver();
  }
  // Has to be noted before the last delivery, which sets frames back to 0.
  gathering.frames_at_end = frames;
  if (frames > 0) deliver();
  return gathering;
}

TEST_F(VorbisDecodeFilterTest, GathersPacketsInto20MillisecondsFromTheFirstPacketsTime) {
  const std::vector<int64_t> frames_of_packets = FramesOfPackets(stream_);
  // Packets are cut from the end until some frames are left waiting after the last one. Otherwise
  // the end of the stream would have nothing to deliver and that path would go untested.
  size_t end = frames_of_packets.size();
  while (end > 0 && ExpectedGathering(frames_of_packets, end).frames_at_end == 0) --end;
  const Gathering expected = ExpectedGathering(frames_of_packets, end);
  ASSERT_TRUE(expected.several_packets);
  ASSERT_GT(expected.samples.size(), 20u);

  ASSERT_EQ(chain_.Start(), S_OK);
  // A packet without times is not decoded.
  ASSERT_HRESULT_SUCCEEDED(chain_.source->Push({.data = stream_.packets[0]}));
  // Had the untimed packet been decoded, packet 0 would overlap with it and complete frames, and
  // the samples would no longer match.
  Push(0, end, chain_);
  chain_.source->output().DeliverEndOfStream();
  EXPECT_EQ(Summary(chain_.sink->samples()), expected.samples);
  EXPECT_TRUE(chain_.sink->input().at_end_of_stream());
}

TEST_F(VorbisDecodeFilterTest, AFlushDropsWhatWasGatheredAndStartsAfresh) {
  // Less than 20 ms are gathered at the flush.
  const std::vector<int64_t> frames_of_packets = FramesOfPackets(stream_);
  // Looks for the smallest number of packets that leaves frames waiting. It must stay below 30,
  // where pushing resumes after the flush.
  size_t flush_at = 1;
  while (flush_at < 30 && ExpectedGathering(frames_of_packets, flush_at).frames_at_end == 0) {
    ++flush_at;
  }
  ASSERT_LT(flush_at, 30u);

  ASSERT_EQ(chain_.Start(), S_OK);
  Push(0, flush_at, chain_);
  // Samples delivered before the flush are legitimate and are cut off below; whatever the flush
  // itself might deliver stays in and would spoil the comparison.
  const size_t before_flush = chain_.sink->samples().size();
  chain_.source->Flush();
  Push(30, stream_.packets.size(), chain_);
  chain_.source->output().DeliverEndOfStream();
  std::vector<TestSample> after_flush = chain_.sink->samples();
  after_flush.erase(after_flush.begin(), after_flush.begin() + before_flush);

  // A filter that never saw the earlier packets gets the same ones from 30 on. Equal output means
  // that neither waiting frames nor half a window survived the flush.
  const ComPtr<IBaseFilter> fresh = CreateVorbisDecodeFilter();
  FilterChain reference(Vorbis2Type(stream_, 2, kRate), {fresh.get()});
  ASSERT_EQ(reference.Start(), S_OK);
  Push(30, stream_.packets.size(), reference);
  reference.source->output().DeliverEndOfStream();
  const std::vector<TestSample> expected = reference.sink->samples();

  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Summary(after_flush), Summary(expected));
  // Summary leaves the audio itself out. A leftover window would be mixed into the first frames,
  // so the first sample's bytes are compared as well.
  EXPECT_EQ(after_flush.front().data, expected.front().data);
}

// S_FALSE from Receive tells a splitter of the system's kind to stop delivering for good.
TEST_F(VorbisDecodeFilterTest, NeitherAPrimingNorARefusedPacketTellsTheUpstreamToStop) {
  ASSERT_EQ(chain_.Start(), S_OK);
  // Returns the exact result, since the fixture's Push accepts any success code, S_FALSE included.
  const auto push = [this](const Bytes& packet, size_t index) {
    return chain_.source->Push(
        {.data = packet, .start = PacketTime(index), .stop = PacketTime(index) + 1});
  };
  // The first packet after a start completes no frames.
  EXPECT_EQ(push(stream_.packets[0], 0), S_OK);
  Push(1, 10, chain_);
  // A header where audio belongs is refused by the library.
  EXPECT_EQ(push(stream_.headers[0], 10), S_OK);
  Push(11, 40, chain_);
  const std::vector<TestSample> samples = chain_.sink->samples();
  ASSERT_FALSE(samples.empty());
  // A sample that starts after packet 11 proves that decoding went on past the refused one.
  EXPECT_GT(samples.back().start.value_or(-1), PacketTime(11));
}

TEST(VorbisDecodeFilterFormatTest, OffersManyChannelsAsExtensiblePcmWithTheirMaskFirst) {
  // Each mask has one bit per channel: 0x3F has six set, 0x63F eight.
  for (const auto& [layout, channels, mask] : {std::tuple{"5.1", 6, 0x3Fu}, {"7.1", 8, 0x63Fu}}) {
    SCOPED_TRACE(layout);
    const VorbisStream stream = ReadOgg(Fixture(
        std::string(layout) + ".ogg", std::string("ffmpeg -v error -f lavfi -i anullsrc=cl=") +
                                          layout + ":d=0.1 -c:a libvorbis $OUT"));
    const ComPtr<IBaseFilter> decoder = CreateVorbisDecodeFilter();
    FilterChain chain(Vorbis2Type(stream, channels, kRate), {decoder.get()});
    ASSERT_EQ(chain.Connect(), S_OK);
    ExpectExtensibleThenPlainPcm(OfferedOutputTypes(decoder.get()), channels, mask, kRate);
  }
}

TEST(VorbisDecodeFilterFormatTest, TakesItsHeadersFromTheFormatBlock) {
  const VorbisStream stream = ReadOgg(ClicksFile());
  // Changes a copy of the stream and builds the type anew, so the header sizes in the block still
  // match the changed headers and only the headers themselves are at fault.
  const auto with = [&](const std::function<void(VorbisStream&)>& change) {
    VorbisStream changed = stream;
    change(changed);
    return Vorbis2Type(changed, 2, kRate);
  };
  // Drops the last byte of the block but leaves the header sizes as they were, so they add up to
  // one byte more than is there.
  MediaType cut = Vorbis2Type(stream, 2, kRate);
  const Bytes block(cut.format().begin(), cut.format().end() - 1);
  cut.SetFormat(kFormatVorbis2, block);
  MediaType first_form(MEDIATYPE_Audio, kSubtypeVorbis);
  first_form.SetFormat(kFormatVorbis, VorbisFormat{.channels = 2, .sample_rate = kRate});

  struct Case {
    std::string name;
    MediaType type;
    bool accepted;
  };
  // Vorbis headers begin with a type byte of 1, 3 or 5 in stream order. Writing 5 into the first
  // one makes it pass for a setup header, and swapping the other two puts 5 before 3.
  const Case cases[] = {
      {"whole", Vorbis2Type(stream, 2, kRate), true},
      {"the last header cut short", cut, false},
      {"an empty comment header", with([](auto& s) { s.headers[1].clear(); }), false},
      {"a damaged identification header", with([](auto& s) { s.headers[0][0] = std::byte{5}; }),
       false},
      {"the headers in the wrong order",
       with([](auto& s) { std::swap(s.headers[1], s.headers[2]); }), false},
      {"the first form, which lacks the headers", first_form, false},
      {"PCM", MakePcmType(kRate, 2, 16), false},
  };
  for (const Case& c : cases) {
    const ComPtr<IBaseFilter> decoder = CreateVorbisDecodeFilter();
    ComPtr<IPin> input;
    ASSERT_EQ(GetFirstPinByDirection(&input, decoder.get(), PINDIR_INPUT), S_OK);
    // A pin may refuse with S_FALSE, which is a success code, so only S_OK counts as acceptance.
    EXPECT_EQ(input->QueryAccept(&c.type) == S_OK, c.accepted) << c.name;
  }
}

}  // namespace
}  // namespace tarvo::test
