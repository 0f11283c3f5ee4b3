#pragma once

#include <dshow.h>

#include <functional>
#include <utility>
#include <vector>

#include "base/com_ptr.h"
#include "filter_base/media_type.h"

// Finding pins and media types without writing an enumeration loop.
namespace tarvo {

template <typename T>
using EnumSelector = std::function<bool(T*)>;
// Owns the item it is given; returns true to go on.
template <typename T>
using EnumHandler = std::function<bool(T)>;

// Each rejects a null pin and a pin that it cannot query.
EnumSelector<IPin> PinDirectionSelector(PIN_DIRECTION direction);
EnumSelector<IPin> PinConnectionStateSelector(bool connected);
EnumSelector<IPin> PinConnectionMajorTypeSelector(const GUID& major_type);

// `first && second` or `first || second`.
EnumSelector<IPin> CompoundSelector(EnumSelector<IPin> first, EnumSelector<IPin> second,
                                    bool conjunction);

template <typename T>
EnumHandler<T> SimpleCollector(T* out) {
  return [out](T item) {
    *out = std::move(item);
    return true;
  };
}
EnumHandler<ComPtr<IPin>> GeneralCollector(std::vector<ComPtr<IPin>>* pins);

// Hands the first pin that `selector` accepts, or all of them, to `handler`; an empty selector
// accepts every pin. S_FALSE when none was accepted.
HRESULT EnumeratePins(IBaseFilter* filter, const EnumSelector<IPin>& selector, bool all,
                      const EnumHandler<ComPtr<IPin>>& handler);
// Visits the pin's first preferred type only. S_FALSE when it has none.
HRESULT EnumerateMediaTypes(IPin* pin, const EnumHandler<MediaType>& handler);

// E_FAIL, with `out` cleared, when there is none.
HRESULT GetFirstPin(IPin** out, IBaseFilter* filter, const EnumSelector<IPin>& selector);
HRESULT GetFirstPinByDirection(IPin** out, IBaseFilter* filter, PIN_DIRECTION direction);
HRESULT GetFirstUnconnectedInputPin(IPin** out, IBaseFilter* filter);
HRESULT GetFirstMediaType(MediaType* out, IPin* pin);

}  // namespace tarvo
