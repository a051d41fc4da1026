// A libc build links no own heap: compile its instance functions into the test program, so the
// own heap is examined directly in every build.
#if !ORVANE_HEAP_OWN
#define ORVANE_HEAP_OWN_CORE_ONLY
#include "base/heap_own.cpp"
#endif
