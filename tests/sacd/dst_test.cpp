/*
 * Checks DST decoding at two levels, always against the sound that was encoded. The frame decoder
 * turns one coded frame into plain bytes at once, while the threaded decoder takes a frame per
 * call and hands results back several calls later, in order. The threaded decoder must be created,
 * initialised, fed, drained with empty calls and then closed.
 */
#include <gmock/gmock.h>

#include <windows.h>

#include "sacd/dst_decoder.h"
#include "sacd/dst_frame_decoder.h"
#include "support/dsd/dsd_audio.h"
#include "support/dsd/dst_encoder.h"

namespace tarvo::test {
namespace {

// One way of encoding a frame, with the name that appears in failure messages.
struct Variant {
  std::string name;
  DstOptions options;
};

const std::vector<Variant> kVariants = {
    {"coded", {}},
    {"plain coefficients and tables", {.coded_filters = false, .coded_tables = false}},
    {"three segments", {.segments = 3}},
    {"segments and tables of their own", {.segments = 2, .own_table_segments = true}},
    {"half probability", {.half_probability = true}},
    {"longest filter", {.order = 128}},
    {"shortest filter", {.order = 1}},
    {"plain frame", {.plain = true}},
};

TEST(DstFrameDecoderTest, ReturnsTheEncodedDsdBitExact) {
  for (const int channels : {2, 6}) {
    const DsdAudio audio = ModulateTone(kDsd64, channels, 2 / 75.0, 700, 0.5);
    const size_t frame = audio.frame_bytes();
    // One decoder serves all variants in turn, so anything left over from a frame with other
    // filters, tables or segments would spoil the next.
    DstFrameDecoder decoder;
    ASSERT_TRUE(decoder.Init(64, channels));
    for (const Variant& variant : kVariants) {
      SCOPED_TRACE(variant.name + ", " + std::to_string(channels) + " channels");
      for (size_t at = 0; at + frame <= audio.bytes.size(); at += frame) {
        const std::vector<uint8_t> coded =
            EncodeDstFrame(audio.bytes.data() + at, channels, kDsd64, variant.options);
        // Real prediction: the coded frame is much smaller than the plain one.
        if (!variant.options.plain && variant.options.order > 1) {
          EXPECT_LT(coded.size(), frame * 3 / 4);
        }
        std::vector<uint8_t> out(frame);
        ASSERT_TRUE(decoder.Decode(coded, out.data(), 0)) << decoder.error();
        EXPECT_TRUE(std::equal(out.begin(), out.end(), audio.bytes.begin() + at));
      }
    }
  }
}

TEST(DstFrameDecoderTest, BrokenFramesFailWithoutReadingPastThem) {
  const DsdAudio audio = ModulateTone(kDsd64, 2, 1 / 75.0, 700, 0.5);
  const std::vector<uint8_t> coded = EncodeDstFrame(audio.bytes.data(), 2, kDsd64);
  DstFrameDecoder decoder;
  ASSERT_TRUE(decoder.Init(64, 2));
  std::vector<uint8_t> out(audio.frame_bytes());
  for (const size_t length : {size_t{0}, size_t{1}, size_t{10}, coded.size() / 2}) {
    // Copied, so that a read past the end is one past the allocation.
    const std::vector<uint8_t> cut(coded.begin(), coded.begin() + length);
    // The last argument is the frame number, which the decoder puts in its error text, as the
    // check for frame 7 further down shows.
    EXPECT_FALSE(decoder.Decode(cut, out.data(), 3)) << length;
    EXPECT_FALSE(decoder.error().empty());
  }
  std::vector<uint8_t> stuffed = EncodeDstFrame(audio.bytes.data(), 2, kDsd64, {.plain = true});
  // In a frame stored plain, the low bits of the first byte must hold a fixed pattern, and setting
  // one of them breaks it.
  stuffed[0] = 0x01;
  EXPECT_FALSE(decoder.Decode(stuffed, out.data(), 7));
  EXPECT_EQ(decoder.error(), "ERROR: Illegal stuffing pattern in frame 7!\n");
}

TEST(DstDecoderTest, FramesComeOutSevenCallsLaterAndFailuresAsSilence) {
  const DsdAudio audio = ModulateTone(kDsd64, 2, 16 / 75.0, 700, 0.5);
  std::vector<std::vector<uint8_t>> frames = EncodeDst(audio);
  ASSERT_EQ(frames.size(), 16u);
  frames[4].resize(10);  // Broken.
  // Frame 6 cannot be read at all: its worker faults. Frame 14 comes to the same worker after it.
  constexpr size_t kFaulting = 6;
  // Any read from this page raises an access violation, which a merely damaged frame would not do.
  // Releasing with MEM_RELEASE requires a size of 0.
  const std::unique_ptr<void, void (*)(void*)> unreadable(
      VirtualAlloc(nullptr, frames[kFaulting].size(), MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS),
      [](void* page) { VirtualFree(page, 0, MEM_RELEASE); });
  ASSERT_TRUE(unreadable);
  const size_t size = audio.frame_bytes();
  // Each slot has an output buffer of its own, because several frames are being decoded at the
  // same time and must not share one.
  std::vector<uint8_t> places(size * kDstSlots);

  std::unique_ptr<DstDecoder> decoder;
  ASSERT_EQ(DstDecoderCreate(decoder), 0);
  ASSERT_EQ(DstDecoderInit(2, *decoder, kDsd64), 0);
  std::vector<std::vector<uint8_t>> out;
  // The extra calls carry no data and only push out the frames still in progress. With 8 slots,
  // the results for 16 frames arrive in calls 7 to 22, and the last call gives nothing.
  for (size_t n = 0; n < frames.size() + kDstSlots; ++n) {
    // The call replaces this pointer with the buffer of a finished frame, or with null if none is
    // ready, so it is worked out anew each time.
    uint8_t* place = places.data() + decoder->current * size;
    size_t out_size = 0;
    const bool more = n < frames.size();
    const uint8_t* data = !more            ? nullptr
                          : n == kFaulting ? static_cast<const uint8_t*>(unreadable.get())
                                           : frames[n].data();
    DstDecoderDecode(more ? frames[n].size() : 0, *decoder, place, data, out_size);
    if (n < kDstSlots - 1) {
      EXPECT_EQ(place, nullptr) << n;
    }
    if (place) {
      ASSERT_EQ(out_size, size);
      out.emplace_back(place, place + size);
    }
  }
  // Failed frames still take their place in the output, otherwise everything after them would
  // shift in time.
  ASSERT_EQ(out.size(), frames.size());
  for (size_t n = 0; n < out.size(); ++n) {
    const auto original = audio.bytes.begin() + n * size;
    if (n == 4 || n == kFaulting) {
      EXPECT_EQ(out[n], std::vector<uint8_t>(size, 0xAA));
    } else {
      // Frame 14 passing here shows that the worker goes on working after its fault at frame 6.
      EXPECT_TRUE(std::equal(out[n].begin(), out[n].end(), original)) << n;
    }
  }
  EXPECT_EQ(DstDecoderClose(*decoder), 0);
}

TEST(DstDecoderTest, ClosesRightAfterCreation) {
  std::unique_ptr<DstDecoder> decoder;
  ASSERT_EQ(DstDecoderCreate(decoder), 0);
  ASSERT_EQ(DstDecoderInit(6, *decoder, kDsd64), 0);
  // Closing has to work while the workers are idle and no frame was ever handed in.
  EXPECT_EQ(DstDecoderClose(*decoder), 0);
  decoder.reset();
}

}  // namespace
}  // namespace tarvo::test
