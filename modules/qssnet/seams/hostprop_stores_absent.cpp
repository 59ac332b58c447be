// Stand-in for the port and host property stores until they are built:
// delete this file when they land. Answers as the data path does without
// them: nothing is kept in the host's port or host properties.
#include <hsw/qk_dpa_indirect.h>

#include "hostprop/qk_hostprop.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("port and host property stores");

void qkpod_register_features(void) {}
void qk_host_od_register_features(void) {}

uint32_t qk_process_host_data(uint32_t, const char *, uint32_t)
{
    return 1;
}

uint32_t qk_read_and_process_host_data(uint32_t)
{
    return 0;
}

uint32_t qk_update_host_data(uint32_t)
{
    return 0;
}

// Not polled: nothing changed.
uint32_t qkpod_config_poll(uint32_t)
{
    return 1;
}

uint32_t qkpod_config_get(uint32_t, void *, uint32_t)
{
    return QK_DPA_STATUS_NOPORT;
}

uint32_t qkpod_config_set(uint32_t, const void *, uint32_t)
{
    return QK_DPA_STATUS_NOPORT;
}

uint32_t qkpod_state_get(uint32_t, void *, uint32_t)
{
    return QK_DPA_STATUS_NOPORT;
}

uint32_t qkpod_state_set(uint32_t, const void *, uint32_t)
{
    return QK_DPA_STATUS_NOPORT;
}

uint32_t qk_remove_interface_od_from_dp(uint32_t)
{
    return 0;
}
