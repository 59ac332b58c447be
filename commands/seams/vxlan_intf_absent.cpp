// VXLAN interface, VTEP and encapsulation shows: not built yet.
#include "qk_cmd_vxlan_intf.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_vxlan_xfaces)
QK_CMD_ABSENT(qk_show_vxlan_encap_ltl)
QK_CMD_ABSENT(qk_show_vxlan_encap_mac)
QK_CMD_ABSENT(qk_show_vxlan_vm_summary)
QK_CMD_ABSENT(qk_vxlan_show_vteps)
QK_CMD_ABSENT(qk_vxlan_show_vteps_bd)
QK_CMD_ABSENT(qk_show_vxlan_offload_port)
