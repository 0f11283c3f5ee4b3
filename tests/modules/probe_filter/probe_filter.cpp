// A filter library as the player loads it by path: it accepts a video stream on its input, offers
// nothing on its output, and writes what happens to it to the file that PROBE_FILTER_LOG names, one
// line per event. The class ID is the one that the player looks for in "MPCVideoDec.ax", under
// which name tests install it. With PROBE_FILTER_FAULT set to "EnumPins", the filter writes to
// address 0x10 whenever it is asked for its pins, as a broken library would. Set to "Receive", it
// offers 64x48 RGB32 pictures on its output, and the first sample that it receives makes it fault
// while it holds its streaming lock, which its Stop then waits for: a decoder that the fault has
// left locked.

#include <windows.h>

#include <atomic>
#include <string>

#include "core/unknown.h"
#include "filter_base/base_filter.h"
#include "filter_base/base_input_pin.h"
#include "filter_base/base_output_pin.h"

namespace {

using namespace tarvo;

constexpr CLSID kProbeFilter = {
    0x008BAC12, 0xFBAF, 0x497B, {0x96, 0x70, 0xBC, 0x6F, 0x6F, 0xBA, 0xE2, 0xC4}};

std::atomic<int> g_objects = 0;
std::atomic<int> g_locks = 0;

// Plain system calls, so that it works in DllMain too.
void Log(const std::string& line) {
  wchar_t path[MAX_PATH];
  if (!GetEnvironmentVariableW(L"PROBE_FILTER_LOG", path, MAX_PATH)) return;
  const HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

bool FaultsIn(const wchar_t* method) {
  wchar_t value[64];
  const DWORD length = GetEnvironmentVariableW(L"PROBE_FILTER_FAULT", value, std::size(value));
  return length > 0 && length < std::size(value) && std::wstring(value) == method;
}

int* volatile g_bad_address = reinterpret_cast<int*>(0x10);

class ProbeFilter;

class ProbePin : public base_classes_port::BaseInputPin {
 public:
  explicit ProbePin(ProbeFilter* filter);

  STDMETHODIMP Receive(IMediaSample* sample) override;

  HRESULT CheckMediaType(const MediaType& type) override {
    return type.majortype == MEDIATYPE_Video ? S_OK : S_FALSE;
  }
  HRESULT CompleteConnect(IPin* peer) override;

 private:
  ProbeFilter* const filter_;
};

// Leads nowhere, but lets the graph go on to look for what would follow a decoder; or offers
// pictures that never come, for the filter that faults on receiving.
class NowherePin : public base_classes_port::BaseOutputPin {
 public:
  explicit NowherePin(base_classes_port::BaseFilter* filter) : BaseOutputPin(filter) {}

  HRESULT CheckMediaType(const MediaType& type) override {
    return FaultsIn(L"Receive") && type.majortype == MEDIATYPE_Video &&
                   type.subtype == MEDIASUBTYPE_RGB32
               ? S_OK
               : S_FALSE;
  }
  HRESULT GetMediaType(int index, MediaType* type) override {
    if (index != 0 || !FaultsIn(L"Receive")) return VFW_S_NO_MORE_ITEMS;
    VIDEOINFOHEADER header = {};
    header.bmiHeader = {.biSize = sizeof(BITMAPINFOHEADER),
                        .biWidth = 64,
                        .biHeight = 48,
                        .biPlanes = 1,
                        .biBitCount = 32,
                        .biCompression = BI_RGB,
                        .biSizeImage = 64 * 48 * 4};
    *type = MediaType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = header.bmiHeader.biSizeImage;
    type->SetFormat(FORMAT_VideoInfo, header);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    if (!FaultsIn(L"Receive")) return E_FAIL;
    request->cBuffers = 1;
    request->cbBuffer = 64 * 48 * 4;
    ALLOCATOR_PROPERTIES granted = {};
    return allocator->SetProperties(request, &granted);
  }
};

class ProbeFilter : public base_classes_port::BaseFilter {
 public:
  explicit ProbeFilter(IUnknown* outer)
      : BaseFilter(kProbeFilter, outer), input_(this), output_(this) {
    InitializeCriticalSection(&streaming_);
    ++g_objects;
    Log(std::string("create outer=") + (outer ? "1" : "0"));
  }
  ~ProbeFilter() override {
    Log("destroy");
    DeleteCriticalSection(&streaming_);
    --g_objects;
  }

  STDMETHODIMP Stop() override {
    EnterCriticalSection(&streaming_);
    LeaveCriticalSection(&streaming_);
    return BaseFilter::Stop();
  }

  void ReceiveAndFault() {
    EnterCriticalSection(&streaming_);
    Log("receive");
    *g_bad_address = 1;
    LeaveCriticalSection(&streaming_);
  }

  STDMETHODIMP EnumPins(IEnumPins** pins) override {
    if (FaultsIn(L"EnumPins")) *g_bad_address = 1;
    return BaseFilter::EnumPins(pins);
  }

  int GetPinCount() override { return 2; }
  base_classes_port::BasePin* GetPin(int index) override {
    return index == 0   ? static_cast<base_classes_port::BasePin*>(&input_)
           : index == 1 ? &output_
                        : nullptr;
  }

  // Whether the outer object is the identity, and hands out this filter's own interfaces.
  bool IsAggregated() {
    ComPtr<IUnknown> identity;
    ComPtr<IBaseFilter> filter;
    owner()->QueryInterface(IID_IUnknown, identity.PutVoid());
    owner()->QueryInterface(IID_IBaseFilter, filter.PutVoid());
    return identity.get() == owner() && owner() != inner() &&
           filter.get() == static_cast<IBaseFilter*>(this);
  }

 private:
  ProbePin input_;
  NowherePin output_;
  CRITICAL_SECTION streaming_;
};

ProbePin::ProbePin(ProbeFilter* filter) : BaseInputPin(filter), filter_(filter) {}

HRESULT ProbePin::Receive(IMediaSample* sample) {
  if (FaultsIn(L"Receive")) filter_->ReceiveAndFault();
  return BaseInputPin::Receive(sample);
}

HRESULT ProbePin::CompleteConnect(IPin* peer) {
  Log(std::string("connect identity=") + (filter_->IsAggregated() ? "1" : "0"));
  return BaseInputPin::CompleteConnect(peer);
}

class Factory final : public IClassFactory {
 public:
  HRESULT __stdcall QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != IID_IClassFactory) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    return S_OK;
  }
  ULONG __stdcall AddRef() override { return 2; }
  ULONG __stdcall Release() override { return 1; }

  HRESULT __stdcall CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    const ComPtr<IUnknown> filter = MakeInner<ProbeFilter>(outer);
    return filter->QueryInterface(iid, out);
  }
  HRESULT __stdcall LockServer(BOOL lock) override {
    g_locks += lock ? 1 : -1;
    return S_OK;
  }
};

Factory g_factory;

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void* reserved) {
  if (reason == DLL_PROCESS_ATTACH) Log("attach");
  // Without `reserved`, the library is being freed rather than the process ending.
  if (reason == DLL_PROCESS_DETACH && !reserved) Log("free");
  return TRUE;
}

HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != kProbeFilter) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

HRESULT __stdcall DllCanUnloadNow() {
  const bool unused = g_objects == 0 && g_locks == 0;
  Log(std::string("can unload=") + (unused ? "1" : "0"));
  return unused ? S_OK : S_FALSE;
}

void __stdcall tarvo_SetPlayerConfigDelegate(void* settings) {
  Log("settings=" + std::to_string(reinterpret_cast<uintptr_t>(settings)));
}

}  // extern "C"
