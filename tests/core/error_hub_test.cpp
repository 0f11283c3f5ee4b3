/*
 * Checks how the error hub turns reported errors into events and keeps them as history. Two small
 * modules supply tables from key to event and text; a report looks up its code there, fires the
 * event to connected receivers and is stored. The history does not depend on the firing: errors
 * without an event, from an unknown module or without a receiver are kept too.
 */
#include "core/error_hub.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "base/at_exit.h"

namespace tarvo::modularized_error {
namespace {

// Two modules, shaped as the reporting layers define theirs.
struct Control {
  enum Key { kGeneralError = 0, kUnrecognizedMedia = 1 };
  static constexpr char kName[] = "Control";
  static ModuleTable Table() {
    return {{kGeneralError, {.event = kGeneralErrorEvent, .text = "General error"}},
            {kUnrecognizedMedia, {.event = kUnrecognizedMediaEvent, .text = "Unrecognized media"}}};
  }
};

// One key has kNoEvent, to show that such an error is recorded without reaching the receiver.
struct Builder {
  enum Key { kNoAudioDevice = 0, kVideoDeviceError = 1 };
  static constexpr char kName[] = "Builder";
  static ModuleTable Table() {
    return {{kNoAudioDevice, {.event = kNoAudioDeviceEvent, .text = "No audio device"}},
            {kVideoDeviceError, {.event = kNoEvent, .text = "Video device error"}}};
  }
};

TEST(ErrorHub, FiresTheEventOfEachKeyUntilTheConnectionEnds) {
  const base::AtExitManager at_exit;
  ErrorHub& hub = ErrorHub::Get();
  using Event = std::array<int, 4>;
  std::vector<Event> events;
  {
    // A receiver that holds its connection, as the players do.
    struct Receiver {
      // Declared before the connection, so the vector reference is still there when the connection
      // ends at the close of the block.
      std::vector<Event>& events;
      const base::ScopedConnection connection;
    } receiver{events, hub.Connect([&](int value, int event, int third, int fourth) {
                 events.push_back({value, event, third, fourth});
               })};

    hub.Report(std::make_shared<MyError<Builder>>(Builder::kNoAudioDevice, E_FAIL, 0));
    hub.Report(std::make_shared<MyError<Control>>(7, Control::kUnrecognizedMedia, 3, 0));
    hub.Report(std::make_shared<MyError<Control>>(8, Control::kGeneralError, 2, 1));
    hub.Report(std::make_shared<MyError<Builder>>(Builder::kVideoDeviceError, 0, 0));
    hub.Report(std::make_shared<detail::ErrorBase>(0, MakeErrorCode(99, 0), 0, 0));
    // Bit 30 is not part of the module number.
    hub.Report(std::make_shared<detail::ErrorBase>(5, MakeErrorCode(2, 0) | 1 << 30, 4, 0));
  }
  hub.Report(std::make_shared<MyError<Control>>(9, Control::kGeneralError, 0, 0));

  // Four of the seven reports arrive. An error made without a value carries -1. The last one has
  // module number 2, which is Control because Builder reported first, so key 0 gives its general
  // error.
  EXPECT_EQ(events,
            (std::vector<Event>{{-1, 9, E_FAIL, 0}, {7, 12, 3, 0}, {8, 6, 2, 1}, {5, 6, 4, 0}}));
  const auto history = hub.history();
  ASSERT_EQ(history.size(), 7u);
  // The module number starts at bit 20 and the key sits in the low bits: module 1 with key 0, then
  // module 2 with key 1.
  EXPECT_EQ(history[0]->code, 0x00100000);  // Modules are numbered in the order of first use.
  EXPECT_EQ(history[1]->code, 0x00200001);
  EXPECT_EQ(history[0]->created.size(), 15u);
  EXPECT_EQ(history[0]->created[8], 'T');
}

TEST(ErrorHub, KeepsTheNewest500) {
  const base::AtExitManager at_exit;
  // This makes 501 reports, one too many, so value 0 is dropped and 1 becomes the oldest.
  for (int value = 0; value <= 500; ++value) {
    ErrorHub::Get().Report(std::make_shared<MyError<Control>>(value, Control::kGeneralError, 0, 0));
  }
  const auto history = ErrorHub::Get().history();
  EXPECT_EQ(history.size(), 500u);
  EXPECT_EQ(history.front()->value, 1);
}

}  // namespace
}  // namespace tarvo::modularized_error
