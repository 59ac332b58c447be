// The port agent's OpFlex profile state until it is built: nothing is reset
// or freed.
#include "agents/portagent_cfg.h"

void qk_qwpa_reset_ppid_download_state(qk_profile_cfg *) {}
