// The forwarding stages' table of the features' functions (qk_forwarding.h),
// filled whole at the data path's scheduler step.
#include "pipeline/qk_forwarding.h"

qk_fwd_feature_ops_t qk_fwd_features;
