// The channel code's calls into QoS when a member joins or leaves a channel
// (its features' table's members of this folder).
#include "channel/qk_pc_features.h"
#include "qos/qk_qos.h"

void qk_qos_join_channel(qk_pc_feature_ops_t *o)
{
    o->update_mbr = qk_update_mbr;
    o->update_policers = qk_qos_update_policers;
}
