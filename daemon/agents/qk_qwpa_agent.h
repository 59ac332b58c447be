// The OpFlex policy agent, as the platform manager calls it.
#pragma once
// The host's switch was created (non-zero) or removed (0).
void qk_qwpa_handle_dvs_status(int status);
