/*
 * Stands in for the switch hooks: each function turns its arguments into a hook_call, appends it
 * to one shared record and, where it answers, gives a preset or fixed value. A fixture calls
 * reset, sets results or refusals, hands out table() or table_without(), then reads the record
 * back as copies. One mutex guards the record and the settings; the count of held frames is
 * atomic. The two frame hooks also copy the frame bytes, then either release the frames or answer
 * -1 and leave them with the caller.
 */
#include "hook_double.h"

#include <atomic>
#include <cstring>

#include <hsw/qvs_trq.h>

namespace hook_double {

namespace {

std::mutex lock;
std::vector<hook_call> record;
int32_t results[16];
bool refuse_frames;
uint32_t refuse_every;
uint32_t per_packet_seen;
std::function<void(uint32_t, vmk_PktList)> on_list;
std::atomic<int64_t> held{0};

// Takes the lock itself, and std::mutex is not recursive, so a hook must not hold the lock when it
// calls this or result().
void add(hook_call c)
{
    std::lock_guard<std::mutex> g(lock);
    record.push_back(std::move(c));
}

int32_t result(uint32_t slot)
{
    std::lock_guard<std::mutex> g(lock);
    return results[slot];
}

// Copies the whole frame out, so the record stays readable after the packet has been released.
std::vector<uint8_t> frame_bytes(vmk_PktHandle *pkt)
{
    std::vector<uint8_t> b(vmk_PktFrameLenGet(pkt));
    vmk_PktCopyBytesOut(b.data(), (uint32_t)b.size(), 0, pkt);
    return b;
}

int32_t switch_state(uint32_t event, qvs_switchstate_t *rec)
{
    hook_call c;
    c.slot = 1;
    c.event = event;
    c.name = rec && rec->name ? rec->name : "";
    c.portset = rec ? rec->portset : nullptr;
    c.count = rec ? rec->length : 0;
    add(c);
    return result(1);
}

int32_t host_state(uint32_t event, qvs_hoststate_t *rec)
{
    hook_call c;
    c.slot = 2;
    c.event = event;
    // The text is taken by its length, so it needs no terminating zero; a null record or text
    // gives an empty name.
    c.name = rec && rec->text ? std::string(rec->text, rec->length) : "";
    add(c);
    return result(2);
}

int32_t port_state(uint32_t event, qvs_portstate_t *rec)
{
    hook_call c;
    c.slot = 3;
    c.event = event;
    c.port = rec->port_id;
    c.portstate = *rec;
    c.qvs_hdl_type = qvs_get_curr_hdl_type(rec->port_id);
    add(c);
    return result(3);
}

int32_t port_data(uint32_t code, uint32_t port, void *data, uint32_t *len)
{
    hook_call c;
    c.slot = 4;
    c.event = code;
    c.port = port;
    c.count = len ? *len : 0;
    // strnlen stops at the first zero byte or at *len, whichever comes first: "ab" followed by a
    // zero in an 8-byte buffer is recorded as "ab".
    if (data && len)
        c.name.assign(static_cast<const char *>(data), strnlen(static_cast<const char *>(data), *len));
    add(c);
    return result(4);
}

void link_change(qvs_linkchange_t *rec)
{
    hook_call c;
    c.slot = 5;
    c.port = rec->port_id;
    c.link = *rec;
    add(c);
}

int32_t mac_update(qvs_machook_t *rec)
{
    hook_call c;
    c.slot = 6;
    c.port = rec->port_id;
    c.mac = *rec;
    add(c);
    return result(6);
}

int32_t packet_receive(uint32_t port, vmk_PktHandle *pkt, uint32_t hdl)
{
    hook_call c;
    c.slot = 7;
    c.port = port;
    c.event = hdl;
    c.count = 1;
    c.frames.push_back(frame_bytes(pkt));
    c.vlans.push_back(vmk_PktVlanIDGet(pkt));
    c.qvs_hdl_type = qvs_get_curr_hdl_type(port);
    bool refuse;
    {
        std::lock_guard<std::mutex> g(lock);
        per_packet_seen++;
        // With refuse_every at 3, frames 3, 6 and 9 are refused and the others taken. The test for
        // 0 comes first, as it keeps the modulo from dividing by zero.
        refuse = refuse_frames || (refuse_every && per_packet_seen % refuse_every == 0);
    }
    add(c);
    if (refuse)
        return -1;
    vmk_PktRelease(pkt);
    return 0;
}

// Answers from the refuse setting alone; refuse_every counts only frames of the per-packet hook. A
// refused list is recorded but not released, and the on_list callback does not run.
int32_t packetlist_receive(uint32_t port, vmk_PktList list, uint32_t hdl)
{
    hook_call c;
    c.slot = 8;
    c.port = port;
    c.event = hdl;
    c.count = vmk_PktListGetCount(list);
    for (vmk_PktHandle *p = vmk_PktListGetFirstPkt(list); p; p = vmk_PktListGetNextPkt(list, p)) {
        c.frames.push_back(frame_bytes(p));
        c.vlans.push_back(vmk_PktVlanIDGet(p));
    }
    c.qvs_hdl_type = qvs_get_curr_hdl_type(port);
    bool refuse;
    std::function<void(uint32_t, vmk_PktList)> fn;
    {
        std::lock_guard<std::mutex> g(lock);
        refuse = refuse_frames;
        // The callback is copied under the lock and called after it is dropped, so it may itself
        // call calls(), count() or the setters without deadlocking.
        fn = on_list;
    }
    add(c);
    if (refuse)
        return -1;
    // While the callback runs, frames_held() includes this list: 3 more for a list of 3 frames.
    held.fetch_add(c.count);
    if (fn)
        fn(port, list);
    held.fetch_sub(c.count);
    vmk_PktListReleaseAllPkts(list);
    return 0;
}

void port_status(uint32_t port, uint32_t *admin, uint32_t *link)
{
    hook_call c;
    c.slot = 9;
    c.port = port;
    add(c);
    if (admin)
        *admin = 1;
    if (link)
        *link = 1;
}

int32_t send_syslog(uint32_t severity, const char *tag, const char *msg)
{
    hook_call c;
    c.slot = 10;
    c.event = severity;
    c.name = std::string(tag ? tag : "") + ":" + (msg ? msg : "");
    add(c);
    return 0;
}

int32_t port_query(uint32_t port, qk_port_query_t *q, uint32_t len)
{
    hook_call c;
    c.slot = 11;
    c.port = port;
    c.count = len;
    add(c);
    if (q) {
        q->numUplinks = 1;
        snprintf(q->uplinkNames[0], sizeof(q->uplinkNames[0]), "%s", "vmnic0");
    }
    return result(11);
}

int32_t event(uint32_t state)
{
    hook_call c;
    c.slot = 12;
    c.event = state;
    add(c);
    return 0;
}

int32_t zero_mac(uint32_t port)
{
    hook_call c;
    c.slot = 13;
    c.port = port;
    add(c);
    return 0;
}

int32_t non_zero_mac(uint32_t port)
{
    hook_call c;
    c.slot = 14;
    c.port = port;
    add(c);
    return 0;
}

int32_t set_max_ports(uint32_t max)
{
    hook_call c;
    c.slot = 15;
    c.count = max;
    add(c);
    return result(15);
}

}  // namespace

// Leaves the held count alone, as that follows the running list calls and not the settings.
void reset()
{
    std::lock_guard<std::mutex> g(lock);
    record.clear();
    memset(results, 0, sizeof(results));
    refuse_frames = false;
    refuse_every = 0;
    per_packet_seen = 0;
    on_list = nullptr;
}

qvs_switch_hooks_t table()
{
    qvs_switch_hooks_t t = {};
    t.switch_state = switch_state;
    t.host_state = host_state;
    t.port_state = port_state;
    t.port_data = port_data;
    t.link_change = link_change;
    t.mac_update = mac_update;
    t.packet_receive = packet_receive;
    t.packetlist_receive = packetlist_receive;
    t.port_status = port_status;
    t.send_syslog = send_syslog;
    t.port_query = port_query;
    t.event = event;
    t.zero_mac_received = zero_mac;
    t.non_zero_mac_received = non_zero_mac;
    t.set_max_ports = set_max_ports;
    return t;
}

// Views the table as an array of pointers, so it relies on member i being slot i and of pointer
// size. A mask of 0x180 clears slots 7 and 8, the two frame hooks; bit 0 is ignored.
qvs_switch_hooks_t table_without(uint32_t mask)
{
    qvs_switch_hooks_t t = table();
    void **slots = reinterpret_cast<void **>(&t);
    for (int i = 1; i < 16; i++)
        if (mask & (1u << i))
            slots[i] = nullptr;
    return t;
}

std::vector<hook_call> calls()
{
    std::lock_guard<std::mutex> g(lock);
    return record;
}

std::vector<hook_call> calls_of(uint32_t slot)
{
    std::lock_guard<std::mutex> g(lock);
    std::vector<hook_call> v;
    for (auto &c : record)
        if (c.slot == slot)
            v.push_back(c);
    return v;
}

size_t count(uint32_t slot)
{
    return calls_of(slot).size();
}

void set_result(uint32_t slot, int32_t r)
{
    std::lock_guard<std::mutex> g(lock);
    results[slot] = r;
}

void set_refuse_frames(bool refuse)
{
    std::lock_guard<std::mutex> g(lock);
    refuse_frames = refuse;
}

// Restarts the frame count, so the first refusal falls on the n-th frame after this call.
void set_refuse_every(uint32_t n)
{
    std::lock_guard<std::mutex> g(lock);
    refuse_every = n;
    per_packet_seen = 0;
}

void set_on_list(std::function<void(uint32_t, vmk_PktList)> fn)
{
    std::lock_guard<std::mutex> g(lock);
    on_list = std::move(fn);
}

int64_t frames_held()
{
    return held.load();
}

}  // namespace hook_double
