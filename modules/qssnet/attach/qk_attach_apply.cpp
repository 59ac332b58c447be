// The attach notification's sender (qk_attach.h): the card's supervisor
// interfaces learn the vEth of an attached MAC, the agent gets notification
// 2, and the IP database sees the record.
#include <cstdio>

#include <hsw/qk_dp_notify.h>
#include <hsw/qkdebug_level.h>

#include "agent/qk_dpa_ops.h"
#include "attach/qk_attach.h"
#include "agent/qk_agent_log.h"
#include "attach/qk_attach_log.h"
#include "card/qk_card.h"
#include "dhcp/qk_dhcp.h"
#include "qk_mactext.h"

int qk_datapath_attach(qk_attach_notify_t *record)
{
    const char *fn = "qk_datapath_attach";
    if (!record) {
        ATTACHNOTIFY_LOG(QKDEBUG_LOG, "ATTACHNOTIFY_INV_DATA %s: qk_datapath_attach() called with NULL pointer\n", fn);
        return -1;
    }
    // Room for six two-digit groups, five separators and the terminating zero: 12 + 5 + 1 = 18.
    char mac[18];
    qk_mac_format(mac, sizeof(mac), record->mac);
    // Every operation other than QK_ATTACH_OP_ATTACH_VM takes the detach branch, so a new
    // operation code would make the card forget the MAC.
    if (record->attach_op == QK_ATTACH_OP_ATTACH_VM) {
        ATTACHNOTIFY_LOG(QKDEBUG_DEBUG, "%s:Attach uuid %.48s mac %s PP %.81s\n", fn, record->vm_uuid, mac,
                         record->profile_alias);
        ATTACHNOTIFY_LOG(QKDEBUG_DEBUG, "Attach vm name %.64s mac %s, lveth %d\n", record->vm_name, mac,
                         (int)record->port_index);
        ATTACHNOTIFY_LOG(QKDEBUG_DEBUG, "Attach alias type %d %.81s\n", (int)record->alias_type,
                         record->profile_alias);
        // The interface is found by the record's MAC and given port_index, which is a zero-based
        // number within the port's class and not an LTL.
        qk_set_card_cpm_lveth(record->mac, record->port_index);
    } else {
        ATTACHNOTIFY_LOG(QKDEBUG_DEBUG, "%s: Detach uuid %.76s lveth %d\n", fn, record->text372,
                         (int)record->port_index);
        qk_unset_card_cpm_lveth(record->mac);
    }
    // The whole structure is sent as raw bytes, so the caller must have zeroed it first, unused
    // fields included.
    if (qk_dp_send_notify(QK_DP_NOTIFY_ATTACH, record, sizeof(*record)) != 0) {
        ATTACHNOTIFY_LOG(QKDEBUG_LOG, "ATTACHNOTIFY_INTERNAL_ERR %s: Sending datapath to DPA notification failed\n",
                         fn);
        return -1;
    }
    // Reached only after a successful send; on failure the IP database does not see the record.
    qk_ipdb_attach_notify(record);
    return 0;
}
