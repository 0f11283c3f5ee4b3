#include "sources/media_source_output_pin.h"

#include <utility>

#include "base/hresult.h"
#include "core/media_time.h"
#include "filter_base/mem_allocator.h"
#include "sources/super_cd_stream_interface.h"

namespace tarvo {

// The MIDI parser is the one candidate that goes by the subtype instead of looking at the data.
MediaSourceOutputPin::MediaSourceOutputPin(base_classes_port::BaseFilter* filter)
    : Extends(filter, PINDIR_OUTPUT),
      offered_type_(MEDIATYPE_Stream, SubtypeFromTag(FourCC("mids"))) {}

HRESULT MediaSourceOutputPin::AttachStream(ComPtr<ISourceStream> stream) {
  if (stream_) return E_UNEXPECTED;
  if (!stream) return E_POINTER;
  if (stream.As<ISourceStreamBuffering>()) offered_type_.subtype = GUID_NULL;
  stream_ = std::move(stream);
  return S_OK;
}

STDMETHODIMP MediaSourceOutputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IAsyncReader) reader_queried_ = true;
  if (stream_ && (iid == ISourceStream::kIid || iid == ISourceStreamBuffering::kIid ||
                  iid == ISuperCDStream::kIid)) {
    return stream_->QueryInterface(iid, out);
  }
  return Extends::NonDelegatingQueryInterface(iid, out);
}

STDMETHODIMP MediaSourceOutputPin::RequestAllocator(IMemAllocator* preferred,
                                                    ALLOCATOR_PROPERTIES* properties,
                                                    IMemAllocator** actual) {
  if (!preferred || !properties || !actual) return E_POINTER;
  *actual = nullptr;
  if (properties->cbAlign == 0) properties->cbAlign = 1;

  ALLOCATOR_PROPERTIES granted;
  ComPtr<IMemAllocator> allocator = preferred;
  if (FAILED(allocator->SetProperties(properties, &granted))) {
    allocator = MakeCom<base_classes_port::MemAllocator>();
    RETURN_IF_FAILED(allocator->SetProperties(properties, &granted));
  }
  return allocator.CopyTo(actual);
}

STDMETHODIMP MediaSourceOutputPin::SyncReadAligned(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  BYTE* buffer = nullptr;
  RETURN_IF_FAILED(sample->GetPointer(&buffer));
  // The times are byte offsets, one second for each byte.
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  RETURN_IF_FAILED(sample->GetTime(&start, &stop));
  if (start < 0 || stop < start) return E_INVALIDARG;
  const int64_t count = (stop - start) / kUnitsPerSecond;
  if (count > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;

  uint32_t bytes_read = 0;
  const HRESULT result =
      ReadAt(start / kUnitsPerSecond, static_cast<int32_t>(count), buffer, bytes_read);
  sample->SetActualDataLength(bytes_read);
  return result;
}

STDMETHODIMP MediaSourceOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  uint32_t bytes_read = 0;
  return ReadAt(position, length, buffer, bytes_read);
}

STDMETHODIMP MediaSourceOutputPin::Length(LONGLONG* total, LONGLONG* available) {
  if (!total || !available) return E_POINTER;
  if (!stream_) return E_UNEXPECTED;
  RETURN_IF_FAILED(stream_->GetLength(total));
  *available = *total;
  const auto buffering = stream_.As<ISourceStreamBuffering>();
  return buffering ? buffering->GetBufferedLength(0, available) : S_OK;
}

STDMETHODIMP MediaSourceOutputPin::BeginFlush() {
  return stream_ ? stream_->Abort() : E_UNEXPECTED;
}

STDMETHODIMP MediaSourceOutputPin::EndFlush() { return stream_ ? stream_->Resume() : E_UNEXPECTED; }

HRESULT MediaSourceOutputPin::CheckMediaType(const MediaType& type) {
  return type.MatchesPartial(offered_type_) ? S_OK : S_FALSE;
}

HRESULT MediaSourceOutputPin::GetMediaType(int index, MediaType* type) {
  if (index < 0) return E_INVALIDARG;
  if (index > 0) return VFW_S_NO_MORE_ITEMS;
  if (!type) return E_POINTER;
  *type = offered_type_;
  return S_OK;
}

HRESULT MediaSourceOutputPin::CheckConnect(IPin* peer) {
  reader_queried_ = false;
  return BasePin::CheckConnect(peer);
}

// A peer that never asked for the reader expects samples to be pushed, and would wait for ever.
HRESULT MediaSourceOutputPin::CompleteConnect(IPin*) {
  return reader_queried_ ? S_OK : VFW_E_NO_TRANSPORT;
}

HRESULT MediaSourceOutputPin::BreakConnect() {
  reader_queried_ = false;
  return BasePin::BreakConnect();
}

HRESULT MediaSourceOutputPin::ReadAt(int64_t position, int32_t count, void* buffer,
                                     uint32_t& bytes_read) {
  if (!buffer) return E_POINTER;
  if (position < 0 || count < 0) return E_INVALIDARG;
  if (!stream_) return E_UNEXPECTED;

  base::AutoLock hold(read_lock_);
  RETURN_IF_FAILED(stream_->Seek(position));
  const HRESULT result = stream_->Read(buffer, count, &bytes_read);
  if (std::cmp_greater(bytes_read, count)) {
    bytes_read = 0;
    return E_FAIL;
  }
  return result == S_OK && std::cmp_less(bytes_read, count) ? S_FALSE : result;
}

}  // namespace tarvo
