#pragma once

#include <dshow.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "base/lock.h"
#include "core/unknown.h"

namespace tarvo::base_classes_port {

// A fixed pool of equal buffers in ordinary memory, for any thread. Every sample keeps the pool
// alive, and gives its buffer back when its last reference goes.
class MemAllocator : public Unknown<IMemAllocator> {
 public:
  MemAllocator() { ++live_count_; }
  ~MemAllocator() override { --live_count_; }

  // An allocator can outlive its filter, so a filter DLL must count these too before it unloads.
  static int live_count() { return live_count_; }

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* properties) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                         DWORD flags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override;

 private:
  friend class MediaSample;

  HRESULT AllocateBuffers();
  void TakeBack(std::byte* buffer);
  void FreeBuffersIfUnused();

  static inline std::atomic<int> live_count_ = 0;

  base::Lock lock_;
  base::ConditionVariable changed_;
  ALLOCATOR_PROPERTIES properties_ = {};
  bool committed_ = false;
  long outstanding_ = 0;
  std::unique_ptr<std::byte[]> memory_;
  std::vector<std::byte*> free_;
};

}  // namespace tarvo::base_classes_port
