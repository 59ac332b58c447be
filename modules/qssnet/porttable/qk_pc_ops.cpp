// The channel code's table of what it calls (filled by qk_pc_ops_defaults at
// the channel code's start), alone in its file so that the load's check of
// the table links nothing else.
#include "porttable/qk_pc_ops.h"

qk_pc_ops_t qk_pc_ops;
