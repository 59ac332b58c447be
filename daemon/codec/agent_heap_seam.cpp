// Stand-in for the agent framework's agent heap variable until the framework
// lands (it then defines qk_agent_heap and this file goes). Only the variable:
// whoever starts the daemon, or a test, creates the heap with qk_heap_create.
#include "qk_agent_heap.h"

qk_heap_t *qk_agent_heap;
