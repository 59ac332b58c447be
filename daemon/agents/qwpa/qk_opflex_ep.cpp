// Endpoint reporting: the port agent's requests to declare or withdraw a
// port's or a VTEP's endpoint, and the controller's stale-endpoint updates.
// Main thread only.
#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/port/qk_portagent.h"
#include "agents/port/qk_ppid.h"
#include "agents/qwpa/glue/qk_opflexm.h"
#include "agents/qwpa/qk_opflex_ep.h"
#include "agents/qwpa/qk_opflex_fw.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_port.h"
#include "agents/qwpa/qk_qwpa_req.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "agents/qwpa/qk_qwpa_trans.h"
#include "framework/qk_agent.h"
#include "opflex/sdk/opflex_model.h"

namespace {

// Sends the port agent's endpoint requests down one of two paths and feeds stale-endpoint updates
// to the port state machine. Above control-plane version 2 port requests go to the opflexm link,
// otherwise they become requests through qk_qwpa_send_request; VTEP requests take the request path
// at either version. In the other direction, an update's identity objects are unpacked and passed
// one by one to qk_handle_stale_ep, which checks the MAC before raising an event. Success values
// differ between the functions, so callers must not treat them alike.
bool valid(qk_attach_info *info, const char *fn)
{
    if (info && info->att_data)
        return true;
    QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid arg; attach_info: %p, data: %p\n", fn, (void *)info,
             info ? (void *)info->att_data : nullptr);
    return false;
}

}  // namespace

// On the link path the result is the link's own; on the request path 1 means sent or held and -1
// means refused.
int qk_opflex_add_ep(qk_attach_info *info)
{
    if (!valid(info, "qk_opflex_add_ep"))
        return -1;
    if (qk_dpa_get_cp_ver() > 2) {
        qk_attach_data_t *d = info->att_data;
        d->reported = 1;
        // The link writes up to 512 characters; the attach data's DN holds 511.
        char dn[QK_OPFLEXM_URI_SIZE] = {};
        int rc = qk_opflexm_add_local_ep(d->vm_uuid, d->mac, d->profile_alias, dn, &info->opflexm_info);
        // Runs whatever the link returned. The buffer starts zeroed, so a link that writes nothing
        // yields an empty DN, which blanks the attach data's DN and makes no profile entry.
        qk_opflex_name_port_epg(info, dn);
        return rc;
    }
    int rc = qk_qwpa_send_request(QK_QWPA_REQ_PORT_ATTACH, info, 0, 0);
    return rc == QK_QWPA_REQ_SENT || rc == QK_QWPA_REQ_HELD ? 1 : -1;
}

int qk_opflex_remove_ep(qk_attach_info *info)
{
    if (!valid(info, "qk_opflex_remove_ep"))
        return -1;
    // The VTEP test comes before the version test, so a VTEP never reaches the link's removal. A
    // held request counts as a failure here, unlike for a port.
    if (info->vtep_ip)
        return qk_qwpa_send_request(QK_QWPA_REQ_VTEP_DETACH, info, 0, 0) == QK_QWPA_REQ_SENT ? 0 : -1;
    if (qk_dpa_get_cp_ver() > 2)
        return qk_opflexm_remove_ep(QK_OPFLEXM_EP_L2, &info->opflexm_info);
    int rc = qk_qwpa_send_request(QK_QWPA_REQ_PORT_DETACH, info, 0, 0);
    return rc == QK_QWPA_REQ_SENT || rc == QK_QWPA_REQ_HELD ? 0 : -1;
}

int qk_opflex_add_tunnel_ep(qk_attach_info *info)
{
    if (!valid(info, "qk_opflex_add_tunnel_ep"))
        return -1;
    return qk_qwpa_send_request(QK_QWPA_REQ_VTEP_ATTACH, info, 0, 0) == QK_QWPA_REQ_SENT ? 0 : -1;
}

int qk_opflex_add_reported_ep(qk_attach_info *info)
{
    if (!valid(info, "qk_opflex_add_reported_ep"))
        return -1;
    // The reported-endpoint update exists only on the link path; at version 2 or below there is
    // nothing to do, and that is success.
    if (qk_dpa_get_cp_ver() <= 2)
        return 0;
    qk_attach_data_t *d = info->att_data;
    // The profile supplies the bridge domain URI, so without one the link is not called.
    qk_profile_cfg *p = qk_find_prof_by_eppdn(d->eppdn);
    if (!p) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to find epp (%s)\n", "qk_opflex_add_reported_ep", d->eppdn);
        return -1;
    }
    return qk_opflexm_update_reported_ep(d->vm_uuid, d->mac, &info->opflexm_info, p->opflexm_bd_uri);
}

int qk_handle_stale_ep(uint32_t if_index, const uint8_t *mac)
{
    char m[20], e[20];
    qk_util_print_mac(mac, m);
    qk_attach_info *info = qk_port_get_attach(if_index);
    // The interface index alone is not enough: the MAC must match too, or an update about another
    // endpoint would drive this port's state machine.
    if (info && info->att_data && memcmp(info->att_data->mac, mac, 6) == 0) {
        opflex_misc_stats.stale_ep_updates++;
        // The record lives on the stack and its result starts at 0, which is what the caller gets
        // if the state machine leaves it alone.
        qk_qwpa_port_event_info rec = {info, nullptr, nullptr, 0};
        qk_qwpa_port_fsm(QK_PORT_QWPA_EVENT_STALE_EP, &rec);
        return rec.result;
    }
    if (info && info->att_data) {
        QWPA_LOG(QKDEBUG_WARNING, "Bad mac for ifindex 0x%x mac %s exp %s\n", if_index, m,
                 qk_util_print_mac(info->att_data->mac, e));
        opflex_misc_stats.bad_mac_stale_eps++;
    } else {
        QWPA_LOG(QKDEBUG_WARNING, "%s: No att_info for ifindex 0x%x mac %s\n", "qk_handle_stale_ep", if_index, m);
        opflex_misc_stats.unknown_stale_eps++;
    }
    // Both kinds of mismatch arrive here, so the last index and MAC may belong to a known port
    // with another MAC.
    opflex_misc_stats.last_unknown_ifind = (int32_t)if_index;
    memcpy(opflex_misc_stats.last_bad_mac, mac, 6);
    return -1;
}

void quill_moss_stale_ep_update(opflex::OpflexPolicyMe *me)
{
    const char *fn = "quill_moss_stale_ep_update";
    if (!me) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: null policy update data \n", fn);
        return;
    }
    int n = 0, eps = 0;
    for (opflex::config_node *c = opflex::configSetNext(&me->config, nullptr); c;
         c = opflex::configSetNext(&me->config, c)) {
        n++;
        // A node without an object still counts in n, the position in the list; eps counts
        // identity objects alone.
        if (!c->mo)
            continue;
        uint32_t cls = static_cast<const opflex::opflexMoHdr *>(c->mo)->class_id;
        if (cls != opflex::MO_CLASS_OPFLEX_ID_EP) {
            QWPA_LOG(QKDEBUG_ERROR, "%s: not a IDEP, %d, iterating..\n", fn, cls);
            continue;
        }
        eps++;
        uint32_t if_index = (uint32_t)opflex::moGetU64(c->mo, QK_IDEP_GID_HANDLE);
        uint64_t v = opflex::moGetU64(c->mo, QK_IDEP_GID_MAC);
        uint8_t mac[6];
        // Takes the word's first six bytes in memory order, the reverse of how
        // quill_moss_report_port_stats packs a MAC.
        memcpy(mac, &v, 6);
        char m[20];
        QWPA_LOG(QKDEBUG_DEBUG, "%s: IDEP found in object %d\n", fn, n);
        QWPA_LOG(QKDEBUG_DEBUG, "%s: epCount %d, ifIndex 0x%x, mac %s\n", fn, eps, if_index, qk_util_print_mac(mac, m));
        // The result is dropped so that one mismatch does not stop the rest of the update.
        qk_handle_stale_ep(if_index, mac);
    }
    QWPA_LOG(QKDEBUG_DEBUG, "%s: done\n", fn);
}
