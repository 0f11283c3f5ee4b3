#pragma once

#include "base/message_loop.h"

namespace tarvo {

// Calls `work`; a fault in it that nothing nearer handles becomes a StructuredException. When only
// this module's frames lie between, it is thrown from the faulting instruction, so that destructors
// run (which needs -fnon-call-exceptions). When any other module's frame lies between, the system
// unwinds to here and it is thrown from here: the frames in between are abandoned, with whatever
// they held, so a caller that must not lose its locks guards the call into the other module itself.
void CallTranslatingFaults(const base::Task& work);

}  // namespace tarvo
