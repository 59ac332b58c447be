// The VMM domain's definition from the controller: built from its object,
// stored when first seen or changed, pushed to the data path (switching
// mode, group) and, when changed, re-applied to the VM profiles.
#include <arpa/inet.h>

#include <cstring>

#include "agents/cdm/qk_cdm_qwpa.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_dispatch.h"
#include "agents/qwpa/qk_qwpa_dom.h"
#include "agents/qwpa/qk_qwpa_later.h"
#include "dpa_call.h"
#include "hsw_rcli.h"
#include "opflex/sdk/opflex_model.h"

namespace {

constexpr uint16_t QK_OP_CARD_UPDATE_VMM_DOM_CONFIG = 1036;
constexpr uint16_t QK_OP_SET_VOVAD_NS_GIPO = 1037;

// A switching_mode of 0 in this record is the test for "nothing stored yet", so a definition whose
// mode is 0 still counts as absent after it has been stored.
qk_qwpa_domain_def_t qwpa_domain_def;

// The caller lends a buffer of at least INET_ADDRSTRLEN bytes and gets the same pointer back, so
// the call can stand directly among log arguments. The address is already in network order, as
// s_addr needs it.
const char *dotted(uint32_t net, char *buf)
{
    struct in_addr a;
    a.s_addr = net;
    inet_ntop(AF_INET, &a, buf, INET_ADDRSTRLEN);
    return buf;
}

}  // namespace

const char *qk_qwpa_sw_mode_enum_to_char(uint8_t mode)
{
    return mode == 1 ? "ls" : mode == 2 ? "ns" : "unk";
}

const char *qk_qwpa_encap_type_enum_to_char(uint8_t type)
{
    return type == 1 ? "vlan" : type == 2 ? "vxlan" : "unk";
}

// Hands out the stored record itself, not a copy: a write through the pointer changes what the
// next update is compared with.
qk_qwpa_domain_def_t *qk_qwpa_get_global_domain_def(void) { return &qwpa_domain_def; }

// After this the next definition counts as a first one: it is stored and pushed even if it equals
// the forgotten one, and the VM profiles are not re-applied.
void qk_qwpa_forget_domain_def(void) { memset(&qwpa_domain_def, 0, sizeof qwpa_domain_def); }

int qk_qwpa_is_domain_def_changed(const qk_qwpa_domain_def_t *stored, const qk_qwpa_domain_def_t *next)
{
    // encap_type takes no part in the comparison, so a difference in it alone counts as unchanged.
    if (!stored || !next)
        return 0;
    return stored->switching_mode != next->switching_mode || stored->ns_gipo != next->ns_gipo;
}

int qk_qwpa_build_dom_def(const void *dom, qk_qwpa_domain_def_t *out)
{
    const char *fn = "qk_qwpa_build_dom_def";
    if (!dom || !out) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid args\n", fn);
        return -1;
    }
    // Only the mode and the group are read from the object, so encap_type stays 0 here and is
    // logged as "unk".
    memset(out, 0, sizeof *out);
    out->switching_mode = opflex::moGetU8(dom, QK_QWPA_GID_DOM_SW_MODE);
    opflex::mo_addr g = opflex::moGetAddr(dom, QK_QWPA_GID_DOM_GIPO);
    if (g.kind != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: not supporting ipv6(%d) type addr\n", fn, g.kind);
        return -1;
    }
    out->ns_gipo = htonl(g.ip);
    char ip[INET_ADDRSTRLEN];
    QWPA_LOG(QKDEBUG_DEBUG, "%s: Populated vmm dom def with sw mode %d, mcast ip %s\n", fn, out->switching_mode,
             dotted(out->ns_gipo, ip));
    return 0;
}

int qk_qwpa_process_dom_def(const qk_qwpa_domain_def_t *def)
{
    const char *fn = "qk_qwpa_process_dom_def";
    if (!def) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Null domain def\n", fn);
        return 0;
    }
    char ip[INET_ADDRSTRLEN];
    QWPA_LOG(QKDEBUG_NOTICE, "OpFlex Domain Config:\n");
    QWPA_LOG(QKDEBUG_NOTICE, "\tswitching_mode=%s, encap_type=%s, ns_gipo=%s\n",
             qk_qwpa_sw_mode_enum_to_char(def->switching_mode), qk_qwpa_encap_type_enum_to_char(def->encap_type),
             dotted(def->ns_gipo, ip));
    // A repeated definition returns before the data-path calls below. With mode 1 stored, the same
    // group with mode 2 passes the check, is stored, reaches the profiles and is then pushed.
    if (qwpa_domain_def.switching_mode != 0) {
        if (!qk_qwpa_is_domain_def_changed(&qwpa_domain_def, def)) {
            QWPA_LOG(QKDEBUG_DEBUG, "%s: Domain config is not changed, skipping the update\n", fn);
            return 0;
        }
        // The store comes before the profile update, because the update is given a pointer into
        // the stored record and must find the new values there.
        qwpa_domain_def = *def;
        qk_qwpa_process_domain_def_update(&qwpa_domain_def.switching_mode);
    } else {
        qwpa_domain_def = *def;
    }
    // The call is in and out, so it works on a copy; a value written back cannot alter the stored
    // definition.
    uint8_t mode = qwpa_domain_def.switching_mode;
    qk_dpa_call_indirect_simple(QK_OP_CARD_UPDATE_VMM_DOM_CONFIG, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &mode, 1);
    // The group travels as the key of the call, in network order and without a payload.
    qk_dpa_call_indirect_simple(QK_OP_SET_VOVAD_NS_GIPO, qwpa_domain_def.ns_gipo, QK_DPA_FLAG_KEY_ONLY, nullptr, 0);
    return 0;
}

void qk_qwpa_apply_dom_def(const void *dom)
{
    qk_qwpa_domain_def_t def = {};
    qk_qwpa_build_dom_def(dom, &def);
    qk_qwpa_process_dom_def(&def);
}

int qk_dump_qwpa_domain_def_config(void)
{
    hsw_rcli_printf("Domain Config:\n");
    hsw_rcli_printf("\t Switching mode: ");
    switch (qwpa_domain_def.switching_mode) {
    case 1:
        hsw_rcli_printf("LS ");
        break;
    case 2:
        hsw_rcli_printf("NS ");
        break;
    default:
        // Without a known mode the dump ends here and prints no group.
        hsw_rcli_printf("Invalid (%d)\n", qwpa_domain_def.switching_mode);
        return 0;
    }
    char ip[INET_ADDRSTRLEN];
    hsw_rcli_printf("\t Mcast IP: %s\n", dotted(qwpa_domain_def.ns_gipo, ip));
    return 0;
}
