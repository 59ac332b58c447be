// The channel code's tables of what it calls (qk_pc_ops filled by
// qk_pc_ops_defaults at the channel code's start, qk_pc_features by the
// features above it), alone in their file so that the load's check of the
// tables links nothing else.
#include "channel/qk_pc_features.h"
#include "channel/qk_pc_table.h"

qk_pc_ops_t qk_pc_ops;
qk_pc_feature_ops_t qk_pc_features;
