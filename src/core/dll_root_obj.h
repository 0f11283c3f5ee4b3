#pragma once

#include "core/unknown.h"

namespace tarvo {

// Base of the long-lived objects that the host creates: `Extends<DllRootObj, IDecoderEx>`.
//
// The first one initialises COM on its thread and creates the at-exit manager; the last one to go
// runs the manager's clean-ups, which destroy the singletons, and uninitialises COM.
class DllRootObj : public NonDelegatingUnknown {
 protected:
  DllRootObj();
  ~DllRootObj() override;
};

}  // namespace tarvo
