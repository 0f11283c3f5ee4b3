// The library as a host first meets it: loaded by name, its exports looked up by number.

#include <gmock/gmock.h>

#include <map>
#include <string>

#include "support/host_objects.h"
#include "support/library.h"
#include "trplayer/trplayer.h"

namespace tarvo::test {
namespace {

// Counts references through its base class, and turns any exception report into a test failure.
class CountingSink : public HostObject<IExceptionSink> {
 public:
  void __stdcall OnException(IExceptionRecord*) override { ADD_FAILURE() << "no fault was due"; }
};

TEST(Exports, TheSinkAndTheSettingsAreReachedByTheirOrdinals) {
  const Library library;
  const auto set_sink = kSetExceptionSink.From(library.handle());
  const auto clear_sink = kClearExceptionSink.From(library.handle());
  const auto get_settings = kGetPlayerSettings.From(library.handle());
  ASSERT_TRUE(set_sink && clear_sink && get_settings);

  const auto sink = MakeHostObject<CountingSink>();
  set_sink(sink.get());
  // One reference is the test's own, the other is the library's.
  EXPECT_EQ(sink->references(), 2u);
  // A sink set again is not released for it: the host that sets twice clears twice.
  set_sink(sink.get());
  EXPECT_EQ(sink->references(), 3u);
  clear_sink(sink.get());
  clear_sink(sink.get());
  // Two clears undo the two sets, and only the test's own reference is left.
  EXPECT_EQ(sink->references(), 1u);
  // Null is accepted by both calls and leaves the earlier sink's count alone.
  clear_sink(nullptr);
  set_sink(nullptr);
  EXPECT_EQ(sink->references(), 1u);

  PlayerSettings* const settings = get_settings();
  EXPECT_NE(settings, nullptr);
  // Both calls return the same address, so the settings are one shared object and not a copy for
  // each caller.
  EXPECT_EQ(get_settings(), settings);
}

// The export directory of the loaded module: ordinal base, number of slots, and names by ordinal.
struct ExportTable {
  DWORD base = 0;
  DWORD slots = 0;
  std::map<std::string, DWORD> named;
  // Slots with an address. An ordinal left out of the range would still count in `slots`, but not
  // here.
  int filled = 0;
};

// A module handle is the address at which the image is mapped, so the relative addresses in its
// headers can be added to it directly.
ExportTable ReadExportTable(HMODULE module) {
  const auto* image = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const auto* directory =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(image + entry.VirtualAddress);
  // Sets only the first two members; the names and the count start empty and are filled below.
  ExportTable table{directory->Base, directory->NumberOfFunctions};
  const auto* functions = reinterpret_cast<const DWORD*>(image + directory->AddressOfFunctions);
  for (DWORD i = 0; i < directory->NumberOfFunctions; ++i) table.filled += functions[i] != 0;
  const auto* names = reinterpret_cast<const DWORD*>(image + directory->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(image + directory->AddressOfNameOrdinals);
  for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
    // The ordinal table holds indexes into the function table, counted from zero, so the base has
    // to be added: index 12 with base 1 is ordinal 13.
    table.named[reinterpret_cast<const char*>(image + names[i])] = directory->Base + ordinals[i];
  }
  return table;
}

// Base 1 with 15 slots, all filled, means ordinals 1 to 15 without a gap. The whole map is
// compared, so an additional name fails as much as a missing one.
TEST(Exports, FifteenOrdinalsAndThreeNamesAreAllThatIsExported) {
  const Library library;
  const ExportTable table = ReadExportTable(library.handle());
  EXPECT_EQ(table.base, 1u);
  EXPECT_EQ(table.slots, 15u);
  EXPECT_EQ(table.filled, 15);
  EXPECT_EQ(table.named,
            (std::map<std::string, DWORD>{
                {"CreatePlayer2", 13}, {"GetInstantMediaInfo", 14}, {"GetCDTrackInfo", 15}}));
}

TEST(Exports, OnlyTheNamedOnesHaveNames) {
  const Library library;
  for (const char* name : {"CreatePlayer2", "GetInstantMediaInfo"}) {
    EXPECT_NE(GetProcAddress(library.handle(), name), nullptr) << name;
  }
  for (const char* name : {"CreateCorePlayer", "SetExceptionSink", "GetPlayerSettings"}) {
    EXPECT_EQ(GetProcAddress(library.handle(), name), nullptr) << name;
  }
  // The ordinal and the name must lead to the same function, which ties the constant that the
  // tests use to the named export.
  EXPECT_EQ(kCreatePlayer2.From(library.handle()),
            reinterpret_cast<CreatePlayer2Fn>(GetProcAddress(library.handle(), "CreatePlayer2")));
}

}  // namespace
}  // namespace tarvo::test
