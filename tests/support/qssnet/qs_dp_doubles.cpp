// Doubles of the data path's other subsystems (qs_dp_doubles.h).
#include "qs_dp_doubles.h"

#include <cstdlib>
#include <cstring>

#include <hsw/qk_dp_notify.h>
#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_ltl.h>

#include "acl/qk_acl.h"
#include "agent/qk_dpa_ops.h"
#include "agent_double.h"
#include "card_double.h"
#include "forwarding_double.h"
#include "hostprop_double.h"
#include "porttable_double.h"
#include "card/qk_card.h"
#include "dhcp/qk_dhcp.h"
#include "hostprop/qk_hostprop.h"
#include "qk_datapath.h"
#include "switch/qk_datapath_enabled.h"
#include "flood/qk_flood.h"
#include "monitor/qk_monitor.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_packet.h"
#include "pipeline/sched_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_sched.h"
#include "platform/qk_platform_tx.h"
#include "platform/qk_platform_vmk.h"
#include "config/qk_cfg_apply.h"
#include "porttable/qk_port_features.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qos/qk_qos.h"
#include "security/qk_security.h"
#include "vmk/vmk.h"
#include "vmk/vmk_hostlog.h"
#include "vmk/vmk_status.h"
#include "config/qk_cfg_port.h"
#include "config/qk_cfg_store.h"

namespace mr {

// A static object: the test build of the module is unloaded with it.
state &st()
{
    static state s;
    return s;
}

// Puts the answers back to their defaults and empties the records. The count of live contexts, the
// version text and the init state are not set here and keep their values across a reset.
void reset()
{
    state &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    // A fresh entry also zeroes the create and destroy counts, which create_port() carries over.
    for (auto &p : s.ports)
        p = port_entry{};
    s.dpa_status = 0;
    s.dpa_status_fails = false;
    s.host_uuid = "4c4c4544-0031-3010-8050-b7c04f4b4d31";
    s.host_uuid_fails = false;
    s.card_number = 0;
    s.domain = 0;
    s.max_phys = s.max_veth = 0;
    s.max_ports_result = 0;
    s.dvs_status = 0;
    s.async_state = 0;
    s.async_calls = 0;
    s.alias.clear();
    s.switch_name.clear();
    s.switch_uuid.clear();
    s.pnics.clear();
    s.sent.clear();
    s.attach_result = 0;
    s.datapath_init_result = 0;
    s.datapath_init_calls = s.datapath_exit_calls = 0;
    s.enabled = 0;
    s.calls = 0;
    s.received.clear();
    s.sched_single.clear();
    s.contexts_exhausted = false;
    s.switch_data_result = 0;
    s.pg_updates.clear();
    s.uplink_timer_stuck = s.zero_mac_timer_stuck = false;
    // The bitmaps are handed out by pointer and can be written through it, so the leading 512 is
    // restored along with the zeroed rest.
    for (auto &b : s.uplink_cbl)
        b = {512, {}};
    for (auto &b : s.port_cbl)
        b = {512, {}};
    s.port_locks = 0;
}

// Returns a copy made under the lock, so a test can walk it while further notifications are being
// appended.
std::vector<notification> sent()
{
    std::lock_guard<std::mutex> g(st().mu);
    return st().sent;
}

std::vector<received_list> received()
{
    std::lock_guard<std::mutex> g(st().mu);
    return st().received;
}

// Picks the notifications of one type whose length is exactly that of the attach record; others of
// the same type are passed over. The caller must not hold the state's lock, because sent() takes
// it.
std::vector<qk_attach_notify_t> attaches(uint32_t type)
{
    std::vector<qk_attach_notify_t> out;
    for (const notification &n : sent())
        if (n.type == type && n.data.size() == sizeof(qk_attach_notify_t)) {
            qk_attach_notify_t r;
            // The payload is a plain byte vector, so it is copied into a typed record and not read
            // through a cast pointer.
            memcpy(&r, n.data.data(), sizeof(r));
            out.push_back(r);
        }
    return out;
}

}  // namespace mr

using mr::st;

namespace {

// The answer for an LTL outside the table or an entry that is not valid. INVALID below is the
// answer for a null argument or a value that is refused.
constexpr uint32_t NO_PORT = 4;
constexpr uint32_t INVALID = 2;

// Finds an entry whether or not it is valid, which create_port() and port_entry_set_valid() need.
// The top byte of the key is dropped first: 0x02000011 finds entry 17, while 0x418 (1048) is one
// past the table and gives null.
mr::port_entry *port(uint32_t ltl)
{
    ltl &= 0xFFFFFF;
    return ltl < 1048 ? &st().ports[ltl] : nullptr;
}

// Null both for an LTL outside the table and for an entry never created or since destroyed, so
// callers need one check.
mr::port_entry *valid_port(uint32_t ltl)
{
    mr::port_entry *p = port(ltl);
    return p && p->valid ? p : nullptr;
}

}  // namespace

// --- Pipeline and card -----------------------------------------------------------------

static void qs_sched_list(uint32_t src_ltl, qk_platform_pktlist_t list, uint32_t thread, uint32_t);

// Wraps a single packet in a context and passes both to the scheduler, which ends in
// qs_datapath_sched() below, where the packet is released and the context freed. With no context
// to be had it returns -1 and the packet is not released here.
static int qs_sched_pkt(uint32_t src_ltl, qk_platform_pkt_t pkt)
{
    qk_packet_context *ctx = qk_alloc_packet();
    if (!ctx)
        return -1;
    qk_packet_set_platform_pkt(ctx, pkt);
    ctx->src_ltl = src_ltl;
    qk_datapath_sched(ctx);
    return 0;
}

uint32_t qk_datapath_init(void)
{
    // Held to the end of the function. The mutex is not recursive, so nothing called from here may
    // lock it again.
    std::lock_guard<std::mutex> g(st().mu);
    st().datapath_init_calls++;
    // The per-packet scheduler's feature steps, as the scheduler step fills them.
    qk_fwd_features.arp_input = qk_arp_input;
    qk_fwd_features.ingress_netflow = qk_port_ingress_netflow;
    qk_fwd_features.ingress_acl = qk_port_ingress_acl;
    qk_fwd_features.ingress_qos = qk_port_ingress_qos;
    qk_fwd_features.flood_if_needed = qk_flood_if_needed;
    qk_fwd_features.egress_qos = qk_port_egress_qos;
    qk_fwd_features.egress_acl = qk_port_egress_acl;
    qk_fwd_features.egress_rbacl = qk_port_egress_rbacl;
    qk_fwd_features.egress_netflow = qk_port_egress_netflow;
    qk_fwd_features.arp_filter = qk_arp_filter;
    // The host properties' members of the host-data table, as the switch-data step fills them.
    qk_host_data_ops_fill();
    // With a nonzero result set by the test, the call is still counted and the feature steps are
    // filled, but no scheduler entries are registered.
    if (st().datapath_init_result == 0) {
        qk_platform_set_sched_entries(qs_sched_list, qs_sched_pkt);
        qk_porttable_init();  // the port table double's calls into its neighbours
    }
    return st().datapath_init_result;
}

uint32_t qk_datapath_exit(void)
{
    // Takes back the entries registered by qk_datapath_init(); it runs the same way when that call
    // failed and registered none.
    qk_platform_set_sched_entries(nullptr, nullptr);
    std::lock_guard<std::mutex> g(st().mu);
    st().datapath_exit_calls++;
    return 0;
}

void qk_datapath_enable(void)
{
    st().enabled = 1;
}

uint32_t qk_get_datapath_enabled(void)
{
    return st().enabled;
}

void qk_datapath_disable(void)
{
    st().enabled = 0;
}

// The card double answers with these: the card's values as the module
// sets and reads them.
namespace {

// Key 1 sets the physical limit and every other key the virtual one. A result set by the test is
// returned before either limit changes.
uint32_t set_card_max_ports(uint32_t key, uint32_t *value)
{
    if (!value)
        return INVALID;
    std::lock_guard<std::mutex> g(st().mu);
    if (st().max_ports_result)
        return st().max_ports_result;
    (key == 1 ? st().max_phys : st().max_veth) = *value;
    return 0;
}

uint32_t card_dvs_status(void)
{
    return st().dvs_status;
}
uint32_t set_card_dvs_status(uint32_t, uint32_t *up)
{
    // A null pointer is stored as status 0 and is not refused.
    st().dvs_status = up ? *up : 0;
    return 0;
}

uint32_t card_set_async_event_state(uint32_t, uint32_t *state)
{
    st().async_state = *state;
    // Counted apart from the value, so that setting the same state twice can be told from setting
    // it once.
    st().async_calls++;
    return 0;
}

uint32_t set_card_domain(uint32_t, uint32_t *domain)
{
    // Domains 0 to 4095 are taken, so the narrowing to 16 bits below loses nothing; 4096 is
    // refused and the old domain stays.
    if (!domain || *domain >= 4096)
        return INVALID;
    st().domain = (uint16_t)*domain;
    return 0;
}

// Shared by the alias, name and UUID setters. A text of 47 characters is taken, which with its
// terminator makes 48 bytes; one of 48 characters is refused and the old text stays.
uint32_t set_text(std::string *dst, const char *text)
{
    if (!text || strlen(text) > 47)
        return INVALID;
    *dst = text;
    return 0;
}

uint32_t set_card_switch_alias(uint32_t, const char *text, uint32_t *)
{
    return set_text(&st().alias, text);
}

uint32_t set_card_switch_name(uint32_t, const char *text, uint32_t *)
{
    return set_text(&st().switch_name, text);
}

uint32_t set_card_switch_uuid(uint32_t, const char *text, uint32_t *)
{
    return set_text(&st().switch_uuid, text);
}

uint32_t get_card_switch_alias(uint32_t, char *buffer, uint32_t *size)
{
    // On entry *size is the room in the buffer and must include the terminator: an alias of 5
    // characters needs at least 6. The size is not written back.
    if (!buffer || !size || *size <= st().alias.size())
        return INVALID;
    memcpy(buffer, st().alias.c_str(), st().alias.size() + 1);
    return 0;
}

uint32_t set_card_version(uint32_t, const char *text, uint32_t *length)
{
    // As the card store: the whole buffer of the given length is copied.
    char copy[128] = {};
    // The copy does not stop at a terminator, so the caller's buffer must really hold *length
    // bytes, up to 128. A null text or length leaves the version empty.
    if (text && length)
        memcpy(copy, text, *length < sizeof(copy) ? *length : sizeof(copy));
    // A length of 128 or more fills the copy, so its last byte is given up for the terminator and
    // at most 127 characters are kept.
    copy[sizeof(copy) - 1] = 0;
    st().version = copy;
    return 0;
}

uint32_t set_dp_init_state(uint32_t, uint8_t *state)
{
    st().dp_init_state = *state;
    return 0;
}

uint32_t get_dpa_status(uint32_t, uint8_t *status)
{
    if (!status || st().dpa_status_fails)
        return INVALID;
    *status = st().dpa_status;
    return 0;
}

uint32_t get_card_uuid(uint32_t, char *buffer, uint32_t *length)
{
    // The length must leave room for the terminator: the default UUID has 36 characters, so a
    // length of 36 fails and 37 succeeds.
    if (!buffer || !length || st().host_uuid_fails || st().host_uuid.size() >= *length)
        return INVALID;
    memcpy(buffer, st().host_uuid.c_str(), st().host_uuid.size() + 1);
    return 0;
}

uint32_t get_card_number(uint32_t, uint32_t *number)
{
    *number = st().card_number;
    return 0;
}

uint32_t get_port_pnic_count(uint32_t, uint32_t *count)
{
    *count = (uint32_t)st().pnics.size();
    return 0;
}

uint32_t get_port_pnic_name(uint32_t index, qk_pnic_record_t *record, uint32_t *)
{
    // A test names a NIC "?" to have it counted by get_port_pnic_count() yet fail when its name is
    // read.
    if (index >= st().pnics.size() || st().pnics[index] == "?")
        return INVALID;
    snprintf(record->name, sizeof(record->name), "%s", st().pnics[index].c_str());
    return 0;
}

// The initialiser runs when the object holding this code is loaded, before a test can call the
// card. The constant exists to give the assignments a place to run.
const bool card_hooks = [] {
    hsw_card_hooks &c = hsw_card_hook();
    c.set_card_max_ports = set_card_max_ports;
    c.card_dvs_status = card_dvs_status;
    c.set_card_dvs_status = set_card_dvs_status;
    c.card_set_async_event_state = card_set_async_event_state;
    c.set_card_domain = set_card_domain;
    c.set_card_switch_alias = set_card_switch_alias;
    c.set_card_switch_name = set_card_switch_name;
    c.set_card_switch_uuid = set_card_switch_uuid;
    c.get_card_switch_alias = get_card_switch_alias;
    c.set_card_version = set_card_version;
    c.set_dp_init_state = set_dp_init_state;
    c.get_dpa_status = get_dpa_status;
    c.get_card_uuid = get_card_uuid;
    c.get_card_number = get_card_number;
    c.get_port_pnic_count = get_port_pnic_count;
    c.get_port_pnic_name = get_port_pnic_name;
    return true;
}();

}  // namespace

// --- Port table ------------------------------------------------------------------------

// The port table double answers with these entries.
namespace {

uint32_t create_port(uint32_t key, void *record)
{
    mr::port_entry *p = port(key);
    if (!p)
        return NO_PORT;
    // Saved before the entry is wiped, so the counts span the port's lives: a port created,
    // destroyed and created again shows 2 creates and 1 destroy.
    uint32_t creates = p->create_count + 1, destroys = p->destroy_count;
    *p = mr::port_entry{};
    p->valid = true;
    // The record is read as starting with the 32-bit port type; it must not be null, and the rest
    // of it is ignored.
    p->type = *static_cast<uint32_t *>(record);
    p->create_count = creates;
    p->destroy_count = destroys;
    return 0;
}

uint32_t destroy_port(uint32_t ltl, uint32_t *status)
{
    // Written before the lookup, so the caller gets status 0 even when the answer is NO_PORT.
    if (status)
        *status = 0;
    mr::port_entry *p = valid_port(ltl);
    if (!p)
        return NO_PORT;
    // The other fields keep their values until the next create, but lookups through valid_port()
    // no longer reach them.
    p->valid = false;
    p->destroy_count++;
    return 0;
}

uint32_t set_port_platform_device(uint32_t ltl, void *device)
{
    mr::port_entry *p = valid_port(ltl);
    if (!p)
        return NO_PORT;
    p->device = device;
    return 0;
}

void *get_port_platform_device(uint32_t key)
{
    mr::port_entry *p = valid_port(key);
    return p ? p->device : nullptr;
}

uint32_t set_port_connect_reuse(uint32_t ltl, uint32_t *)
{
    // The setting itself is not kept; the answer tells whether the port exists, as in several
    // setters below.
    return valid_port(ltl) ? 0 : NO_PORT;
}

uint32_t set_port_cap_hw_iscsi(uint32_t ltl, const char *, uint32_t *flag)
{
    if (!flag)
        return INVALID;
    return valid_port(ltl) ? 0 : NO_PORT;
}

uint32_t set_port_mac_addr(uint32_t ltl, const uint8_t *mac, uint32_t *)
{
    mr::port_entry *p = valid_port(ltl);
    if (!p)
        return NO_PORT;
    // Checked after the port, so a null address on a missing port gives NO_PORT here, whereas
    // get_port_mac_addr() checks the address first and gives INVALID.
    if (!mac)
        return INVALID;
    memcpy(p->mac, mac, 6);
    return 0;
}

uint32_t get_port_mac_addr(uint32_t ltl, uint8_t *mac, uint32_t *)
{
    if (!mac)
        return INVALID;
    mr::port_entry *p = valid_port(ltl);
    if (!p)
        return NO_PORT;
    memcpy(mac, p->mac, 6);
    return 0;
}

uint32_t clear_pinned_sgid(uint32_t ltl)
{
    return valid_port(ltl) ? 0 : NO_PORT;
}

uint32_t get_port_stats(uint32_t ltl, void *stats)
{
    mr::port_entry *p = valid_port(ltl);
    if (!p)
        return NO_PORT;
    // Copies the entry's whole statistics block, so the caller's buffer must be at least that
    // large.
    memcpy(stats, p->stats, sizeof(p->stats));
    return 0;
}

uint32_t set_port_pod_link_state(uint32_t ltl, uint32_t)
{
    return valid_port(ltl) ? 0 : NO_PORT;
}

uint32_t get_port_pc_ltl(uint32_t ltl, uint32_t *pc_ltl)
{
    mr::port_entry *p = valid_port(ltl);
    // A valid port whose channel is not known gets the same answer as a missing port, and *pc_ltl
    // is left untouched.
    if (!p || !p->pc_known)
        return NO_PORT;
    *pc_ltl = p->pc_ltl;
    return 0;
}

uint32_t update_rate_eth_veth(uint32_t ltl)
{
    return valid_port(ltl) ? 0 : NO_PORT;
}

// Answers 0 when a pin is stored and 1 otherwise. The LTL is never written, so callers can rely on
// the result alone. A pin counts as stored when its source is nonzero.
uint32_t iscsi_get_stored_pinned_ltl(uint32_t ltl, uint32_t *)
{
    mr::port_entry *p = valid_port(ltl);
    return p && p->pin_source ? 0 : 1;
}

uint8_t iscsi_get_stored_pinning_source(uint32_t ltl)
{
    mr::port_entry *p = valid_port(ltl);
    return p ? p->pin_source : 0;
}

int port_entry_valid(uint32_t ltl)
{
    return valid_port(ltl) ? 1 : 0;
}

void port_entry_set_valid(uint32_t ltl, uint8_t valid)
{
    // Uses port(), since the entry may be invalid at this point. Unlike create_port() it neither
    // wipes the entry nor counts a create.
    if (mr::port_entry *p = port(ltl))
        p->valid = valid != 0;
}

uint32_t port_entry_offload_flags(uint32_t ltl)
{
    mr::port_entry *p = valid_port(ltl);
    return p ? p->offload : 0;
}

uint32_t port_entry_segment_id(uint32_t ltl)
{
    mr::port_entry *p = valid_port(ltl);
    return p ? p->segment : 0;
}

int port_entry_set_iscsi_pinning(uint32_t ltl, const char *device, uint8_t source)
{
    mr::port_entry *p = valid_port(ltl);
    if (!p)
        return -1;
    // A device name longer than the field is cut to fit and stays terminated. The device must not
    // be null.
    snprintf(p->pinned, sizeof(p->pinned), "%s", device);
    p->pin_source = source;
    return 0;
}

// --- CBL bitmaps ---------------------------------------------------------------------------

bitset *uplink_table_cbl(uint32_t index)
{
    // The cast relies on the fixture's bitmap having the same layout as bitset; a change to one
    // must be made to the other. Index 39 is the last with a bitmap.
    return index < 40 ? reinterpret_cast<bitset *>(&st().uplink_cbl[index]) : nullptr;
}

bitset *port_entry_cbl(uint32_t ltl)
{
    // Takes the LTL as it is, with neither the mask nor the valid check of the lookups above, so a
    // port not yet created has a bitmap too.
    return ltl < 1048 ? reinterpret_cast<bitset *>(&st().port_cbl[ltl]) : nullptr;
}

void port_entry_write_lock(uint32_t)
{
    // A count and not a real lock: nothing is blocked. It is back at 0 once each lock has had its
    // unlock, which a test can check.
    st().port_locks++;
}

void port_entry_write_unlock(uint32_t)
{
    st().port_locks--;
}

const bool porttable_hooks = [] {
    hsw_porttable_double &pt = hsw_porttable();
    pt.create_port = create_port;
    pt.destroy_port = destroy_port;
    pt.set_port_platform_device = set_port_platform_device;
    pt.get_port_platform_device = get_port_platform_device;
    pt.set_port_connect_reuse = set_port_connect_reuse;
    pt.set_port_cap_hw_iscsi = set_port_cap_hw_iscsi;
    pt.set_port_mac_addr = set_port_mac_addr;
    pt.get_port_mac_addr = get_port_mac_addr;
    pt.clear_pinned_sgid = clear_pinned_sgid;
    pt.get_port_stats = get_port_stats;
    pt.set_port_pod_link_state = set_port_pod_link_state;
    pt.get_port_pc_ltl = get_port_pc_ltl;
    pt.update_rate_eth_veth = update_rate_eth_veth;
    pt.iscsi_get_stored_pinned_ltl = iscsi_get_stored_pinned_ltl;
    pt.iscsi_get_stored_pinning_source = iscsi_get_stored_pinning_source;
    pt.port_entry_valid = port_entry_valid;
    pt.port_entry_set_valid = port_entry_set_valid;
    pt.port_entry_offload_flags = port_entry_offload_flags;
    pt.port_entry_segment_id = port_entry_segment_id;
    pt.port_entry_set_iscsi_pinning = port_entry_set_iscsi_pinning;
    pt.uplink_table_cbl = uplink_table_cbl;
    pt.port_entry_cbl = port_entry_cbl;
    pt.port_entry_write_lock = port_entry_write_lock;
    pt.port_entry_write_unlock = port_entry_write_unlock;
    return true;
}();

}  // namespace

// --- Agent interface ----------------------------------------------------------------------

namespace {

// The operation table: every request is answered OK, a bad version word 6.
uint32_t qs_dpa_call(uint32_t address, uint32_t kind)
{
    // Counted before the kind is checked, so refused calls are included.
    st().calls++;
    if (kind != 2)
        return VMK_BAD_PARAM;
    qk_dpa_indirect_req req;
    VMK_ReturnStatus rc = qk_platform_copy_from_user(&req, address, sizeof(req));
    if (rc != VMK_OK)
        return rc;
    // A bad version is reported in the request's status word; the call itself still returns the
    // result of the copy back, so a caller has to look at both.
    req.status = req.version == QK_DPA_VERSION ? QK_DPA_STATUS_OK : QK_DPA_STATUS_BAD_VERSION;
    return qk_platform_copy_to_user(address, &req, sizeof(req));
}

// The agent double answers: notifications kept in the order sent, the
// attach notice with the fixture's result; link state and syslog records
// are not followed here.
const bool agent_hooks = [] {
    hsw_agent().notify = [](uint32_t type, const void *data, uint32_t length) {
        std::lock_guard<std::mutex> g(st().mu);
        const uint8_t *p = static_cast<const uint8_t *>(data);
        st().sent.push_back({type, std::vector<uint8_t>(p, p + length)});
        return 0;
    };
    // Read at each call, so a test can change the attach answer while the module is running.
    hsw_agent().attach_result = [] { return st().attach_result; };
    hsw_agent().dpa_call = qs_dpa_call;
    return true;
}();

}  // namespace

// --- Switch configuration ----------------------------------------------------------------

// The host-property double answers with the tests' switch data: its result,
// the recorded port-group updates, the system and VTEP port groups.
const bool hostprop_hooks = [] {
    hsw_hostprop().switch_data_update = [](uint32_t, const char *, uint32_t) { return st().switch_data_result; };
    hsw_hostprop().pg_data_update = [](uint32_t ltl, const char *pg_name) {
        std::lock_guard<std::mutex> g(st().mu);
        // A null name is recorded as an empty one, since a std::string cannot be built from null.
        st().pg_updates.emplace_back(ltl, pg_name ? pg_name : "");
    };
    hsw_hostprop().is_system_port = [](const char *pg_name, uint8_t *flags) {
        // The whole name must match. The bit is added to those already set, so flags of 0x01
        // become 0x03; for another name the flags stay as they are and the answer is 0.
        if (pg_name && strcmp(pg_name, "system-pg") == 0) {
            *flags |= 0x02;
            return 1;
        }
        return 0;
    };
    hsw_hostprop().is_vtep_vm_port = [](const char *pg_name, uint8_t *flags) {
        if (pg_name && strcmp(pg_name, "vtep-pg") == 0) {
            *flags |= 0x08;
            return 1;
        }
        return 0;
    };
    return true;
}();

// --- Pipeline: contexts and the schedulers -------------------------------------------------

qk_packet_context *qk_alloc_packet(void)
{
    std::lock_guard<std::mutex> g(st().mu);
    // Lets a test play out running short of contexts; a refused request does not change the live
    // count.
    if (st().contexts_exhausted)
        return nullptr;
    st().contexts_live++;
    // Zeroed memory, so fields that no one has set read as 0, with 256 spare bytes behind the
    // structure.
    return static_cast<qk_packet_context *>(calloc(1, sizeof(qk_packet_context) + 256));
}

// Pairs with qk_alloc_packet(): the context must come from there, and the live count returns to
// its earlier value once each context is freed. Null is ignored and not counted.
void qk_free_packet(qk_packet_context *ctx)
{
    if (!ctx)
        return;
    std::lock_guard<std::mutex> g(st().mu);
    st().contexts_live--;
    free(ctx);
}

void qk_packet_set_platform_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    ctx->platform_pkt = pkt;
}

// The header parse's remap (the ARP stage parses): the double's frames are
// left as they came.
void qk_packet_map_len(qk_packet_context *, uint32_t) {}
// Set by the packet log's read of a context (never by the doubles).
thread_local bool qk_packet_remap_forbidden;

// The per-packet scheduler (the forwarding double's hook): the source is
// recorded, the frame dropped.
static uint32_t qs_datapath_sched(qk_packet_context *ctx)
{
    {
        // The lock is confined to this block because qk_free_packet() takes the same mutex and
        // would deadlock if it were still held.
        std::lock_guard<std::mutex> g(st().mu);
        st().sched_single.push_back(ctx->src_ltl);
    }
    // The packet goes first, as its handle is read from the context that the next line frees.
    vmk_PktRelease(ctx->platform_pkt);
    qk_free_packet(ctx);
    return 0;
}

// The comma expression sets the hook during static initialisation and yields true for the
// constant.
const bool forwarding_hooks = (hsw_forwarding().datapath_sched = qs_datapath_sched, true);

// The recording schedulers, registered as the pipeline's entry points while
// the data path runs.
static void qs_sched_list(uint32_t src_ltl, qk_platform_pktlist_t list, uint32_t thread, uint32_t)
{
    // The count is taken now, before the packets are released below. The bytes of the first frame
    // are added next; an empty list leaves them empty.
    mr::received_list r{src_ltl, thread, vmk_PktListGetCount(list), {}};
    if (vmk_PktHandle *first = vmk_PktListGetFirstPkt(list)) {
        const uint8_t *data = vmk_PktFrameMappedPointerGet(first);
        // Just the mapped part of the frame is recorded, which can be shorter than the whole
        // frame.
        uint32_t len = vmk_PktFrameMappedLenGet(first);
        if (data)
            r.first.assign(data, data + len);
    }
    // Comes after the copy, because the frame's memory may not be read once its packet is
    // released.
    vmk_PktListReleaseAllPkts(list);
    std::lock_guard<std::mutex> g(st().mu);
    st().received.push_back(std::move(r));
}

// --- Port timers ----------------------------------------------------------------------------

void qk_uplink_timer_stop(void) {}
// Stopping has no effect in these doubles; whether a timer still runs is decided by the flags the
// queries below read.
void qk_zero_mac_veth_timer_stop(void) {}
void qk_port_timers_close(void) {}

uint32_t qk_uplink_timer_running(void)
{
    // With the flag set, the timer keeps reporting that it runs however often it is stopped, so a
    // test can exercise the path that waits for it.
    return st().uplink_timer_stuck ? 1 : 0;
}

uint32_t qk_zero_mac_veth_timer_running(void)
{
    return st().zero_mac_timer_stuck ? 1 : 0;
}

