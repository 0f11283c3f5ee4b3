/*
 * Cuts one block of memory into equal buffers and lends them out as samples. SetProperties fixes
 * the layout while the pool is idle, Commit allocates the block, GetBuffer takes a buffer from
 * `free_`, and TakeBack puts it back. `lock_` guards the pool's state, and `changed_` wakes
 * threads that wait in GetBuffer. After Decommit the block stays until `outstanding_` falls to 0,
 * since samples still point into it.
 */
#include "filter_base/mem_allocator.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <new>

#include "base/hresult.h"
#include "filter_base/media_sample.h"

namespace tarvo::base_classes_port {

HRESULT MemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  const ALLOCATOR_PROPERTIES wanted = *request;
  if (wanted.cbAlign <= 0 || !std::has_single_bit(static_cast<ULONG>(wanted.cbAlign))) {
    return VFW_E_BADALIGN;
  }
  if (wanted.cBuffers < 0 || wanted.cbBuffer < 0 || wanted.cbPrefix < 0) return E_INVALIDARG;
  // The alignment applies to the start of the prefix, and to the size with it.
  const int64_t stride = (int64_t{wanted.cbBuffer} + wanted.cbPrefix + wanted.cbAlign - 1) /
                         wanted.cbAlign * wanted.cbAlign;
  if (stride > std::numeric_limits<long>::max()) return E_OUTOFMEMORY;

  base::AutoLock hold(lock_);
  if (committed_) return VFW_E_ALREADY_COMMITTED;
  if (outstanding_ > 0) return VFW_E_BUFFERS_OUTSTANDING;
  properties_ = wanted;
  // The rounding goes to the caller as extra room: with cbBuffer 1001, cbPrefix 8 and cbAlign 16
  // the stride is 1024, so cbBuffer becomes 1016.
  properties_.cbBuffer = static_cast<long>(stride - wanted.cbPrefix);
  *actual = properties_;
  return S_OK;
}

HRESULT MemAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
  if (!properties) return E_POINTER;
  base::AutoLock hold(lock_);
  *properties = properties_;
  return S_OK;
}

HRESULT MemAllocator::Commit() {
  base::AutoLock hold(lock_);
  // A block kept alive by outstanding samples is used again as it is. Its layout still fits,
  // because SetProperties refuses changes while samples are out.
  if (!memory_) RETURN_IF_FAILED(AllocateBuffers());
  committed_ = true;
  return S_OK;
}

HRESULT MemAllocator::AllocateBuffers() {
  const auto [count, size, alignment, prefix] = properties_;
  if (count == 0 || size == 0) return VFW_E_SIZENOTSET;
  const int64_t stride = int64_t{size} + prefix;
  // std::align may skip up to `alignment` - 1 bytes at the front, which the added `alignment`
  // covers.
  const int64_t total = stride * count + alignment;
  if (total > std::numeric_limits<long>::max()) return E_OUTOFMEMORY;
  try {
    // With room for every pointer reserved here, push_back need not allocate, neither below nor in
    // TakeBack.
    free_.reserve(count);
    memory_ = std::make_unique_for_overwrite<std::byte[]>(total);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  void* first = memory_.get();
  size_t space = total;
  std::align(alignment, stride * count, first, space);
  for (long i = 0; i < count; ++i) {
    free_.push_back(static_cast<std::byte*>(first) + i * stride + prefix);
  }
  return S_OK;
}

HRESULT MemAllocator::Decommit() {
  base::AutoLock hold(lock_);
  committed_ = false;
  FreeBuffersIfUnused();
  changed_.NotifyAll();
  return S_OK;
}

HRESULT MemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*,
                                DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  base::AutoLock hold(lock_);
  const auto decided = [this] { return !committed_ || !free_.empty(); };
  if ((flags & AM_GBF_NOWAIT) && !decided()) return VFW_E_TIMEOUT;
  changed_.Wait(lock_, decided);
  // A decommit wins even when a buffer is free.
  if (!committed_) return VFW_E_NOT_COMMITTED;
  *sample = MakeCom<MediaSample>(this, std::span(free_.back(), properties_.cbBuffer)).Detach();
  free_.pop_back();
  ++outstanding_;
  return S_OK;
}

// Only an allocator's own samples call this, and ours use TakeBack.
HRESULT MemAllocator::ReleaseBuffer(IMediaSample*) { return E_UNEXPECTED; }

void MemAllocator::TakeBack(std::byte* buffer) {
  base::AutoLock hold(lock_);
  free_.push_back(buffer);
  --outstanding_;
  FreeBuffersIfUnused();
  // One returned buffer can serve one waiter; Decommit wakes them all, because each has to fail.
  changed_.NotifyOne();
}

void MemAllocator::FreeBuffersIfUnused() {
  if (committed_ || outstanding_ > 0) return;
  free_.clear();
  memory_.reset();
}

}  // namespace tarvo::base_classes_port
