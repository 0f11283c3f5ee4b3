#include "runtime/exception_report.h"

#include "base/com_ptr.h"
#include "base/lock.h"
#include "core/unknown.h"
#include "runtime/structured_exception.h"

namespace tarvo {
namespace {

class ExceptionRecord : public Unknown<WithoutIid<IExceptionRecord>> {
 public:
  explicit ExceptionRecord(const EXCEPTION_POINTERS& pointers)
      : fault_(*pointers.ExceptionRecord, *pointers.ContextRecord) {}

  EXCEPTION_POINTERS* __stdcall GetExceptionPointers() override { return fault_.pointers(); }

 private:
  FaultCopy fault_;
};

base::Lock g_lock;
// Its reference is taken and given back by the host's two calls, not by this pointer.
IExceptionSink* g_sink = nullptr;

ComPtr<IExceptionSink> CurrentSink() {
  base::AutoLock hold(g_lock);
  return g_sink;
}

}  // namespace

void InstallExceptionSink(IExceptionSink* sink) {
  if (!sink) return;
  base::AutoLock hold(g_lock);
  g_sink = ComPtr<IExceptionSink>(sink).Detach();
}

void RemoveExceptionSink(IExceptionSink* sink) {
  if (!sink) return;
  const auto released_on_return = ComPtr<IExceptionSink>::Adopt(sink);
  base::AutoLock hold(g_lock);
  g_sink = nullptr;
}

int ReportException(const EXCEPTION_POINTERS* pointers) {
  if (const ComPtr<IExceptionSink> sink = CurrentSink(); sink && pointers) {
    sink->OnException(MakeCom<ExceptionRecord>(*pointers).get());
  }
  return -1;
}

}  // namespace tarvo
