/*
 * Walks a filter's pins or a pin's media types, with the choice and the use of each item passed in
 * as functions. Selectors only look at a pin, while handlers receive ownership of the item. The
 * GetFirst functions combine the two: they run a walk that stores its find in a local or in `out`,
 * then reduce the outcome to S_OK or E_FAIL.
 */
#include "filter_base/pin_walkers.h"

#include <memory>

#include "base/hresult.h"

namespace tarvo {

EnumSelector<IPin> PinDirectionSelector(PIN_DIRECTION direction) {
  return [direction](IPin* pin) {
    PIN_DIRECTION actual;
    return pin && SUCCEEDED(pin->QueryDirection(&actual)) && actual == direction;
  };
}

EnumSelector<IPin> PinConnectionStateSelector(bool connected) {
  return [connected](IPin* pin) {
    ComPtr<IPin> peer;
    // Any failure of ConnectedTo counts as unconnected. The null test stands apart from the
    // comparison, so a null pin is rejected for both values of `connected`.
    return pin && SUCCEEDED(pin->ConnectedTo(&peer)) == connected;
  };
}

EnumSelector<IPin> PinConnectionMajorTypeSelector(const GUID& major_type) {
  // The GUID is captured by value, as the selector may outlive the caller's reference.
  return [major_type](IPin* pin) {
    MediaType type;
    return pin && SUCCEEDED(pin->ConnectionMediaType(type.Receive())) &&
           type.majortype == major_type;
  };
}

// Both selectors must be non-empty, since calling an empty std::function throws. The second runs
// only when the first has not settled the answer.
EnumSelector<IPin> CompoundSelector(EnumSelector<IPin> first, EnumSelector<IPin> second,
                                    bool conjunction) {
  return [=](IPin* pin) {
    return conjunction ? first(pin) && second(pin) : first(pin) || second(pin);
  };
}

// The handler keeps the bare pointer, so the vector must outlive it.
EnumHandler<ComPtr<IPin>> GeneralCollector(std::vector<ComPtr<IPin>>* pins) {
  return [pins](ComPtr<IPin> pin) {
    pins->push_back(std::move(pin));
    return true;
  };
}

HRESULT EnumeratePins(IBaseFilter* filter, const EnumSelector<IPin>& selector, bool all,
                      const EnumHandler<ComPtr<IPin>>& handler) {
  if (!filter || !handler) return E_POINTER;
  ComPtr<IEnumPins> pins;
  RETURN_IF_FAILED(filter->EnumPins(&pins));
  RETURN_IF_FAILED(pins->Reset());
  HRESULT result = S_FALSE;
  for (ComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK;) {
    if (selector && !selector(pin.get())) continue;
    result = S_OK;
    // `all` has to be tested as well as the handler's answer, because the collectors always ask to
    // go on.
    if (!handler(std::move(pin)) || !all) break;
  }
  return result;
}

HRESULT EnumerateMediaTypes(IPin* pin, const EnumHandler<MediaType>& handler) {
  if (!pin || !handler) return E_POINTER;
  ComPtr<IEnumMediaTypes> types;
  RETURN_IF_FAILED(pin->EnumMediaTypes(&types));
  RETURN_IF_FAILED(types->Reset());
  AM_MEDIA_TYPE* first = nullptr;
  if (types->Next(1, &first, nullptr) != S_OK) return S_FALSE;
  // Adopt takes over the allocated type, so nothing is left to free here. With a single visit, the
  // handler's answer has no effect.
  handler(MediaType::Adopt(first));
  return S_OK;
}

HRESULT GetFirstPin(IPin** out, IBaseFilter* filter, const EnumSelector<IPin>& selector) {
  if (!out) return E_POINTER;
  ComPtr<IPin> found;
  // The result can be ignored: after any failure `found` is still null, which gives E_FAIL below.
  // std::addressof is needed because `&` on a ComPtr yields the inner pointer's address.
  EnumeratePins(filter, selector, false, SimpleCollector(std::addressof(found)));
  *out = found.Detach();
  return *out ? S_OK : E_FAIL;
}

HRESULT GetFirstPinByDirection(IPin** out, IBaseFilter* filter, PIN_DIRECTION direction) {
  return GetFirstPin(out, filter, PinDirectionSelector(direction));
}

HRESULT GetFirstUnconnectedInputPin(IPin** out, IBaseFilter* filter) {
  return GetFirstPin(out, filter,
                     CompoundSelector(PinDirectionSelector(PINDIR_INPUT),
                                      PinConnectionStateSelector(false), true));
}

HRESULT GetFirstMediaType(MediaType* out, IPin* pin) {
  if (!out) return E_POINTER;
  *out = MediaType();
  return EnumerateMediaTypes(pin, SimpleCollector(out)) == S_OK ? S_OK : E_FAIL;
}

}  // namespace tarvo
