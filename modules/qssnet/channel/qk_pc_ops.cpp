// The channel code's table of what it calls (filled by qk_pc_ops_defaults at
// the channel code's start), alone in its file so that the load's check of
// the table links nothing else.
#include "channel/qk_pc_table.h"

qk_pc_ops_t qk_pc_ops;
