// Bridge test environment (see the header).
#include "bridge_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <hsw/qk_dp_notify.h>

#include "qk_binheap.h"
#include "ctlframes/qk_notify_frame.h"
#include "ltl/qk_pixmtable.h"
#include "platform/qk_defer.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "platform/qk_kernel_log.h"
#include "qk_list.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "notify_frame_double.h"
#include "qk_datapath.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "pipeline/qk_fwd_features.h"
#include "agent/qk_dpa_ops.h"
#include "platform/qk_platform_vmk.h"
#include "qkdebug_flags.h"
#include "vmk/vmk.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_time.h"

namespace {

// Gives the bridge code a running surrounding inside a test process. up() starts the platform,
// heap, log and tables, and down() ends them in reverse. What the bridge asks about ports is
// answered from g_ports, which tests edit through bt::ports(); qk_datapath_join_bridge() puts
// those answers into qk_br_port_ops. Calls that change trunks, forwarding or pinning also leave a
// line of text in a call list, in the order they came. Two hooks set at program start take the
// notification frames: one keeps syslog records, the other counts frames meant for a port's input.
std::set<uint32_t> &bt_join_list()
{
    static std::set<uint32_t> s;
    return s;
}
bt::port g_ports[1048];
// 4097 lies above the highest VLAN number, 4095, so until a test sets one, no real VLAN matches.
uint32_t g_control_vlan = 4097;
uint32_t g_packet_vlan = 4097;
uint32_t g_inband_port = 0;
std::vector<std::string> g_port_calls;
std::map<uint32_t, uint32_t> g_gltl;
// Allocated by the first up() and kept through down() for the rest of the process.
uint8_t *g_log_area;
// Guards g_syslogs, which the send hook fills on whatever thread sends the notification.
std::mutex g_sys_mu;
std::vector<std::string> g_syslogs;
constexpr uint32_t LOG_AREA = 1u << 20;
}  // namespace

namespace bt {

// 0 means that no VLAN is set.
uint32_t g_vxlan_mcast_vlan;
// Created on first use, so the order in which static objects are set up does not matter.
std::map<uint32_t, std::array<uint8_t, 16>> &gw_map()
{
    static std::map<uint32_t, std::array<uint8_t, 16>> m;
    return m;
}
std::vector<uint32_t> &pre_arps()
{
    static std::vector<uint32_t> v;
    return v;
}
// True from the join start of the domain to its join stop, as the two hooks below add and erase
// it.
bool join_listed(uint32_t hwbd)
{
    return bt_join_list().count(hwbd) != 0;
}

uint32_t g_queued_frames;

port &ports(uint32_t ltl)
{
    // A number past the end falls back to slot 0, so ports(1048) and ports(5000) are the same
    // record as ports(0). A test that fills port 0 therefore changes these answers too.
    return g_ports[ltl < 1048 ? ltl : 0];
}

// Puts back the ports, the VLANs, the trunk call list and the bound GLTLs. The pinning calls,
// gateway map, pre-ARP list, join list and multicast VLAN are left alone and carry over to the
// next test unless it clears them.
void reset_ports()
{
    for (auto &p : g_ports)
        p = port{};
    g_control_vlan = 4097;
    g_packet_vlan = 4097;
    g_inband_port = 0;
    g_port_calls.clear();
    g_gltl.clear();
}

void set_control_vlan(uint32_t vlan)
{
    g_control_vlan = vlan;
}

std::vector<std::string> &port_calls()
{
    return g_port_calls;
}

// Kept apart from port_calls(), so a test can compare trunk changes without pinning lines in
// between. Learn requests and MAC move announcements are recorded here as well.
std::vector<std::string> &pin_calls()
{
    static std::vector<std::string> calls;
    return calls;
}

void set_packet_vlan(uint32_t vlan, uint32_t inband_port)
{
    g_packet_vlan = vlan;
    g_inband_port = inband_port;
}

void up()
{
    hsw_fault_clear();
    // The clock is switched to virtual time once and then runs on from one up() to the next, so a
    // test should count from uptime() and not from 0.
    if (!hsw_clock_is_virtual())
        hsw_clock_set_virtual(0);
    qk_platform_vmk_init();
    qk_mempool_init();
    qk_int32_list_init();
    if (!g_log_area) {
        // LOG_AREA is 1 << 20 = 1048576 bytes. The room for two guards comes on top and is not
        // part of the length handed to the log.
        g_log_area = static_cast<uint8_t *>(calloc(1, LOG_AREA + 2 * QK_LOG_GUARD_SIZE));
        qk_log_set_buffer_ptr(g_log_area, LOG_AREA);
        qk_log_init();
    }
    qk_log_clear();
    clear_syslogs();
    // The heap is created before the tables and destroyed after them, so it is there for as long
    // as they are.
    qk_datapath_heap = qk_heap_create("datapath", 20480000, 73728000);
    qk_dp_defer_init();
    // The notifications' way to the agent, as the module's load fills it.
    qk_notify_frame_init();
    reset_ports();
    // These globals outlive down(), so each up() sets them again and no test starts from the
    // values another one left.
    qk_pvlan_syslog_mac_error = 10;
    memset(&offline_slot_bmp.bits, 0, sizeof(offline_slot_bmp.bits));
    ignore_offline_slot_bmp = 0;
    // The bridge's reads of the port table: the double's.
    qk_datapath_join_bridge();
    // Snooping's test of a VXLAN segment's report: the overlay's own, which
    // finds no VTEP interface here.
    qk_fwd_features.l2lisp_igmp_rep_for_group = qk_l2lisp_is_igmp_rep_for_l2lisp_group;
    qk_fwd_features.l2lisp_is_mcast_vlan = qk_l2lisp_is_mcast_vlan;
    // up() has no result to report a failure with, and no test can go on without bridge domains,
    // so the process ends here.
    if (qk_bd_init() != 0)
        abort();
    qk_pixm_ltl_map_init();
    qk_md_lists_init();
    qk_pvlan_table_init(0, nullptr);
}

// Undoes up() from the last step to the first, so each part goes while what it was built on still
// stands. The log buffer and the virtual clock stay for the next up().
void down()
{
    qk_md_lists_exit();
    qk_pixm_ltl_map_exit();
    qk_bd_exit(1);
    qk_dp_defer_exit();
    qk_heap_destroy(qk_datapath_heap, 1);
    qk_datapath_heap = nullptr;
    qk_int32_list_exit();
    qk_mempool_exit(1);
    qk_platform_vmk_exit();
    hsw_fault_clear();
}

uint32_t uptime()
{
    return qk_platform_uptime();
}

void set_uptime(uint32_t seconds)
{
    uint32_t now = qk_platform_uptime();
    // Time only moves forward; an earlier or equal value changes nothing. The clock counts
    // microseconds, so from 10 to 25 seconds it advances by 15000000. The cast comes before the
    // product, which would overflow 32 bits from 4295 seconds on.
    if (seconds > now)
        hsw_clock_advance((uint64_t)(seconds - now) * 1000000ull);
}

// Gives the hardware domain number that qk_create_bd writes back into info, or 0 when the creation
// fails, so a test should check for 0 first.
uint32_t vlan_bd(uint16_t vlan, uint32_t swbd, uint32_t creator)
{
    qk_bd_info info = {};
    info.vlan = vlan;
    info.vdc = 1;
    info.swbd = swbd;
    info.bd_type = QK_BD_TYPE_VLAN;
    snprintf(info.name, sizeof(info.name), "vlan-%u", vlan);
    if (qk_create_bd(creator, &info) != 0)
        return 0;
    return info.hwbd;
}

// As vlan_bd(), but the domain is known by its segment and has no VLAN. 0 again means failure.
uint32_t segment_bd(uint32_t seg, uint32_t swbd, uint8_t features)
{
    qk_bd_info info = {};
    info.vdc = 1;
    info.swbd = swbd;
    info.seg_id = seg;
    info.bd_type = QK_BD_TYPE_SEGMENT;
    info.feature_flags = features;
    snprintf(info.name, sizeof(info.name), "seg-%u", seg);
    if (qk_create_bd(0, &info) != 0)
        return 0;
    return info.hwbd;
}

// Spreads n over the last four bytes, so different numbers give different addresses: 0x01020304
// becomes 02:00:01:02:03:04. The first byte, 0x02, marks a locally administered unicast address.
void mac_of(uint32_t n, uint8_t *mac)
{
    mac[0] = 0x02;
    mac[1] = 0x00;
    mac[2] = (uint8_t)(n >> 24);
    mac[3] = (uint8_t)(n >> 16);
    mac[4] = (uint8_t)(n >> 8);
    mac[5] = (uint8_t)n;
}

std::string mac_text(const uint8_t *m)
{
    char b[24];
    snprintf(b, sizeof(b), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

uint32_t entries_in(uint32_t bd)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < ft.rt_nslots; i++) {
        bridge_rtslot *s = &ft.rt_slots[i];
        // One slot is locked at a time, so while other threads change the table the sum is not the
        // state of a single moment. The count starts after the head node, which is not an entry
        // itself.
        qk_ft_slot_read_lock(s);
        for (bridge_rtnode *x = s->head->brt_next; x; x = x->brt_next)
            n += x->bd == bd;
        qk_ft_slot_read_unlock(s);
    }
    return n;
}

std::vector<std::string> syslogs()
{
    // The list is returned as a copy made under the lock, so the caller can read it while more
    // records arrive.
    std::lock_guard<std::mutex> g(g_sys_mu);
    return g_syslogs;
}

void clear_syslogs()
{
    std::lock_guard<std::mutex> g(g_sys_mu);
    g_syslogs.clear();
}

bool log_contains(const std::string &text)
{
    qk_log_entry_rec_t rec;
    memset(&rec, 0, sizeof(rec));
    // All ones is the cursor that begins a read. The same record is passed each time, so it
    // carries the position on to the next call.
    rec.cursor = ~0ull;
    // Ends at the first match, when the reader has no more entries, or after 100000 of them, so a
    // log that keeps growing cannot hold the test forever.
    for (int n = 0; n < 100000 && qk_get_log_entry(0, &rec) == 0; n++)
        if (strstr(rec.text, text.c_str()))
            return true;
    return false;
}

void clear_log()
{
    qk_log_clear();
}

}  // namespace bt

// The notification frame double answers: the syslog records are kept (tag
// at 4, text at 54 of the 856-byte record), the rest dropped; nothing is
// queued on a port's input (frames that would be are counted).
static const bool notify_frame_hooks = [] {
    hsw_notify_frame().send = [](uint32_t id, const void *payload, uint32_t length, const uint8_t *, const uint8_t *,
                                 uint32_t, uint16_t) {
        // The length is checked first because both texts are read from inside the record. They are
        // joined as "tag|text"; shorter records and other ids are dropped but still answered with
        // 0, as if sent.
        if (id == QK_DP_NOTIFY_SYSLOG && length >= 856) {
            const char *p = static_cast<const char *>(payload);
            std::lock_guard<std::mutex> g(g_sys_mu);
            g_syslogs.push_back(std::string(p + 4) + "|" + std::string(p + 54));
        }
        return 0;
    };
    hsw_notify_frame().queue = [](uint32_t, const void *, uint32_t, uint32_t) {
        // Frames may come from several threads at once. Relaxed order is enough, as the number
        // guards no other data.
        __atomic_add_fetch(&bt::g_queued_frames, 1u, __ATOMIC_RELAXED);
        // Tells the caller that nothing took the frame.
        return -1;
    };
    return true;
}();

// ---------------------------------------------------------------------------
// The port-table facts, from the double
// ---------------------------------------------------------------------------

namespace dbl {

int qk_br_port_valid(uint32_t ltl)
{
    // The bound is tested here directly and not through bt::ports(), so 1048 and above are invalid
    // even when slot 0 is valid.
    return ltl < 1048 && g_ports[ltl].valid;
}

// A port that is not valid gives 4 and leaves the output as it was. The getters below that answer
// 4 keep to the same rule.
uint32_t qk_br_port_mode(uint32_t ltl, uint8_t *mode)
{
    if (!qk_br_port_valid(ltl))
        return 4;
    *mode = g_ports[ltl].mode;
    return 0;
}

// automac_fails lets a test make this one read fail on a port that is otherwise valid.
uint32_t qk_br_port_automac_disabled(uint32_t ltl, uint32_t *disabled)
{
    if (!qk_br_port_valid(ltl) || g_ports[ltl].automac_fails)
        return 4;
    *disabled = g_ports[ltl].automac_off;
    return 0;
}

uint32_t qk_br_port_mac(uint32_t ltl, uint8_t *mac)
{
    if (!qk_br_port_valid(ltl))
        return 4;
    memcpy(mac, g_ports[ltl].mac, 6);
    return 0;
}

int qk_br_port_is_secure(uint32_t ltl)
{
    return qk_br_port_valid(ltl) && (g_ports[ltl].psec & QK_PSEC_ENABLED);
}

uint8_t qk_br_portsec_flags(uint32_t ltl)
{
    return qk_br_port_valid(ltl) ? g_ports[ltl].psec : 0;
}

uint32_t qk_br_secure_port_timeout(uint32_t ltl, uint32_t *seconds)
{
    // A timeout exists only for a port with security enabled and neither QK_PSEC_AGE_OFF nor
    // QK_PSEC_STICKY set. Any other port gives 4.
    if (!qk_br_port_is_secure(ltl) || (g_ports[ltl].psec & (QK_PSEC_AGE_OFF | QK_PSEC_STICKY)))
        return 4;
    *seconds = g_ports[ltl].secure_timeout;
    return 0;
}

int qk_br_port_is_lisp(uint32_t ltl)
{
    return qk_br_port_valid(ltl) && g_ports[ltl].lisp;
}

uint32_t qk_br_port_encap_id(uint32_t ltl)
{
    return qk_br_port_valid(ltl) ? g_ports[ltl].encap : 0;
}

uint32_t qk_br_control_vlan(void)
{
    return g_control_vlan;
}

// ---- Designated receivers and VDP

uint32_t qk_br_port_cbl_state(uint32_t ltl, uint32_t vlan, uint8_t *state)
{
    // fwd is indexed by the VLAN, so 4096 and above are turned away before the read.
    if (!bt::ports(ltl).valid || vlan >= 4096)
        return 4;
    *state = bt::ports(ltl).fwd[vlan];
    return 0;
}

int qk_br_port_has_device(uint32_t ltl)
{
    return bt::ports(ltl).valid && bt::ports(ltl).device;
}

uint32_t qk_br_port_pc_ltl(uint32_t ltl)
{
    return bt::ports(ltl).pc_ltl;
}

uint32_t qk_br_pc_member_count(uint32_t pc_ltl)
{
    return (uint32_t)bt::ports(pc_ltl).pc_members.size();
}

uint32_t qk_br_pc_members(uint32_t pc_ltl, uint32_t *ltls, uint32_t max)
{
    // 0xffffffff means that the channel is not valid, which differs from 0, a valid channel
    // without members.
    if (!bt::ports(pc_ltl).valid)
        return 0xffffffffu;
    uint32_t n = 0;
    // The list is cut at max: three members and room for two give two, so the result is the number
    // written, not the number there are.
    for (uint32_t m : bt::ports(pc_ltl).pc_members)
        if (n < max)
            ltls[n++] = m;
    return n;
}

uint32_t qk_br_packet_vlan(void)
{
    return g_packet_vlan;
}

uint32_t qk_br_inband_first_port(void)
{
    return g_inband_port;
}

// The double keeps one mode per port, so the resolved mode is the same as the plain one.
uint32_t qk_br_port_resolved_mode(uint32_t ltl, uint8_t *mode)
{
    return qk_br_port_mode(ltl, mode);
}

uint32_t qk_br_port_segment_id(uint32_t ltl)
{
    return bt::ports(ltl).segment;
}

uint32_t qk_br_port_native_vlan(uint32_t ltl, uint32_t *vlan)
{
    if (!bt::ports(ltl).valid)
        return 4;
    *vlan = bt::ports(ltl).native_vlan;
    return 0;
}

int qk_br_port_trunk_vlans(uint32_t ltl, uint8_t *bits)
{
    // The caller's buffer must hold 512 bytes, one bit for each of 4096 VLANs. The highest bit of
    // a byte is its lowest VLAN: VLAN 10 sets 0x80 >> 2 = 0x20 in byte 1. The result is 0 when the
    // port has no trunk VLANs.
    memset(bits, 0, 512);
    for (uint32_t v : bt::ports(ltl).trunk)
        bits[v / 8] |= (uint8_t)(0x80u >> (v % 8));
    return !bt::ports(ltl).trunk.empty();
}

int qk_br_port_trunk_fwd(uint32_t ltl, uint32_t vlan)
{
    for (uint32_t v : bt::ports(ltl).trunk)
        if (v == vlan)
            return 1;
    return 0;
}

uint32_t qk_br_port_add_trunk_vlan(uint32_t ltl, uint32_t vlan)
{
    // Recorded before the failure check, so a test also sees the attempts that were refused. A
    // refused add leaves the trunk list unchanged.
    g_port_calls.push_back("add " + std::to_string(ltl) + " " + std::to_string(vlan));
    if (bt::ports(ltl).fail_trunk)
        return bt::ports(ltl).fail_trunk;
    bt::ports(ltl).trunk.push_back(vlan);
    return 0;
}

uint32_t qk_br_port_remove_trunk_vlan(uint32_t ltl, uint32_t vlan)
{
    g_port_calls.push_back("del " + std::to_string(ltl) + " " + std::to_string(vlan));
    auto &t = bt::ports(ltl).trunk;
    for (size_t i = 0; i < t.size(); i++)
        if (t[i] == vlan) {
            t.erase(t.begin() + (long)i);
            break;
        }
    // Unlike the add, the VLAN is taken out first and fail_trunk is returned afterwards, so a
    // reported failure still leaves the list shorter.
    return bt::ports(ltl).fail_trunk;
}

uint32_t qk_br_port_set_cbl(uint32_t ltl, uint32_t vlan, uint8_t state)
{
    g_port_calls.push_back("cbl " + std::to_string(ltl) + " " + std::to_string(vlan) + " " + std::to_string(state));
    // A VLAN outside the table is recorded as a call and answered with 0, but no state is stored
    // for it.
    if (vlan < 4096)
        bt::ports(ltl).fwd[vlan] = state;
    return 0;
}

// Only the call is recorded, and no field of the port changes. To see the effect, read
// pin_calls().
int qk_br_port_add_pinning(uint32_t ltl, uint32_t vlan)
{
    bt::pin_calls().push_back("pin " + std::to_string(ltl) + " " + std::to_string(vlan));
    return 0;
}

uint32_t qk_br_port_remove_pinning(uint32_t ltl, uint32_t vlan)
{
    bt::pin_calls().push_back("unpin " + std::to_string(ltl) + " " + std::to_string(vlan));
    return 0;
}

uint32_t qk_br_set_vsi_vdp_vlan(uint32_t ltl, uint32_t vlan)
{
    if (!bt::ports(ltl).valid)
        return 4;
    bt::ports(ltl).vdp_vlan = vlan;
    return 0;
}

uint32_t qk_br_vsi_vdp_vlan(uint32_t ltl)
{
    return bt::ports(ltl).vdp_vlan;
}

// ---- MAC distribution

uint32_t qk_br_port_if_index(uint32_t ltl, uint32_t *if_index)
{
    if (!bt::ports(ltl).valid || bt::ports(ltl).if_index == 0)
        return 4;
    *if_index = bt::ports(ltl).if_index;
    return 0;
}

// ---- Segment domains

uint32_t qk_br_port_vlan_for_swbd(uint32_t ltl, uint32_t swbd)
{
    // Each pair holds the VLAN first and the domain second. The first match wins, and 0 means that
    // the port has no VLAN for this domain.
    for (auto &m : bt::ports(ltl).vxlan_map)
        if (m.second == swbd)
            return m.first;
    return 0;
}

uint32_t qk_br_port_hwbd(uint32_t ltl)
{
    return bt::ports(ltl).hwbd;
}

uint32_t qk_br_port_pending_swbd(uint32_t ltl)
{
    return bt::ports(ltl).swbd;
}

// Stores what the getters for the hardware domain, native VLAN and segment answer from now on. The
// pending domain number in swbd stays as it is.
void qk_br_port_bind_bd(uint32_t ltl, uint32_t hwbd, uint32_t vlan, uint32_t seg_id)
{
    bt::ports(ltl).hwbd = hwbd;
    bt::ports(ltl).native_vlan = vlan;
    bt::ports(ltl).segment = seg_id;
}

void qk_br_port_set_headroom(uint32_t ltl, uint32_t bytes)
{
    bt::ports(ltl).headroom = bytes;
}

void qk_br_port_learn_in_bd(uint32_t ltl, uint32_t hwbd, uint32_t vlan)
{
    bt::pin_calls().push_back("learn " + std::to_string(ltl) + " " + std::to_string(hwbd) + " " +
                              std::to_string(vlan));
}

int qk_br_port_set_segment_id(uint32_t ltl, uint32_t seg_id)
{
    bt::ports(ltl).segment = seg_id;
    return 0;
}

uint32_t qk_br_port_pvlan_secondary(uint32_t ltl, uint32_t *vlan)
{
    // A secondary VLAN of 0 means that none is set and is answered like an invalid port.
    if (!bt::ports(ltl).valid || bt::ports(ltl).pvlan_secondary == 0)
        return 4;
    *vlan = bt::ports(ltl).pvlan_secondary;
    return 0;
}

uint32_t qk_br_port_vlan_is_system(uint32_t key, uint32_t vlan)
{
    // The low 24 bits of the key are the port and bit 24 is a flag that makes the answer 0. So
    // 0x32 asks about port 50, while 0x01000032 gives 0 whatever that port holds.
    const bt::port &p = bt::ports(key & 0xffffff);
    if ((key & (1u << 24)) || !p.valid)
        return 0;
    for (uint32_t v : p.system_vlans)
        if (v == vlan)
            return 1;
    return 0;
}

int qk_br_port_release_flood_group(uint32_t ltl)
{
    if (ltl == 0 || ltl > 1048)
        return -1;
    // A counter and not a flag, so a test can tell a group released twice from one released once.
    bt::ports(ltl).flood_group_releases++;
    return 0;
}

}  // namespace dbl

// The root's fill of the bridge's reads, with the double's answers: the port
// table's start (the port-table fixture's) fills the same.
void qk_datapath_join_bridge(void)
{
    // up() calls this before it starts the tables, so the pointers are in place before bridge code
    // can ask about a port. A member added to the operations needs a line here too.
    qk_br_port_ops_t *o = &qk_br_port_ops;
    o->port_valid = dbl::qk_br_port_valid;
    o->port_mode = dbl::qk_br_port_mode;
    o->port_automac_disabled = dbl::qk_br_port_automac_disabled;
    o->port_mac = dbl::qk_br_port_mac;
    o->port_is_secure = dbl::qk_br_port_is_secure;
    o->portsec_flags = dbl::qk_br_portsec_flags;
    o->secure_port_timeout = dbl::qk_br_secure_port_timeout;
    o->port_is_lisp = dbl::qk_br_port_is_lisp;
    o->port_encap_id = dbl::qk_br_port_encap_id;
    o->control_vlan = dbl::qk_br_control_vlan;
    o->port_cbl_state = dbl::qk_br_port_cbl_state;
    o->port_has_device = dbl::qk_br_port_has_device;
    o->packet_vlan = dbl::qk_br_packet_vlan;
    o->inband_first_port = dbl::qk_br_inband_first_port;
    o->port_resolved_mode = dbl::qk_br_port_resolved_mode;
    o->port_segment_id = dbl::qk_br_port_segment_id;
    o->port_native_vlan = dbl::qk_br_port_native_vlan;
    o->port_trunk_vlans = dbl::qk_br_port_trunk_vlans;
    o->port_trunk_fwd = dbl::qk_br_port_trunk_fwd;
    o->port_add_trunk_vlan = dbl::qk_br_port_add_trunk_vlan;
    o->port_remove_trunk_vlan = dbl::qk_br_port_remove_trunk_vlan;
    o->port_set_cbl = dbl::qk_br_port_set_cbl;
    o->set_vsi_vdp_vlan = dbl::qk_br_set_vsi_vdp_vlan;
    o->vsi_vdp_vlan = dbl::qk_br_vsi_vdp_vlan;
    o->port_add_pinning = dbl::qk_br_port_add_pinning;
    o->port_remove_pinning = dbl::qk_br_port_remove_pinning;
    o->port_if_index = dbl::qk_br_port_if_index;
    o->port_gltl = [](uint32_t ltl) -> uint32_t { return bt::ports(ltl).valid ? bt::ports(ltl).gltl : 0; };
    o->port_vlan_for_swbd = dbl::qk_br_port_vlan_for_swbd;
    o->port_vxlan_map_count = [](uint32_t ltl) -> uint32_t { return (uint32_t)bt::ports(ltl).vxlan_map.size(); };
    o->port_hwbd = dbl::qk_br_port_hwbd;
    o->fabric_gw_mac = [](uint8_t *) -> uint32_t { return 0; };
    o->port_pinned_ltl = [](uint32_t ltl) -> uint32_t { return bt::ports(ltl).pinned; };
    o->port_announce_mac_move = [](uint32_t ltl) { bt::pin_calls().push_back("macmove " + std::to_string(ltl)); };
    o->port_pending_swbd = dbl::qk_br_port_pending_swbd;
    o->port_bind_bd = dbl::qk_br_port_bind_bd;
    o->port_set_headroom = dbl::qk_br_port_set_headroom;
    o->port_learn_in_bd = dbl::qk_br_port_learn_in_bd;
    o->port_set_segment_id = dbl::qk_br_port_set_segment_id;
    o->port_pvlan_secondary = dbl::qk_br_port_pvlan_secondary;
    o->port_vlan_is_system = dbl::qk_br_port_vlan_is_system;
    o->port_release_flood_group = dbl::qk_br_port_release_flood_group;
    o->port_pc_ltl = dbl::qk_br_port_pc_ltl;
    o->pc_member_count = dbl::qk_br_pc_member_count;
    o->pc_members = dbl::qk_br_pc_members;
    o->card_mode = []() -> uint32_t { return 1; };  // supervisor
    // Nothing stands behind the ARP and VTEP hooks here: they do no work and answer 0, so creating
    // and removing domains goes through.
    o->arp_bd_in_init = [](uint32_t) -> uint32_t { return 0; };
    o->arp_bd_in_exit = [](uint32_t, uint32_t) -> uint32_t { return 0; };
    o->vtep_bd_in_init = [](uint32_t) -> uint32_t { return 0; };
    o->vtep_bd_in_exit = [](uint32_t) -> uint32_t { return 0; };
    o->vtep_list_clean = [](void *) {};
    // Packs its arguments into the request in the order of the fields and sends it as notification
    // 28, so it leaves as a notification and not as a line in a call list.
    o->vxlan_igmp_operation = [](uint8_t op, uint32_t group, uint32_t iface) {
        qk_lisp_igmp_req r{op, group, iface};
        qk_dp_send_notify(28, &r, sizeof r);
    };
    // The list is a set, so joining the same domain twice keeps one entry and a single stop
    // removes it.
    o->vxlan_igmp_join_start = [](uint32_t hwbd) { bt_join_list().insert(hwbd); };
    o->vxlan_igmp_join_stop = [](uint32_t hwbd) { bt_join_list().erase(hwbd); };
    o->vxlan_is_mcast_vlan = [](uint32_t vlan) -> uint32_t {
        // The test for 0 keeps VLAN 0 from matching while no multicast VLAN is set.
        return bt::g_vxlan_mcast_vlan != 0 && vlan == bt::g_vxlan_mcast_vlan;
    };
    // Gives 1 and leaves entry untouched when the domain has no gateway. Otherwise it copies 16
    // bytes, so the caller must have room for them.
    o->gw_bd_map = [](uint32_t hwbd, void *entry) -> uint32_t {
        auto it = bt::gw_map().find(hwbd);
        if (it == bt::gw_map().end())
            return 1;
        memcpy(entry, it->second.data(), 16);
        return 0;
    };
    o->vxlan_pre_arp = [](uint32_t ip) { bt::pre_arps().push_back(ip); };
    o->storm_set_enabled = [](uint32_t) -> uint32_t { return 0; };
    o->storm_set_interval = [](uint32_t) -> uint32_t { return 0; };
    o->vxlan_is_group_ip = [](uint32_t group) -> uint32_t {
        for (uint32_t bd = 1; bd < QK_MAX_HWBDS; bd++) {
            // The number may belong to no domain, so the pointer is tested before its type is
            // read.
            qk_bd *b = qk_bd_get_valid_ptr(bd);
            // The domain stores its group in the opposite byte order to the argument: 0xEF010101
            // matches a stored 0x010101EF.
            if (b != nullptr && qk_bd_type(b) == QK_BD_TYPE_SEGMENT && b->group == __builtin_bswap32(group))
                return 1;
        }
        return 0;
    };
}

// ---- The tables' own answers

int qk_br_datapath_exiting(void)
{
    // No exit of the datapath is ever reported, not even while down() runs.
    return 0;
}

uint32_t qk_br_uplink_link_state(uint32_t ltl)
{
    return bt::ports(ltl).link;
}

int qk_br_pc_is_span_dest(uint32_t pc_ltl)
{
    return bt::ports(pc_ltl).span_dest;
}

int qk_br_datapath_enabled(void)
{
    return 1;
}

uint32_t qk_br_gltl_to_lltl(uint32_t gltl)
{
    // A number bound by a test wins over the rule below, whatever its upper bits are.
    auto it = g_gltl.find(gltl);
    if (it != g_gltl.end())
        return it->second;
    // Without a binding, a non-zero top byte gives 0, and otherwise the low 16 bits are placed
    // above the local ports: 5 becomes 1053. Bits 16 to 23 are dropped, so 0x00020005 gives 1053
    // as well.
    return gltl >> 24 ? 0 : 1048 + (gltl & 0xffff);
}

namespace bt {
uint16_t g_vxlan_dport;
}
void qk_br_set_vxlan_dport(uint16_t port)
{
    bt::g_vxlan_dport = port;
}

namespace bt {
// Binding the same number again replaces the earlier port, and reset_ports() drops all bindings.
void bind_gltl(uint32_t gltl, uint32_t ltl)
{
    g_gltl[gltl] = ltl;
}
}  // namespace bt
