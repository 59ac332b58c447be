// The command-API queries of the port-security and IGMP tables until those
// are built: every item is one that does not exist.
#include "core/dpa_hswcmd_ops.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("port-security and IGMP command-API queries");

int32_t qk_get_port_sec_data(uint32_t, void *) { return QK_HSWCMD_NO_ITEM; }
