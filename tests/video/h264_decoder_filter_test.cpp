#include "video/h264_decoder_filter.h"

#include <gmock/gmock.h>

#include <dvdmedia.h>

#include <numeric>
#include <random>

#include "filter_base/media_subtypes.h"
#include "filter_base/pin_walkers.h"
#include "support/filters/test_filters.h"
#include "support/rig.h"
#include "video/h264_stream.h"
#include "video/picture_converter.h"
#include "video/video_format.h"

namespace tarvo::test {
namespace {

using Picture = std::vector<std::byte>;

struct Decoded {
  std::vector<TestSample> samples;
  std::optional<MediaType> output_type;
  std::vector<HRESULT> results;
};

// The graph's clock, where there is one, and its state while the stream goes through.
struct Timing {
  IReferenceClock* clock = nullptr;
  bool running = true;
};

// Decodes `stream` into a sink that takes only `layout`, through the system's graph manager.
Decoded Decode(const H264Stream& stream, OutputLayout layout,
               const std::function<void(TestSource&, size_t)>& before_packet = {},
               Timing timing = {}) {
  const ComPtr<IBaseFilter> decoder = CreateH264DecoderFilter();
  FilterChain chain(stream.type, {decoder.get()});
  chain.sink->accepts = [layout](const MediaType& type) {
    return type.subtype == SubtypeOfLayout(layout) && type.formattype == FORMAT_VideoInfo;
  };
  Decoded decoded;
  if (timing.clock) {
    EXPECT_EQ(chain.graph.As<IMediaFilter>()->SetSyncSource(timing.clock), S_OK);
  }
  HRESULT started = S_OK;
  if (timing.running) {
    started = chain.Start();
  } else if (SUCCEEDED(started = chain.Connect()) && SUCCEEDED(started = chain.control->Pause())) {
    started = chain.source->output().DeliverNewSegment(0, MAXLONGLONG, 1.0);
  }
  EXPECT_EQ(started, S_OK);
  if (FAILED(started)) return decoded;
  for (size_t i = 0; i < stream.packets.size(); ++i) {
    if (before_packet) before_packet(*chain.source, i);
    const H264Stream::Packet& packet = stream.packets[i];
    decoded.results.push_back(chain.source->Push({.data = packet.data,
                                                  .start = packet.start,
                                                  .stop = packet.stop,
                                                  .sync_point = packet.sync_point}));
  }
  chain.source->output().DeliverEndOfStream();
  decoded.samples = chain.sink->samples();
  decoded.output_type = chain.sink->input().media_type();
  return decoded;
}

size_t PictureBytes(OutputLayout layout, int width, int height) {
  return BufferSizeOf({layout, width, height, width});
}

// The picture's own bytes out of a buffer whose rows are `stride` pixels long, in ffmpeg's packed
// layout.
Picture Packed(const Picture& buffer, OutputLayout layout, int width, int height, int stride) {
  struct Plane {
    size_t rows, row_bytes, stride_bytes;
  };
  const size_t w = width, h = height, s = stride, chroma_rows = (h + 1) / 2;
  std::vector<Plane> planes;
  if (layout == OutputLayout::kYuy2) {
    planes = {{h, 2 * w, 2 * s}};
  } else if (layout == OutputLayout::kNv12) {
    planes = {{h, w, s}, {chroma_rows, (w + 1) / 2 * 2, s}};
  } else {
    planes = {{h, w, s}, {chroma_rows, (w + 1) / 2, s / 2}, {chroma_rows, (w + 1) / 2, s / 2}};
  }
  Picture packed;
  size_t at = 0;
  for (const Plane& plane : planes) {
    for (size_t row = 0; row < plane.rows; ++row, at += plane.stride_bytes) {
      if (at + plane.row_bytes > buffer.size()) return {};
      packed.insert(packed.end(), buffer.begin() + at, buffer.begin() + at + plane.row_bytes);
    }
  }
  return packed;
}

// The mean absolute difference of two pictures' bytes.
double MeanDifference(const Picture& a, const Picture& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
  }
  return sum / static_cast<double>(a.size());
}

struct Profile {
  const char* name;
  const char* size;
  int width;
  int height;
  const char* options;
};

class H264DecoderProfileTest : public testing::TestWithParam<Profile> {};

// Each picture, in order, with the file's times, in NV12 and YV12 exactly as ffmpeg decodes it,
// and in YUY2 near it.
TEST_P(H264DecoderProfileTest, DeliversEveryPictureAsFfmpegDecodesIt) {
  const Profile& profile = GetParam();
  const auto file = H264Clip(profile.name, profile.size, profile.options);
  const H264Stream stream = ReadMatroskaVideo(file);
  ASSERT_FALSE(stream.packets.empty());
  const std::vector<REFERENCE_TIME> times = FfprobePictureTimes(file);
  ASSERT_EQ(times.size(), 50u);

  struct Case {
    OutputLayout layout;
    const char* ffmpeg_format;
    double tolerance;
  };
  for (const Case& c :
       {Case{OutputLayout::kNv12, "nv12", 0.0}, Case{OutputLayout::kYv12, "yuv420p", 0.0},
        Case{OutputLayout::kYuy2, "yuyv422", 1.0}}) {
    SCOPED_TRACE(c.ffmpeg_format);
    const size_t size = PictureBytes(c.layout, profile.width, profile.height);
    std::vector<Picture> expected = FfmpegPictures(file, c.ffmpeg_format, size);
    if (c.layout == OutputLayout::kYv12) {
      // ffmpeg's planar order is U, V.
      const size_t luma = size_t(profile.width) * profile.height;
      const size_t chroma = (size - luma) / 2;
      for (Picture& p : expected) {
        std::swap_ranges(p.begin() + luma, p.begin() + luma + chroma, p.begin() + luma + chroma);
      }
    }
    const Decoded decoded = Decode(stream, c.layout);
    EXPECT_THAT(decoded.results, testing::Each(S_OK));
    ASSERT_EQ(decoded.samples.size(), expected.size());
    ASSERT_TRUE(decoded.output_type);
    // Rows of whole 4-byte words, the picture's own width in its rectangles.
    const auto* info = decoded.output_type->FormatAs<VIDEOINFOHEADER>();
    ASSERT_TRUE(info);
    const int stride = info->bmiHeader.biWidth;
    EXPECT_EQ(stride, (profile.width + 3) / 4 * 4);
    EXPECT_EQ(info->rcSource.right, profile.width);
    EXPECT_EQ(info->rcTarget.right, profile.width);
    for (size_t i = 0; i < expected.size(); ++i) {
      TestSample sample = decoded.samples[i];
      sample.data = Packed(sample.data, c.layout, profile.width, profile.height, stride);
      ASSERT_EQ(sample.start, times[i]) << "picture " << i;
      ASSERT_EQ(sample.stop, times[i] + 400'000) << "picture " << i;
      if (c.tolerance == 0) {
        ASSERT_TRUE(sample.data == expected[i]) << "picture " << i;
      } else {
        ASSERT_LE(MeanDifference(sample.data, expected[i]), c.tolerance) << "picture " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, H264DecoderProfileTest,
    testing::Values(Profile{"baseline", "320x240", 320, 240, "-profile:v baseline"},
                    Profile{"main_bframes", "320x240", 320, 240, "-profile:v main -bf 3"},
                    Profile{"high_bframes", "320x240", 320, 240, "-profile:v high -bf 3"},
                    Profile{"odd_size", "210x118", 210, 118, "-profile:v high -bf 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(H264DecoderFilterTest, OffersSixTypesWithTheInputsAspect) {
  VIDEOINFOHEADER info = {};
  info.AvgTimePerFrame = 400'000;
  info.bmiHeader = {.biSize = sizeof(BITMAPINFOHEADER),
                    .biWidth = 720,
                    .biHeight = 576,
                    .biPlanes = 1,
                    .biBitCount = 24,
                    .biCompression = FourCC("H264")};
  MediaType input(MEDIATYPE_Video, SubtypeFromTag(FourCC("H264")));
  input.SetFormat(FORMAT_VideoInfo, info);
  const ComPtr<IBaseFilter> decoder = CreateH264DecoderFilter();
  FilterChain chain(input, {decoder.get()});
  chain.sink->accepts = [](const MediaType&) { return false; };
  chain.Connect();
  const std::vector<MediaType> offered = OfferedOutputTypes(decoder.get());
  ASSERT_EQ(offered.size(), 6u);
  // The picture aspect of VIDEOINFOHEADER2 first, where renderers read it.
  const GUID formats[] = {FORMAT_VideoInfo2, FORMAT_VideoInfo};
  for (size_t i = 0; i < offered.size(); ++i) {
    const OutputLayout layout = i < 2   ? OutputLayout::kNv12
                                : i < 4 ? OutputLayout::kYv12
                                        : OutputLayout::kYuy2;
    EXPECT_EQ(offered[i].subtype, SubtypeOfLayout(layout)) << i;
    EXPECT_EQ(offered[i].formattype, formats[i % 2]) << i;
  }
  const auto* v1 = offered[1].FormatAs<VIDEOINFOHEADER>();
  const auto* v2 = offered[0].FormatAs<VIDEOINFOHEADER2>();
  ASSERT_TRUE(v1 && v2);
  EXPECT_EQ(v1->bmiHeader.biXPelsPerMeter, 2880);
  EXPECT_EQ(v1->bmiHeader.biYPelsPerMeter, 2880);
  EXPECT_EQ(v1->bmiHeader.biSizeImage, 720u * 576 * 3 / 2);
  EXPECT_EQ(v2->dwPictAspectRatioX, 5u);
  EXPECT_EQ(v2->dwPictAspectRatioY, 4u);
  EXPECT_EQ(offered[5].FormatAs<VIDEOINFOHEADER>()->bmiHeader.biSizeImage, 720u * 576 * 2);
}

// A renderer that asks for rows longer than the picture gets them, and nothing is written past
// its buffer; I420 is filled with U before V.
TEST(H264DecoderFilterTest, FollowsTheBuffersStrideAndFillsI420) {
  const auto file = H264Clip("baseline", "320x240", "-profile:v baseline");
  const H264Stream stream = ReadMatroskaVideo(file);
  const std::vector<Picture> expected =
      FfmpegPictures(file, "yuv420p", PictureBytes(OutputLayout::kI420, 320, 240));

  const ComPtr<IBaseFilter> decoder = CreateH264DecoderFilter();
  FilterChain chain(stream.type, {decoder.get()});
  chain.sink->accepts = [](const MediaType& type) {
    return type.subtype == SubtypeFromTag(FourCC("I420")) || type.subtype == GUID_NULL;
  };
  // What a renderer does: it proposes its own type with 384-pixel rows.
  ComPtr<IPin> output;
  ASSERT_EQ(chain.Connect(), VFW_E_NO_ACCEPTABLE_TYPES);
  ASSERT_EQ(GetFirstPinByDirection(&output, decoder.get(), PINDIR_OUTPUT), S_OK);
  VIDEOINFOHEADER info = {};
  info.rcSource = info.rcTarget = {0, 0, 320, 240};
  info.AvgTimePerFrame = 400'000;
  info.bmiHeader = {.biSize = sizeof(BITMAPINFOHEADER),
                    .biWidth = 384,
                    .biHeight = 240,
                    .biPlanes = 3,
                    .biBitCount = 12,
                    .biCompression = FourCC("I420"),
                    .biSizeImage = 384 * 240 * 3 / 2};
  MediaType i420(MEDIATYPE_Video, SubtypeFromTag(FourCC("I420")));
  i420.SetFormat(FORMAT_VideoInfo, info);
  ComPtr<IPin> sink_input;
  ASSERT_EQ(GetFirstPinByDirection(&sink_input, chain.sink.get(), PINDIR_INPUT), S_OK);
  ASSERT_EQ(chain.graph->ConnectDirect(output.get(), sink_input.get(), &i420), S_OK);
  ASSERT_EQ(chain.control->Run(), S_OK);
  chain.source->Flush(0);
  for (const auto& packet : stream.packets) {
    ASSERT_EQ(chain.source->Push({.data = packet.data, .start = packet.start, .stop = packet.stop}),
              S_OK);
  }
  chain.source->output().DeliverEndOfStream();
  const std::vector<TestSample> samples = chain.sink->samples();
  ASSERT_EQ(samples.size(), expected.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(samples[i].data.size(), 384u * 240 * 3 / 2);
    // Row by row, each plane, the picture's width of each row.
    const std::byte* ours = samples[i].data.data();
    const std::byte* theirs = expected[i].data();
    for (const auto& [rows, width, stride] :
         {std::tuple{240, 320, 384}, std::tuple{120, 160, 192}, std::tuple{120, 160, 192}}) {
      for (int row = 0; row < rows; ++row) {
        ASSERT_EQ(std::memcmp(ours + row * stride, theirs + row * width, width), 0)
            << "picture " << i << " row " << row;
      }
      ours += rows * stride;
      theirs += rows * width;
    }
  }
}

// A file may declare another height than its stream has, odd or not: every picture fills exactly
// the buffer that its type announces, of whole chroma rows, and the rectangle shows the height
// declared.
TEST(H264DecoderFilterTest, FillsTheAnnouncedBufferWhateverHeightTheFileDeclares) {
  const H264Stream clip =
      ReadMatroskaVideo(H264Clip("baseline_small", "64x48", "-profile:v baseline"));
  for (const int declared : {1, 47, 49, 96, 255}) {
    SCOPED_TRACE(testing::Message() << "declared height " << declared);
    H264Stream stream = clip;
    const auto layout = LayoutOfVideoFormat(stream.type.formattype);
    ASSERT_TRUE(layout);
    auto* bitmap =
        reinterpret_cast<BITMAPINFOHEADER*>(stream.type.pbFormat + layout->bitmap_header);
    bitmap->biHeight = declared;
    for (const OutputLayout output :
         {OutputLayout::kNv12, OutputLayout::kYv12, OutputLayout::kYuy2}) {
      const Decoded decoded = Decode(stream, output);
      ASSERT_TRUE(decoded.output_type);
      const auto* info = decoded.output_type->FormatAs<VIDEOINFOHEADER>();
      ASSERT_TRUE(info);
      EXPECT_EQ(info->bmiHeader.biHeight, declared + declared % 2);
      EXPECT_EQ(info->rcTarget.bottom, declared);
      EXPECT_EQ(info->bmiHeader.biSizeImage,
                BufferSizeOf({output, 64, info->bmiHeader.biHeight, 64}));
      ASSERT_EQ(decoded.samples.size(), clip.packets.size());
      for (const TestSample& sample : decoded.samples) {
        ASSERT_EQ(sample.data.size(), info->bmiHeader.biSizeImage);
      }
    }
  }
}

// Two seconds at 25 pictures a second in groups of 25 with B-frames, and ffmpeg's NV12 pictures of
// it.
struct ReferenceClip {
  H264Stream stream;
  std::vector<Picture> pictures;
};

ReferenceClip HighProfileClip() {
  const auto file = H264Clip("high_gop", "320x240", "-profile:v high -bf 3 -g 25");
  return {ReadMatroskaVideo(file),
          FfmpegPictures(file, "nv12", PictureBytes(OutputLayout::kNv12, 320, 240))};
}

// After a new segment the pictures come from the data received after it, and those before the
// segment's start are decoded but not shown.
TEST(H264DecoderFilterTest, ShowsOnlyNewDataFromTheSegmentsStartAfterANewSegment) {
  const ReferenceClip clip = HighProfileClip();
  const H264Stream& stream = clip.stream;
  const std::vector<Picture>& expected = clip.pictures;
  ASSERT_EQ(expected.size(), 50u);
  // As after a seek to two pictures past the key frame at 1 s: the splitter starts at the key
  // frame, with times from the sought position.
  size_t key = 0;
  while (key < stream.packets.size() &&
         !(stream.packets[key].sync_point && stream.packets[key].start >= 10'000'000)) {
    ++key;
  }
  ASSERT_LT(key, stream.packets.size());
  const REFERENCE_TIME seek = stream.packets[key].start + 2 * 400'000;
  H264Stream sought{stream.type, {stream.packets.begin(), stream.packets.begin() + 5}};
  for (size_t i = key; i < stream.packets.size(); ++i) {
    H264Stream::Packet packet = stream.packets[i];
    packet.start -= seek;
    packet.stop -= seek;
    sought.packets.push_back(std::move(packet));
  }
  // Halfway through a group of pictures whose later ones never come.
  const Decoded decoded = Decode(sought, OutputLayout::kNv12, [&](TestSource& source, size_t i) {
    if (i == 5) source.Flush(0);
  });
  const size_t first_shown = static_cast<size_t>(seek / 400'000);
  std::vector<TestSample> after;
  for (const TestSample& sample : decoded.samples) {
    if (sample.discontinuity) after.clear();
    after.push_back(sample);
  }
  ASSERT_EQ(after.size(), 50 - first_shown);
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(*after[i].start, REFERENCE_TIME(first_shown + i) * 400'000 - seek) << i;
    EXPECT_TRUE(after[i].data == expected[first_shown + i]) << i;
  }
}

// A clock that stands where it is put.
class StillClock : public Unknown<IReferenceClock> {
 public:
  STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    *time = now;
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

  std::atomic<REFERENCE_TIME> now = 0;
};

// A picture whose time the running clock has passed is decoded, so that the pictures after it come
// out right, but not delivered: the picture catches up with the clock instead of falling ever
// further behind. While the clock goes on and no picture is on time, one goes out every half
// second of it all the same; while paused every one does.
TEST(H264DecoderFilterTest, DeliversNoPictureThatTheRunningClockHasPassed) {
  const ReferenceClip clip = HighProfileClip();
  const H264Stream& stream = clip.stream;
  const std::vector<Picture>& expected = clip.pictures;
  ASSERT_EQ(expected.size(), 50u);
  std::vector<size_t> every(50);
  std::iota(every.begin(), every.end(), 0);
  std::vector<size_t> from_one_second = {0};
  for (size_t i = 25; i < 50; ++i) from_one_second.push_back(i);
  struct Case {
    const char* name;
    bool running;
    REFERENCE_TIME stream_time;  // Of the clock, when the first packet comes.
    REFERENCE_TIME step;         // How far the clock goes on before each packet after it.
    std::vector<size_t> shown;
  };
  for (const Case& c : {Case{"on time", true, 0, 0, every},
                        Case{"one second behind", true, 10'000'000, 0, from_one_second},
                        Case{"catching up", true, 600'000'000, 0, {0}},
                        Case{"never catching up",
                             true,
                             600'000'000,
                             1'000'000,
                             {0, 5, 10, 15, 20, 25, 30, 35, 40, 45}},
                        Case{"paused", false, 600'000'000, 0, every}}) {
    SCOPED_TRACE(c.name);
    const ComPtr<StillClock> clock = MakeCom<StillClock>();
    clock->now = 1'000'000'000;
    const Decoded decoded =
        Decode(stream, OutputLayout::kNv12,
               [&](TestSource& source, size_t i) {
                 clock->now = i == 0 ? source.start_time() + c.stream_time : clock->now + c.step;
               },
               {.clock = clock.get(), .running = c.running});
    std::vector<size_t> shown;
    for (const TestSample& sample : decoded.samples) {
      const size_t index = static_cast<size_t>(*sample.start / 400'000);
      shown.push_back(index);
      ASSERT_LT(index, expected.size());
      EXPECT_TRUE(sample.data == expected[index]) << index;
    }
    EXPECT_EQ(shown, c.shown);
  }
}

// A change of size in mid-stream is scaled to the connected size; damaged packets are concealed
// or skipped, and the stream goes on.
TEST(H264DecoderFilterTest, SurvivesASizeChangeAndDamagedPackets) {
  const auto file = Fixture(
      "size_change.mkv",
      "ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25:d=1 -c:v libx264 -bf 0 "
      "-bsf:v h264_mp4toannexb -f h264 a.h264 && "
      "ffmpeg -v error -f lavfi -i testsrc2=size=176x144:rate=25:d=1 -c:v libx264 -bf 0 "
      "-bsf:v h264_mp4toannexb -f h264 b.h264 && cat a.h264 b.h264 > ab.h264 && "
      "ffmpeg -v error -r 25 -i ab.h264 -c copy -cues_to_front 1 $OUT && rm a.h264 b.h264 ab.h264");
  const H264Stream changing = ReadMatroskaVideo(file);
  ASSERT_EQ(changing.packets.size(), 50u);
  const Decoded resized = Decode(changing, OutputLayout::kNv12);
  EXPECT_THAT(resized.results, testing::Each(S_OK));
  ASSERT_EQ(resized.samples.size(), 50u);
  const size_t size = PictureBytes(OutputLayout::kNv12, 320, 240);
  const std::vector<Picture> first =
      FfmpegPictures(Fixture("size_change_a.mkv",
                             "ffmpeg -v error -i " + Quoted(file) + " -frames:v 25 -c copy $OUT"),
                     "nv12", size);
  ASSERT_EQ(first.size(), 25u);
  for (size_t i = 0; i < 25; ++i) EXPECT_TRUE(resized.samples[i].data == first[i]) << i;
  for (size_t i = 25; i < 50; ++i) EXPECT_EQ(resized.samples[i].data.size(), size) << i;

  H264Stream damaged =
      ReadMatroskaVideo(H264Clip("high_bframes", "320x240", "-profile:v high -bf 3"));
  ASSERT_GT(damaged.packets.size(), 40u);
  std::mt19937 random(8);
  for (const size_t i : {3u, 11u, 17u, 30u}) {
    auto& data = damaged.packets[i].data;
    for (size_t at = data.size() / 3; at < data.size(); ++at) data[at] = std::byte(random());
  }
  damaged.packets[20].data.resize(damaged.packets[20].data.size() / 2);
  damaged.packets[25].data.assign(300, std::byte{0xFF});
  damaged.packets[26].data.clear();
  const Decoded concealed = Decode(damaged, OutputLayout::kNv12);
  EXPECT_THAT(concealed.results, testing::Each(S_OK));
  // Pictures keep coming after the damage, in order and whole.
  ASSERT_GT(concealed.samples.size(), 40u);
  for (size_t i = 1; i < concealed.samples.size(); ++i) {
    EXPECT_GT(*concealed.samples[i].start, *concealed.samples[i - 1].start);
    EXPECT_EQ(concealed.samples[i].data.size(), size);
  }
  EXPECT_EQ(*concealed.samples.back().start, 49 * 400'000);
}

}  // namespace
}  // namespace tarvo::test
