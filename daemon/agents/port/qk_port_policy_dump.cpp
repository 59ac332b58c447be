// The OpFlex attach dump: one line per attach record and the attach
// statistics.
#include "agents/qwpa/qk_qwpa_svc.h"
#include "hsw_rcli.h"
#include "if_index.h"
#include "qk_port_policy_sm.h"

// Prints the attach table for one interface or for the whole attach list, followed by the global
// statistics. The state column is not formatted here: each record's own state handler prints its
// name in answer to a print event. Records without attach data are skipped.
void qk_opflex_attach_print(qk_attach_info *info)
{
    if (!info || !info->att_data)
        return;
    const qk_attach_data_t *d = info->att_data;
    uint32_t num = d->port_num, ltl = 0;
    if (num < 990)
        ltl = num + 50;
    else if (d->port_type == QK_ATT_PORT_VMNIC && num < 32)
        ltl = num + 18;
    hsw_rcli_printf("%-5d  %-17.17s  %-22.22s  ", (int)ltl, d->vm_name, d->profile_alias);
    if (info->port_state_fn) {
        // The star shifts the state name by one character, so rows without it get a trailing space
        // instead and the later columns stay aligned.
        if (info->pending)
            hsw_rcli_printf("*");
        // The event carries only the record; a state handler must answer the print request without
        // a response or data.
        qk_qwpa_port_event_rec_t rec = {info, nullptr, nullptr, 0};
        info->port_state_fn(QK_PORT_QWPA_EVENT_PRINT_STATE_REQ, &rec);
        if (!info->pending)
            hsw_rcli_printf(" ");
    } else {
        hsw_rcli_printf("%-12.12s ", "n/a");
    }
    hsw_rcli_printf(" %5u   %-4.4s\n", info->qwpa_resend_cnt, d->use_eppdn ? "Y" : "N");
}

int qk_port_openflex_dump_attach(uint32_t if_index)
{
    static const char dashes[] = "-----------------------------------------------------------------------------";
    if (if_index) {
        uint8_t type = 0;
        // The type is looked at only if the lookup succeeded, thanks to the short-circuit.
        if (if_index_get_type(if_index, &type) != 0 ||
            (type != IF_INDEX_TYPE_PHY_ETHERNET && type != IF_INDEX_TYPE_LVETH && type != IF_INDEX_TYPE_HSW_ETH)) {
            hsw_rcli_printf("dump attach: invalid ifindex %08x\n", if_index);
            return -1;
        }
        // An interface with no record prints no table, but the statistics still follow and the
        // result is 0.
        if (qk_attach_info *i = qk_port_get_attach(if_index)) {
            hsw_rcli_printf("LTL    Name               EPG-Alias               State        Tries  EPCP\n");
            hsw_rcli_printf("%.77s\n", dashes);
            qk_opflex_attach_print(i);
        }
    } else {
        hsw_rcli_printf("LTL    Name               EPG-Alias               State         Tries  EPCP\n");
        hsw_rcli_printf("%.76s\n", dashes);
        // The next pointer is read after the row is printed, so printing must not free or unlink
        // the record.
        for (qk_attach_info *i = attach_list.first; i; i = i->list.next)
            qk_opflex_attach_print(i);
    }
    hsw_rcli_printf("\n(*) Attach pending on detach completion\n");
    hsw_rcli_printf("\nAttach Statistics (since hsw start):\n");
    hsw_rcli_printf("  Dropped responses: %u\n", qk_qwpa_get_global_inval_seq_num_cnt());
    hsw_rcli_printf("  Retried notifications: %u\n", qk_qwpa_get_global_resend_cnt());
    hsw_rcli_printf("  Duplicates: %u, %u, %u (active, pending, invalid)\n", qk_port_dup_active_att_cnt,
                    qk_port_dup_pend_att_cnt, qk_port_dup_inval_att_cnt);
    return 0;
}
