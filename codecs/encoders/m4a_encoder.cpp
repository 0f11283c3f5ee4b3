#include "codecs/encoders/m4a_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cwctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/output_file.h"
#include "codecs/encoders/pcm_input.h"
#include "codecs/module.h"
#include "core/codec_library.h"
#include "core/text.h"
#include "core/unknown.h"

namespace tarvo::codecs {
namespace {

constexpr int kDefaultBitrate = 128;
constexpr int kMinBitrate = 8;
constexpr int kMaxBitrate = 512;
constexpr int kIoBufferBytes = 16 * 1024;

// The index at the end of the file is written into space that is taken ahead of the sound, so that
// a disk that fills up still leaves room to complete what it holds. These bound the index's size:
// a fixed part, and per packet its size, its duration, its chunk's offset and its chunk's entry.
constexpr int64_t kIndexFixedBytes = 8 * 1024;
constexpr int64_t kIndexBytesPerPacket = 4 + 8 + 8 + 12;
// Space is taken in steps of at least this.
constexpr int64_t kReserveStep = 32 * 1024;
// An AAC packet holds at most 6144 bits a channel, for 1024 samples.
constexpr int64_t kMaxPacketBytesPerChannel = 768;
constexpr int kSamplesPerPacket = 1024;
// Packets that the encoder may hold back beyond those of the samples given.
constexpr int64_t kHeldPackets = 4;
// A tag's own bytes in the index, beside its name and value.
constexpr int64_t kTagOverhead = 64;

// The tags that the muxer writes to the item list, by FFmpeg's names.
constexpr std::wstring_view kItemTags[] = {
    L"title",  L"artist",      L"album_artist", L"album", L"date",   L"comment",
    L"genre",  L"copyright",   L"composer",     L"track", L"disc",   L"grouping",
    L"lyrics", L"description", L"keywords",     L"show",  L"network"};

struct CodecDeleter {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct IoDeleter {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct MuxerDeleter {
  void operator()(AVFormatContext* muxer) const { avformat_free_context(muxer); }
};

// The layouts that the AAC encoder takes, by channel count.
std::optional<AVChannelLayout> AacLayout(int channels) {
  switch (channels) {
    case 1:
      return AVChannelLayout(AV_CHANNEL_LAYOUT_MONO);
    case 2:
      return AVChannelLayout(AV_CHANNEL_LAYOUT_STEREO);
    case 3:
      return AVChannelLayout(AV_CHANNEL_LAYOUT_SURROUND);
    case 4:
      return AVChannelLayout(AV_CHANNEL_LAYOUT_4POINT0);
    case 5:
      return AVChannelLayout(AV_CHANNEL_LAYOUT_5POINT0_BACK);
    case 6:
      return AVChannelLayout(AV_CHANNEL_LAYOUT_5POINT1_BACK);
    case 8:
      return AVChannelLayout(AV_CHANNEL_LAYOUT_7POINT1);
    default:
      return std::nullopt;
  }
}

class M4aEncoder final : public Unknown<ICodecEncoder, ICodecM4AConfig>, ModuleObject {
 public:
  // A released encoder completes its file.
  ~M4aEncoder() override {
    Finish();
    av_dict_free(&pending_tags_);
  }

  // `output` is not used: the file is the one given to SetOutputPath.
  HRESULT __stdcall Init(IEncoderCallback*, const WAVEFORMATEX* format) override {
    if (muxer_ || finished_) return E_UNEXPECTED;
    if (!file_.is_open()) return E_UNEXPECTED;
    const std::optional<PcmInput> input = ReadPcmInput(format);
    if (!input) return E_INVALIDARG;
    const std::optional<AVChannelLayout> layout = AacLayout(input->channels);
    if (!layout) return E_INVALIDARG;
    // What a failed try left in the file goes with the next.
    position_ = written_ = taken_ = 0;
    if (!file_.Truncate(0) || !OpenCodec(*input, *layout) || !OpenMuxer()) {
      ReleaseCodec();
      return E_FAIL;
    }
    input_ = *input;
    return S_OK;
  }

  HRESULT __stdcall Write(const void* data, int bytes) override {
    if (!muxer_ || finished_) return E_UNEXPECTED;
    if (!IsWholeFrames(input_, data, bytes)) return E_INVALIDARG;
    if (failed_ || full_) return E_FAIL;
    const auto* pcm = static_cast<const std::byte*>(data);
    const int frames = bytes / input_.frame_bytes();
    // The block is refused whole when the disk cannot take it and the index after it.
    const int64_t packets = (filled_ + int64_t{frames}) / kSamplesPerPacket + kHeldPackets;
    if (!Reserve(packets * kMaxPacketBytesPerChannel * input_.channels, packets, 0)) {
      full_ = true;
      return E_FAIL;
    }
    // A frame's worth at a time, so that a large block takes no more memory.
    for (int done = 0; done < frames && !failed_;) {
      const int take = std::min(frames - done, frame_->nb_samples - filled_);
      const auto planes = ToPlanarFloat(
          input_, {pcm + size_t(done) * input_.frame_bytes(), size_t(take) * input_.frame_bytes()},
          input_.channels);
      for (int channel = 0; channel < input_.channels; ++channel) {
        std::copy_n(planes[channel].begin(), take,
                    reinterpret_cast<float*>(frame_->extended_data[channel]) + filled_);
      }
      filled_ += take;
      done += take;
      if (filled_ == frame_->nb_samples) Encode(/*last=*/false);
    }
    return failed_ ? E_FAIL : S_OK;
  }

  HRESULT __stdcall Finish() override {
    if (finished_) return *finished_ ? S_OK : E_FAIL;
    if (!muxer_) {
      // Nothing was written: there is no file to complete.
      if (!file_.is_open()) return S_OK;
      file_.Close();
      finished_ = false;
      return E_FAIL;
    }
    // After a block refused for want of space, what came before is still completed: its index
    // goes into the space taken for it.
    if (!failed_ && filled_ > 0) Encode(/*last=*/true);
    if (!failed_) Drain(nullptr);
    if (!failed_ && (av_write_trailer(muxer_.get()) < 0 || muxer_->pb->error < 0)) failed_ = true;
    if (!failed_ && !file_.Truncate(written_)) failed_ = true;
    Close();
    finished_ = !failed_ && !full_;
    return *finished_ ? S_OK : E_FAIL;
  }

  HRESULT __stdcall Reserved6() override { return E_NOTIMPL; }
  HRESULT __stdcall Reserved7() override { return E_NOTIMPL; }
  HRESULT __stdcall Reserved8() override { return E_NOTIMPL; }

  // Takes the names of the tags that the file's item list has, in any case, until the file is
  // finished. Another name, given before the first block, makes the file keep its tags under
  // their own names instead (a key list, which readers show by those names); after it, 0.
  int __stdcall SetTag(const wchar_t* name, const wchar_t* value) override {
    if (!name || !value || finished_ || !*name) return 0;
    std::wstring key(name);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    if (std::ranges::find(kItemTags, key) == std::end(kItemTags)) {
      if (muxer_ && !named_tags_) return 0;
      named_tags_ = true;
      key = name;
    }
    const std::string utf8_key = WideToCodePage(key, CP_UTF8);
    const std::string utf8_value = WideToCodePage(value, CP_UTF8);
    const auto tag_bytes = static_cast<int64_t>(utf8_key.size() + utf8_value.size()) + kTagOverhead;
    // The index must still fit in the space taken for it.
    if (muxer_ && !Reserve(0, 0, tag_bytes)) return 0;
    // The muxer reads the tags when it writes the index, at the end.
    AVDictionary** tags = muxer_ ? &muxer_->metadata : &pending_tags_;
    if (av_dict_set(tags, utf8_key.c_str(), utf8_value.c_str(), 0) < 0) return 0;
    tag_bytes_ += tag_bytes;
    return 1;
  }

  HRESULT __stdcall SetBitrate(int bitrate) override {
    if (muxer_ || finished_) return E_UNEXPECTED;
    if (bitrate < kMinBitrate || bitrate > kMaxBitrate) return E_INVALIDARG;
    bitrate_ = bitrate;
    return S_OK;
  }

  // Creates the file at once, so that a path that cannot be written fails here.
  HRESULT __stdcall SetOutputPath(const wchar_t* path) override {
    if (muxer_ || finished_) return E_UNEXPECTED;
    if (!path) return E_POINTER;
    if (!file_.Create(path)) return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
  }

 private:
  bool OpenCodec(const PcmInput& input, const AVChannelLayout& layout) {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    codec_.reset(aac ? avcodec_alloc_context3(aac) : nullptr);
    if (!codec_) return false;
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->sample_rate = input.sample_rate;
    codec_->time_base = {1, input.sample_rate};
    codec_->bit_rate = int64_t{bitrate_} * 1000;
    codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (av_channel_layout_copy(&codec_->ch_layout, &layout) < 0 ||
        avcodec_open2(codec_.get(), aac, nullptr) < 0) {
      return false;
    }
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!frame_ || !packet_) return false;
    frame_->format = codec_->sample_fmt;
    frame_->sample_rate = codec_->sample_rate;
    frame_->nb_samples = codec_->frame_size;
    return av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout) >= 0 &&
           av_frame_get_buffer(frame_.get(), 0) >= 0;
  }

  bool OpenMuxer() {
    AVFormatContext* muxer = nullptr;
    // The name only tells the muxer the type: it writes through `io_`.
    if (avformat_alloc_output_context2(&muxer, nullptr, "ipod", "recording.m4a") < 0) {
      return false;
    }
    muxer_.reset(muxer);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (!buffer) return false;
    io_.reset(
        avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &WritePacket, &SeekPacket));
    if (!io_) {
      av_free(buffer);
      return false;
    }
    muxer_->pb = io_.get();
    muxer_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* stream = avformat_new_stream(muxer_.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, codec_.get()) < 0) {
      return false;
    }
    stream->time_base = codec_->time_base;
    muxer_->metadata = pending_tags_;
    pending_tags_ = nullptr;
    AVDictionary* options = nullptr;
    if (named_tags_) av_dict_set(&options, "movflags", "+use_metadata_tags", 0);
    const int written = avformat_write_header(muxer_.get(), &options);
    av_dict_free(&options);
    return written >= 0 && io_->error >= 0;
  }

  // Encodes the samples gathered in the frame.
  void Encode(bool last) {
    if (last) frame_->nb_samples = filled_;
    frame_->pts = samples_encoded_;
    samples_encoded_ += filled_;
    filled_ = 0;
    Drain(frame_.get());
    // The encoder keeps a reference to the frame's buffers until it is done with them.
    if (!failed_ && av_frame_make_writable(frame_.get()) < 0) failed_ = true;
  }

  // Sends `frame` (null at the end) and writes the packets that come out.
  void Drain(AVFrame* frame) {
    if (avcodec_send_frame(codec_.get(), frame) < 0) {
      failed_ = true;
      return;
    }
    while (!failed_) {
      const int received = avcodec_receive_packet(codec_.get(), packet_.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      if (received < 0) {
        failed_ = true;
        return;
      }
      AVStream* stream = muxer_->streams[0];
      av_packet_rescale_ts(packet_.get(), codec_->time_base, stream->time_base);
      packet_->stream_index = stream->index;
      if (av_interleaved_write_frame(muxer_.get(), packet_.get()) < 0 || io_->error < 0) {
        failed_ = true;
      }
      ++packets_;
    }
  }

  void ReleaseCodec() {
    if (muxer_ && !pending_tags_) pending_tags_ = std::exchange(muxer_->metadata, nullptr);
    muxer_.reset();
    io_.reset();
    codec_.reset();
    frame_.reset();
    packet_.reset();
  }

  void Close() {
    ReleaseCodec();
    file_.Close();
  }

  // Makes sure that the file has room, beyond what the muxer has written, for what its buffer
  // holds, `sound_bytes` more of packets, and the index of all packets with `more_packets` and
  // `more_tag_bytes` besides. The room is taken by writing zeros, which the muxer overwrites.
  bool Reserve(int64_t sound_bytes, int64_t more_packets, int64_t more_tag_bytes) {
    const int64_t index = kIndexFixedBytes + (packets_ + more_packets) * kIndexBytesPerPacket +
                          tag_bytes_ + more_tag_bytes;
    const int64_t needed = written_ + kIoBufferBytes + sound_bytes + index;
    if (needed <= taken_) return true;
    static constexpr std::byte kZeros[kIoBufferBytes] = {};
    bool full = !file_.Seek(taken_);
    for (const int64_t goal = std::max(needed, taken_ + kReserveStep); !full && taken_ < goal;) {
      const int64_t step = std::min<int64_t>(goal - taken_, sizeof(kZeros));
      full = !file_.Write({kZeros, static_cast<size_t>(step)});
      if (!full) taken_ += step;
    }
    // A partial write may have taken some of the space.
    if (full) taken_ = std::max(taken_, file_.Seek(0, FILE_END).value_or(taken_));
    return file_.Seek(position_) && needed <= taken_;
  }

  static int WritePacket(void* opaque, uint8_t* data, int bytes) {
    auto& self = *static_cast<M4aEncoder*>(opaque);
    if (!self.file_.Write({reinterpret_cast<const std::byte*>(data), size_t(bytes)})) {
      return AVERROR(EIO);
    }
    self.position_ += bytes;
    self.written_ = std::max(self.written_, self.position_);
    self.taken_ = std::max(self.taken_, self.position_);
    return bytes;
  }

  static int64_t SeekPacket(void* opaque, int64_t offset, int whence) {
    auto& self = *static_cast<M4aEncoder*>(opaque);
    auto& file = self.file_;
    DWORD origin = FILE_BEGIN;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        origin = FILE_BEGIN;
        break;
      case SEEK_CUR:
        origin = FILE_CURRENT;
        break;
      case SEEK_END:
        // The file's end is that of what the muxer wrote, before the space taken ahead.
        offset += self.written_;
        break;
      default:
        return -1;  // AVSEEK_SIZE: not needed for writing.
    }
    const std::optional<int64_t> position = file.Seek(offset, origin);
    if (!position) return -1;
    self.position_ = *position;
    return *position;
  }

  int bitrate_ = kDefaultBitrate;
  base::OutputFile file_;
  PcmInput input_;
  AVDictionary* pending_tags_ = nullptr;  // Until the muxer takes them.
  bool named_tags_ = false;               // Tags go to a key list under their own names.
  std::unique_ptr<AVCodecContext, CodecDeleter> codec_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
  std::unique_ptr<AVFormatContext, MuxerDeleter> muxer_;
  std::unique_ptr<AVIOContext, IoDeleter> io_;
  int filled_ = 0;  // Samples of each channel in the frame.
  int64_t samples_encoded_ = 0;
  bool failed_ = false;
  bool full_ = false;  // A block was refused for want of space.
  std::optional<bool> finished_;
  int64_t position_ = 0;  // Of the file, where the muxer writes next.
  int64_t written_ = 0;   // The end of what the muxer wrote.
  int64_t taken_ = 0;     // The file's size, zeros after `written_`.
  int64_t packets_ = 0;
  int64_t tag_bytes_ = 0;
};

}  // namespace

HRESULT CreateM4aEncoder(IUnknown* outer, REFIID iid, void** out) {
  return CreateUnaggregated<M4aEncoder>(outer, iid, out);
}

}  // namespace tarvo::codecs
