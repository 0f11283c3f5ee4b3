/*
 * Walks a filter's pins or a pin's media types through one template that implements the COM
 * enumerator methods, while a small list type supplies what differs. A list tells its current
 * version, whether an index exists, and the item at an index, which the caller then owns. Next and
 * Skip first compare the recorded version with the list's present one and refuse to go on when
 * they differ.
 */
#include "filter_base/enumerators.h"

#include "base/hresult.h"
#include "core/unknown.h"
#include "filter_base/base_pin.h"

namespace tarvo::base_classes_port {
namespace {

struct PinList {
  using Interface = IEnumPins;
  using Item = IPin;

  int version() const { return filter->pin_version(); }
  bool Has(int index) const { return index < filter->GetPinCount(); }
  // The reference held by the temporary ComPtr passes to the caller, who must release the pin.
  IPin* Fetch(int index) const {
    return Has(index) ? ComPtr<IPin>(filter->GetPin(index)).Detach() : nullptr;
  }

  ComPtr<BaseFilter> filter;
};

struct MediaTypeList {
  using Interface = IEnumMediaTypes;
  using Item = AM_MEDIA_TYPE;

  // Constant, so an enumerator of media types is never out of sync.
  int version() const { return 0; }
  bool Has(int index) const {
    MediaType type;
    return pin->GetMediaType(index, &type) == S_OK;
  }
  AM_MEDIA_TYPE* Fetch(int index) const {
    MediaType type;
    return pin->GetMediaType(index, &type) == S_OK ? type.AllocateCopy() : nullptr;
  }

  ComPtr<BasePin> pin;
};

template <class List>
class Enumerator : public Unknown<typename List::Interface> {
 public:
  Enumerator(List list, int version, int position)
      : list_(std::move(list)), version_(version), position_(position) {}

  // Asked for 3 items with 2 left, it stores two and a null, sets `fetched` to 2 and returns
  // S_FALSE.
  STDMETHODIMP Next(ULONG count, typename List::Item** items, ULONG* fetched) override {
    if (!items) return E_POINTER;
    if (!fetched && count > 1) return E_INVALIDARG;
    if (fetched) *fetched = 0;
    RETURN_IF_FAILED(CheckVersion());
    for (ULONG i = 0; i < count; ++i) {
      items[i] = list_.Fetch(position_);
      if (!items[i]) return S_FALSE;
      ++position_;
      if (fetched) ++*fetched;
    }
    return S_OK;
  }

  STDMETHODIMP Skip(ULONG count) override {
    RETURN_IF_FAILED(CheckVersion());
    for (; count > 0; --count, ++position_) {
      if (!list_.Has(position_)) return S_FALSE;
    }
    return S_OK;
  }

  STDMETHODIMP Reset() override {
    // Taking on the present version is what lets an enumerator that fell out of sync go on.
    version_ = list_.version();
    position_ = 0;
    return S_OK;
  }

  // The clone inherits the recorded version too, so a clone of a stale enumerator is just as
  // stale.
  STDMETHODIMP Clone(typename List::Interface** out) override {
    return MakeCom<Enumerator>(list_, version_, position_).CopyTo(out);
  }

 private:
  HRESULT CheckVersion() const {
    return version_ == list_.version() ? S_OK : VFW_E_ENUM_OUT_OF_SYNC;
  }

  const List list_;
  int version_;
  int position_;
};

}  // namespace

ComPtr<IEnumPins> MakePinEnumerator(BaseFilter* filter) {
  return MakeCom<Enumerator<PinList>>(PinList{filter}, filter->pin_version(), 0);
}

ComPtr<IEnumMediaTypes> MakeMediaTypeEnumerator(BasePin* pin) {
  return MakeCom<Enumerator<MediaTypeList>>(MediaTypeList{pin}, 0, 0);
}

}  // namespace tarvo::base_classes_port
