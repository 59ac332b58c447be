// The policer of supervisor traffic to the tunnel's UDP socket port (LTL
// 15): one token bucket "Stun bucket" of rate packets, refilled every second.
// A list from a supervisor L3 control address passes when the bucket holds a
// token for each of its packets; otherwise the whole list is dropped and the
// bucket emptied. Lists for LTL 15 from other addresses are dropped without
// charge; other LTLs are not policed.
#include <cstring>

#include "tunnel/qk_stun_glue.h"
#include "platform/qk_platform_timer.h"
#include "qk_byteorder.h"
#include "qk_lock.h"
#include "policer/qk_police.h"
#include "tunnel/qk_tunnel_log.h"

uint32_t stun_allowed_rate;
uint32_t qk_stun_l3control_ip;
uint32_t qk_stun_l3control_ip_secondary;

namespace {

constexpr uint32_t QK_STUN_DEFAULT_RATE = 1000;
constexpr uint32_t QK_STUN_REFILL_US = 1000000;
constexpr uint32_t QK_STUN_UDP_LTL = 15;

struct qk_stun_policer_t {
    qk_police_bucket bucket;
    uint32_t rate;
    uint8_t started;
};
qk_stun_policer_t stun_policer;

// Charges n packets: true when both buckets held them (conform); else
// they are emptied.
bool bucket_charge(uint32_t n)
{
    return qk_police_charge(&stun_policer.bucket, n, 0, n) == QK_POLICE_CONFORM;
}

// The IPv4 source address (host order) of the list's first frame: false
// when the frame carries no IPv4 header.
bool list_ipv4_source(vmk_PktList list, uint32_t *src)
{
    vmk_PktHandle *pkt = vmk_PktListGetFirstPkt(list);
    if (!pkt)
        return false;
    const uint8_t *f = vmk_PktFrameMappedPointerGet(pkt);
    uint32_t len = vmk_PktFrameMappedLenGet(pkt);
    uint32_t off = 12;
    if (!f || len < off + 2)
        return false;
    uint16_t type = qk_get_be16(f + off);
    if (type == 0x8100) {
        off += 4;
        if (len < off + 2)
            return false;
        type = qk_get_be16(f + off);
    }
    off += 2;
    if (type != 0x0800 || len < off + 20 || (f[off] >> 4) != 4)
        return false;
    *src = qk_get_be32(f + off + 12);
    return true;
}

}  // namespace

void qk_stun_init_bucket(void *bucket, uint32_t rate)
{
    auto *b = static_cast<qk_police_bucket *>(bucket);
    if (!b)
        return;
    b->committed_depth = b->peak_depth = rate;
    b->committed_refill = b->peak_refill = rate;
}

uint32_t qk_stun_policer_init(void)
{
    const char *fn = "qk_stun_policer_init";
    if (stun_allowed_rate == 0)
        stun_allowed_rate = QK_STUN_DEFAULT_RATE;
    QK_STUNDBG_LOG(0x10, "%s stun_allowed_rate %u", fn, stun_allowed_rate);
    stun_policer.rate = stun_allowed_rate;
    qk_police_bucket *b = &stun_policer.bucket;
    if (stun_policer.started) {
        QK_STUNDBG_LOG(0x10, "%s Re-initializing STUN POLICER", fn);
        qk_spin_lock(b->lock);
        qk_stun_init_bucket(b, stun_allowed_rate);
        qk_spin_unlock(b->lock);
        return 0;
    }
    QK_STUNDBG_LOG(0x10, "%s Starting STUN POLICER", fn);
    memset(b, 0, sizeof(*b));
    qk_stun_init_bucket(b, stun_allowed_rate);
    qk_police_bucket_start(b, QK_STUN_REFILL_US, "Stun bucket");
    if (!b->lock)
        return 1;
    __atomic_store_n(&stun_policer.started, (uint8_t)1, __ATOMIC_RELEASE);
    return 0;
}

void qk_stun_policer_stop(void)
{
    if (!stun_policer.started)
        return;
    __atomic_store_n(&stun_policer.started, (uint8_t)0, __ATOMIC_RELEASE);
    qk_police_bucket *b = &stun_policer.bucket;
    qk_police_bucket_stop(b);
    b->timer = 0;
}

uint32_t qssnet_stun_get_rate(void)
{
    return stun_allowed_rate;
}

uint32_t qssnet_stun_set_rate(uint32_t rate)
{
    QK_STUNDBG_LOG(0x10, "%s STUN rate %u", "qssnet_stun_set_rate", rate);
    stun_allowed_rate = rate;
    return qk_stun_policer_init();
}

bool qk_stun_police_list(uint32_t ltl, vmk_PktList list)
{
    const char *fn = "qssnet_stun_transmit_packet_list";
    uint32_t src = 0;
    if (ltl != QK_STUN_UDP_LTL || !list_ipv4_source(list, &src))
        return true;
    QK_STUNDBG_LOG(0x10, "%s Source IP Address is %u.%u.%u.%u", fn, src >> 24, (src >> 16) & 0xff,
                    (src >> 8) & 0xff, src & 0xff);
    if (src != __atomic_load_n(&qk_stun_l3control_ip, __ATOMIC_RELAXED) &&
        src != __atomic_load_n(&qk_stun_l3control_ip_secondary, __ATOMIC_RELAXED)) {
        QK_STUNDBG_LOG(0x10, "STUN packet not from CPM");
        return false;
    }
    QK_STUNDBG_LOG(0x10, "STUN packet from CPM");
    if (!__atomic_load_n(&stun_policer.started, __ATOMIC_ACQUIRE)) {
        QK_STUNDBG_LOG(0x08, " Default rate limit for CPM-HSW traffic is not yet initialised ");
        return true;
    }
    if (!bucket_charge(vmk_PktListGetCount(list))) {
        QK_STUNDBG_LOG(0x10, " CPM-HSW traffic exceeded the rate limit for this time period ");
        return false;
    }
    return true;
}
