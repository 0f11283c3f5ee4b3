#pragma once

#include <dshow.h>

#include "base/com_ptr.h"

// The COM enumerators over a filter's pins and a pin's preferred types. Each keeps its subject
// alive.
namespace tarvo::base_classes_port {

class BaseFilter;
class BasePin;

ComPtr<IEnumPins> MakePinEnumerator(BaseFilter* filter);
ComPtr<IEnumMediaTypes> MakeMediaTypeEnumerator(BasePin* pin);

}  // namespace tarvo::base_classes_port
