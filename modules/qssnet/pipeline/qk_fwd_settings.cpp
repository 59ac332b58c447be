// The forwarding path's settings (qk_fwd_settings.h).
#include "pipeline/qk_fwd_settings.h"

qk_fwd_settings qk_fwd;

void qk_drop_vlan_tagged_frames_on_access_ports(uint32_t on)
{
    __atomic_store_n(&qk_fwd.drop_tagged_on_access, on, __ATOMIC_RELAXED);
}
