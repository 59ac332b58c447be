// Port profile, bring-up and per-port diagnostics: not built yet.
#include "qk_cmd_port_diag.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_port_profile_info)
QK_CMD_ABSENT(qk_port_errdisable_up)
