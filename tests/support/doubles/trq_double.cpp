// The host binding module's double (see the header).
#include "trq_double.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include <hsw/qvs_trq_link.h>
#include <hsw/qvs_trq_prop.h>

#include "dvs/vmk_portset.h"
#include "vmk/vmk.h"

// Plays the host binding module from one shared state: a test sets the answers there, the data
// path calls the functions below, and the test then reads what they recorded. Queries about ports
// and the portset look in the maps and names of that state, while transmit, input, VLAN and status
// calls append to its lists. Calls with nothing to model return a fixed result. The mutex in the
// state is not recursive, so code holding it must not call a function here that takes it.
// trq_double_reset belongs between tests, since the state lasts as long as the process.
trq_double_state &trq_double()
{
    // Allocated once and never freed, so the state stays valid for threads and static destructors
    // still running at process exit.
    static trq_double_state *the = new trq_double_state;
    return *the;
}

void trq_double_reset()
{
    // The mutex and the atomics make the state unassignable, so the fields are put back one by
    // one. A field added to the struct needs a line here as well, or its value carries over into
    // the next test.
    trq_double_state &s = trq_double();
    std::lock_guard<std::mutex> g(s.mu);
    s.hooks_registered = false;
    s.hooks = {};
    s.register_calls = s.unregister_calls = 0;
    s.trq_log = false;
    s.trq_reg = {};
    s.host_config_key.clear();
    s.portset_name.clear();
    s.cpu_handle = s.ports_locked = QVS_PSHDL_NONE;
    s.lock_taken_ns = s.held_ns = s.holds = 0;
    s.portmap_asserts = 0;
    s.lock_balance = 0;
    s.lock_reports = 0;
    s.acquire_status = VMK_OK;
    s.pslock_held = 0;
    s.helper = VMK_INVALID_HELPER;
    s.refuse_helper = false;
    s.helpers = 0;
    s.port_types.clear();
    s.port_names.clear();
    s.nic_vlans.clear();
    s.sw_vlan = 0;
    s.tx.clear();
    s.knp.clear();
    s.tx_result = 0;
    s.inputs.clear();
    s.pkt_stats = {};
    s.props_result = 0;
    s.props_registered = s.props_unregistered = 0;
    s.switch_uuid = "a1b2c3d4-e5f6-0718-293a-4b5c6d7e8f90";
    s.switch_uuid_result = 0;
    s.switch_uuid_reads = 0;
    s.host_status_result = VMK_OK;
    s.host_status.clear();
    // This table is a global outside the state, so it needs its own clearing; a zero slot then
    // reads like an ltl that has no device.
    memset(qk_l2_devices, 0, sizeof qk_l2_devices);
}

namespace {

trq_double_state &st()
{
    return trq_double();
}

uint64_t now_ns()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint8_t veth_table_storage[QK_VETH_PORT_TABLE_SIZE];
int pslock_token;
// Serves only as an address to compare. It points at an int, so it must not be dereferenced as a
// portset.
vmk_Portset *const pslock_handle = (vmk_Portset *)&pslock_token;

}  // namespace

vmk_Portset *trq_double_pslock()
{
    return pslock_handle;
}

// --- Data ----------------------------------------------------------------------------------

uint32_t quokka_module_id;
vmk_LockDomainID qk_dp_lock_class = VMK_LOCKDOMAIN_INVALID;
void *qk_veth_port_table = veth_table_storage;
uint32_t qk_l2_devices[QK_NUM_L2_DEVICES];
uint32_t qvs_do_packet_list = 1;

// --- Logging and switch hooks ------------------------------------------------------------------

void qvs_trq_log_registration(qvs_log_registration_t *reg)
{
    st().trq_reg = *reg;
    st().trq_log = true;
}

void qvs_trq_log_deregistration(void)
{
    // Only the flag drops; trq_reg keeps the last registration for a test to look at.
    st().trq_log = false;
}

int qvs_set_trq_logging(int)
{
    return 0;
}

int qvs_trq_log_check(void)
{
    return 0;
}

int qvs_register_switch_hooks(const qvs_switch_hooks_t *hooks)
{
    std::lock_guard<std::mutex> g(st().mu);
    // Counted before the checks, so refused attempts show too: two registrations in a row leave
    // register_calls at 2, the second returning -1 with the first table still in place.
    st().register_calls++;
    if (!hooks || st().hooks_registered)
        return -1;
    st().hooks = *hooks;
    st().hooks_registered = true;
    return 0;
}

int qvs_unregister_switch_hooks(void)
{
    std::lock_guard<std::mutex> g(st().mu);
    st().unregister_calls++;
    if (!st().hooks_registered)
        return -1;
    st().hooks = {};
    st().hooks_registered = false;
    return 0;
}

// --- Portset, handles and CPUs ---------------------------------------------------------------

void qvs_scheduler_per_packet(void)
{
    // Relaxed order is enough for a lone flag, as no other data is published through it.
    __atomic_store_n(&qvs_do_packet_list, 0u, __ATOMIC_RELAXED);
}

void qvs_scheduler_per_packetlist(void)
{
    __atomic_store_n(&qvs_do_packet_list, 1u, __ATOMIC_RELAXED);
}

const char *qvs_get_portset_id(void)
{
    return st().portset_name.empty() ? nullptr : st().portset_name.c_str();
}

VMK_ReturnStatus qvs_acquire_pslock(uint32_t, uint32_t host_type, vmk_Portset **hdl)
{
    std::lock_guard<std::mutex> g(st().mu);
    // A wrong handle type fails the running test, but the call goes on and acquire_status alone
    // decides the answer.
    EXPECT_EQ(host_type, (uint32_t)VMK_PORTSET_HANDLE_MUTABLE);
    if (st().acquire_status != VMK_OK)
        return st().acquire_status;
    // Only granted acquires count, and a refused one leaves *hdl untouched. Acquire, acquire,
    // release ends at 1, so a test can check for 0 to prove the calls were balanced.
    st().pslock_held++;
    *hdl = pslock_handle;
    return VMK_OK;
}

VMK_ReturnStatus qvs_release_pslock(vmk_Portset *hdl)
{
    std::lock_guard<std::mutex> g(st().mu);
    EXPECT_EQ(hdl, pslock_handle);
    // The count has no floor, so a release without an acquire shows up as -1.
    st().pslock_held--;
    return VMK_OK;
}

qvs_pshdl_type qvs_get_curr_hdl_type(uint32_t)
{
    return st().cpu_handle;
}

qvs_pshdl_type qvs_get_curr_cpu_hdl_type(void)
{
    return st().cpu_handle;
}

void qvs_lock_all_ports(qvs_pshdl_type type)
{
    st().ports_locked = type;
    st().lock_taken_ns = now_ns();
}

void qvs_unlock_all_ports(void)
{
    trq_double_state &s = st();
    s.ports_locked = QVS_PSHDL_NONE;
    // Locking at 100 ns and unlocking at 350 adds 250 to held_ns and 1 to holds. A second unlock
    // finds the stamp at zero and adds nothing.
    if (s.lock_taken_ns) {
        s.held_ns += now_ns() - s.lock_taken_ns;
        s.holds++;
        s.lock_taken_ns = 0;
    }
}

void qk_platform_assert_portmap_lock(void)
{
    st().portmap_asserts++;
}

VMK_ReturnStatus qvs_get_cpuid(uint32_t *cpuid)
{
    *cpuid = vmk_PCPUGet();
    // Released before returning, so the caller gets just a number and has no release of its own to
    // make.
    vmk_PCPURelease();
    return VMK_OK;
}

uint32_t qvs_get_cpucnt(void)
{
    return vmk_NumPCPUs();
}

VMK_ReturnStatus qvs_get_port_type(uint32_t port_id, uint32_t *type)
{
    auto it = st().port_types.find(port_id);
    if (it == st().port_types.end()) {
        // An unknown port still gets 2, neither uplink (0) nor virtual (1), so a caller that
        // ignores the status does not read an unset value.
        if (type)
            *type = 2;
        return VMK_NOT_FOUND;
    }
    if (type)
        *type = it->second;
    return VMK_OK;
}

const char *qvs_get_dvportid(uint32_t)
{
    return nullptr;
}

void qvs_platform_incr_tql_lock_count(int32_t incr, const char *, uint32_t)
{
    // A sum comes out the same in any order, so relaxed adds suffice: +1, +1 and -1 from three
    // threads leave a balance of 1 and 3 reports.
    st().lock_balance.fetch_add(incr, std::memory_order_relaxed);
    st().lock_reports.fetch_add(1, std::memory_order_relaxed);
}

uint32_t qvs_platform_get_tql_lock_count(void)
{
    return (uint32_t)st().lock_balance.load(std::memory_order_relaxed);
}

int qk_platform_lock_switch(void)
{
    return 0;
}

int qk_platform_unlock_switch(void)
{
    return 0;
}

// --- Helper world -----------------------------------------------------------------------------

int qvs_submit_helper_request(qvs_helper_fn fn, void *arg, const char *)
{
    vmk_Helper helper;
    {
        // The lock covers only the state and is dropped before fn can run, because fn may call
        // back into the double and would deadlock on the mutex.
        std::lock_guard<std::mutex> g(st().mu);
        if (st().refuse_helper)
            return -1;
        st().helpers++;
        helper = st().helper;
    }
    if (helper != VMK_INVALID_HELPER)
        return vmk_HelperSubmitRequest(helper, fn, arg, nullptr) == VMK_OK ? 0 : -1;
    // Here fn has finished by the time the call returns, so the caller must not hold a lock that
    // fn takes.
    fn(arg);
    return 0;
}

int qvs_set_kiva_hnic_packet_filter(uint32_t)
{
    return 0;
}

// --- Control-packet device ports --------------------------------------------------------------

uint32_t qvs_get_l2_device_portID(uint32_t ltl)
{
    // Ltls 8 to 17 use slots 0 to 9, so ltl 12 reads slot 4. The check has to come first, since
    // ltl - 8 would wrap round for smaller values.
    if (ltl < 8 || ltl > 17)
        return 0;
    return __atomic_load_n(&qk_l2_devices[ltl - 8], __ATOMIC_ACQUIRE);
}

int qvs_is_ctldev(const char *client_name)
{
    static const char prefix[] = "_$none$l2";
    if (!client_name || strncmp(client_name, prefix, sizeof prefix - 1) != 0)
        return 0;
    const char *n = client_name + sizeof prefix - 1;
    // Exactly one digit must follow the prefix: "_$none$l23" matches, while "_$none$l2" and
    // "_$none$l212" do not.
    return n[0] >= '0' && n[0] <= '9' && n[1] == '\0';
}

// --- Transmit and input -------------------------------------------------------------------------

int qvs_transmit_packet(uint32_t port_id, vmk_PktHandle *pkt)
{
    // The packet is consumed whatever tx_result says, so a caller that gets an error must not
    // release it again.
    vmk_PktRelease(pkt);
    std::lock_guard<std::mutex> g(st().mu);
    st().tx.push_back({port_id, 1});
    return st().tx_result;
}

uint32_t qvs_transmit_packet_list(uint32_t port_id, vmk_PktList list)
{
    // The count has to be read before the release takes the packets out of the list.
    uint32_t n = vmk_PktListGetCount(list);
    vmk_PktListReleaseAllPkts(list);
    std::lock_guard<std::mutex> g(st().mu);
    st().tx.push_back({port_id, n});
    return 0;
}

int qvs_transmit_platform_knp_packet(uint32_t src_port_id, vmk_PktHandle *pkt)
{
    if (!pkt)
        return -1;
    std::lock_guard<std::mutex> g(st().mu);
    // Unlike qvs_transmit_packet, this does not release the packet, which stays with the caller.
    st().knp.push_back({src_port_id, 1});
    return 0;
}

int qvs_queue_input_packet(uint32_t port_id, const void *frame, uint32_t length, uint16_t vlan)
{
    // An oversized frame is refused with 0 and leaves no record; success is 1 here. The bytes of
    // an accepted frame are copied, so the caller may reuse its buffer at once.
    if (length > QVS_INPUT_PACKET_MAX)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(frame);
    std::lock_guard<std::mutex> g(st().mu);
    st().inputs.push_back({port_id, std::vector<uint8_t>(p, p + length), vlan});
    return 1;
}

// The first n bytes of the frame removed through the host's packet calls,
// as the module does.
int qk_strip_packet(vmk_PktHandle *pkt, uint32_t n)
{
    if (vmk_PktFrameLenGet(pkt) < n)
        return -1;
    // The bytes to be removed must be mapped first: with 10 mapped bytes and n at 50, the header
    // is pulled in before the headroom moves.
    if (vmk_PktFrameMappedLenGet(pkt) < n && vmk_PktPullHdrIntoMappedSpace(pkt, n) != VMK_OK)
        return -1;
    if (vmk_PktPushHeadroom(pkt, (uint16_t)n) != VMK_OK)
        return -1;
    // Cached header positions refer to the old start of the frame, so they are dropped once it has
    // moved.
    vmk_PktHeaderInvalidateIndex(pkt);
    return 0;
}

int qvs_get_pkt_stats(qvs_pkt_stats_t *stats)
{
    if (!stats)
        return -1;
    *stats = st().pkt_stats;
    return 0;
}

int qvs_clear_pkt_stats(void)
{
    st().pkt_stats = {};
    return 0;
}

int qvs_is_physical_port(uint32_t port_id)
{
    uint32_t type;
    // Only type 0 counts, so a virtual port and an unknown one both give 0.
    return qvs_get_port_type(port_id, &type) == VMK_OK && type == 0;
}

// --- VLAN, link and speed ------------------------------------------------------------------------

uint32_t qvs_status_sw_vlan(void)
{
    return st().sw_vlan;
}

int32_t qvs_force_sw_vlan(void)
{
    st().sw_vlan = 1;
    return 0;
}

int32_t qvs_clear_sw_vlan(void)
{
    st().sw_vlan = 0;
    return 0;
}

int32_t qvs_port_supports_hw_vlan(uint32_t, uint32_t)
{
    return 1;
}

uint32_t qvs_portset_get_vlan_group_size(void)
{
    return sizeof(vmk_VLANBitmap);
}

int32_t qvs_portset_register_vlan_group_device(uint32_t, void *group)
{
    return group ? 0 : -1;
}

int32_t qvs_portset_get_vlans(uint32_t, const void *group, void *buf)
{
    if (!group || !buf)
        return -1;
    // Both buffers must hold a whole vmk_VLANBitmap, the size qvs_portset_get_vlan_group_size
    // reports.
    memcpy(buf, group, sizeof(vmk_VLANBitmap));
    return 0;
}

// Recorded; the group is not touched.
int32_t qvs_portset_update_vlan(uint32_t port_id, uint32_t vlan, uint32_t change, void *)
{
    st().nic_vlans.emplace_back(port_id, vlan, change);
    return 0;
}

void qk_platform_vlan_map_update(uint32_t set, uint32_t vlan, void *group)
{
    // VLAN 4095 is the last one accepted; 4096 or a null group is dropped silently, as there is no
    // result to report it.
    if (!group || vlan > 4095)
        return;
    if (set)
        vmk_VLANBitmapSet(static_cast<vmk_VLANBitmap *>(group), vlan);
    else
        vmk_VLANBitmapClr(static_cast<vmk_VLANBitmap *>(group), vlan);
}

// Host ports the double knows are connected (1), others not (0).
uint32_t qvs_get_port_link_state(uint32_t port_id)
{
    return st().port_types.count(port_id) ? 1 : 0;
}

int32_t qvs_get_port_speed(uint32_t)
{
    return -1;
}

int32_t qvs_get_port_duplex(uint32_t)
{
    return -1;
}

int32_t qvs_set_port_speed_duplex_autoneg(uint32_t, uint32_t, uint32_t)
{
    return -1;
}

int32_t qvs_set_vnic_link_state(uint32_t, uint32_t)
{
    return -1;
}

int32_t qvs_get_port_name(uint32_t port_id, char *buf, int32_t len)
{
    std::lock_guard<std::mutex> g(st().mu);
    auto it = st().port_names.find(port_id);
    if (it == st().port_names.end() || !buf || len <= 0)
        return -1;
    // A long name is cut to fit: "vmk0" with len 3 becomes "vm", and the call still returns 0.
    snprintf(buf, (size_t)len, "%s", it->second.c_str());
    return 0;
}

int32_t qvs_get_port_device_type(uint32_t port_id, char *buf, int32_t len)
{
    if (!buf || len <= 0)
        return 0;
    uint32_t type = 2;
    const char *text = "";
    if (qvs_get_port_type(port_id, &type) == VMK_OK)
        text = type == 0 ? "Physical NIC" : "Virtual NIC";
    snprintf(buf, (size_t)len, "%s", text);
    return 0;
}

VMK_ReturnStatus qk_netif_get_mac(uint32_t, uint8_t *)
{
    return VMK_NOT_FOUND;
}

// --- Uplink reset, MTU, headroom and host status ----------------------------------------------------

int32_t qvs_vmw_uplink_reset(uint32_t)
{
    return -1;
}

uint32_t qvs_vmw_uplink_mtu(uint32_t, uint64_t, uint32_t)
{
    return 0xFFFFFFFFu;
}

int32_t qk_platform_set_headroom_on_veth(const uint32_t *, uint32_t)
{
    return -1;
}

int32_t qvs_set_headroom_on_veth(uint32_t, uint32_t)
{
    return -1;
}

int32_t qk_platform_get_headroom_on_veth(const uint32_t *, uint32_t *)
{
    return -1;
}

VMK_ReturnStatus qvs_set_dvs_host_status(uint32_t status, const char *reason)
{
    std::lock_guard<std::mutex> g(st().mu);
    // A null reason is stored as empty text, because a std::string cannot be built from null. The
    // entry is added even when host_status_result is an error.
    st().host_status.emplace_back(status, reason ? reason : "");
    return st().host_status_result;
}

int32_t qk_platform_set_switch_status(uint32_t)
{
    // Succeeds once a test has named a portset and fails while the name is empty.
    return qvs_get_portset_id() ? 0 : -1;
}

// With no named parameter, these accept whatever arguments the caller passes and can read none of
// them.
void qvs_add_priv_vlan_group(...) {}
void qvs_remove_priv_vlan_group(...) {}
void qvs_timer_add_helper(...) {}

// --- Resource pools: none ----------------------------------------------------------------------------

uint32_t qk_platform_is_respool_supported(void)
{
    return 0;
}

int32_t qk_platform_create_resourcepool(uint32_t *, const char *)
{
    return -1;
}

int32_t qk_platform_delete_resourcepool(uint32_t)
{
    return -1;
}

int32_t qk_platform_config_resourcepool_queue(uint32_t, uint32_t, uint64_t, uint64_t, uint32_t)
{
    return -1;
}

int32_t qk_platform_remove_resourcepool_queue(uint32_t, uint32_t)
{
    return -1;
}

int32_t qk_platform_get_queue_statistics(uint32_t, uint32_t, qk_respool_stats_t *)
{
    return -1;
}

int32_t qk_platform_tag_packet(vmk_PktHandle *, uint32_t)
{
    return -1;
}

int32_t qk_platform_get_packet_tag(vmk_PktHandle *)
{
    return -1;
}

int32_t deprecated_qk_platform_config_resourcepool_queue(uint32_t, uint32_t, uint64_t, uint64_t)
{
    return -1;
}

// --- Properties ---------------------------------------------------------------------------------------

int qvs_register_dvs_props(vmk_Portset *)
{
    std::lock_guard<std::mutex> g(st().mu);
    // A refused registration is not counted, so props_registered holds successes only.
    if (st().props_result == 0)
        st().props_registered++;
    return st().props_result;
}

int qvs_unregister_dvs_props(void)
{
    std::lock_guard<std::mutex> g(st().mu);
    st().props_unregistered++;
    return 0;
}

int qvs_get_switch_uuid(char *buf)
{
    std::lock_guard<std::mutex> g(st().mu);
    // Counted first, so failed reads show as well. An error set by the test is returned before buf
    // is looked at, even when buf is null.
    st().switch_uuid_reads++;
    if (st().switch_uuid_result != 0)
        return st().switch_uuid_result;
    if (!buf)
        return -1;
    // The caller's buffer must have room for 48 bytes; the default id has 36 characters and takes
    // 37 with its terminator.
    snprintf(buf, 48, "%s", st().switch_uuid.c_str());
    return 0;
}

int32_t qvs_read_port_config(void *, uint32_t, char *, int32_t)
{
    return -1;
}

int32_t qvs_write_port_config(void *, uint32_t, const char *, int32_t)
{
    return -1;
}

int32_t qvs_read_host_config(const char *key, const char *, char *, int32_t)
{
    // The key is kept although the call fails, so a test can see which property was asked for.
    // Reads and writes share this field, and the last call wins.
    trq_double().host_config_key = key ? key : "";
    return -1;
}

int32_t qvs_write_host_config(const char *key, const char *, const char *, uint32_t)
{
    trq_double().host_config_key = key ? key : "";
    return -1;
}

int32_t qvs_seed_prop(const char *, uint32_t, const void *, uint32_t)
{
    return 0;
}
