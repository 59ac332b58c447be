// The control-frame senders recorded (see the header).
#include "ctlframes_double.h"

#include <cstring>
#include <mutex>


namespace {

// Senders fill a record with make() and pass it to record(), which stores it, runs the on_send
// hook and returns the configured result; the port lookups read the map through port_of(). This
// one mutex guards those accesses. It lives outside hsw_ctl_frames_double because a mutex member
// would make the struct unassignable and break the reset by assignment.
std::mutex &mu()
{
    static std::mutex m;
    return m;
}

int record(hsw_ctl_sent s, const uint8_t *frame, uint32_t length)
{
    // Senders without frame bytes pass nullptr and 0, which leaves the recorded frame empty.
    if (frame != nullptr && length != 0)
        s.frame.assign(frame, frame + length);
    std::function<void(const hsw_ctl_sent &)> fn;
    int result;
    {
        // Hook and result are copied out so that the lock is released before the hook runs. The
        // mutex is not recursive: a hook that sends again or calls hsw_ctl_frames_sent() under it
        // would deadlock.
        std::lock_guard<std::mutex> g(mu());
        hsw_ctl_frames().sent.push_back(s);
        fn = hsw_ctl_frames().on_send;
        result = hsw_ctl_frames().result;
    }
    // The hook gets the local record, since a reference into sent could be invalidated by another
    // thread's push_back.
    if (fn)
        fn(s);
    // Read before the hook ran, so a result changed by the hook applies from the next send.
    return result;
}

hsw_ctl_sent make(hsw_ctl_sender sender, uint32_t ltl, uint32_t vlan)
{
    // Value-initialised, so kind, host_tag and mac stay zero unless the sender sets them.
    hsw_ctl_sent s{};
    s.sender = sender;
    s.ltl = ltl;
    s.vlan = vlan;
    return s;
}

uint32_t port_of(uint32_t ltl)
{
    std::lock_guard<std::mutex> g(mu());
    // find() keeps a lookup from adding entries: with ports = {{5, 9}}, LTL 5 gives 9 and LTL 6
    // gives 0.
    auto it = hsw_ctl_frames().ports.find(ltl);
    return it == hsw_ctl_frames().ports.end() ? 0 : it->second;
}

}  // namespace

hsw_ctl_frames_double &hsw_ctl_frames()
{
    static hsw_ctl_frames_double *d = new hsw_ctl_frames_double;
    return *d;
}

std::vector<hsw_ctl_sent> hsw_ctl_frames_sent()
{
    std::lock_guard<std::mutex> g(mu());
    return hsw_ctl_frames().sent;
}

uint32_t qk_ctl_build_arp_reply(uint8_t *, uint32_t, uint32_t, const uint8_t *, const uint8_t *)
{
    return 0;
}
uint32_t qk_ctl_build_arp_request(uint8_t *, uint32_t, uint32_t, const uint8_t *, const uint8_t *)
{
    return 0;
}
uint32_t qk_ctl_build_mac_move(uint8_t *, const uint8_t *, uint32_t, bool)
{
    return 0;
}
uint32_t qk_ctl_build_multi_mac_clean(uint8_t *, uint32_t, const qk_mmac_move_t *)
{
    return 0;
}
int qk_ctl_build_bd_inject(uint8_t *, uint32_t, uint32_t, bool)
{
    return 0;
}

uint32_t qk_ctl_port_ctldev_first(uint32_t ltl)
{
    return port_of(ltl);
}
uint32_t qk_ctl_port_ctldev_only(uint32_t ltl)
{
    return port_of(ltl);
}
uint32_t qk_ctl_port_veth_first(uint32_t ltl)
{
    return port_of(ltl);
}
uint32_t qk_ctl_port_uplink(uint32_t ltl)
{
    return port_of(ltl);
}

int qssnet_send_lacp_upstream(uint32_t ltl, const uint8_t *frame, uint32_t length)
{
    return record(make(hsw_ctl_sender::lacp_upstream, ltl, 0), frame, length);
}
void qssnet_send_ecp_upstream(uint32_t ltl, const uint8_t *frame, uint32_t length, uint32_t vlan)
{
    record(make(hsw_ctl_sender::ecp_upstream, ltl, vlan), frame, length);
}
void qssnet_send_packet(const uint8_t *frame, uint32_t length, uint32_t ltl, uint32_t kind, uint32_t vlan)
{
    hsw_ctl_sent s = make(hsw_ctl_sender::packet, ltl, vlan);
    s.kind = kind;
    record(s, frame, length);
}
void qssnet_send_arp_reply(uint32_t ltl, uint32_t, uint32_t, uint32_t vlan, const uint8_t *, const uint8_t *,
                           uint32_t)
{
    // Only the LTL and VLAN are kept; the address arguments are dropped.
    record(make(hsw_ctl_sender::arp_reply, ltl, vlan), nullptr, 0);
}
int qssnet_send_arp_request(uint32_t ltl, uint32_t, uint32_t, uint32_t vlan, const uint8_t *, uint32_t,
                            const uint8_t *)
{
    return record(make(hsw_ctl_sender::arp_request, ltl, vlan), nullptr, 0);
}
void qssnet_send_mac_move_ltl(uint32_t ltl, const uint8_t *mac, uint32_t vlan, uint32_t host_tag)
{
    hsw_ctl_sent s = make(hsw_ctl_sender::mac_move, ltl, vlan);
    s.host_tag = host_tag;
    if (mac != nullptr)
        memcpy(s.mac, mac, 6);
    record(s, nullptr, 0);
}
void qvs_send_multi_mac_clean_pkt(uint32_t ltl)
{
    record(make(hsw_ctl_sender::multi_mac_clean, ltl, 0), nullptr, 0);
}
int qk_multi_mac_vmotion_retry_hdlr(qk_port_entry_t *entry)
{
    // Depends on the pointer alone, and nothing is recorded.
    return entry == nullptr ? -1 : 0;
}
void qk_multi_mac_senders_wait(void) {}
int qvs_send_bd_packet(uint32_t bd, uint32_t ltl, uint8_t *buffer, uint32_t length)
{
    return record(make(hsw_ctl_sender::bd_packet, ltl, bd), buffer, length);
}
