// The debug dump of the attach records ("dump attach").
#include <cstdio>

#include "framework/qk_cpminfo_api.h"
#include "hsw_rcli.h"
#include "if_index.h"
#include "if_name.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"

namespace {

// Prints attach records as fixed-width table rows on the debug console. qk_port_debug_attach_dump
// takes index 0 as a request for the whole list, walked from attach_list.first, and another index
// as a request for one record. Both routes print the header and then hand records to
// qk_port_debug_attach_print. A row comes from the record itself, from its attach data where
// present, and from the state text that the record's own callback prints.
void print_header(void)
{
    hsw_rcli_printf("%-11.11s %-4.4s %-20.20s %-11.11s %-5.5s %-8.8s %-8.8s %-2s %-4s %-1s %-2s %-4s %-10s\n",
                    "interface", " ltl", "profile-alias", "attachment", "flags", "a-cookie", "u-cookie", "st", "rsn",
                    "p", "pt", "pnum", "state");
}

}  // namespace

void qk_port_debug_attach_print(const qk_attach_info *info)
{
    if (!info) {
        PA_LOG(QKDEBUG_ERROR, "%s: null attach info ", "qk_port_debug_attach_print");
        return;
    }
    // The attach data may be absent. Each use of d below tests it first, so such a record still
    // gets a row, with an empty alias and port type 0.
    const qk_attach_data_t *d = info->att_data;
    // Stays empty when no branch below matches; a vEth index wins over the attach data. The
    // longest vmnic text, "vmnic4294967295", is 15 characters and just fits with its terminator.
    char attachment[16] = "";
    if (info->veth_if_index)
        snprintf_if_index_short(attachment, sizeof attachment, info->veth_if_index);
    else if (d && d->port_type == QK_ATT_PORT_VMNIC)
        snprintf(attachment, sizeof attachment, "vmnic%u", d->ls_port_num);
    else if (d && (d->port_type == QK_ATT_PORT_NAMED || d->port_type == QK_ATT_PORT_NAMED_PHY))
        snprintf(attachment, sizeof attachment, "%.15s", d->conn_dev_str);
    uint8_t pt = d ? d->ds_port_type : 0;
    hsw_rcli_printf("%-11.11s %4u %-20.20s %-11.11s  %04x %08x %08x %02x %04x %2u %s %2u ", info->short_name,
                    qk_ifindex_to_lltl(info->if_index), d ? d->profile_alias : "", attachment, info->flags,
                    info->cookie, info->upd_cookie, info->port_state, info->state_reason, info->errdis_event,
                    info->pending ? "Y" : "N", pt);
    if (d && pt == 1 && d->ds_port_num != 0xFFFFFFFFu)
        hsw_rcli_printf("%4u\n", d->ds_port_num);
    else if (d && (pt == 4 || pt == 5))
        hsw_rcli_printf("%s\n", d->port_key);
    else
        hsw_rcli_printf("n/a");
    if (info->port_state_fn) {
        // The event record takes a non-const pointer, hence the cast.
        qk_qwpa_port_event_rec_t rec = {const_cast<qk_attach_info *>(info), nullptr, nullptr, 0};
        info->port_state_fn(QK_PORT_QWPA_EVENT_PRINT_STATE_REQ, &rec);
    }
    else
        hsw_rcli_printf("%-12.12s", "n/a");
    hsw_rcli_printf("\n");
}

int qk_port_debug_attach_dump(uint32_t if_index)
{
    if (if_index == 0) {
        print_header();
        for (const qk_attach_info *i = attach_list.first; i; i = i->list.next)
            qk_port_debug_attach_print(i);
        hsw_rcli_printf("\nFlags: 0x%08x CPM-MAC: %s CPM-Node-Addr: 0x%08x\n", qkpa_flags,
                        qk_print_mac(cpm_mac_addr), cpm_node_addr);
        if (cpm_sync_state_cntr)
            hsw_rcli_printf("CPM-Sync-State-Cntr: %u\n", (unsigned)cpm_sync_state_cntr);
        return 0;
    }
    uint8_t type = 0;
    if_index_get_type(if_index, &type);
    if (type != IF_INDEX_TYPE_ETH_PORT_CHANNEL && type != IF_INDEX_TYPE_LVETH && type != IF_INDEX_TYPE_HSW_ETH) {
        hsw_rcli_printf("dump attach: invalid ifindex %08x\n", if_index);
        return -1;
    }
    // An accepted index without a record prints nothing and still returns 0.
    if (const qk_attach_info *i = qk_port_get_attach(if_index)) {
        print_header();
        qk_port_debug_attach_print(i);
    }
    return 0;
}
