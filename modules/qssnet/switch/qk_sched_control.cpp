// The scheduler's knob words, at their defaults until the scheduler starts.
#include "switch/qk_sched_control.h"

qk_sched_control_t qk_sched_control = {1, 1, 0, 0, 4, 0x1000000, 0, 0, 1, 1, 1, 0, 1};
