#pragma once

#include <atomic>

#include "filter_base/base_pin.h"
#include "trplayer/source_stream.h"

namespace tarvo {

// Offers a stream through IAsyncReader, synchronous reads only. It also answers queries for the
// stream's own interfaces, so that our splitters can read it directly. The flushes come from
// another thread than the reads, and abort them.
class MediaSourceOutputPin final : public Extends<base_classes_port::BasePin, IAsyncReader> {
 public:
  explicit MediaSourceOutputPin(base_classes_port::BaseFilter* filter);

  // Once, before the filter joins a graph.
  HRESULT AttachStream(ComPtr<ISourceStream> stream);

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // IAsyncReader; the flushes are also those of IPin.
  STDMETHODIMP RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                                IMemAllocator** actual) override;
  STDMETHODIMP Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHODIMP SyncReadAligned(IMediaSample* sample) override;
  STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  HRESULT CheckMediaType(const MediaType& type) override;
  HRESULT GetMediaType(int index, MediaType* type) override;
  HRESULT CheckConnect(IPin* peer) override;
  HRESULT CompleteConnect(IPin* peer) override;
  HRESULT BreakConnect() override;

 private:
  HRESULT ReadAt(int64_t position, int32_t count, void* buffer, uint32_t& bytes_read);

  MediaType offered_type_;
  ComPtr<ISourceStream> stream_;
  base::Lock read_lock_;  // Another vendor's parser may read from several threads.
  std::atomic<bool> reader_queried_ = false;
};

}  // namespace tarvo
