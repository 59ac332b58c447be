// The port-channel hash: the member selection table, the 17-bit LFSR hash
// of the keys, and the agent's forwarding query (op 678) and channel
// configuration notification (op 1015).
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "channel/qk_pc_hash.h"
#include "channel/qk_pc_keys.h"
#include "channel/qk_channel_log.h"

uint8_t qk_rbh_bem_tbl[8][256];

using namespace qk_pc_keys;

namespace {

// The largest multiple of n not above 8.
uint32_t bem_modulus(uint32_t n)
{
    return 8 / n * n;
}

const qk_dpa_op_impl qk_pc_hash_rows[] = {
    {678, "qk_pc_get_rbh_fwd", nullptr, qk_pc_get_rbh_fwd, nullptr, nullptr, QK_PC_LDBAL_FWD_REQ_SIZE, 0},
    {1015, "qk_pc_set_config", nullptr, qk_pc_set_config, nullptr, nullptr, 4, 0},
};

}  // namespace

void qk_init_bem_tbl(void)
{
    QK_PC_LOG(0x10, "Initializing BEM table ");
    for (uint32_t r = 0; r < 8; r++)
        for (uint32_t c = 0; c < 256; c++)
            qk_rbh_bem_tbl[r][c] = (uint8_t)(c % bem_modulus(r + 1));
    // The module's load fills the table once; the rows follow it.
    qk_dpa_op_unregister(qk_pc_hash_rows, (uint32_t)std::size(qk_pc_hash_rows));
    qk_dpa_op_register(qk_pc_hash_rows, (uint32_t)std::size(qk_pc_hash_rows));
}

uint32_t qk_get_bndl_sel(uint32_t, uint32_t *out)
{
    if (out)
        *out = __atomic_load_n(&rbh_bndl_sel, __ATOMIC_RELAXED);
    return 0;
}

uint32_t qk_get_bndl_hash(uint32_t, uint32_t *out)
{
    if (out)
        *out = __atomic_load_n(&rbh_bndl_hash, __ATOMIC_RELAXED);
    return 0;
}

void qk_pc_ldbal_input_decode(const uint8_t *rec, qk_pc_ldbal_input *in)
{
    memcpy(&in->vlan, rec + 0, 2);
    memcpy(&in->reserved, rec + 2, 2);
    memcpy(&in->src_ip, rec + 4, 4);
    memcpy(&in->dst_ip, rec + 8, 4);
    memcpy(&in->src_port, rec + 12, 2);
    memcpy(&in->dst_port, rec + 14, 2);
    memcpy(&in->flags, rec + 16, 4);
    memcpy(in->src_mac, rec + 20, 6);
    memcpy(in->dst_mac, rec + 26, 6);
}

uint32_t qk_pc_convert_ldbal_input_hash(uint64_t *src_key, uint64_t *dst_key, qk_pc_ldbal_input in)
{
    key8 dk, sk;
    uint32_t sel = __atomic_load_n(&rbh_bndl_sel, __ATOMIC_RELAXED);
    uint32_t dir = __atomic_load_n(&rbh_bndl_hash, __ATOMIC_RELAXED);
    bool d = d_of(dir), s = s_of(dir);
    bool ports = in.flags & QK_LDBAL_PORTS, addrs = in.flags & QK_LDBAL_ADDRS, vlan = in.flags & QK_LDBAL_VLAN;
    if (in.flags & QK_LDBAL_MCAST) {
        if (!(in.flags & QK_LDBAL_IPV4)) {
            dk.mac(in.dst_mac);
            sk.mac(in.src_mac);
        } else {
            if (ports) {
                dk.put16(0, in.dst_port);
                sk.put16(0, in.src_port);
            }
            dk.put32(4, in.dst_ip);
            sk.put32(4, in.src_ip);
        }
    } else if ((in.flags & QK_LDBAL_IPV4) && ports && addrs && sel == 3 && (d || s)) {
        if (d) {
            dk.put16(0, in.dst_port);
            dk.put32(4, in.dst_ip);
        }
        if (s) {
            sk.put16(0, in.src_port);
            sk.put32(4, in.src_ip);
        }
    } else if ((in.flags & QK_LDBAL_IPV4) && ports && (sel == 2 || sel == 3) && (d || s)) {
        if (d)
            dk.put16(6, in.dst_port);
        if (s)
            sk.put16(6, in.src_port);
    } else if ((in.flags & QK_LDBAL_IPV4) && addrs && sel >= 1 && (d || s)) {
        if (d) {
            dk.put32(4, in.dst_ip);
            if (vlan)
                dk.put16(2, in.vlan);
        }
        if (s) {
            sk.put32(4, in.src_ip);
            if (vlan)
                sk.put16(2, in.vlan);
        }
    } else if (d || s) {
        if (d)
            dk.mac(in.dst_mac);
        if (s)
            sk.mac(in.src_mac);
    } else if (vlan) {
        sk.put16(6, in.vlan);
    }
    *src_key = sk.value();
    *dst_key = dk.value();
    return 0;
}

uint32_t qk_pc_get_rbh_fwd(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    uint8_t *rec = static_cast<uint8_t *>(buf);
    qk_pc_ldbal_input in;
    qk_pc_ldbal_input_decode(rec, &in);
    uint64_t sk = 0, dk = 0;
    qk_pc_convert_ldbal_input_hash(&sk, &dk, in);
    uint32_t sg, pc_ltl;
    memcpy(&sg, rec + QK_LDBAL_OFF_SGID, 4);
    memcpy(&pc_ltl, rec + QK_LDBAL_OFF_PC_LTL, 4);
    qk_port_entry_t *pc = pc_ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(pc_ltl) : nullptr;
    if (!pc) {
        QK_PC_LOG(0x80, "PORTCHANNEL_INTERNAL_ERR %s: pc_port_entry is NULL", __func__);
        return 2;
    }
    uint8_t index = qk_port_ld(pc->pc_entry_index);
    if (index >= QK_PC_ENTRIES) {
        QK_PC_LOG(0x80, "PORTCHANNEL_INTERNAL_ERR %s: pce is NULL", __func__);
        return 2;
    }
    // The sub-group indexes 32-entry arrays.
    if (sg >= QK_PC_SUB_GROUPS)
        return 2;
    const qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    uint32_t n = qk_pc_num_members(pce, sg);
    QK_PC_LOG(0x10, "%s: pc_ltl: %d sg_id: %d num_ports_in_pc: %d", __func__, pc_ltl, sg, n);
    uint32_t member = 0;
    if (n == 0) {
        memcpy(rec + QK_LDBAL_OFF_MEMBER, &member, 4);
        return 0;
    }
    uint32_t h = hash_keys(sk, dk);
    uint32_t rbh = qk_rbh_bem_tbl[(n - 1) & 7][h & 0xFF];
    member = __atomic_load_n(&pce->sg_members[sg][rbh], __ATOMIC_ACQUIRE);
    qk_port_entry_t *me = member <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(member) : nullptr;
    uint32_t ifx = me ? me->if_index : 0;
    memcpy(rec + QK_LDBAL_OFF_MEMBER, &member, 4);
    memcpy(rec + QK_LDBAL_OFF_IFINDEX, &ifx, 4);
    memcpy(rec + QK_LDBAL_OFF_RBH, &rbh, 4);
    QK_PC_LOG(0x10, "%s: srchash: %d dsthash: %d final_hash: %d rbh: %d out_ltl: %d", __func__,
              sk ? qk_compute_hash_value(&sk) : 0, dk ? qk_compute_hash_value(&dk) : 0, h, rbh, member);
    return 0;
}

uint32_t qk_pc_set_config(uint32_t key, void *buf)
{
    if (!buf)
        return 0;
    uint8_t payload[12] = {};
    memcpy(payload, &key, 4);
    uint32_t first;
    memcpy(&first, buf, 4);
    payload[4] = (uint8_t)(first & 0xFF);
    qk_dp_send_notify(QK_NOTIFY_PC_CONFIG, payload, sizeof(payload));
    return 0;
}
