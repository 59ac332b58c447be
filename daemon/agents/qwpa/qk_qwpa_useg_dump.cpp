// The micro-segmentation dump: per attached port its LTL, its parent EPG
// (its port group's), its VM-attribute EPG (the one the controller named
// for it) and its effective EPG (the one the data path applies).
#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/port/qk_portagent.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "agents/qwpa/qk_qwpa_epcp.h"
#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_byteorder.h"

namespace {

// The port information record of operation 44 (resolved values): its EPG segment.
constexpr uint32_t USEG_PORT_INFO_SIZE = 1148;
constexpr uint32_t USEG_PORT_INFO_RESOLVED = 1u << 25;
constexpr uint32_t USEG_PI_SEGMENT = 1132;
constexpr uint32_t USEG_ATT_FLAG_VTEP = 1u << 13;
constexpr uint8_t USEG_INTF_KIND_SKIPPED = 1;

}  // namespace

void qk_get_trailing(char *buf, const char *text, size_t size)
{
    if (!buf || !size)
        return;
    size_t n = text ? strlen(text) : 0;
    size_t keep = n < size - 1 ? n : size - 1;
    memcpy(buf, text + (n - keep), keep);
    buf[keep] = 0;
}

void qk_print_useg(const qk_attach_info *info, int table_form, uint32_t ltl)
{
    if (!info || (info->flags & USEG_ATT_FLAG_VTEP) || !info->att_data)
        return;
    const qk_attach_data_t *d = info->att_data;
    if (d->port_type == USEG_INTF_KIND_SKIPPED)
        return;
    uint32_t port_ltl = d->ls_port_num < 990 ? 50 + d->ls_port_num : 0;
    if (!table_form && port_ltl != ltl)
        return;
    char parent[20], vmattr[25], effective[25];
    const char *alias = d->profile_alias ? d->profile_alias : "";
    const qk_profile_cfg *p = qk_find_prof_by_alias(alias);
    qk_get_trailing(parent, p ? p->eppdn : alias, sizeof parent);
    if (d->use_eppdn)
        qk_get_trailing(vmattr, d->eppdn, sizeof vmattr);
    else
        qk_get_trailing(vmattr, "None", sizeof vmattr);
    uint8_t rec[USEG_PORT_INFO_SIZE];
    memset(rec, 0, sizeof rec);
    const char *eff = "N/A";
    if (qk_dpa_call_indirect_simple(QK_OP_USEG_GET_PORT_INFO, port_ltl | USEG_PORT_INFO_RESOLVED, QK_DPA_FLAG_OUT,
                                    rec, sizeof rec) == QK_DPA_STATUS_OK) {
        const qk_profile_cfg *ep = qk_find_prof_by_epp_vnid(qk_get_host32(rec + USEG_PI_SEGMENT));
        if (ep && ep->eppdn[0])
            eff = ep->eppdn;
    }
    qk_get_trailing(effective, eff, sizeof effective);
    if (table_form) {
        hsw_rcli_printf("%-5d  %-20.20s  %-25.25s  %-25.25s  \n", (int)port_ltl, parent, vmattr, effective);
    } else {
        hsw_rcli_printf(" Parent EPG :  %s\n", parent);
        hsw_rcli_printf(" VM Attr EPG :  %s\n", vmattr);
        hsw_rcli_printf(" Effective EPG :  %s\n", effective);
    }
}

int qk_qwpa_useg_dump(int table_form, uint32_t ltl)
{
    qk_attach_list_head *l = qk_port_get_attach_list();
    if (!l)
        return 0;
    if (table_form) {
        hsw_rcli_printf(" LTL  Parent-EPG             VM-Attr-EPG                  Effective-EPG\n");
        char dashes[72];
        memset(dashes, '-', 71);
        dashes[71] = 0;
        hsw_rcli_printf("%s\n", dashes);
    }
    for (qk_attach_info *i = l->first; i; i = i->list.next)
        qk_print_useg(i, table_form, ltl);
    return 0;
}

int qk_useg_dump_cmd(char *)
{
    qk_qwpa_useg_dump(1, 0);
    return 0;
}
