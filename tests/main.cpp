#include <gmock/gmock.h>
#include <tlhelp32.h>
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <thread>
#include <vector>

namespace {

std::vector<DWORD> ThreadsOfThisProcess() {
  std::vector<DWORD> ids;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 entry{.dwSize = sizeof entry};
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  std::ranges::sort(ids);
  return ids;
}

}  // namespace

// The tests run on a thread of their own, and the process ends once GoogleTest's watcher of that
// thread has ended too. GoogleTest starts the watcher when a thread first holds a value of its own,
// as a scoped trace or a failure does, and it waits for that thread's end. Had the tests run on the
// main thread, the watcher would still be waiting as the process ends, and Wine's 32-bit loader
// now and then dies of a fault while it ends such a thread (in about one in 600 short tests, in a
// program that loads the sound libraries).
int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  int result = 1;
  HANDLE watcher = nullptr;
  std::thread([&] {
    // The watcher is the thread that the first trace starts.
    const std::vector<DWORD> before = ThreadsOfThisProcess();
    { SCOPED_TRACE("the test thread"); }
    std::vector<DWORD> started;
    std::ranges::set_difference(ThreadsOfThisProcess(), before, std::back_inserter(started));
    if (started.size() == 1) watcher = OpenThread(SYNCHRONIZE, FALSE, started.front());
    result = RUN_ALL_TESTS();
  }).join();
  if (watcher) {
    WaitForSingleObject(watcher, INFINITE);
    CloseHandle(watcher);
  }
  return result;
}
