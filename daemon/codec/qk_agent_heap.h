// The agent heap: the named heap "agent" (102,400 bytes growing to
// 16,384,000) on which the daemon's agents and the codec allocate. The agent
// framework creates it at daemon start and destroys it at exit.
#pragma once
#include "qk_heap.h"

enum : uint32_t { QK_AGENT_HEAP_INITIAL = 102400, QK_AGENT_HEAP_MAX = 16384000 };

extern qk_heap_t *qk_agent_heap;
