// The tools' table hswdpa runs (<hsw/dpa_tools_table.h>), from the tools' headers.
#include <hsw/dpa_tools_table.h>

#include "hsw_cmd.h"
#include "hsw_log_cmd.h"
#include "hsw_pktlog_cmd.h"
#include "hsw_portlog_cmd.h"
#include "hswset_cmd.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_l2_print.h"
#include "qk_cmd_storm_qos.h"

const dpa_tools_t dpa_tools = {
    hsw_cmd_list, qssnet_cmd_list, hswpkt_cmd_list, hswset_cmd_list, hswportlog_cmd_list,
    hsw_cmd_init, hsw_cmd_exit, qk_get_mac_age, qk_get_errdis_event_short_str, qk_storm_status_int_to_string,
    qk_clear_qos_queue_stats,
};
