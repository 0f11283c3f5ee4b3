/*
 * Encodes interleaved integer PCM to MP3 with LAME and sends the stream through the caller's
 * IEncoderCallback. SetBitrate is optional and must come before Init; Write may follow any number
 * of times, and Finish, or the release of the object, ends the stream. Write cuts its input into
 * chunks, turns each into float planes, has LAME encode them into buffer_, and Put passes the
 * bytes on. Finish also goes back to offset 0, so the output must support Seek as well as Write.
 * The first failure stays in failed_ and decides the result of later calls.
 */
#include "codecs/encoders/mp3_encoder.h"

#include <lame/lame.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/com_ptr.h"
#include "codecs/encoders/pcm_input.h"
#include "codecs/module.h"
#include "core/codec_library.h"
#include "core/unknown.h"

namespace tarvo::codecs {
namespace {

// Bitrates are in kilobits a second, the unit of lame_set_brate.
constexpr int kDefaultBitrate = 128;
constexpr int kMinBitrate = 8;
constexpr int kMaxBitrate = 320;
// LAME takes at most two channels; the first two of a larger layout are the front pair.
constexpr int kMaxChannels = 2;
// Frames handed to LAME at once, which bounds the output buffer.
constexpr int kChunkFrames = 4096;
// LAME's own rule for an output buffer that always suffices.
constexpr int kOutputBytes = kChunkFrames * 5 / 4 + 7200;

struct LameDeleter {
  void operator()(lame_global_flags* flags) const { lame_close(flags); }
};

// As a ModuleObject, a living encoder counts as a user of the library and keeps DllCanUnloadNow at
// S_FALSE.
class Mp3Encoder final : public Unknown<ICodecEncoder, ICodecMP3Config>, ModuleObject {
 public:
  // A released encoder completes its stream.
  ~Mp3Encoder() override { Finish(); }

  HRESULT __stdcall Init(IEncoderCallback* output, const WAVEFORMATEX* format) override {
    // finished_ is tested for holding a value, not for success: an encoder that has ended, even
    // badly, cannot be started again.
    if (lame_ || finished_) return E_UNEXPECTED;
    if (!output) return E_POINTER;
    const std::optional<PcmInput> input = ReadPcmInput(format);
    if (!input) return E_INVALIDARG;
    std::unique_ptr<lame_global_flags, LameDeleter> lame(lame_init());
    if (!lame) return E_OUTOFMEMORY;
    const bool mono = input->channels == 1;
    lame_set_in_samplerate(lame.get(), input->sample_rate);
    lame_set_num_channels(lame.get(), mono ? 1 : 2);
    lame_set_mode(lame.get(), mono ? MONO : JOINT_STEREO);
    lame_set_brate(lame.get(), bitrate_);
    // An Info frame first, completed in Finish, lets readers know the length without a scan.
    lame_set_bWriteVbrTag(lame.get(), 1);
    // Finish rewrites the Info frame at offset 0, so no ID3v2 tag may take that place.
    lame_set_write_id3tag_automatic(lame.get(), 0);
    if (lame_init_params(lame.get()) < 0) return E_FAIL;
    // The members are set only once LAME has accepted the settings, so after a failed Init the
    // object is unchanged and Init may be called again.
    input_ = *input;
    output_ = output;
    lame_ = std::move(lame);
    return S_OK;
  }

  HRESULT __stdcall Write(const void* data, int bytes) override {
    if (!lame_ || finished_) return E_UNEXPECTED;
    if (!IsWholeFrames(input_, data, bytes)) return E_INVALIDARG;
    if (failed_) return E_FAIL;
    const auto* pcm = static_cast<const std::byte*>(data);
    // A chunk is a whole number of frames, so no sample is split. In 16-bit stereo it is 4096 * 4
    // = 16384 bytes, and a Write of 40000 bytes goes as 16384, 16384 and 7232.
    const int chunk_bytes = kChunkFrames * input_.frame_bytes();
    for (int done = 0; done < bytes && !failed_; done += chunk_bytes) {
      const auto planes = ToPlanarFloat(
          input_, {pcm + done, static_cast<size_t>(std::min(chunk_bytes, bytes - done))},
          kMaxChannels);
      const std::vector<float>& left = planes[0];
      // LAME's call takes two channel pointers; mono input passes its one plane for both.
      const std::vector<float>& right = planes.size() > 1 ? planes[1] : planes[0];
      const int encoded =
          lame_encode_buffer_ieee_float(lame_.get(), left.data(), right.data(),
                                        static_cast<int>(left.size()), buffer_, kOutputBytes);
      Put(encoded);
    }
    return failed_ ? E_FAIL : S_OK;
  }

  HRESULT __stdcall Finish() override {
    // Without a successful Init there is nothing to complete, and the answer is S_OK; after a
    // first Finish, its result is repeated. This also makes the destructor's call harmless after
    // an explicit one.
    if (!lame_ || finished_) return finished_.value_or(true) ? S_OK : E_FAIL;
    Put(lame_encode_flush(lame_.get(), buffer_, kOutputBytes));
    if (!failed_ && lame_get_bWriteVbrTag(lame_.get())) {
      const size_t size = lame_get_lametag_frame(lame_.get(), buffer_, sizeof(buffer_));
      int64_t position = 0;
      // LAME returns 0 when it has no tag frame, and the needed size, with nothing written, when
      // the buffer is too small.
      if (size > 0 && size <= sizeof(buffer_) &&
          (output_->Seek(0, FILE_BEGIN, &position) != 0 ||
           output_->Write(buffer_, static_cast<int>(size)) != 0)) {
        failed_ = true;
      }
    }
    lame_.reset();
    output_.reset();
    // Holds a value from here on, true or false, which shuts out Init, Write and SetBitrate.
    finished_ = !failed_;
    return failed_ ? E_FAIL : S_OK;
  }

  HRESULT __stdcall Reserved6() override { return E_NOTIMPL; }
  HRESULT __stdcall Reserved7() override { return E_NOTIMPL; }
  HRESULT __stdcall Reserved8() override { return E_NOTIMPL; }

  int __stdcall SetTag(const wchar_t*, const wchar_t*) override { return 0; }

  HRESULT __stdcall SetBitrate(int bitrate) override {
    if (lame_ || finished_) return E_UNEXPECTED;
    if (bitrate < kMinBitrate || bitrate > kMaxBitrate) return E_INVALIDARG;
    bitrate_ = bitrate;
    return S_OK;
  }

 private:
  // Hands `bytes` of the buffer, or LAME's negative error, to the output.
  void Put(int bytes) {
    // Zero bytes is normal, as LAME holds samples back until it can complete a frame.
    if (bytes < 0 || (bytes > 0 && output_->Write(buffer_, bytes) != 0)) failed_ = true;
  }

  int bitrate_ = kDefaultBitrate;
  PcmInput input_;
  ComPtr<IEncoderCallback> output_;
  std::unique_ptr<lame_global_flags, LameDeleter> lame_;
  bool failed_ = false;
  std::optional<bool> finished_;  // Whether it succeeded, once done.
  // Shared by Write, the flush and the Info frame; its 4096 * 5 / 4 + 7200 = 12320 bytes hold one
  // result at a time.
  unsigned char buffer_[kOutputBytes];
};

}  // namespace

HRESULT CreateMp3Encoder(IUnknown* outer, REFIID iid, void** out) {
  return CreateUnaggregated<Mp3Encoder>(outer, iid, out);
}

}  // namespace tarvo::codecs
