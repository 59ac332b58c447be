/*
 * Answers the port table, host card, host property, DHCP and notification sender hooks from one
 * shared record, ad(), which a test fills before a call and reads after it. Static initialisers
 * install the port table, card and sender hooks once, before main runs; agent_doubles_reset()
 * empties the record and puts the host property and DHCP hooks back, because it resets those two
 * tables itself. A set-up step named in fail_step answers with a failure. The mutex covers the
 * reset and the frame sender; the other hooks touch the record without it.
 */
#include "agent_doubles.h"

#include <cstring>

#include <hsw/qk_attach_notify.h>
#include <hsw/qk_dp_notify.h>
#include <hsw/qk_dpa_indirect.h>

#include "card_double.h"
#include "dhcp_double.h"
#include "hostprop_double.h"
#include "card/qk_card.h"
#include "notify_frame_double.h"
#include "porttable_double.h"

agent_doubles &ad()
{
    static agent_doubles d;
    return d;
}

void agent_doubles_reset()
{
    agent_doubles &d = ad();
    // Held to the end of the function, and std::mutex is not recursive: nothing called from here
    // may send a notification, as the sender takes the same lock.
    std::lock_guard<std::mutex> g(d.mu);
    memset(d.valid, 0, sizeof(d.valid));
    memset(d.device, 0, sizeof(d.device));
    memset(d.created_type, 0, sizeof(d.created_type));
    memset(d.port_mac, 0, sizeof(d.port_mac));
    memset(d.dpa_mac, 0, sizeof(d.dpa_mac));
    d.creates = 0;
    d.dpa_status = 1;
    d.domain = d.card = d.max_phys = d.max_veth = 0;
    d.switch_uuid.clear();
    d.card_uuid.clear();
    d.card_name.clear();
    d.fail_step.clear();
    d.frames.clear();
    d.ipdb_ops.clear();
    hsw_hostprop_reset();
    // The hook runs later, during a test, so it reaches the record through ad(). It turns a null
    // name into an empty string, as a std::string cannot be built from null.
    hsw_hostprop().pg_data_update = [](uint32_t ltl, const char *pg_name) {
        ad().pg_updates.emplace_back(ltl, pg_name ? pg_name : "");
    };
    hsw_dhcp() = {};
    hsw_dhcp().attach_notify = [](const qk_attach_notify_t *record) { ad().ipdb_ops.push_back(record->attach_op); };
    d.lveth_set.clear();
    d.lveth_unset = 0;
    d.pg_updates.clear();
}

namespace {

// Copies as much of t as fits and ends it with a zero byte: with *length 4, "abcdef" becomes
// "abc". *length is only read, so the caller is not told of the cut.
uint32_t put_text(const std::string &t, char *buffer, uint32_t *length)
{
    // A length of 0 has to be refused here, because *length - 1 would wrap to 0xFFFFFFFF below and
    // the cut would be lost.
    if (!buffer || !length || *length == 0)
        return QK_DPA_STATUS_INVALID;
    size_t n = t.size() < *length - 1 ? t.size() : *length - 1;
    memcpy(buffer, t.data(), n);
    buffer[n] = 0;
    return 0;
}

}  // namespace

// --- Platform notification sender ------------------------------------------------

// Frames the notification as the platform layer does (the header encoder of
// hsw/qk_dp_notify.h; sequence numbers count from 1) and keeps the frame.
static int agent_send_notification(uint32_t id, const void *payload, uint32_t length, const uint8_t *src_mac,
                                   const uint8_t *dst_mac, uint32_t card, uint16_t domain)
{
    std::lock_guard<std::mutex> g(ad().mu);
    // Lives as long as the process and is not rewound by agent_doubles_reset(), so a test can rely
    // on increasing numbers but not on a first value of 1.
    static uint32_t seq = 0;
    qk_dp_notify_frame_t f{};
    memcpy(f.dst_mac, dst_mac, 6);
    memcpy(f.src_mac, src_mac, 6);
    f.card = card;
    f.domain = domain;
    f.frame_seq = f.msg_seq = ++seq;
    f.notify_id = id;
    f.payload_len = length;
    std::vector<uint8_t> frame(size_t{QK_DP_NOTIFY_HDR_LEN} + length);
    qk_dp_notify_frame_encode(frame.data(), &f);
    memcpy(frame.data() + QK_DP_NOTIFY_HDR_LEN, payload, length);
    ad().frames.push_back(frame);
    return 0;
}

static const bool notify_frame_hooks = [] {
    hsw_notify_frame().send = agent_send_notification;
    return true;
}();

// --- Port table ----------------------------------------------------------------

// The port table double answers with these: ports exist once created.
namespace {

uint32_t create_port(uint32_t ltl, void *type)
{
    if (ltl >= 1048 || ad().fail_step == "create")
        return QK_DPA_STATUS_FAIL;
    ad().valid[ltl] = true;
    ad().created_type[ltl] = type ? *static_cast<uint32_t *>(type) : 0;
    ad().creates++;
    return 0;
}

int port_entry_valid(uint32_t ltl)
{
    return ltl < 1048 && ad().valid[ltl];
}

uint32_t set_port_platform_device(uint32_t ltl, void *device)
{
    // The "device" failure applies only to setting a device; clearing it with null still works, so
    // a caller that undoes a failed step gets through.
    if (ltl >= 1048 || (device && ad().fail_step == "device"))
        return QK_DPA_STATUS_NOPORT;
    ad().device[ltl] = device;
    return 0;
}

void *get_port_platform_device(uint32_t ltl)
{
    return ltl < 1048 ? ad().device[ltl] : nullptr;
}

uint32_t set_port_admin_state(uint32_t ltl, uint32_t *state)
{
    return ltl < 1048 && state && ad().fail_step != "admin" ? 0u : (uint32_t)QK_DPA_STATUS_FAIL;
}

uint32_t set_port_mac_addr(uint32_t ltl, const uint8_t *mac, uint32_t *length)
{
    if (ltl >= 1048 || !mac || !length || *length != 6 || ad().fail_step == "mac")
        return QK_DPA_STATUS_FAIL;
    memcpy(ad().port_mac[ltl], mac, 6);
    return 0;
}

uint32_t get_port_mac_addr(uint32_t ltl, uint8_t *mac, uint32_t *length)
{
    if (ltl >= 1048 || !mac || !length)
        return QK_DPA_STATUS_INVALID;
    // *length is neither checked nor written; a port whose address was not set reads as six zero
    // bytes.
    memcpy(mac, ad().port_mac[ltl], 6);
    return 0;
}

// LTL 20 is the one port that belongs to a channel, 1041; the others answer 0.
uint32_t get_port_pc_ltl(uint32_t ltl, uint32_t *pc)
{
    if (!pc)
        return QK_DPA_STATUS_INVALID;
    *pc = ltl == 20 ? 1041 : 0;
    return 0;
}

uint32_t set_port_connect_reuse(uint32_t, uint32_t *)
{
    return 0;
}

const bool porttable_hooks = [] {
    hsw_porttable_double &pt = hsw_porttable();
    pt.create_port = create_port;
    pt.port_entry_valid = port_entry_valid;
    pt.set_port_platform_device = set_port_platform_device;
    pt.get_port_platform_device = get_port_platform_device;
    pt.set_port_admin_state = set_port_admin_state;
    pt.set_port_mac_addr = set_port_mac_addr;
    pt.get_port_mac_addr = get_port_mac_addr;
    pt.get_port_pc_ltl = get_port_pc_ltl;
    pt.set_port_connect_reuse = set_port_connect_reuse;
    return true;
}();

}  // namespace

// --- Card ------------------------------------------------------------------------

// The card double answers with these: the agent's status and MAC, the card's
// numbers and texts as a test sets them.
namespace {

uint32_t get_dpa_status(uint32_t, uint8_t *status)
{
    if (!status)
        return QK_DPA_STATUS_INVALID;
    *status = ad().dpa_status;
    return 0;
}

uint32_t get_user_dpa_mac(uint32_t, uint8_t *mac)
{
    // Succeeds even when no test has set the address, so an unknown agent MAC shows up as six
    // zeros and not as a status.
    memcpy(mac, ad().dpa_mac, 6);
    return 0;
}

uint32_t get_card_domain(uint32_t, uint32_t *v)
{
    *v = ad().domain;
    return 0;
}

uint32_t get_card_number(uint32_t, uint32_t *v)
{
    *v = ad().card;
    return 0;
}

uint32_t get_card_max_ports(uint32_t key, uint32_t *v)
{
    *v = key == 1 ? ad().max_phys : key == 2 ? ad().max_veth : 0;
    return 0;
}

uint32_t get_card_switch_uuid(uint32_t, char *buffer, uint32_t *length)
{
    return put_text(ad().switch_uuid, buffer, length);
}

uint32_t get_card_uuid(uint32_t, char *buffer, uint32_t *length)
{
    return put_text(ad().card_uuid, buffer, length);
}

uint32_t get_card_name(uint32_t, char *buffer, uint32_t *length)
{
    return put_text(ad().card_name, buffer, length);
}

void set_card_cpm_lveth(const uint8_t *mac, uint32_t lveth)
{
    ad().lveth_set.emplace_back(mac[0], lveth);
}

uint32_t unset_card_cpm_lveth(const uint8_t *)
{
    ad().lveth_unset++;
    // Answers 1 although the call was counted, so a test can see whether the caller lets this
    // status change its own result.
    return 1;
}

const bool card_hooks = [] {
    hsw_card_hooks &c = hsw_card_hook();
    c.get_dpa_status = get_dpa_status;
    c.get_user_dpa_mac = get_user_dpa_mac;
    c.get_card_domain = get_card_domain;
    c.get_card_number = get_card_number;
    c.get_card_max_ports = get_card_max_ports;
    c.get_card_switch_uuid = get_card_switch_uuid;
    c.get_card_uuid = get_card_uuid;
    c.get_card_name = get_card_name;
    c.set_card_cpm_lveth = set_card_cpm_lveth;
    c.unset_card_cpm_lveth = unset_card_cpm_lveth;
    return true;
}();

}  // namespace
