#pragma once

#include "filter_base/transform_filter.h"

namespace tarvo::base_classes_port {

// A transform that changes samples where they lie; its output type is its input type. It copies a
// sample first only when the upstream buffers are read-only or the downstream pin insists on an
// allocator of its own. A subclass supplies CheckInputType and Transform.
class TransInPlaceFilter : public TransformFilter {
 public:
  HRESULT CheckTransform(const MediaType& input, const MediaType& output) override;
  HRESULT GetMediaType(int index, MediaType* output) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  bool SharesInputAllocator() override;
  HRESULT Receive(IMediaSample* sample) override;

  // S_FALSE delivers nothing.
  virtual HRESULT Transform(IMediaSample* sample) = 0;

 protected:
  using TransformFilter::TransformFilter;

 private:
  HRESULT Transform(IMediaSample* input, IMediaSample* output) final;
};

}  // namespace tarvo::base_classes_port
