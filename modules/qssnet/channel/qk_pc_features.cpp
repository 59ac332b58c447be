// The channel code's table of the features' calls (filled by the features
// above it at the port table's start step), alone in its file so that the
// load's check of the table links nothing else.
#include "channel/qk_pc_features.h"

qk_pc_feature_ops_t qk_pc_features;
