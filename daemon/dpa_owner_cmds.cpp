// The DPA commands that hand their work to its owner as it stands: the AIPC
// transport's dump, the table agent's dump, and the supervisor-connection
// table's delete and upgrade steps. Main thread only, as every command.
#include <cstdint>

#include "agents/table/qk_table_agent.h"
#include "aipc/aipc.h"
#include "aipc/aipc_qk.h"
#include "core/dpa_log.h"
#include "dpa_cmds.h"
#include "framework/qk_cpminfo_api.h"
#include "qk_addr.h"

// The transport's counters and state, then its multicast groups.
int qssdpa_cmd_dump_aipc_info(char *)
{
    aipc_dump_debug();
    return aipc_dump_mcast_info();
}

int qk_tableagnet_dump_tables_cmd(char *)
{
    return qk_tableagent_dump_tables();
}

int qssdpa_cmd_delete_cpm_info(char *)
{
    qk_cpm_info_delete_test();
    return 0;
}

int qssdpa_cmd_upgrade_start(char *)
{
    return qk_upgrade_start();
}

// The upgrade supervisor's MAC, as "xx:xx:xx:xx:xx:xx".
int qssdpa_cmd_upgrade_cpm_mac(char *args)
{
    while (args && (*args == ' ' || *args == '\t'))
        args++;
    if (!args || !*args) {
        DBG_LOG(QKDEBUG_LOG, "DPADEBUG_NULL_ARG NULL Argument for MAC\n");
        return -1;
    }
    uint8_t mac[6];
    if (qk_parse_mac_address(mac, args) != 0)
        return -1;
    qk_upgrade_cpm_mac(mac);
    return 0;
}

int qssdpa_cmd_upgrade_complete(char *)
{
    return (int)qk_upgrade_complete();
}
