// The library as a host first meets it: loaded by name, its exports looked up by number.

#include <gmock/gmock.h>

#include "support/host_objects.h"
#include "support/library.h"
#include "trplayer/trplayer.h"

namespace tarvo::test {
namespace {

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
  EXPECT_EQ(sink->references(), 2u);
  // A sink set again is not released for it: the host that sets twice clears twice.
  set_sink(sink.get());
  EXPECT_EQ(sink->references(), 3u);
  clear_sink(sink.get());
  clear_sink(sink.get());
  EXPECT_EQ(sink->references(), 1u);
  clear_sink(nullptr);
  set_sink(nullptr);
  EXPECT_EQ(sink->references(), 1u);

  PlayerSettings* const settings = get_settings();
  EXPECT_NE(settings, nullptr);
  EXPECT_EQ(get_settings(), settings);
}

TEST(Exports, OnlyTheNamedOnesHaveNames) {
  const Library library;
  for (const char* name : {"CreatePlayer2", "GetInstantMediaInfo"}) {
    EXPECT_NE(GetProcAddress(library.handle(), name), nullptr) << name;
  }
  for (const char* name : {"CreateCorePlayer", "SetExceptionSink", "GetPlayerSettings"}) {
    EXPECT_EQ(GetProcAddress(library.handle(), name), nullptr) << name;
  }
  EXPECT_EQ(kCreatePlayer2.From(library.handle()),
            reinterpret_cast<CreatePlayer2Fn>(GetProcAddress(library.handle(), "CreatePlayer2")));
}

}  // namespace
}  // namespace tarvo::test
