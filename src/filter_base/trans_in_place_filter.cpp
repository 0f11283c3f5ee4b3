/*
 * Chooses for each sample between changing it in place and copying it first. The copying path runs
 * through TransformFilter::Receive, which calls the private two-argument Transform, and that ends
 * in the same one-argument Transform.
 */
#include "filter_base/trans_in_place_filter.h"

#include "base/hresult.h"
#include "filter_base/sample_data.h"

namespace tarvo::base_classes_port {

HRESULT TransInPlaceFilter::CheckTransform(const MediaType& input, const MediaType& output) {
  return input == output ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TransInPlaceFilter::GetMediaType(int index, MediaType* output) {
  if (index < 0) return E_INVALIDARG;
  // The only type on offer is that of the input connection, so this fails until the input is
  // connected.
  return index == 0 ? input().ConnectionMediaType(output->Receive()) : VFW_S_NO_MORE_ITEMS;
}

HRESULT TransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator,
                                             ALLOCATOR_PROPERTIES* request) {
  if (!input().allocator()) return VFW_E_NO_ALLOCATOR;
  ALLOCATOR_PROPERTIES upstream = {};
  RETURN_IF_FAILED(input().allocator()->GetProperties(&upstream));
  // Asking for buffers of the upstream size leaves room for a whole input sample when it has to be
  // copied.
  return RequestBuffers(allocator, request, upstream.cBuffers, upstream.cbBuffer);
}

bool TransInPlaceFilter::SharesInputAllocator() { return !input().IsReadOnly(); }

HRESULT TransInPlaceFilter::Receive(IMediaSample* sample) {
  // Control data goes to the base class too, which forwards it untransformed.
  if (input().sample_properties().dwStreamId != AM_STREAM_MEDIA ||
      output().allocator() != input().allocator() || input().IsReadOnly()) {
    return TransformFilter::Receive(sample);
  }
  const HRESULT result = Transform(sample);
  if (result == S_OK) return output().Deliver(sample);
  return FAILED(result) ? result : S_OK;
}

HRESULT TransInPlaceFilter::Transform(IMediaSample* input, IMediaSample* output) {
  RETURN_IF_FAILED(SetSampleData(output, SampleData(input)));
  return Transform(output);
}

}  // namespace tarvo::base_classes_port
