// The feature steps of a whole-port configuration: each builds a one-port
// request from the record for the feature module that owns the setting.
#include <cstring>

#include "porttable/qk_port_config.h"
#include "porttable/qk_porttable.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qk_binheap.h"
#include "qk_byteorder.h"

namespace {

// Turns single attributes of a port record into the request layouts the feature modules take and
// calls those modules through qk_port_cfg_ops or a direct setter. Most steps go through
// heap_request, which owns a zeroed heap buffer for the length of one call; the SDP and multi-MAC
// steps pass a stack object instead. The SDP steps also clear their own change flag on failure,
// which is why they take a writable record. A step returns 0 on success, otherwise the called
// function's status or the allocation failure code.
typedef uint32_t (*qk_list_op_fn)(uint32_t key, void *req, uint32_t *len);

// Allocates the request of `len` bytes, lets `fill` write it, hands it to
// the module and frees it: 1 no heap, else the module's status.
template <typename Fill>
uint32_t heap_request(const char *step, const char *op_name, qk_list_op_fn op, uint32_t len, uint32_t ltl, Fill fill)
{
    // The buffer lives only until the free below, so the module must be done with the pointer when
    // op returns.
    auto *req = static_cast<uint8_t *>(qk_heap_alloc_internal(qk_datapath_heap, len, step, __LINE__));
    if (!req) {
        QK_PTBL_ERR("PORTTABLE_NO_MEM %s: error in alloc from datapath heap", step);
        return QK_PT_FAIL;
    }
    // The zeroing is needed because a fill need not write every byte: the SGT request, for one,
    // leaves bytes 0-5, 9-10 and 15-18 to it.
    memset(req, 0, len);
    fill(req);
    uint32_t length = len;
    // The key is 0 because the port travels inside the request body. The length goes by pointer to
    // a local copy, so anything the module writes there is dropped.
    uint32_t rc = op(0, req, &length);
    // A failure is logged and then still reaches the free; the ltl parameter serves this message
    // alone.
    if (rc != 0)
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s(%d): %s returned %d for LTL %d", step, __LINE__, op_name, (int)rc,
                    (int)ltl);
    qk_heap_free(qk_datapath_heap, req);
    return rc;
}

// {value, count 1, LTL}
uint32_t one_port(const char *step, const char *change, const char *op_name, qk_list_op_fn op, uint32_t value,
                  uint32_t ltl)
{
    QK_PTBL_DBG("%s", change);
    return heap_request(step, op_name, op, QK_PCFG_DHCPS_REQ_SIZE, ltl, [&](uint8_t *r) {
        // Value 1 for LTL 50 becomes the words 1, 1, 50 at offsets 0, 4 and 8, so the request size
        // must cover at least 12 bytes.
        qk_put_host32(r, value);
        qk_put_host32(r + 4, 1);
        qk_put_host32(r + 8, ltl);
    });
}

}  // namespace

// The port comes from rec->ltl, not from a key, so the caller must have matched the two. The value
// goes on without a range check, which leaves accepting it to the module.
uint32_t qk_set_port_dhcps_trust(const qk_port_config_t *rec)
{
    return one_port("qk_set_port_dhcps_trust", "Port DHCPS trust Change", "qk_dhcps_set_dhcp_trust_state",
                    qk_port_cfg_ops.dhcps_set_dhcp_trust_state, rec->dhcps_trust, rec->ltl);
}

uint32_t qk_set_port_dhcps_rate(const qk_port_config_t *rec)
{
    return one_port("qk_set_port_dhcps_rate", "Port DHCPS rate Change", "qk_dhcps_set_dhcp_rate_limit",
                    qk_port_cfg_ops.dhcps_set_dhcp_rate_limit, rec->dhcps_rate, rec->ltl);
}

uint32_t qk_set_port_dai_trust(const qk_port_config_t *rec)
{
    return one_port("qk_set_port_dai_trust", "Port DAI trust Change", "qk_dhcps_set_dai_trust_state",
                    qk_port_cfg_ops.dhcps_set_dai_trust_state, rec->dai_trust, rec->ltl);
}

uint32_t qk_set_port_ipsg_state(const qk_port_config_t *rec)
{
    return one_port("qk_set_port_ipsg_state", "Port IPSG state Change", "qk_dhcps_enable_ipsg_intf",
                    qk_port_cfg_ops.dhcps_enable_ipsg_intf, rec->ipsg_state, rec->ltl);
}

uint32_t qk_set_port_dai_rate(const qk_port_config_t *rec)
{
    QK_PTBL_DBG("Port DAI rate Change");
    return heap_request("qk_set_port_dai_rate", "qk_dhcps_set_dai_rate_limit", qk_port_cfg_ops.dhcps_set_dai_rate_limit,
                        QK_PCFG_DAI_RATE_REQ_SIZE, rec->ltl, [&](uint8_t *r) {
                            // Two values precede the count here, so one_port does not fit: rate
                            // 15, burst interval 1 and LTL 50 give the words 15, 1, 1, 50.
                            qk_put_host32(r, rec->dai_rate);
                            qk_put_host32(r + 4, rec->dai_burst_interval);
                            qk_put_host32(r + 8, 1);
                            qk_put_host32(r + 12, rec->ltl);
                        });
}

uint32_t qk_set_port_lisp_state(const qk_port_config_t *rec)
{
    QK_PTBL_DBG("Port LISP Config Change");
    return heap_request("qk_set_port_lisp_state", "qk_lisp_set_ipv4_port_config",
                        qk_port_cfg_ops.lisp_set_ipv4_port_config, QK_PCFG_LISP_REQ_SIZE, rec->ltl, [&](uint8_t *r) {
                            // One change flag covers all three values, so gateway and mask are
                            // sent even when the enable word is 0. The count and LTL move to
                            // offsets 12 and 16.
                            qk_put_host32(r, rec->lisp_enable);
                            qk_put_host32(r + 4, rec->lisp_ipv4_gateway);
                            qk_put_host32(r + 8, rec->lisp_ipv4_mask);
                            qk_put_host32(r + 12, 1);
                            qk_put_host32(r + 16, rec->ltl);
                        });
}

// The tag-set record: tag at 6, trust at 8, action at 11, count at 19, the
// LTLs from 23.
uint32_t qk_set_port_sgt(const qk_port_config_t *rec)
{
    QK_PTBL_DBG("Port SGT Change");
    return heap_request("qk_set_port_sgt", "qk_ztg_sxp_set_sgt", qk_port_cfg_ops.ztg_sxp_set_sgt, QK_PCFG_SGT_REQ_SIZE,
                        rec->ltl, [&](uint8_t *r) {
                            uint16_t tag = rec->sgt;
                            memcpy(r + 6, &tag, 2);
                            r[8] = 0;
                            // The words at 11, 19 and 23 are not four-byte aligned, so an ordinary
                            // struct laid over the buffer would put them elsewhere.
                            qk_put_host32(r + 11, 0);
                            qk_put_host32(r + 19, 1);
                            qk_put_host32(r + 23, rec->ltl);
                        });
}

uint32_t qk_set_port_sdp_org(uint32_t key, qk_port_config_t *rec)
{
    qk_vns_sdp_orgcfg_req_t req{};
    req.ltl = key;
    req.enabled = rec->sdp_org_enable;
    uint32_t rc = qk_port_cfg_ops.vns_sdp_orgcfg(QK_VNS_SDP_ORGCFG, &req);
    if (rc != 0) {
        // The flag is cleared here because run_steps leaves it alone for steps that log their own
        // failure.
        rec->changed[QK_PCFG_SDP_ORG] = 0;
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: SDP-ORGCFG : failed. enable %d, ltl %d, rc %d", "qk_set_port_config",
                    (int)req.enabled, (int)key, (int)rc);
    } else {
        QK_PTBL_DBG("SDP-ORGCFG : enable %d, ltl %d", (int)req.enabled, (int)key);
    }
    return rc;
}

uint32_t qk_set_port_sdp_bind(uint32_t key, qk_port_config_t *rec)
{
    qk_vns_sdp_ppcfg_req_t req{};
    req.svcpath_index = rec->sdp_svcpath;
    req.ltl = key;
    // Any nonzero sdp_bind selects bind and 0 selects unbind; the service path index goes along in
    // both cases.
    uint32_t b = rec->sdp_bind ? QK_VNS_SDP_PORT_BIND : QK_VNS_SDP_PORT_UNBIND;
    uint32_t rc = qk_port_cfg_ops.vns_sdp_ppcfg(b, &req);
    if (rc != 0) {
        rec->changed[QK_PCFG_SDP_BIND] = 0;
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: SDP-SVCBINDCFG : failed. bind %d, ltl %d, rc %d",
                    "qk_set_port_config", (int)b, (int)key, (int)rc);
    } else {
        QK_PTBL_DBG("SDP-SVCBINDCFG : bind %d, ltl %d", (int)b, (int)key);
    }
    return rc;
}

uint32_t qk_set_port_multi_mac_capable(const qk_port_config_t *rec)
{
    QK_PTBL_DBG("Port multi mac capability changed ");
    // The setter gets the address of a local word, which keeps the const record out of its reach.
    uint32_t value = rec->multi_mac_capable;
    uint32_t rc = qk_multi_mac_set_interface(rec->ltl, &value);
    if (rc != 0)
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s(%d): %s returned %d for LTL %d", "qk_set_port_multi_mac_capable",
                    __LINE__, "qk_multi_mac_set_interface", (int)rc, (int)rec->ltl);
    return rc;
}
