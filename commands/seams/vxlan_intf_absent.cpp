// VXLAN encapsulation shows (a port's or a MAC's encapsulating interface,
// the VTEP-VM map): not built yet.
#include "qk_cmd_vxlan_intf.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_vxlan_encap_ltl)
QK_CMD_ABSENT(qk_show_vxlan_encap_mac)
QK_CMD_ABSENT(qk_show_vxlan_vm_summary)
