#include "sources/source_stream_wrapper.h"

#include <utility>

#include "core/unknown.h"
#include "sources/super_cd_stream_interface.h"

namespace tarvo {
namespace {

class SourceStreamWrapper final : public Unknown<ISourceStream> {
 public:
  explicit SourceStreamWrapper(ComPtr<ISourceStream> stream) : stream_(std::move(stream)) {}

  HRESULT __stdcall NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (out && iid == ISuperCDStream::kIid) return stream_->QueryInterface(iid, out);
    return Unknown::NonDelegatingQueryInterface(iid, out);
  }

  HRESULT __stdcall Abort() override { return stream_->Abort(); }
  HRESULT __stdcall Resume() override { return stream_->Resume(); }
  HRESULT __stdcall GetLength(int64_t* length) override { return stream_->GetLength(length); }
  HRESULT __stdcall GetPosition(int64_t* position) override {
    return stream_->GetPosition(position);
  }
  HRESULT __stdcall IsEndOfStream(bool* at_end) override { return stream_->IsEndOfStream(at_end); }
  HRESULT __stdcall Read(void* buffer, int32_t count, uint32_t* bytes_read) override {
    return stream_->Read(buffer, count, bytes_read);
  }
  HRESULT __stdcall Seek(int64_t position) override { return stream_->Seek(position); }

 private:
  const ComPtr<ISourceStream> stream_;
};

}  // namespace

ComPtr<ISourceStream> WrapSourceStream(ComPtr<ISourceStream> inner) {
  return MakeCom<SourceStreamWrapper>(std::move(inner));
}

}  // namespace tarvo
