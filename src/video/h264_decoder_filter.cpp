#include "video/h264_decoder_filter.h"

#include <dvdmedia.h>

#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "base/byte_reader.h"
#include "base/hresult.h"
#include "filter_base/sample_data.h"
#include "filter_base/transform_filter.h"
#include "video/h264_codec.h"
#include "video/picture_converter.h"
#include "video/video_format.h"
#include "video/video_media_type_record.h"

namespace tarvo {
namespace {

constexpr OutputLayout kOfferedLayouts[] = {OutputLayout::kNv12, OutputLayout::kYv12,
                                            OutputLayout::kYuy2};

struct LayoutBits {
  WORD planes;
  WORD bit_count;
};

LayoutBits BitsOf(OutputLayout layout) {
  return layout == OutputLayout::kYuy2 ? LayoutBits{1, 16} : LayoutBits{3, 12};
}

// What VIDEOINFOHEADER and VIDEOINFOHEADER2 share at their front.
struct VideoHeaderFront {
  RECT source;
  RECT target;
  DWORD bit_rate;
  DWORD bit_error_rate;
  REFERENCE_TIME frame_duration;
};
static_assert(sizeof(VideoHeaderFront) == offsetof(VIDEOINFOHEADER, bmiHeader));

// The longest, on the clock, that the picture stands still while the pictures after it come too
// late to be shown: one of them is shown anyway, so that a machine that never catches up still
// shows motion. One that catches up decodes the late pictures faster than the clock goes, and
// shows hardly any of them.
constexpr REFERENCE_TIME kLongestStill = 5'000'000;

// Rows of a whole number of 4-byte words of luma.
LONG AlignedStride(LONG width) { return (width + 3) / 4 * 4; }

// Where the picture of an output type lies in its buffers.
std::optional<BufferGeometry> GeometryOf(const MediaType& type) {
  const std::optional<OutputLayout> layout = LayoutOfSubtype(type.subtype);
  BITMAPINFOHEADER bitmap;
  if (!layout || !GetVideoBitmapInfoHeader(type, &bitmap)) return std::nullopt;
  ByteReader in(type.format());
  const auto front = in.Struct<VideoHeaderFront>();
  const int rows = std::abs(bitmap.biHeight);
  BufferGeometry geometry{*layout, bitmap.biWidth, rows, bitmap.biWidth, rows};
  // A renderer that wants longer rows or more of them than the picture has says so with a larger
  // bitmap and the picture's own rectangle; the planes still follow after all the bitmap's rows.
  const RECT& target = front.target;
  if (in.ok() && target.right > target.left && target.bottom > target.top) {
    geometry.width = std::min<int>(geometry.width, target.right - target.left);
    geometry.height = std::min<int>(geometry.height, target.bottom - target.top);
  }
  return geometry;
}

class H264DecoderFilter final : public base_classes_port::TransformFilter {
 public:
  H264DecoderFilter() {
    std::vector<GUID> defaults;
    for (const OutputLayout layout : kOfferedLayouts) defaults.push_back(SubtypeOfLayout(layout));
    GetVideoMediaTypeRecord().Load(defaults);
  }

  HRESULT CheckInputType(const MediaType& type) override;
  HRESULT CheckTransform(const MediaType& in, const MediaType& out) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const MediaType& type) override;
  HRESULT GetMediaType(int index, MediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* peer) override;
  HRESULT BreakConnect(PIN_DIRECTION direction) override;

  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  HRESULT BuildOutputTypes(const MediaType& input);
  // Delivers every picture that the codec has ready.
  HRESULT DeliverPictures();
  HRESULT DeliverPicture(const AVFrame& picture);
  // Whether a picture comes too late to be shown: its time has passed on the running clock, so
  // that a renderer would show it late and hold back the pictures after it, and the picture would
  // fall ever further behind the sound, which follows that clock. Remembers when a picture is to
  // be shown.
  bool DropsAsLate(REFERENCE_TIME stop);

  std::vector<MediaType> output_types_;
  REFERENCE_TIME frame_duration_ = 1;
  // Present while the input is connected; used under receive_lock() once streaming.
  std::unique_ptr<H264Codec> codec_;
  PictureConverter converter_;
  bool discontinuity_ = true;
  // The clock's time at the last delivery since streaming began or the stream was flushed.
  std::optional<REFERENCE_TIME> last_delivered_;
};

HRESULT H264DecoderFilter::CheckInputType(const MediaType& type) {
  if (type.majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  EnsureCodecLibraryInitialized();
  return IsSupportedH264Subtype(type.subtype) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT H264DecoderFilter::CheckTransform(const MediaType& in, const MediaType& out) {
  RETURN_IF_FAILED(CheckInputType(in));
  if (out.majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  const std::optional<OutputLayout> layout = LayoutOfSubtype(out.subtype);
  if (!layout) return VFW_E_TYPE_NOT_ACCEPTED;
  // I420 is not in the record: no renderer was ever found to fail on it.
  if (layout != OutputLayout::kI420 && !GetVideoMediaTypeRecord().Prefers(out.subtype)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return GeometryOf(out) && BufferSizeOf(*GeometryOf(out)) > 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT H264DecoderFilter::SetMediaType(PIN_DIRECTION direction, const MediaType& type) {
  if (direction != PINDIR_INPUT) return S_OK;
  return BuildOutputTypes(type);
}

HRESULT H264DecoderFilter::BuildOutputTypes(const MediaType& input) {
  output_types_.clear();
  if (!input.pbFormat || input.cbFormat == 0) return E_UNEXPECTED;
  const std::optional<PictureSize> size = GetVideoPictureSize(input);
  BITMAPINFOHEADER bitmap;
  if (!size || !GetVideoBitmapInfoHeader(input, &bitmap)) return VFW_E_TYPE_NOT_ACCEPTED;
  ByteReader in(input.format());
  const auto front = in.Struct<VideoHeaderFront>();
  if (!in.ok()) return VFW_E_TYPE_NOT_ACCEPTED;
  frame_duration_ = front.frame_duration > 0 ? front.frame_duration : 1;

  VIDEOINFOHEADER info = {};
  VIDEOINFOHEADER2 info2 = {};
  const bool has_rectangle = front.source.right != 0 && front.source.bottom != 0;
  const RECT whole = {0, 0, size->width, std::abs(size->height)};
  info.rcSource = info2.rcSource = has_rectangle ? front.source : whole;
  info.rcTarget = info2.rcTarget = has_rectangle ? front.target : whole;
  info.dwBitRate = info2.dwBitRate = front.bit_rate;
  info.dwBitErrorRate = info2.dwBitErrorRate = front.bit_error_rate;
  info.AvgTimePerFrame = info2.AvgTimePerFrame = front.frame_duration;
  info2.dwInterlaceFlags = AMINTERLACE_IsInterlaced | AMINTERLACE_DisplayModeBobOrWeave;
  info2.dwPictAspectRatioX = size->aspect.x;
  info2.dwPictAspectRatioY = size->aspect.y;
  // Rows as long as renderers lay out their own surfaces, so that none has to copy a picture
  // between two row lengths (Wine's mixing renderers put the chroma of an NV12 or YV12 picture out
  // of place then); the rectangles above keep the picture's own width. Only a width that is not a
  // multiple of 4 gets longer rows, since not every renderer keeps to the rectangles. Chroma
  // samples cover two rows: an odd height gets one row more, which the rectangles leave out.
  bitmap.biWidth = AlignedStride(size->width);
  bitmap.biHeight = size->height + size->height % 2;
  info.bmiHeader = info2.bmiHeader = bitmap;
  // The aspect ratio travels as the shape of a pixel.
  info.bmiHeader.biXPelsPerMeter = bitmap.biWidth * size->aspect.y;
  info.bmiHeader.biYPelsPerMeter = bitmap.biHeight * size->aspect.x;

  for (const OutputLayout layout : kOfferedLayouts) {
    const auto [planes, bit_count] = BitsOf(layout);
    const GUID& subtype = SubtypeOfLayout(layout);
    for (BITMAPINFOHEADER* header : {&info.bmiHeader, &info2.bmiHeader}) {
      header->biPlanes = planes;
      header->biBitCount = bit_count;
      header->biCompression = subtype.Data1;
      header->biSizeImage = static_cast<DWORD>(int64_t{bit_count} * header->biWidth *
                                               std::abs(int64_t{header->biHeight}) / 8);
    }
    // VIDEOINFOHEADER2 first: its picture aspect is where renderers look for the display shape,
    // while the pixel densities of a VIDEOINFOHEADER are ignored by them.
    MediaType type(MEDIATYPE_Video, subtype);
    type.SetFormat(FORMAT_VideoInfo2, info2);
    type.SetSampleSize(info.bmiHeader.biSizeImage);
    output_types_.push_back(type);
    type.SetFormat(FORMAT_VideoInfo, info);
    output_types_.push_back(std::move(type));
  }
  return S_OK;
}

HRESULT H264DecoderFilter::GetMediaType(int index, MediaType* type) {
  if (index < 0) return E_INVALIDARG;
  if (!type) return E_POINTER;
  if (index >= std::ssize(output_types_)) return VFW_S_NO_MORE_ITEMS;
  *type = output_types_[index];
  return S_OK;
}

HRESULT H264DecoderFilter::DecideBufferSize(IMemAllocator* allocator,
                                            ALLOCATOR_PROPERTIES* request) {
  BITMAPINFOHEADER bitmap;
  const std::optional<BufferGeometry> geometry = GeometryOf(output().media_type());
  if (!GetVideoBitmapInfoHeader(output().media_type(), &bitmap) || !geometry) return E_FAIL;
  const size_t size = std::max<size_t>(bitmap.biSizeImage, BufferSizeOf(*geometry));
  if (size > LONG_MAX) return E_FAIL;
  request->cbPrefix = 0;
  RETURN_IF_FAILED(
      base_classes_port::RequestBuffers(allocator, request, 1, static_cast<long>(size)));
  ALLOCATOR_PROPERTIES actual = {};
  RETURN_IF_FAILED(allocator->GetProperties(&actual));
  return actual.cBuffers >= request->cBuffers ? S_OK : E_FAIL;
}

HRESULT H264DecoderFilter::CompleteConnect(PIN_DIRECTION direction, IPin*) {
  if (direction == PINDIR_INPUT) {
    base::AutoLock hold(receive_lock());
    codec_ = H264Codec::Open(input().media_type());
    return codec_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  GetVideoMediaTypeRecord().OnConnect(output().media_type().subtype);
  return S_OK;
}

HRESULT H264DecoderFilter::BreakConnect(PIN_DIRECTION direction) {
  if (direction == PINDIR_INPUT) {
    base::AutoLock hold(receive_lock());
    codec_.reset();
  } else {
    GetVideoMediaTypeRecord().OnDisconnect();
  }
  return S_OK;
}

HRESULT H264DecoderFilter::Receive(IMediaSample* sample) {
  if (input().sample_properties().dwStreamId != AM_STREAM_MEDIA) return output().Deliver(sample);
  if (!codec_ || !output().IsConnected()) return E_UNEXPECTED;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  RETURN_IF_FAILED(sample->GetTime(&start, &stop));
  if (sample->IsDiscontinuity() == S_OK) discontinuity_ = true;
  const std::span<const std::byte> data = SampleData(sample);
  // To the codec, an empty packet would mean the end of the stream.
  if (data.empty()) return S_OK;
  // A packet that the codec cannot take is lost; the pictures that depend on it are concealed.
  codec_->Send(data, start);
  return DeliverPictures();
}

HRESULT H264DecoderFilter::DeliverPictures() {
  while (const AVFrame* picture = codec_->Receive()) RETURN_IF_FAILED(DeliverPicture(*picture));
  return S_OK;
}

HRESULT H264DecoderFilter::DeliverPicture(const AVFrame& picture) {
  REFERENCE_TIME start =
      picture.pts != AV_NOPTS_VALUE ? picture.pts : picture.best_effort_timestamp;
  if (start == AV_NOPTS_VALUE) return S_OK;
  REFERENCE_TIME stop = start + frame_duration_;
  // Decoded only so that the pictures after it can be.
  if (stop <= 0) return S_OK;
  if (DropsAsLate(stop)) return S_OK;

  ComPtr<IMediaSample> sample;
  RETURN_IF_FAILED(GetOutputSample(&sample));
  const std::optional<BufferGeometry> geometry = GeometryOf(output().media_type());
  const std::span<std::byte> buffer = SampleBuffer(sample.get());
  if (!geometry || !converter_.Convert(picture, *geometry, buffer)) return E_FAIL;
  RETURN_IF_FAILED(sample->SetActualDataLength(static_cast<long>(BufferSizeOf(*geometry))));
  sample->SetTime(&start, &stop);
  sample->SetMediaTime(nullptr, nullptr);
  sample->SetSyncPoint(TRUE);
  sample->SetPreroll(FALSE);
  sample->SetDiscontinuity(std::exchange(discontinuity_, false));
  const HRESULT delivered = output().Deliver(sample.get());
  GetVideoMediaTypeRecord().OnFrameDelivered();
  return delivered;
}

bool H264DecoderFilter::DropsAsLate(REFERENCE_TIME stop) {
  const ComPtr<IReferenceClock> clock = this->clock();
  REFERENCE_TIME now = 0;
  // While paused, the picture waits for the clock to start, and is never late.
  if (state() != State_Running || !clock || FAILED(clock->GetTime(&now))) return false;
  const bool late =
      stop <= now - start_time() && last_delivered_ && now - *last_delivered_ < kLongestStill;
  if (!late) last_delivered_ = now;
  return late;
}

HRESULT H264DecoderFilter::EndOfStream() {
  if (codec_) {
    codec_->Drain();
    DeliverPictures();
    codec_->Flush();
  }
  return TransformFilter::EndOfStream();
}

HRESULT H264DecoderFilter::EndFlush() {
  if (codec_) codec_->Flush();
  discontinuity_ = true;
  last_delivered_.reset();
  return TransformFilter::EndFlush();
}

HRESULT H264DecoderFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (codec_) codec_->Flush();
  discontinuity_ = true;
  last_delivered_.reset();
  return TransformFilter::NewSegment(start, stop, rate);
}

}  // namespace

ComPtr<IBaseFilter> CreateH264DecoderFilter() { return MakeCom<H264DecoderFilter>(); }

}  // namespace tarvo
