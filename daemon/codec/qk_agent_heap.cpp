// The agent heap's handle (created and destroyed by the framework's start-up
// and exit); on its own so that users of the heap alone link nothing else.
#include "qk_agent_heap.h"

qk_heap_t *qk_agent_heap;
