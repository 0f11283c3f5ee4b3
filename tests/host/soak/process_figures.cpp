#include "host/soak/process_figures.h"

#include <windows.h>

#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <set>
#include <sstream>
#include <vector>

#include "support/rig.h"

namespace tarvo::test {
namespace {

// Wine answers 0 to GetProcessHandleCount, so the handles are found by asking about each value
// that one of the first 65,536 can have; the system hands out the lowest free value first.
constexpr uintptr_t kHandleValues = 0x40000;

enum ObjectInformation { kObjectNameInformation = 1, kObjectTypeInformation = 2 };

// The object's name or type, as the system's UNICODE_STRING; empty when it has none.
std::wstring QueryObjectText(uintptr_t handle, ObjectInformation what) {
  using QueryObject = NTSTATUS(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<QueryObject>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  alignas(UNICODE_STRING) char buffer[2048];
  const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer);
  if (!query ||
      query(reinterpret_cast<HANDLE>(handle), what, buffer, sizeof(buffer), nullptr) != 0 ||
      !text->Buffer) {
    return {};
  }
  return std::wstring(text->Buffer, text->Length / sizeof(wchar_t));
}

std::string Narrow(const std::wstring& text) { return std::filesystem::path(text).string(); }

// The committed private memory of the reservation that starts at `base`.
int64_t CommittedPrivate(const void* base) {
  int64_t bytes = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (const char* address = static_cast<const char*>(base);
       VirtualQuery(address, &region, sizeof(region)) == sizeof(region) &&
       region.AllocationBase == base;
       address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
      bytes += static_cast<int64_t>(region.RegionSize);
    }
  }
  return bytes;
}

// The committed memory that belongs to the process alone. Wine answers 0 for it, so then the
// committed private regions of the address space are added up, which is what the count means.
int64_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof(counters));
  if (counters.PrivateUsage > 0) return static_cast<int64_t>(counters.PrivateUsage);
  int64_t bytes = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (const char* address = nullptr;
       VirtualQuery(address, &region, sizeof(region)) == sizeof(region);
       address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
      bytes += static_cast<int64_t>(region.RegionSize);
    }
  }
  return bytes;
}

std::map<uintptr_t, ProcessFigures::Heap> Heaps() {
  std::vector<HANDLE> handles(GetProcessHeaps(0, nullptr) + 16);
  handles.resize(GetProcessHeaps(static_cast<DWORD>(handles.size()), handles.data()));
  std::map<uintptr_t, ProcessFigures::Heap> heaps;
  for (const HANDLE handle : handles) {
    if (!HeapLock(handle)) continue;
    ProcessFigures::Heap& heap = heaps[reinterpret_cast<uintptr_t>(handle)];
    // The reservations that the heap's entries lie in, each counted once.
    std::set<const void*> reservations;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(handle, &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) heap.busy += entry.cbData;
      MEMORY_BASIC_INFORMATION region{};
      if (VirtualQuery(entry.lpData, &region, sizeof(region)) == sizeof(region)) {
        reservations.insert(region.AllocationBase);
      }
    }
    HeapUnlock(handle);
    for (const void* base : reservations) heap.committed += CommittedPrivate(base);
  }
  return heaps;
}

std::string Kilobytes(double bytes) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << bytes / 1024 << " KiB";
  return text.str();
}

}  // namespace

int64_t ProcessFigures::HeapBlockBytes() const {
  int64_t bytes = 0;
  for (const auto& [handle, heap] : heaps) bytes += heap.busy;
  return bytes;
}

std::set<uintptr_t> OpenHandles() {
  std::set<uintptr_t> handles;
  for (uintptr_t value = 4; value < kHandleValues; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) handles.insert(value);
  }
  return handles;
}

std::string HandleType(uintptr_t handle) {
  const std::wstring type = QueryObjectText(handle, kObjectTypeInformation);
  return type.empty() ? "unknown" : Narrow(type);
}

std::wstring HandleName(uintptr_t handle) {
  return QueryObjectText(handle, kObjectNameInformation);
}

ProcessFigures MeasureProcess() {
  ProcessFigures figures;
  figures.threads = ThreadCount();
  for (const uintptr_t handle : OpenHandles()) ++figures.handles_by_type[HandleType(handle)];
  // Where the system does count them, its count has to agree with ours.
  DWORD counted = 0;
  GetProcessHandleCount(GetCurrentProcess(), &counted);
  figures.handles = 0;
  for (const auto& [type, count] : figures.handles_by_type) figures.handles += count;
  if (counted > 0) figures.handles = static_cast<int>(counted);
  figures.private_bytes = PrivateBytes();
  figures.heaps = Heaps();
  return figures;
}

void FigureTrend::Add(int round, const ProcessFigures& figures) {
  samples_.push_back({round, figures});
}

int FigureTrend::rounds() const {
  return samples_.size() < 2 ? 0 : samples_.back().round - samples_.front().round;
}

int64_t ProcessFigures::BytesOutsideHeaps() const {
  int64_t bytes = private_bytes;
  for (const auto& [handle, heap] : heaps) bytes -= heap.committed;
  return bytes;
}

FigureTrend::Growth FigureTrend::LaterBytes(bool outside_heaps) const {
  if (samples_.size() < 2) return {};
  const auto figure = [outside_heaps](const ProcessFigures& figures) {
    return outside_heaps ? figures.BytesOutsideHeaps() : figures.private_bytes;
  };
  // The later half, with the last sample in it whatever the count.
  const size_t from = samples_.size() / 2;
  std::vector<int64_t> bytes;
  double rounds = 0;
  for (size_t i = std::max<size_t>(from, 1); i < samples_.size(); ++i) {
    bytes.push_back(figure(samples_[i].figures));
    rounds += samples_[i].round - samples_.front().round;
  }
  std::ranges::nth_element(bytes, bytes.begin() + bytes.size() / 2);
  return {static_cast<double>(bytes[bytes.size() / 2] - figure(samples_.front().figures)),
          rounds / static_cast<double>(bytes.size())};
}

double FigureTrend::BytesPerRound(bool outside_heaps) const {
  const Growth growth = LaterBytes(outside_heaps);
  return growth.rounds > 0 ? growth.bytes / growth.rounds : 0;
}

int FigureTrend::HandleGrowth() const {
  return samples_.empty() ? 0 : samples_.back().figures.handles - samples_.front().figures.handles;
}

int64_t FigureTrend::HeapBlockGrowth() const {
  return samples_.empty()
             ? 0
             : samples_.back().figures.HeapBlockBytes() - samples_.front().figures.HeapBlockBytes();
}

int FigureTrend::ThreadGrowth() const {
  return samples_.empty() ? 0 : samples_.back().figures.threads - samples_.front().figures.threads;
}

int FigureTrend::HandleGrowth(const std::string& type) const {
  if (samples_.empty()) return 0;
  const auto count = [&](const ProcessFigures& figures) {
    const auto found = figures.handles_by_type.find(type);
    return found == figures.handles_by_type.end() ? 0 : found->second;
  };
  return count(samples_.back().figures) - count(samples_.front().figures);
}

std::string FigureTrend::Describe() const {
  std::ostringstream text;
  for (const Sample& sample : samples_) {
    text << "  round " << std::setw(5) << sample.round << ": private " << std::setw(12)
         << Kilobytes(static_cast<double>(sample.figures.private_bytes)) << ", handles "
         << std::setw(5) << sample.figures.handles << ", threads " << std::setw(3)
         << sample.figures.threads << ", heaps";
    for (const auto& [handle, heap] : sample.figures.heaps) {
      text << ' ' << Kilobytes(static_cast<double>(heap.busy)) << '/'
           << Kilobytes(static_cast<double>(heap.committed));
    }
    text << ", outside " << Kilobytes(static_cast<double>(sample.figures.BytesOutsideHeaps()))
         << " |";
    for (const auto& [type, count] : sample.figures.handles_by_type) {
      text << ' ' << type << '=' << count;
    }
    text << '\n';
  }
  const double rounds = std::max(1, this->rounds());
  text << "  over " << this->rounds() << " rounds: private bytes " << Kilobytes(BytesPerRound())
       << " per round (outside the heaps " << Kilobytes(BytesPerRound(true)) << "); handles "
       << HandleGrowth() << " (" << HandleGrowth() / rounds << " per round); threads "
       << ThreadGrowth() << " (" << ThreadGrowth() / rounds << " per round); blocks in the heaps "
       << Kilobytes(static_cast<double>(HeapBlockGrowth())) << " ("
       << static_cast<double>(HeapBlockGrowth()) / rounds << " bytes per round)\n";
  return text.str();
}

std::vector<std::string> FigureTrend::Judge(
    const GrowthBound& bound, const std::map<std::string, int>& platform_handles) const {
  std::vector<std::string> failures;
  if (samples_.size() < 2) return {"fewer than two samples"};
  // Judged over the rounds that the growth was measured over: a heap's step once, taken as if it
  // went on to the last round, would pass for a leak.
  // Where the heaps are judged by their blocks, the bytes are those that lie outside them: how a
  // heap lays out its free space moves its committed memory by megabytes either way.
  const bool outside_heaps = bound.heap_bytes_per_round.has_value();
  const Growth growth = LaterBytes(outside_heaps);
  if (growth.bytes >
      static_cast<double>(bound.bytes_once) + bound.bytes_per_round * growth.rounds) {
    failures.push_back(
        std::string(outside_heaps ? "private bytes outside the heaps" : "private bytes") +
        " grew by " + Kilobytes(growth.bytes) + " in " +
        std::to_string(std::lround(growth.rounds)) + " rounds, " +
        Kilobytes(BytesPerRound(outside_heaps)) + " per round");
  }
  // Each type on its own, so that the platform's allowance of one type hides no leak of another.
  std::set<std::string> types;
  for (const Sample* sample : {&samples_.front(), &samples_.back()}) {
    for (const auto& [type, count] : sample->figures.handles_by_type) types.insert(type);
  }
  int excess = 0;
  std::ostringstream which;
  for (const std::string& type : types) {
    const auto platform = platform_handles.find(type);
    const int allowed = platform == platform_handles.end() ? 0 : platform->second;
    if (HandleGrowth(type) > allowed) {
      excess += HandleGrowth(type) - allowed;
      which << ' ' << type << " +" << HandleGrowth(type) << " (platform's " << allowed << ")";
    }
  }
  if (excess > bound.handles_once) failures.push_back("handles grew:" + which.str());
  // Blocks that are never given back show here however the heaps lay out their free space.
  if (bound.heap_bytes_per_round &&
      static_cast<double>(HeapBlockGrowth()) >
          static_cast<double>(bound.heap_bytes_once) + *bound.heap_bytes_per_round * rounds()) {
    failures.push_back("blocks in the heaps grew by " +
                       Kilobytes(static_cast<double>(HeapBlockGrowth())) + " in " +
                       std::to_string(rounds()) + " rounds");
  }
  if (ThreadGrowth() > bound.threads_once) {
    failures.push_back("threads grew by " + std::to_string(ThreadGrowth()));
  }
  return failures;
}

}  // namespace tarvo::test
