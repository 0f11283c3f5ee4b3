#pragma once

#include <windows.h>

// Returns the HRESULT of `expression` from the calling function when it is a failure.
#define RETURN_IF_FAILED(expression)                   \
  do {                                                 \
    const HRESULT failed_result_ = (expression);       \
    if (FAILED(failed_result_)) return failed_result_; \
  } while (false)
