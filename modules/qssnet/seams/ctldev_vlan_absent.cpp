// Stand-in for the VLAN placement of the control-packet devices' ports until
// the tunnel's ports can share the reserved VLANs without a forwarding loop:
// delete this file when it lands. Answers as the data path does without it:
// the ports stay where their configuration puts them.
#include "hostprop/qk_hostprop.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("control-packet device VLAN placement");

uint32_t qk_set_port_to_vlan(uint32_t, uint32_t)
{
    return 0;
}
