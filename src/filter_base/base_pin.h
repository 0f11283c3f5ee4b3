#pragma once

#include <dshow.h>

#include <atomic>
#include <limits>

#include "base/com_ptr.h"
#include "base/lock.h"
#include "core/unknown.h"
#include "filter_base/base_filter.h"
#include "filter_base/media_type.h"

namespace tarvo::base_classes_port {

// A pin: connecting and agreeing on a media type. Its name and ID are empty.
//
// A pin belongs to its filter, as a member or through a unique_ptr, and a reference to the pin
// counts on the filter. The hooks below run under the filter lock.
class BasePin : public Unknown<IPin, IQualityControl> {
 public:
  struct Segment {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = std::numeric_limits<REFERENCE_TIME>::max();
    double rate = 1.0;
  };

  ~BasePin() override;

  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // IPin. BeginFlush and EndFlush are left to the subclass.
  STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** peer) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IQualityControl. Notify answers E_NOTIMPL.
  STDMETHODIMP Notify(IBaseFilter* sender, Quality quality) override;
  STDMETHODIMP SetSink(IQualityControl* sink) override;

  // S_OK accepts the type; anything else, S_FALSE included, refuses it. Also called without the
  // filter lock, for QueryAccept and for a format change in mid-stream.
  virtual HRESULT CheckMediaType(const MediaType& type) = 0;
  // The preferred types in order; anything but S_OK ends the list, which is empty by default.
  virtual HRESULT GetMediaType(int index, MediaType* type);
  // Records the connection's type. The streaming thread may call it for a format change.
  virtual HRESULT SetMediaType(const MediaType& type);
  // The first and the last step of an attempt to connect. BreakConnect follows a failed attempt as
  // well as a disconnection.
  virtual HRESULT CheckConnect(IPin* peer);
  virtual HRESULT CompleteConnect(IPin* peer);
  virtual HRESULT BreakConnect();
  // The filter leaves the stopped state, returns to it, or starts running. Connected pins only.
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME start);

  BaseFilter* filter() const { return filter_; }
  base::Lock& lock() const { return filter_->lock(); }
  PIN_DIRECTION direction() const { return direction_; }
  // The pin at the other end, or null.
  ComPtr<IPin> peer() const;
  bool IsConnected() const { return peer().get() != nullptr; }
  // For the streaming thread, or while the filter is stopped; others use ConnectionMediaType.
  const MediaType& media_type() const { return media_type_; }
  Segment segment() const;

 protected:
  BasePin(BaseFilter* filter, PIN_DIRECTION direction);

  // The quality manager given to SetSink, or null.
  IQualityControl* quality_sink() const { return quality_sink_; }

 private:
  HRESULT TryMediaTypes(IPin* receiver, IPin* proposer, const MediaType& pattern);
  HRESULT AttemptConnection(IPin* receiver, const MediaType& type);
  HRESULT BeginConnection(IPin* peer, const MediaType& type);
  void AbandonConnection();
  void SetPeer(IPin* peer);

  BaseFilter* const filter_;
  const PIN_DIRECTION direction_;
  std::atomic<IQualityControl*> quality_sink_ = nullptr;  // Not counted, by SetSink's contract.

  mutable base::Lock fields_lock_;  // No other lock is taken while this one is held.
  ComPtr<IPin> peer_;
  MediaType media_type_;
  Segment segment_;
};

}  // namespace tarvo::base_classes_port
