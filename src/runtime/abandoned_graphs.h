// Filter graphs in which one of our threads faulted inside another module's code. That code may
// still hold its locks, and stopping or destroying such a graph could wait on them for ever. So an
// abandoned graph keeps a reference here until the process ends, and its owner lets go of it
// without stopping it.
#pragma once

#include <unknwn.h>

#include "base/com_ptr.h"

namespace tarvo {

// Marks the graph that `graph` belongs to (any interface of it). Any thread.
void AbandonGraph(IUnknown* graph);
bool IsAbandonedGraph(IUnknown* graph);

}  // namespace tarvo
