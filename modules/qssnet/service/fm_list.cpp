// Connection listings (operations 706, 572 and 1058: by service node, by
// service path, by physical port, a page at a time with a resume cookie)
// and the flow statistics of a service node (operation 563).
#include <cstring>

#include "porttable/qk_port_entry.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_vns_flow.h"

namespace {

struct __attribute__((packed)) qk_vns_sdp_flow_t {
    uint32_t fid;
    uint32_t flags;
    uint64_t traffic;
    uint32_t tcp_nxt;
    uint32_t tcp_zero;
    uint16_t tcp_flags;
};
static_assert(sizeof(qk_vns_sdp_flow_t) == 26);
struct __attribute__((packed)) qk_vns_sdp_conn_t {
    uint32_t cid;
    uint8_t gone;
    uint8_t unused5;
    uint8_t proto;
    uint8_t layer;
    uint16_t ethertype;
    uint16_t flags;
    uint32_t sip, dip;
    uint16_t sport, dport;
    uint32_t sltl, dltl;
    uint8_t act706[4];
    uint8_t src_act[3], dst_act[3], src_off[3], dst_off[3];
    uint32_t seg;
    qk_vns_sdp_flow_t flow[2];
    uint8_t src_nsvc, dst_nsvc;
};
static_assert(sizeof(qk_vns_sdp_conn_t) == 106);
constexpr uint32_t HDR = 12;

enum kind { BY_NODE, BY_PATH, BY_PORT };

// Whether the LTL's port carries the physical-port id; an LTL without a
// port entry carries none.
bool on_phys_port(uint32_t ltl, uint32_t q)
{
    qk_port_entry_t *e = ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry(ltl) : nullptr;
    return e && qk_port_ld(e->pp_id) == q;
}

void flow_record(qk_vns_sdp_flow_t *out, const vns_flowentry_t *f, const vns_connentry_t *c, uint32_t index)
{
    out->fid = f->fid;
    out->flags = f->flags;
    out->traffic = f->traffic;
    if (c->proto == 6) {
        const vns_conn_block_t *b = &c->blk[index & 1];
        out->tcp_nxt = b->nxt;
        out->tcp_zero = 0;
        out->tcp_flags = b->flags;
    }
}

uint32_t walk(kind how, uint32_t q, uint64_t start, uint16_t n, uint8_t *buf)
{
    uint64_t cookie = 0;
    memcpy(buf, &cookie, 8);
    uint32_t k = 0;
    if (start < VNS_CONNS && vns_fm.conntable) {
        for (uint32_t i = (uint32_t)start; i < VNS_CONNS; i++) {
            const vns_connentry_t *c = vns_fm.conntable[i];
            if (!c || !c->valid)
                continue;
            const vns_flowentry_t *f1 = vns_flow_at(c->fid[1]), *f0 = vns_flow_at(c->fid[0]);
            if (!f1 || !f0)
                continue;
            const bool u1 = f1->valid, u0 = f0->valid;
            bool im = true, em = true, selected;
            const vns_flowentry_t *d = u1 ? f1 : (u0 ? f0 : nullptr);
            if (how == BY_NODE) {
                selected = u1 ? f1->vsn == q : (!u0 || f0->vsn == q);
            } else if (!d) {
                selected = true;
            } else {
                if (how == BY_PATH) {
                    im = d->src_eval == q;
                    em = d->dst_eval == q;
                } else {
                    im = on_phys_port(d->sltl, q);
                    em = on_phys_port(d->dltl, q);
                }
                selected = im || em;
            }
            if (!selected)
                continue;
            if (k == n) {
                cookie = i;
                memcpy(buf, &cookie, 8);
                break;
            }
            auto *r = reinterpret_cast<qk_vns_sdp_conn_t *>(buf + HDR + 106u * k);
            r->cid = c->cid;
            if (!u0 || !u1)
                r->gone = 1;
            r->proto = c->proto;
            r->layer = f1->layer;
            r->ethertype = f1->ethertype;
            r->flags = c->flags;
            r->sip = f1->sip;
            r->dip = f1->dip;
            r->sport = f1->sport;
            r->dport = f1->dport;
            r->sltl = f1->sltl;
            r->dltl = f1->dltl;
            r->seg = f1->seg;
            flow_record(&r->flow[0], f0, c, 0);
            flow_record(&r->flow[1], f1, c, 1);
            r->src_nsvc = f1->src_nsvc;
            r->dst_nsvc = f1->dst_nsvc;
            if (how == BY_NODE) {
                r->act706[0] = f1->src_act[0];
                r->act706[1] = f1->dst_act[0];
                r->act706[2] = f1->src_off[0];
                r->act706[3] = f1->dst_off[0];
            } else {
                if (u1) {
                    if (!im)
                        r->flow[1].flags &= ~VNS_FF_SRC_EVAL;
                    if (!em)
                        r->flow[1].flags &= ~VNS_FF_DST_EVAL;
                } else if (u0) {
                    if (how == BY_PATH) {
                        if (!im)
                            r->flow[0].flags &= ~VNS_FF_SRC_EVAL;
                        if (!em)
                            r->flow[0].flags &= ~VNS_FF_DST_EVAL;
                    } else {
                        r->flow[0].flags &= ~(VNS_FF_SRC_EVAL | VNS_FF_DST_EVAL);
                    }
                }
                for (uint32_t s = 0; s < f1->src_nsvc && s < 3; s++)
                    if (!((f1->src_rec >> s) & 1)) {
                        r->src_act[s] = f1->src_act[s];
                        r->src_off[s] = f1->src_off[s];
                    }
                for (uint32_t s = 0; s < f1->dst_nsvc && s < 3; s++)
                    if (!((f1->dst_rec >> s) & 1)) {
                        r->dst_act[s] = f1->dst_act[s];
                        r->dst_off[s] = f1->dst_off[s];
                    }
            }
            k++;
        }
    }
    memcpy(buf + 8, &k, 4);
    return 0;
}

}  // namespace

uint32_t vns_get_conns(uint32_t key, uint64_t start, uint16_t count, void *buf)
{
    return walk(BY_NODE, key, start, count, static_cast<uint8_t *>(buf));
}
uint32_t vns_get_conns_v2(uint32_t key, uint64_t start, uint16_t count, void *buf)
{
    return walk(BY_PATH, key, start, count, static_cast<uint8_t *>(buf));
}
uint32_t vns_get_conns_v3(uint32_t key, uint64_t start, uint16_t count, void *buf)
{
    return walk(BY_PORT, key, start, count, static_cast<uint8_t *>(buf));
}

namespace {

// Checks an operation's buffer and size and runs its walk.
uint32_t listing(uint32_t (*walk_of)(uint32_t, uint64_t, uint16_t, void *), uint32_t key, void *buf,
                 uint32_t *size)
{
    if (!buf || !size || *size < HDR)
        return 2;
    uint64_t start;
    uint32_t count;
    memcpy(&start, buf, 8);
    memcpy(&count, static_cast<uint8_t *>(buf) + 8, 4);
    if (count == 0 || count > 65535 || *size != HDR + 106u * count)
        return 2;
    return walk_of(key, start, (uint16_t)count, buf);
}

}  // namespace

uint32_t qk_vns_sdp_get_conns(uint32_t key, void *buf, uint32_t *size)
{
    return listing(vns_get_conns, key, buf, size);
}
uint32_t qk_vns_sdp_get_conns_v2(uint32_t key, void *buf, uint32_t *size)
{
    return listing(vns_get_conns_v2, key, buf, size);
}
uint32_t qk_vns_sdp_get_conns_v3(uint32_t key, void *buf, uint32_t *size)
{
    return listing(vns_get_conns_v3, key, buf, size);
}

uint32_t vns_get_flowstats(uint32_t node, void *buf, uint32_t *size)
{
    if (!buf || !size || node >= VNS_FM_NODES || !vns_fm.stats[node] || *size < sizeof(vns_flowstats_blk_t))
        return 0xFFFFFFFFu;
    qk_spin_lock(qk_vns_sdp_stripe(node));
    memcpy(buf, vns_fm.stats[node], sizeof(vns_flowstats_blk_t));
    qk_spin_unlock(qk_vns_sdp_stripe(node));
    *size = sizeof(vns_flowstats_blk_t);
    return 0;
}

uint32_t vns_sdp_get_flowstats(uint32_t key, void *buf, uint32_t *size)
{
    if (!buf || !size || key > 255)
        return 2;
    if (!vns_fm.stats[key] || *size < sizeof(vns_flowstats_blk_t))
        return 1;
    return vns_get_flowstats(key, buf, size) == 0 ? 0 : 1;
}

uint32_t qk_vns_sdp_get_fsm(uint32_t type, void *buf)
{
    if (!buf)
        return 2;
    vns_fsm_dump(type, static_cast<char *>(buf));
    return 0;
}
