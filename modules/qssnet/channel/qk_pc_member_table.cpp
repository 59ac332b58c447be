// Port-channel membership: adding and removing members of a sub-group, the
// normalisation of a sub-group's eight slots, programming a channel's
// member table (published whole to the frame path), the counter hand-over
// between member and channel, and the sub-group pinning check of frames
// delivered to local ports.
#include <cstring>

#include "bridge/qk_bd.h"
#include "switch/qk_sched_slots.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_porttable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "channel/qk_pc_features.h"
#include "channel/qk_pc_hash.h"
#include "channel/qk_channel_log.h"

namespace {

constexpr uint32_t QK_SS_SUBGRP_MISMATCH = 40;
constexpr uint32_t QK_SS_ISCSI_MISMATCH = 42;
// Counters of the port statistics record moved between member and channel.
constexpr uint32_t QK_PC_MOVED_COUNTERS[13] = {0, 1, 2, 4, 5, 9, 21, 22, 23, 25, 26, 30, 31};

qk_port_entry_t *valid_entry(uint32_t ltl)
{
    return ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

}  // namespace

uint32_t qk_pc_select_member(qk_packet_context *ctx, const qk_portchannel_entry_t *pce, uint32_t sg, uint32_t *n,
                             uint32_t *rbh, qk_pc_rbh_fn rbh_of)
{
    *n = 0;
    *rbh = 0;
    if (sg >= QK_PC_SUB_GROUPS)
        return 0;
    // The hash does not depend on the table: take it once, then read the
    // count and the slot as one consistent pair.
    uint8_t h[8];
    bool hashed = false;
    for (;;) {
        uint32_t seq = __atomic_load_n(&pce->mbr_seq, __ATOMIC_ACQUIRE);
        if (seq & 1)
            continue;
        uint32_t count = __atomic_load_n(&pce->sg_pnics[sg], __ATOMIC_ACQUIRE);
        uint32_t slot = 0;
        if (count > 1) {
            if (!hashed) {
                for (uint32_t k = 0; k < 8; k++)
                    h[k] = 0xFF;
                hashed = true;
            }
            uint32_t r = (count - 1) & 7;
            if (h[r] == 0xFF)
                h[r] = rbh_of(ctx, count);
            slot = h[r];
        }
        // The fields are stored with release once mbr_seq went odd and
        // are read here with acquire: having read a field of a change, this
        // thread sees that change's odd mbr_seq (or a later one) in the read
        // below, which the acquire loads keep after them.
        uint32_t member = count ? __atomic_load_n(&pce->sg_members[sg][slot], __ATOMIC_ACQUIRE) : 0;
        if (__atomic_load_n(&pce->mbr_seq, __ATOMIC_ACQUIRE) == seq) {
            *n = count;
            *rbh = slot;
            return member;
        }
    }
}

void qk_create_unique_mbr_list(qk_channel_members_t *rec)
{
    if (!rec) {
        QK_PC_LOG(0x80, "%s: invalid arg", __func__);
        return;
    }
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
        if (rec->count[s] == 0)
            continue;
        uint32_t list[QK_PC_SG_SLOTS] = {};
        uint32_t n = 0;
        for (uint32_t k = 0; k < QK_PC_SG_SLOTS; k++) {
            uint32_t m = rec->member[s][k];
            if (m == 0)
                continue;
            QK_PC_LOG(0x10, "pc->mem_lltl[%d][%d] is %d", s, k, m);
            for (uint32_t i = 0; i < QK_PC_SG_SLOTS; i++) {
                if (list[i] == 0) {
                    QK_PC_LOG(0x10, "sg_lltls[%d] is empty:setting to ltl %d", i, m);
                    list[i] = m;
                    n++;
                    break;
                }
                if (list[i] == m) {
                    QK_PC_LOG(0x10, "member %d already in sg_lltls at idx %d", m, i);
                    break;
                }
                QK_PC_LOG(0x10, "Skipping to sg_lltls[%d]", i + 1);
            }
        }
        if (n != rec->count[s]) {
            QK_PC_LOG(0x80, "pc count is off - correcting %d %d", n, rec->count[s]);
            rec->count[s] = n;
        }
        if (n >= 1)
            for (uint32_t k = 0; k < QK_PC_SG_SLOTS; k++) {
                rec->member[s][k] = list[k % n];
                QK_PC_LOG(0x10, "pc->mem_lltl[%d][%d] = %d", s, k, rec->member[s][k]);
            }
    }
}

uint32_t qk_program_mbrs(uint32_t index, qk_channel_members_t *rec)
{
    if (!rec) {
        QK_PC_LOG(0x80, "%s: invalid arg", __func__);
        return 1;
    }
    QK_PC_LOG(0x10, "%s: pce_ind %d", __func__, index);
    if (index >= QK_PC_ENTRIES)
        return 1;
    qk_create_unique_mbr_list(rec);
    // Readers on the frame path see the old table or the new one, never a mix.
    qk_portchannel_entry_t *pce = &qk_portchannel_table[index];
    // mbr_seq goes odd before the first field changes: every field is
    // stored with release (qk_port_st), so a reader that meets a new field
    // also meets the odd mbr_seq.
    __atomic_fetch_add(&pce->mbr_seq, 1u, __ATOMIC_ACQ_REL);
    uint32_t r = qk_set_channel_members(index, rec);
    if (r == 0)
        for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
            qk_pc_pair_t count{s, rec->count[s]};
            qk_set_num_ports_in_pc(index, &count);
        }
    __atomic_fetch_add(&pce->mbr_seq, 1u, __ATOMIC_RELEASE);
    if (r != 0) {
        QK_PC_LOG(0x80, "%s: Set members failed for %d", __func__, index);
        return 1;
    }
    qk_platform_set_pc_mbrs(index);
    qk_pc_features.set_pc_uplinks();
    return 0;
}

uint32_t qk_add_port_to_channel(uint32_t index, uint32_t member, uint32_t s)
{
    QK_PC_LOG(0x10, "%s: pce_ind %d mbr_ltl %d sgid %d", __func__, index, member, s);
    // The sub-group indexes 32-entry arrays.
    if (s >= QK_PC_SUB_GROUPS || index >= QK_PC_ENTRIES)
        return (uint32_t)-1;
    qk_channel_members_t rec;
    memset(&rec, 0, sizeof rec);
    if (qk_get_channel_members(index, &rec) != 0) {
        QK_PC_LOG(0x80, "%s: Get members failed for %d", __func__, index);
        memset(&rec, 0, sizeof rec);
    }
    if (rec.member[s][0] == 0) {
        rec.count[s] = 1;
        rec.member[s][0] = member;
    } else {
        uint32_t k = 1;
        while (k < QK_PC_SG_SLOTS && rec.member[s][k] != rec.member[s][0])
            k++;
        if (k == QK_PC_SG_SLOTS) {
            QK_PC_LOG(0x80, "%s: failed to add %d to channel", __func__, member);
            return (uint32_t)-1;
        }
        rec.count[s]++;
        rec.member[s][k] = member;
    }
    if (qk_program_mbrs(index, &rec) != 0)
        QK_PC_LOG(0x80, "%s: Program mbrs failed mbr_ltl %d", __func__, member);
    // The member names its channel entry and sub-group for the frame path.
    if (qk_port_entry_t *e = valid_entry(member)) {
        qk_port_st(e->pc_entry_index, (uint8_t)index);
        qk_port_st(e->sub_grp_id, s);
    }
    qk_update_pc_stats(member, 1);
    uint32_t pc_ltl = 0;
    if (qk_get_port_pc_ltl(member, &pc_ltl) == 0) {
        qk_pc_features.update_storm_config(member, pc_ltl, 1);
        qk_pc_features.update_mbr(member, pc_ltl, index, 1);
    } else {
        QK_PC_LOG(0x80, "%s: PC LTL fetch failed", __func__);
    }
    qk_vdp_URP_pc_member_chg(pc_ltl, member, 1);
    return 0;
}

uint32_t qk_remove_port_from_channel(uint32_t member, uint32_t *)
{
    QK_PC_LOG(0x10, "%s: mbr_ltl %d ", __func__, member);
    uint32_t pc_ltl = 0;
    if (qk_get_port_pc_ltl(member, &pc_ltl) != 0 || pc_ltl == 0)
        return 0;
    QK_PC_LOG(0x10, "%s: pc_ltl %d ", __func__, pc_ltl);
    uint32_t index = QK_PC_ENTRY_NONE;
    if (qk_get_port_pc_entry_index(pc_ltl, &index) != 0 || index >= QK_PC_ENTRIES)
        return 0;
    QK_PC_LOG(0x10, "%s: pce_ind %d ", __func__, index);
    qk_update_pc_stats(member, 2);
    qk_pc_features.update_storm_config(member, pc_ltl, 2);
    qk_pc_features.update_mbr(member, pc_ltl, index, 2);
    uint32_t zero = 0;
    qk_set_port_pc_ltl(member, &zero);
    // The sub-group id stays: the agent assigned it, and the member's next
    // channel apply needs it to join again.
    if (qk_port_entry_t *e = valid_entry(member))
        qk_port_st(e->pc_entry_index, QK_PC_ENTRY_NONE);
    qk_channel_members_t rec;
    memset(&rec, 0, sizeof rec);
    if (qk_get_channel_members(index, &rec) != 0) {
        QK_PC_LOG(0x80, "%s: Get members failed for %d", __func__, index);
        memset(&rec, 0, sizeof rec);
    }
    uint32_t sg = QK_PC_SUB_GROUPS;
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS && sg == QK_PC_SUB_GROUPS; s++)
        for (uint32_t k = 0; k < QK_PC_SG_SLOTS; k++)
            if (rec.member[s][k] == member) {
                rec.member[s][k] = 0;
                sg = s;
            }
    if (sg == QK_PC_SUB_GROUPS)
        return 1;
    if (rec.count[sg])
        rec.count[sg]--;
    qk_program_mbrs(index, &rec);
    qk_pc_features.update_policers(pc_ltl);
    qk_vdp_URP_pc_member_chg(pc_ltl, member, 2);
    if (rec.count[sg] == 0)
        qk_repin_virtual_ports(index, nullptr);
    return 0;
}

void qk_update_pc_stats(uint32_t member, uint8_t op)
{
    uint32_t pc_ltl = 0;
    qk_get_port_pc_ltl(member, &pc_ltl);
    qk_port_entry_t *m = valid_entry(member), *pc = valid_entry(pc_ltl);
    if (!m || !pc) {
        QK_PC_LOG(0x80, "%s: port entry not found mbr %d pc %d", __func__, member, pc_ltl);
        return;
    }
    qk_platform_refresh_port_stats(member);
    if (op != 1 && op != 2)
        return;
    for (uint32_t i : QK_PC_MOVED_COUNTERS) {
        uint64_t *mc = reinterpret_cast<uint64_t *>(&m->stats), *cc = reinterpret_cast<uint64_t *>(&pc->stats);
        uint64_t v = __atomic_load_n(&mc[i], __ATOMIC_RELAXED);
        uint64_t c = __atomic_load_n(&cc[i], __ATOMIC_RELAXED);
        __atomic_store_n(&cc[i], op == 1 ? c - v : c + v, __ATOMIC_RELAXED);
    }
}

uint32_t qk_check_iscsi_dqk_hm_pinning(uint32_t src, uint32_t dst)
{
    qk_port_entry_t *d = valid_entry(dst);
    if (!d) {
        QK_PC_LOG(0x80, "PORTCHANNEL_INTERNAL_ERR %s: port_entry NULL for %d", __func__, dst);
        return 1;
    }
    uint32_t s_sg = QK_SUB_GRP_NONE;
    if (qk_get_port_sub_grp_id(src, &s_sg) != 0) {
        QK_PC_LOG(0x80, "PORTCHANNEL_INTERNAL_ERR %s:Get SGid failed for %d", __func__, src);
        return 1;
    }
    if (d->priv_info.veth_pinning || d->cp_info.veth_pinning) {
        uint32_t pinned = qk_port_ld(d->pinned_uplink), p_sg = QK_SUB_GRP_NONE;
        if (qk_get_port_sub_grp_id(pinned, &p_sg) != 0) {
            QK_PC_LOG(0x80, "PORTCHANNEL_INTERNAL_ERR %s: Get SGID failed for %d", __func__, pinned);
            return 1;
        }
        if (s_sg == p_sg || src == pinned)
            return 0;
        qk_sched_stats_inc(QK_SS_ISCSI_MISMATCH);
        QK_PC_LOG(0x10, "%s:iSCSI pinning mismatch src %d dst %d pinned_ltl %d", __func__, src, dst, pinned);
        return 1;
    }
    uint32_t d_sg = qk_port_ld(d->pinned_sub_grp_id);
    if (d_sg == QK_SUB_GRP_NONE || d_sg == s_sg)
        return 0;
    qk_sched_stats_inc(QK_SS_SUBGRP_MISMATCH);
    QK_PC_LOG(0x10, "%s: SG mismatch src %d dst %d s_sgid %d d_sgid %d", __func__, src, dst, s_sg, d_sg);
    return 1;
}
