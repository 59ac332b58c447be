// The shared records as the daemon's and the tools' headers see them (the
// tools' ARP, MAC-table and private-VLAN commands take the shared headers
// straight).
#include <hsw/qk_arp_rec.h>
#include <hsw/qk_fte.h>
#include <hsw/qk_pvlan_req.h>

#include "agents/bd/qk_bdagent.h"
#include "agents/knp/qk_knp_agent.h"
#include "agents/port/qk_portagent.h"
#include "agents/qos/qk_qosagent.h"
#include "codec/qos_node_msgs.h"
#include "qk_cmd_bd.h"
#include "agents/qwpa/qk_qwpa_epcp.h"
#include "records_layout_rows.h"

std::vector<record_layout> records_layout_agent(void) { return {HSW_RECORD_ROWS}; }
