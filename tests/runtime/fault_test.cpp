#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "base/lock.h"
#include "base/waitable_event.h"
#include "core/unknown.h"
#include "runtime/exception_report.h"
#include "runtime/se_translated_thread.h"

namespace tarvo {
namespace {

class Sink : public Unknown<WithoutIid<IExceptionSink>> {
 public:
  void __stdcall OnException(IExceptionRecord* record) override {
    records.emplace_back(record);
    if (on_exception) on_exception();
  }
  ULONG References() {
    AddRef();
    return Release();
  }

  std::vector<ComPtr<IExceptionRecord>> records;
  base::Task on_exception;
};

volatile int g_zero = 0;
int* volatile g_bad_address = reinterpret_cast<int*>(0x10);
void (*volatile g_null_function)() = nullptr;

[[gnu::noipa]] void WriteToBadAddress() { *g_bad_address = 1; }
[[gnu::noipa]] void DivideByZero() { g_zero = 77 / g_zero; }
[[gnu::noipa]] void CallNull() {
  g_null_function();
  g_zero = 0;
}

std::uintptr_t InstructionPointer(const CONTEXT& context) {
#ifdef _WIN64
  return context.Rip;
#else
  return context.Eip;
#endif
}

class Faults : public testing::Test {
 protected:
  Faults() {
    InstallExceptionSink(sink_.get());
    thread_.Start();
  }
  ~Faults() override { RemoveExceptionSink(sink_.get()); }

  const ComPtr<Sink> sink_ = MakeCom<Sink>();
  SETranslatedThread thread_{"test"};
};

TEST_F(Faults, ReachTheSinkOnceReleaseLocksAndLetTheNextTaskRun) {
  const struct {
    void (*fault)();
    DWORD code;
    void (*located_in)();
  } kCases[] = {
      {&WriteToBadAddress, EXCEPTION_ACCESS_VIOLATION, &WriteToBadAddress},
      {&DivideByZero, EXCEPTION_INT_DIVIDE_BY_ZERO, &DivideByZero},
      {&CallNull, EXCEPTION_ACCESS_VIOLATION, nullptr},
  };
  for (const auto& c : kCases) {
    sink_->records.clear();
    base::Lock lock;
    thread_.PostTask([&] {
      base::AutoLock hold(lock);
      c.fault();
      ADD_FAILURE() << "went on after the fault";
    });
    ASSERT_TRUE(thread_.RunTaskAndWait([] {}));

    ASSERT_TRUE(lock.try_lock());
    lock.unlock();
    ASSERT_EQ(sink_->records.size(), 1u);
    const EXCEPTION_POINTERS& fault = *sink_->records[0]->GetExceptionPointers();
    const auto address = reinterpret_cast<std::uintptr_t>(fault.ExceptionRecord->ExceptionAddress);
    EXPECT_EQ(fault.ExceptionRecord->ExceptionCode, c.code);
    EXPECT_LT(address - reinterpret_cast<std::uintptr_t>(c.located_in), 64u);
    EXPECT_EQ(InstructionPointer(*fault.ContextRecord), address);
  }
}

TEST_F(Faults, RunGuardedLetsTheTaskTakeItsFallback) {
  thread_.RunTaskAndWait([] {
    EXPECT_FALSE(RunGuarded(&DivideByZero));
    EXPECT_TRUE(RunGuarded([] {}));
    EXPECT_FALSE(RunGuarded([] { throw std::bad_alloc(); }));
    WriteToBadAddress();
  });
  EXPECT_EQ(sink_->records.size(), 2u);
}

TEST_F(Faults, ThatTheSystemHandlesItselfAreNotTaken) {
  thread_.RunTaskAndWait([] {
    EXPECT_TRUE(IsBadReadPtr(g_bad_address, 4));
    OutputDebugStringA("raises an exception too");
  });
  EXPECT_TRUE(sink_->records.empty());
}

// The host's crash handler: notes where the fault was, and ends the thread in place of the process.
std::uintptr_t g_unhandled_at = 0;
LONG WINAPI EndThread(EXCEPTION_POINTERS* fault) {
  g_unhandled_at = InstructionPointer(*fault->ContextRecord);
  TerminateThread(GetCurrentThread(), 0);
  return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI HostThreadMain(void*) { return RunGuarded(&WriteToBadAddress); }

TEST_F(Faults, OnAThreadOfTheHostAreLeftToTheHost) {
  const auto previous = SetUnhandledExceptionFilter(&EndThread);
  const base::ScopedHandle host(CreateThread(nullptr, 0, &HostThreadMain, nullptr, 0, nullptr));
  WaitForSingleObject(host.get(), INFINITE);
  SetUnhandledExceptionFilter(previous);
  EXPECT_LT(g_unhandled_at - reinterpret_cast<std::uintptr_t>(&WriteToBadAddress), 64u);
  EXPECT_TRUE(sink_->records.empty());
}

// The system's library has frames of its own, without tables of ours on x86, under the fault.
[[gnu::noipa]] void FaultInASystemLibrary() {
  g_zero = std::strlen(reinterpret_cast<char*>(g_bad_address));
}

TEST_F(Faults, InAnotherModuleAreReportedOnceAndTheTaskTakesItsFallback) {
  const auto previous = SetUnhandledExceptionFilter(&EndThread);
  g_unhandled_at = 0;
  base::Lock lock;
  bool fell_back = false;
  thread_.PostTask([&] {
    base::AutoLock hold(lock);  // Around the guard, not inside it.
    fell_back = !RunGuarded(&FaultInASystemLibrary);
  });
  thread_.PostTask(&FaultInASystemLibrary);
  EXPECT_TRUE(thread_.RunTaskAndWait([] {}));
  SetUnhandledExceptionFilter(previous);

  EXPECT_EQ(g_unhandled_at, 0u);
  EXPECT_TRUE(fell_back);
  ASSERT_TRUE(lock.try_lock());
  lock.unlock();
  ASSERT_EQ(sink_->records.size(), 2u);
  for (const auto& record : sink_->records) {
    const EXCEPTION_POINTERS& fault = *record->GetExceptionPointers();
    EXPECT_EQ(fault.ExceptionRecord->ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(fault.ExceptionRecord->ExceptionInformation[1],
              reinterpret_cast<ULONG_PTR>(g_bad_address));
    // The fault lies in the library, not in the function that called it.
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<const wchar_t*>(fault.ExceptionRecord->ExceptionAddress), &module);
    EXPECT_NE(module, GetModuleHandleW(nullptr));
    EXPECT_EQ(InstructionPointer(*fault.ContextRecord),
              reinterpret_cast<std::uintptr_t>(fault.ExceptionRecord->ExceptionAddress));
  }
}

TEST_F(Faults, ASinkClearedDuringAReportLivesUntilTheReportEnds) {
  InstallExceptionSink(nullptr);
  RemoveExceptionSink(nullptr);
  EXPECT_EQ(ReportException(nullptr), -1);

  base::WaitableEvent reporting, cleared;
  sink_->on_exception = [&] {
    reporting.Signal();
    cleared.Wait();
  };
  thread_.PostTask(&DivideByZero);
  reporting.Wait();
  RemoveExceptionSink(sink_.get());
  EXPECT_EQ(sink_->References(), 2u);
  cleared.Signal();
  thread_.RunTaskAndWait(&DivideByZero);
  EXPECT_EQ(sink_->References(), 1u);
  EXPECT_EQ(sink_->records.size(), 1u);
  InstallExceptionSink(sink_.get());
}

TEST_F(Faults, GoToTheSinkSetLastWhileAnEarlierOneKeepsItsReference) {
  const ComPtr<Sink> second = MakeCom<Sink>();
  InstallExceptionSink(second.get());
  thread_.RunTaskAndWait(&DivideByZero);
  EXPECT_EQ(second->records.size(), 1u);
  EXPECT_TRUE(sink_->records.empty());
  EXPECT_EQ(sink_->References(), 2u);
  RemoveExceptionSink(second.get());
  EXPECT_EQ(second->References(), 1u);
}

TEST_F(Faults, ReachTheSinkAsCopiesThatClaimNoStateBeyondTheirContext) {
  EXCEPTION_RECORD record = {.ExceptionCode = EXCEPTION_ACCESS_VIOLATION, .NumberParameters = 2};
  CONTEXT context = {};
  context.ContextFlags = CONTEXT_FULL | 0x40;  // With extended state after the record.
  EXCEPTION_POINTERS pointers = {&record, &context};
  EXPECT_EQ(ReportException(&pointers), -1);
  record.ExceptionCode = 0;

  ASSERT_EQ(sink_->records.size(), 1u);
  const EXCEPTION_POINTERS& copy = *sink_->records[0]->GetExceptionPointers();
  EXPECT_NE(copy.ExceptionRecord, &record);
  EXPECT_EQ(copy.ExceptionRecord->ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(copy.ExceptionRecord->NumberParameters, 2u);
  EXPECT_EQ(copy.ContextRecord->ContextFlags, static_cast<DWORD>(CONTEXT_FULL));
}

}  // namespace
}  // namespace tarvo
