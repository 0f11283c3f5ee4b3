#include "encoders/mp3_encoder.h"

#include "base/output_file.h"
#include "core/unknown.h"

namespace tarvo {
namespace {

// The byte sink that the codec library writes through.
class FileIO : public Unknown<WithoutIid<IEncoderCallback>> {
 public:
  bool Create(const wchar_t* path) { return file_.Create(path); }

  int __stdcall Read(void* data, int bytes) override {
    return bytes >= 0 && file_.Read({static_cast<std::byte*>(data), size_t(bytes)}) ? 0 : -1;
  }

  int __stdcall Write(const void* data, int bytes) override {
    return bytes >= 0 && file_.Write({static_cast<const std::byte*>(data), size_t(bytes)}) ? 0 : -1;
  }

  int __stdcall Seek(int64_t offset, int origin, int64_t* position) override {
    if (position) *position = 0;
    if (origin < FILE_BEGIN || origin > FILE_END) return 0;
    return file_.Seek(static_cast<int32_t>(offset), origin) ? 0 : -1;
  }

 private:
  base::OutputFile file_;
};

}  // namespace

bool MP3Encoder::Open(const wchar_t* path, int bitrate) {
  // The file comes last, so that a recording that cannot start destroys no earlier one.
  const auto config = Load<ICodecMP3Config>(kMp3EncoderClass);
  const auto file = MakeCom<FileIO>();
  if (!config || FAILED(config->SetBitrate(bitrate)) || !file->Create(path)) return false;
  set_output(file);
  return true;
}

}  // namespace tarvo
