// The C++ runtime's standard streams, kept from being flushed when the library is freed.
//
// Two of the libraries linked in (the big-integer header of the media-time arithmetic and the EBML
// reader) include <iostream>, so the runtime flushes cout, cerr and clog when the last of their
// initialisers goes, at unload. The flush of cerr asks whether an exception is in flight, and the
// toolchain keeps that in emulated thread-local storage on its posix thread layer, which then
// makes a record of the unloading thread: a duplicate of the thread's handle, an event and two
// semaphores, none of which is given back. A host that loads and frees the library again and
// again would keep that much for each time. The library never writes to those streams,
// so one initialiser that is never destroyed keeps the flush from running at all.
#include <cstddef>
#include <ios>
#include <new>

namespace tarvo {
namespace {

// In the library's own image, so that nothing outlives the unload.
alignas(std::ios_base::Init) std::byte g_streams_initialiser[sizeof(std::ios_base::Init)];
[[maybe_unused]] const std::ios_base::Init* const g_streams_stay_open =
    new (g_streams_initialiser) std::ios_base::Init;

}  // namespace
}  // namespace tarvo
