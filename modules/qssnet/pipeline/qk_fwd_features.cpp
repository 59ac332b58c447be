// The forwarding stages' tables of the features' functions, filled whole at
// the data path's scheduler step, and the ECP relay switch the Ingress stage
// tests (qk_ctl_input.h).
#include "pipeline/qk_fwd_features.h"

qk_fwd_feature_ops_t qk_fwd_features;
qk_fwd_call_ops_t qk_fwd_calls;
uint32_t ecp_status;
