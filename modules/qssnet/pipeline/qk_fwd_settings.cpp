// The forwarding path's settings (qk_fwd_settings.h).
#include "pipeline/qk_fwd_settings.h"

qk_fwd_settings qk_fwd;
