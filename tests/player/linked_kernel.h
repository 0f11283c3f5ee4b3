// The players of the kernel linked into this program, for TestPlayer; so a test can put its own
// objects behind the kernel's seams.
#pragma once

#include "support/test_player.h"

namespace tarvo {

// The exports, as the kernel's own files define them.
extern "C" {
HRESULT __stdcall CreateCorePlayer(ICorePlayer** out, HWND host_window);
HRESULT __stdcall CreatePlayer2(ICorePlayer2** out, IPlayerEventSink* sink,
                                IPlayerHostServices* services);
void __stdcall SetExceptionSink(IExceptionSink* sink);
}

namespace test {

inline void UseThisKernel() {
  UseLinkedKernel({.create_core_player = &CreateCorePlayer,
                   .create_player2 = &CreatePlayer2,
                   .set_exception_sink = &SetExceptionSink});
}

}  // namespace test
}  // namespace tarvo
