// Port bindings to service paths (operation 456: bind, unbind, a node's
// second MAC) and the nodes' port bitmaps that follow them.
#include <cstring>

#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_entry.h"
#include "qk_hash.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"

namespace {

inline constexpr uint32_t STAGE_INGRESS_VNS = 7;
inline constexpr uint32_t STAGE_EGRESS_VNS_TRANSP = 28;

void port_or64(uint64_t *f, uint64_t v) { __atomic_fetch_or(f, v, __ATOMIC_RELEASE); }
void port_and64(uint64_t *f, uint64_t v) { __atomic_fetch_and(f, v, __ATOMIC_RELEASE); }
void port_or32(uint32_t *f, uint32_t v) { __atomic_fetch_or(f, v, __ATOMIC_RELEASE); }
void port_and32(uint32_t *f, uint32_t v) { __atomic_fetch_and(f, v, __ATOMIC_RELEASE); }

void clear_port_bits(qk_port_entry_t *e)
{
    port_and64(&e->stage_mask, ~(1ull << STAGE_INGRESS_VNS));
    port_and64(&e->flags, ~(1ull << STAGE_EGRESS_VNS_TRANSP));
    port_and32(&e->parse_flags, ~4u);
    port_and32(&e->egress_flags, ~4u);
}

uint32_t bind_port(const qk_vns_sdp_ppcfg_req_t &r)
{
    const uint32_t ltl = r.ltl;
    const uint16_t p = r.svcpath_index;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        SDP_LOG(QKDEBUG_ERROR, "SDPAPI_INTERNAL_ERR %s: {%3d} Binding svcpath to invalid port, ltl %u\n", __func__,
                (int)p, ltl);
        return 1;
    }
    if (p == 0 || p >= QK_VNS_SDP_MAX_SVCPATH) {
        clear_port_bits(e);
        updt_vsn_ltls(qk_port_ld(e->vns_pp_word), ltl, 0);
        qk_port_st(e->vns_pp_word, (uint16_t)0);
        SDP_LOG(QKDEBUG_ERROR, "SDPAPI_INTERNAL_ERR %s: Invalid svcpath index %u, for ltl %u\n", __func__,
                (uint32_t)p, ltl);
        return 2;
    }
    // A port moved to another path leaves the nodes of its old one.
    const uint16_t was = qk_port_ld(e->vns_pp_word);
    if (was && was != p)
        updt_vsn_ltls(was, ltl, 0);
    port_or64(&e->stage_mask, 1ull << STAGE_INGRESS_VNS);
    port_or64(&e->flags, 1ull << STAGE_EGRESS_VNS_TRANSP);
    port_or32(&e->parse_flags, 7u);
    port_or32(&e->egress_flags, 7u);
    qk_port_st(e->vns_pp_word, p);
    qk_offload_set_feat_fmask(ltl, 4, 3, 9);
    SDP_LOG(QKDEBUG_INFO, "{%3d} Bound svcpath to port %d(%x)\n", (int)p, (int)ltl, e->veth_if_index);
    updt_vsn_ltls(p, ltl, 1);
    return 0;
}

uint32_t unbind_port(const qk_vns_sdp_ppcfg_req_t &r)
{
    const uint32_t ltl = r.ltl;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        SDP_LOG(QKDEBUG_ERROR, "SDPAPI_INTERNAL_ERR %s: Unbinding svcpath from an invalid port %u\n", __func__, ltl);
        return 1;
    }
    clear_port_bits(e);
    qk_offload_clear_feat_fmask(ltl, 4, 3);
    const uint16_t was = qk_port_ld(e->vns_pp_word);
    SDP_LOG(QKDEBUG_INFO, "{%3d} Unbound svcpath from port %d(%x)\n", (int)was, (int)ltl, e->veth_if_index);
    qk_port_st(e->vns_pp_word, (uint16_t)0);
    const uint16_t v = r.svcpath_index;
    if (v == 0) {
        if (was)
            updt_vsn_ltls(was, ltl, 0);
        return 0;
    }
    uint16_t path = was;
    uint8_t data[4] = {};
    if (pp_svcpath_map_tbl && qk_int32hash_tbl_read(pp_svcpath_map_tbl, v, data) == 0)
        memcpy(&path, data, 2);
    SDP_LOG(QKDEBUG_DEBUG, " id %d, path_indx %d \n", (int)v, (int)path);
    if (path)
        updt_vsn_ltls(path, ltl, 0);
    return 0;
}

uint32_t second_mac(const void *buf)
{
    uint16_t n;
    uint8_t m[6];
    memcpy(&n, buf, 2);
    memcpy(m, static_cast<const uint8_t *>(buf) + 8, 6);
    if (n < 1 || n >= QK_VNS_SDP_MAX_VSN || !qk_vns_sdp_vsn_table) {
        SDP_LOG(QKDEBUG_ERROR, "Invalid VSN Index %u\n", (uint32_t)n);
        return 2;
    }
    qk_vns_sdp_vsn *v = &qk_vns_sdp_vsn_table->vsn[n];
    memcpy(v->mac2, m, 6);
    static const uint8_t zero[6] = {};
    if (memcmp(m, zero, 6) != 0)
        __atomic_fetch_or(&v->mac_flags, QK_VSN_MAC2_KNOWN, __ATOMIC_RELEASE);
    else
        __atomic_fetch_and(&v->mac_flags, (uint8_t)~QK_VSN_MAC2_KNOWN, __ATOMIC_RELEASE);
    SDP_LOG(QKDEBUG_INFO, "{%3d} vsn mac %s\n", (int)n, qk_mac_str(m, QK_MAC_COLON | QK_MAC_UPPER).s);
    return 0;
}

}  // namespace

uint32_t qk_vns_sdp_ppcfg(uint32_t op, void *buf)
{
    if (!buf) {
        SDP_LOG(QKDEBUG_ERROR, "SDPAPI_INV_ARGS %s: Invalid port bind cfg param\n", __func__);
        return 2;
    }
    SDP_LOG(QKDEBUG_DEBUG, "Port bind cfg, operation %d\n", (int)op);
    qk_vns_sdp_ppcfg_req_t r;
    memcpy(&r, buf, sizeof r);
    switch (op) {
    case QK_VNS_SDP_SECOND_MAC:
        return second_mac(buf);
    case QK_VNS_SDP_PORT_BIND:
        return bind_port(r);
    case QK_VNS_SDP_PORT_UNBIND:
        return unbind_port(r);
    default:
        return 0;
    }
}

uint32_t updt_vsn_ltls(uint16_t path, uint32_t ltl, uint8_t bind)
{
    SDP_LOG(QKDEBUG_DEBUG, "%s: svcpath_indx %d, ltl %d, is_bind %d\n", __func__, (int)path, (int)ltl, (int)bind);
    if (path == 0 || path >= QK_VNS_SDP_MAX_SVCPATH || !qk_vns_sdp_svcpath_table || !qk_vns_sdp_vsn_table ||
        ltl > QK_PORT_LTL_MAX)
        return 0;
    const qk_vns_sdp_svcpath *p = &qk_vns_sdp_svcpath_table[path];
    for (uint32_t i = 0; i < p->no_of_svc && i < QK_VNS_SDP_MAX_SVC; i++) {
        const uint32_t node = p->svc[i].node;
        if (p->svc[i].is_cluster || node < 1 || node >= QK_VNS_SDP_MAX_VSN)
            continue;
        qk_vns_sdp_vsn *v = &qk_vns_sdp_vsn_table->vsn[node];
        qk_vns_sdp_bitmap_t *b = v->port_bitmap;
        if (!b)
            continue;
        SDP_LOG(QKDEBUG_DEBUG, "%s: found vsn %d ltl %d\n", __func__, (int)node, (int)ltl);
        uint8_t *byte = &b->bits[ltl >> 3];
        const uint8_t bit = (uint8_t)(1u << (ltl & 7));
        // A port bound again restarts the node's control traffic when it is
        // the node's only port.
        if (bind) {
            *byte |= bit;
            SDP_LOG(QKDEBUG_DEBUG, "%s: bit set vsn %d ltl %d\n", __func__, (int)node, (int)ltl);
        } else {
            *byte &= (uint8_t)~bit;
            SDP_LOG(QKDEBUG_DEBUG, "%s: bit clear vsn %d ltl %d\n", __func__, (int)node, (int)ltl);
        }
        uint32_t n = 0;
        for (uint8_t x : b->bits)
            n += (uint32_t)__builtin_popcount(x);
        if (bind && n == 1)
            qk_vns_sdp_vsn_set_probe(node, 1);
        else if (!bind && n == 0)
            qk_vns_sdp_vsn_set_probe(node, 0);
    }
    SDP_LOG(QKDEBUG_DEBUG, "%s: done\n", __func__);
    return 0;
}
