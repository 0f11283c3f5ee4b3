/*
 * Connects two pins and keeps what they agreed on. Connect picks candidate types and tries each
 * with AttemptConnection, which prepares this pin, calls the receiver's ReceiveConnection and then
 * completes its own side; a failure at any step is rolled back, so the next type starts from an
 * unconnected pin. Connecting and disconnecting need a stopped filter and run under the filter
 * lock. fields_lock_ guards the peer, type and segment, which other threads may ask for at any
 * time.
 */
#include "filter_base/base_pin.h"

#include <utility>

#include "base/hresult.h"
#include "filter_base/enumerators.h"

namespace tarvo::base_classes_port {
namespace {

// Results that only say "not this type", as against why no type at all can work.
bool IsPlainRefusal(HRESULT result) {
  // Success codes count as refusals too, because CheckMediaType may refuse with S_FALSE.
  return SUCCEEDED(result) || result == E_FAIL || result == E_INVALIDARG ||
         result == VFW_E_TYPE_NOT_ACCEPTED || result == VFW_E_NO_ACCEPTABLE_TYPES;
}

}  // namespace

BasePin::BasePin(BaseFilter* filter, PIN_DIRECTION direction)
    : filter_(filter), direction_(direction) {}

BasePin::~BasePin() = default;

// The pin keeps no count of its own: holding a pin keeps the whole filter alive, and releasing it
// never deletes the pin alone.
ULONG BasePin::NonDelegatingAddRef() { return filter_->AddRef(); }

ULONG BasePin::NonDelegatingRelease() { return filter_->Release(); }

HRESULT BasePin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
  if (!receiver) return E_POINTER;
  base::AutoLock hold(lock());
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (!filter_->IsStopped()) return VFW_E_NOT_STOPPED;

  const MediaType pattern = type ? MediaType(*type) : MediaType();
  // A complete type gets a single attempt, with no search through either pin's list.
  if (!pattern.IsPartiallySpecified()) return AttemptConnection(receiver, pattern);

  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  // The receiver's preferred types are tried before this pin's own. A specific reason from the
  // second round replaces one from the first.
  for (IPin* proposer : {receiver, static_cast<IPin*>(this)}) {
    const HRESULT result = TryMediaTypes(receiver, proposer, pattern);
    if (SUCCEEDED(result)) return S_OK;
    if (!IsPlainRefusal(result)) failure = result;
  }
  return failure;
}

HRESULT BasePin::TryMediaTypes(IPin* receiver, IPin* proposer, const MediaType& pattern) {
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(proposer->EnumMediaTypes(&types))) return failure;
  AM_MEDIA_TYPE* next = nullptr;
  while (types->Next(1, &next, nullptr) == S_OK) {
    // Takes ownership of the enumerated type, so it is freed on each round, including those
    // skipped by continue.
    const MediaType type = MediaType::Adopt(next);
    if (!type.MatchesPartial(pattern)) continue;
    const HRESULT result = AttemptConnection(receiver, type);
    if (SUCCEEDED(result)) return S_OK;
    // Keeps the first specific reason. If three types fail with VFW_E_TYPE_NOT_ACCEPTED,
    // E_OUTOFMEMORY and VFW_E_TYPE_NOT_ACCEPTED, the caller gets E_OUTOFMEMORY.
    if (IsPlainRefusal(failure) && !IsPlainRefusal(result)) failure = result;
  }
  return failure;
}

HRESULT BasePin::AttemptConnection(IPin* receiver, const MediaType& type) {
  HRESULT result = BeginConnection(receiver, type);
  if (SUCCEEDED(result)) result = receiver->ReceiveConnection(this, &type);
  if (SUCCEEDED(result)) {
    result = CompleteConnect(receiver);
    // The receiver already considers itself connected at this point, so it must be told to let go.
    if (FAILED(result)) receiver->Disconnect();
  }
  // Runs even when BeginConnection failed before setting a peer, so BreakConnect overrides must
  // cope with a connection that was barely begun.
  if (FAILED(result)) AbandonConnection();
  return result;
}

HRESULT BasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  base::AutoLock hold(lock());
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (!filter_->IsStopped()) return VFW_E_NOT_STOPPED;

  // The receiving half of AttemptConnection. It undoes its own failure, so the connector need not
  // call Disconnect after a refusal.
  HRESULT result = BeginConnection(connector, MediaType(*type));
  if (SUCCEEDED(result)) result = CompleteConnect(connector);
  if (SUCCEEDED(result)) return S_OK;
  AbandonConnection();
  return result;
}

HRESULT BasePin::BeginConnection(IPin* peer, const MediaType& type) {
  RETURN_IF_FAILED(CheckConnect(peer));
  // S_FALSE must become a real error here: returned as it is, it would pass SUCCEEDED and the
  // refused type would be connected.
  if (const HRESULT result = CheckMediaType(type); result != S_OK) {
    return IsPlainRefusal(result) ? VFW_E_TYPE_NOT_ACCEPTED : result;
  }
  // The peer is set before the type, so an override of SetMediaType can already reach it through
  // peer().
  SetPeer(peer);
  return SetMediaType(type);
}

void BasePin::AbandonConnection() {
  // BreakConnect runs while peer() still names the other pin; its result is ignored, as the
  // attempt has failed already.
  BreakConnect();
  SetPeer(nullptr);
}

HRESULT BasePin::Disconnect() {
  base::AutoLock hold(lock());
  if (!filter_->IsStopped()) return VFW_E_NOT_STOPPED;
  if (!IsConnected()) return S_FALSE;
  // If BreakConnect fails, the peer stays set and the pin remains connected.
  RETURN_IF_FAILED(BreakConnect());
  SetPeer(nullptr);
  return S_OK;
}

void BasePin::SetPeer(IPin* peer) {
  // Takes a reference to the new peer and, after the swap, holds the old one. Being declared
  // before the lock, it releases that one after unlocking, which matters because a pin's release
  // counts on its filter.
  ComPtr<IPin> replaced(peer);
  base::AutoLock hold(fields_lock_);
  std::swap(peer_, replaced);
}

ComPtr<IPin> BasePin::peer() const {
  base::AutoLock hold(fields_lock_);
  return peer_;
}

HRESULT BasePin::ConnectedTo(IPin** out) {
  RETURN_IF_FAILED(peer().CopyTo(out));
  return *out ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT BasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // One hold covers both the peer test and the copy. An unconnected pin still fills in an empty
  // type, so the caller's structure is defined.
  base::AutoLock hold(fields_lock_);
  if (!peer_) {
    MediaType().CopyTo(type);
    return VFW_E_NOT_CONNECTED;
  }
  media_type_.CopyTo(type);
  return S_OK;
}

HRESULT BasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  // The caller owns this reference to the filter and must release it.
  info->pFilter = ComPtr<IBaseFilter>(filter_).Detach();
  info->dir = direction_;
  info->achName[0] = L'\0';
  return S_OK;
}

HRESULT BasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = direction_;
  return S_OK;
}

HRESULT BasePin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(wchar_t)));
  if (!*id) return E_OUTOFMEMORY;
  **id = L'\0';
  return S_OK;
}

HRESULT BasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // Errors are folded into S_FALSE, so the caller learns only whether the type is accepted.
  return CheckMediaType(MediaType(*type)) == S_OK ? S_OK : S_FALSE;
}

HRESULT BasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  return MakeMediaTypeEnumerator(this).CopyTo(types);
}

HRESULT BasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT BasePin::EndOfStream() { return S_OK; }

HRESULT BasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // The three values are stored under one hold, so segment() cannot return a mixture of two
  // segments.
  base::AutoLock hold(fields_lock_);
  segment_ = {start, stop, rate};
  return S_OK;
}

BasePin::Segment BasePin::segment() const {
  base::AutoLock hold(fields_lock_);
  return segment_;
}

HRESULT BasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT BasePin::SetSink(IQualityControl* sink) {
  quality_sink_ = sink;
  return S_OK;
}

HRESULT BasePin::GetMediaType(int, MediaType*) { return E_UNEXPECTED; }

HRESULT BasePin::SetMediaType(const MediaType& type) {
  // ConnectionMediaType may be copying the type on another thread during a format change.
  base::AutoLock hold(fields_lock_);
  media_type_ = type;
  return S_OK;
}

HRESULT BasePin::CheckConnect(IPin* peer) {
  PIN_DIRECTION peer_direction;
  RETURN_IF_FAILED(peer->QueryDirection(&peer_direction));
  return peer_direction == direction_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT BasePin::CompleteConnect(IPin*) { return S_OK; }

HRESULT BasePin::BreakConnect() { return S_OK; }

HRESULT BasePin::Active() { return S_OK; }

HRESULT BasePin::Inactive() { return S_OK; }

HRESULT BasePin::Run(REFERENCE_TIME) { return S_OK; }

}  // namespace tarvo::base_classes_port
