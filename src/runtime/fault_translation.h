#pragma once

#include "base/message_loop.h"

namespace tarvo {

// Calls `work`; a fault in it that nothing nearer handles is thrown as a StructuredException from
// the faulting instruction, so that destructors run. Needs -fnon-call-exceptions.
void CallTranslatingFaults(const base::Task& work);

}  // namespace tarvo
