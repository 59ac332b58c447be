#include "evb_env.h"

#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "aipc/aipc.h"
#include "aipc/dpa_timer.h"
#include "dpa_doubles.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_glist.h"
#include "framework/qk_notify.h"
#include "qk_byteorder.h"
#include "qk_heap.h"
#include "qk_mempool.h"

namespace evbt {

namespace {

world the_world;
dpa_time_t vnow;
const dpa_time_t START = {100000, 0};

void vclock(dpa_time_t *now) { *now = vnow; }

int64_t to_us(dpa_time_t t) { return (int64_t)t.sec * 1000000 + t.nsec / 1000; }

bool answer(const dpadbl::call &c, void *buf, uint32_t len, void *, uint32_t, uint32_t *status)
{
    world &wd = the_world;
    uint8_t *b = static_cast<uint8_t *>(buf);
    *status = 0;
    switch (c.opcode) {
    case 44: {
        auto it = wd.ports.find(c.key & 0xFFFFFF);
        if (it == wd.ports.end()) {
            *status = 4;
            return true;
        }
        const port &p = it->second;
        memset(b, 0, len);
        qk_put_host32(b, c.key);
        qk_put_host32(b + 16, p.pc_ltl);
        b[24] = p.mode;
        b[26] = p.link;
        b[27] = p.admin;
        qk_put_host16(b + 32, p.vlan);
        qk_put_host16(b + 596, p.status);
        qk_put_host32(b + 744, p.swbd);
        qk_put_host32(b + 748, p.bd);
        qk_put_host32(b + 752, p.seg);
        snprintf(reinterpret_cast<char *>(b + 787), 64, "vmnic%u", (unsigned)c.key);
        return true;
    }
    case 68: {
        auto it = wd.ports.find(c.key);
        if (it == wd.ports.end()) {
            *status = 4;
            return true;
        }
        memcpy(b, it->second.mac, 6);
        return true;
    }
    case 621: {
        uint16_t vlan = qk_get_host16(b + 4);
        auto it = wd.vlan_bd.find(vlan);
        qk_put_host32(b, it == wd.vlan_bd.end() ? 0 : it->second);
        *status = it == wd.vlan_bd.end() ? 3 : 0;
        return true;
    }
    case 48: {
        memset(b, 0, len);
        auto it = wd.bd_dr.find(c.key);
        if (it == wd.bd_dr.end()) {
            *status = 4;
            return true;
        }
        for (auto &vb : wd.vlan_bd)
            if (vb.second == c.key)
                qk_put_host16(b + 4, (uint16_t)vb.first);
        qk_put_host32(b + 8, it->second);
        return true;
    }
    case 432:
        return true;  // no address learnt
    case 122: {
        uint32_t idx = c.key >= 1040 && c.key <= 1047 ? c.key - 1040 : 8;
        memcpy(b, &idx, 4);
        return true;
    }
    case 120: {
        memset(b, 0, len);
        auto it = wd.channel.find(1040 + c.key);
        if (it != wd.channel.end()) {
            uint32_t *t = reinterpret_cast<uint32_t *>(b);
            t[0] = (uint32_t)it->second.size();
            for (size_t i = 0; i < it->second.size(); i++)
                t[32 + i] = it->second[i];
        }
        return true;
    }
    case 27: {
        auto it = wd.ports.find(c.key);
        *status = it == wd.ports.end() || !it->second.if_index ? 4 : 0;
        qk_put_host32(b, *status ? 0 : it->second.if_index);
        return true;
    }
    case 54:
        qk_put_host32(b, wd.card);
        return true;
    case 980: {
        auto it = wd.encap_mode.find(c.key);
        *status = it == wd.encap_mode.end() ? 4 : 0;
        qk_put_host32(b, *status ? 0 : it->second);
        return true;
    }
    case 977:
        wd.tx.push_back(c.in);
        *status = wd.tx_refuse;
        return true;
    case 985:
        memcpy(&wd.ecp_status, b, 4);
        return true;
    case 981:
        wd.provision.push_back(c.in);
        return true;
    default:
        return false;
    }
}

}  // namespace

world &w() { return the_world; }

frame decode(const bytes &rec)
{
    frame f{};
    f.ltl = qk_get_host32(rec.data());
    f.vlan = qk_get_host16(rec.data() + 4);
    uint32_t len = qk_get_host16(rec.data() + 6) >> 1;
    f.dst.assign(rec.begin() + 8, rec.begin() + 14);
    f.hdr = (uint16_t)(rec[22] << 8 | rec[23]);
    f.seq = (uint16_t)(rec[24] << 8 | rec[25]);
    f.payload.assign(rec.begin() + 26, rec.begin() + 8 + len - 4);
    return f;
}

std::vector<frame> frames()
{
    std::vector<frame> out;
    for (const bytes &r : w().tx)
        out.push_back(decode(r));
    return out;
}

std::vector<frame> requests()
{
    std::vector<frame> out;
    for (const frame &f : frames())
        if (((f.hdr >> 10) & 3) == 0)
            out.push_back(f);
    return out;
}

bytes bridge_frame(uint16_t hdr, uint16_t seq, const bytes &payload, const bytes &dst)
{
    bytes f(18 + payload.size(), 0);
    for (size_t i = 0; i < payload.size(); i++)
        f[18 + i] = payload[i];
    if (dst.size() == 6)
        std::copy(dst.begin(), dst.end(), f.begin());
    f[6] = 0x02;
    f[11] = 0x77;  // the bridge's MAC
    f[14] = (uint8_t)(hdr >> 8);
    f[15] = (uint8_t)hdr;
    qk_put_host16(f.data() + 16, seq);  // the data path hands it in host order
    return f;
}

void deliver(uint32_t ltl, const bytes &fb)
{
    for (size_t off = 0; off < fb.size() || off == 0; off += 1015) {
        size_t n = fb.size() - off < 1015 ? fb.size() - off : 1015;
        bool last = off + n == fb.size();
        bytes piece(8 + n + 1, 0);
        qk_put_host32(piece.data(), ltl);
        qk_put_host16(piece.data() + 6, (uint16_t)(n << 1 | (last ? 1 : 0)));
        memcpy(piece.data() + 8, fb.data() + off, n);
        qk_ecp_proto_rx_pdu(piece.data());
        if (last)
            break;
    }
}

void ack(uint32_t ltl, uint16_t seq) { deliver(ltl, bridge_frame(0x1401, seq, {})); }
void request(uint32_t ltl, uint16_t seq, const bytes &payload) { deliver(ltl, bridge_frame(0x1001, seq, payload)); }

bytes mgr_id()
{
    bytes b(18, 0);
    b[0] = 0x0A;
    b[1] = 0x10;
    return b;
}

bytes response_to(const bytes &tlv, uint8_t status, int vid, uint8_t type)
{
    bytes r = tlv;
    if (type)
        r[0] = (uint8_t)(type << 1 | (r[0] & 1));
    r[2] = (uint8_t)(status | 0x40);
    if (vid >= 0) {
        uint32_t vo = 27 + vdp_fif_vid_offset(r[24]);
        r[vo] = (uint8_t)(vid >> 8);
        r[vo + 1] = (uint8_t)vid;
    }
    return r;
}

int64_t now_us() { return to_us(vnow) - to_us(START); }

int64_t next_timer_us()
{
    dpa_timer_t *t = dpa_timer_first();
    return t ? to_us(t->due) - to_us(vnow) : -1;
}

void advance_us(int64_t us)
{
    int64_t target = to_us(vnow) + us;
    for (;;) {
        dpa_timer_t *t = dpa_timer_first();
        if (!t || to_us(t->due) > target)
            break;
        vnow = t->due;
        check_dpa_timers();
    }
    vnow = {(int32_t)(target / 1000000), (int32_t)(target % 1000000) * 1000};
    check_dpa_timers();
}

void add_port(uint32_t ltl, const port &p) { w().ports[ltl] = p; }

const uint8_t *mac_of(uint32_t ltl) { return w().ports[ltl].mac; }

}  // namespace evbt

void EvbTest::SetUp()
{
    evbt::w() = evbt::world{};
    dpadbl::reset();
    dpadbl::dp().answer = evbt::answer;
    evbt::vnow = evbt::START;
    dpa_timer_set_clock(evbt::vclock);
    // The heaps and pools live for the whole process.
    static const bool pools = qk_heap_init() == 0 && qk_mempool_init() == 0 && qk_list_init() == 0 &&
                              qk_aipc_heap_init() == 0 &&
                              (qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX));
    ASSERT_TRUE(pools);
    o_init(&dpa_timer_q);
    qk_dpa_notify_init();
    evb_global = {QK_EVB_DISABLED, nullptr};
    for (uint32_t ltl = 0; ltl < QK_EVB_URP_CACHE_LTLS; ltl++)
        qk_evb_urp_cache_set(ltl, 0);
}

void EvbTest::TearDown()
{
    if (evb_global.state == QK_EVB_ENABLED)
        disable();
    while (dpa_timer_t *t = dpa_timer_first())
        dpa_timer_del(t, 1);
    dpa_timer_set_clock(nullptr);
    qk_dpa_notify_exit();
}

void EvbTest::enable()
{
    uint32_t on = 1;
    ASSERT_EQ(qk_evb_handle_evb_status_notification(nullptr, HZQ_OPC_EVB_STATUS, &on, 4), 0);
    ASSERT_TRUE(qk_evb_status_is_enabled());
}

void EvbTest::disable()
{
    uint32_t off = 0;
    ASSERT_EQ(qk_evb_handle_evb_status_notification(nullptr, HZQ_OPC_EVB_STATUS, &off, 4), 0);
}
