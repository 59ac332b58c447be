// The channel code's call into storm control when a member joins or leaves
// a channel (its features' table's member of this folder).
#include "acl/qk_acl.h"
#include "channel/qk_pc_features.h"

void qk_acl_join_channel(qk_pc_feature_ops_t *o)
{
    o->update_storm_config = qk_update_storm_config;
}
