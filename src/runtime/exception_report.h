#pragma once

#include <windows.h>

#include "trplayer/exception_sink.h"

// The process-wide sink for faults. All of this is safe from any thread.

namespace tarvo {

// Takes a reference and makes `sink` the sink. The reference taken for an earlier sink stays until
// that one is passed to RemoveExceptionSink. Null is ignored.
void InstallExceptionSink(IExceptionSink* sink);

// Leaves no sink installed and releases `sink`; a report in progress keeps it alive until that
// report ends. Null is ignored.
void RemoveExceptionSink(IExceptionSink* sink);

// Hands a copy of the fault to the sink, when there are both. Always returns -1.
int ReportException(const EXCEPTION_POINTERS* pointers);

}  // namespace tarvo
