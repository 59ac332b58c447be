// Doubles of trq and ctldev (qs_trq_doubles.h) for the unit tests, which
// link the data path's code directly. trq.so and ctldev.so, which the tests
// link too, export the same functions: the executable's own definition
// answers the executable's calls, the modules' own calls stay inside them
// (they are linked -Bsymbolic).
#include "qs_trq_doubles.h"

#include <cstring>

#include <hsw/ctldev.h>
#include <hsw/qvs_trq.h>
#include <hsw/qvs_trq_link.h>
#include <hsw/qvs_trq_prop.h>


namespace qst {

// Created on the first call and never deleted, so calls made during process exit still find it.
// Callers lock mu themselves; it is not recursive, so reset and frames must not be called with it
// held.
state &st()
{
    static state *s = new state;
    return *s;
}

// Leaves the hook table, the register counts and both log registrations alone, so a module loaded
// before the reset can still unregister its hooks afterwards.
void reset()
{
    state &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.tx.clear();
    s.knp.clear();
    s.tx_result = 0;
    s.inputs.clear();
    s.portset.clear();
    s.props_result = 0;
    s.props_registered = s.props_unregistered = 0;
    s.switch_uuid = "a1b2c3d4-e5f6-0718-293a-4b5c6d7e8f90";
    s.switch_uuid_result = 0;
    s.switch_uuid_reads = 0;
    s.port_names.clear();
    s.frames.clear();
    s.frame_result = VMK_OK;
    s.helpers = 0;
    s.refuse_helper = false;
    s.portmap_asserts = 0;
}

// Returns a copy made under the lock, so a test can walk it while more frames arrive.
std::vector<std::vector<uint8_t>> frames()
{
    std::lock_guard<std::mutex> g(st().mu);
    return st().frames;
}

}  // namespace qst

using qst::st;

static uint8_t veth_table_storage[QK_VETH_PORT_TABLE_SIZE];
void *qk_veth_port_table = veth_table_storage;

// --- Hooks and logs ------------------------------------------------------------------------

int qvs_register_switch_hooks(const qvs_switch_hooks_t *hooks)
{
    std::lock_guard<std::mutex> g(st().mu);
    // Counted before the check, so refused calls show in register_calls too.
    st().register_calls++;
    if (!hooks || st().hooks_registered)
        return -1;
    // The table is copied, so later changes to the caller's own table do not show here.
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

void qvs_trq_log_registration(qvs_log_registration_t *reg)
{
    st().trq_reg = *reg;
    st().trq_log = true;
}

void qvs_trq_log_deregistration(void)
{
    // Only the flag drops; trq_reg keeps the last registration for a test to inspect.
    st().trq_log = false;
}

void qvs_l2_log_registration(qvs_log_registration_t *reg)
{
    st().l2_reg = *reg;
    st().l2_log = true;
}

void qvs_l2_log_deregistration(void)
{
    st().l2_log = false;
}

void qk_platform_assert_portmap_lock(void)
{
    st().portmap_asserts++;
}

// --- Services the platform layer's own parts use ----------------------------------------------

void qvs_platform_incr_tql_lock_count(int32_t, const char *, uint32_t) {}

uint32_t qvs_get_cpucnt(void)
{
    return vmk_NumPCPUs();
}

VMK_ReturnStatus qvs_get_cpuid(uint32_t *cpu)
{
    *cpu = vmk_PCPUGet();
    vmk_PCPURelease();
    return VMK_OK;
}

qvs_pshdl_type qvs_get_curr_cpu_hdl_type(void)
{
    return QVS_PSHDL_NONE;
}

void qvs_lock_all_ports(qvs_pshdl_type) {}
void qvs_unlock_all_ports(void) {}

// Helper requests run at once, on the caller's thread.
int qvs_submit_helper_request(qvs_helper_fn fn, void *arg, const char *)
{
    {
        // The lock covers only the refusal check and the count. It must be released before fn
        // runs, because fn may call another double that takes mu and would then deadlock on this
        // same thread.
        std::lock_guard<std::mutex> g(st().mu);
        if (st().refuse_helper)
            return -1;
        st().helpers++;
    }
    fn(arg);
    return 0;
}

const char *qvs_get_portset_id(void)
{
    // The pointer leads into the shared string, so it holds only until portset is next changed or
    // cleared.
    return st().portset.empty() ? nullptr : st().portset.c_str();
}

// --- Transmit and input ----------------------------------------------------------------------

int qvs_transmit_packet(uint32_t port_id, vmk_PktHandle *pkt)
{
    // Released whatever tx_result says, so the caller must not touch the packet again even after a
    // scripted failure.
    vmk_PktRelease(pkt);
    std::lock_guard<std::mutex> g(st().mu);
    st().tx.push_back({port_id, 1});
    return st().tx_result;
}

uint32_t qvs_transmit_packet_list(uint32_t port_id, vmk_PktList list)
{
    // Counted before the release, as the record needs the length the list had on entry. A list of
    // three packets gives one record with count 3, not three records.
    uint32_t n = vmk_PktListGetCount(list);
    vmk_PktListReleaseAllPkts(list);
    std::lock_guard<std::mutex> g(st().mu);
    st().tx.push_back({port_id, n});
    return 0;
}

int qvs_transmit_platform_knp_packet(uint32_t src_port_id, vmk_PktHandle *pkt)
{
    // A null handle is refused without a record. Otherwise only the port is recorded and the
    // packet is not released here, unlike in qvs_transmit_packet.
    if (!pkt)
        return -1;
    std::lock_guard<std::mutex> g(st().mu);
    st().knp.push_back({src_port_id, 1});
    return 0;
}

int qvs_queue_input_packet(uint32_t port_id, const void *frame, uint32_t length, uint16_t vlan)
{
    const uint8_t *p = static_cast<const uint8_t *>(frame);
    std::lock_guard<std::mutex> g(st().mu);
    // The bytes are copied, so the caller may reuse its frame buffer as soon as this returns.
    st().inputs.push_back({port_id, std::vector<uint8_t>(p, p + length), vlan});
    return 1;
}

// --- Properties and names (trq's qvs_trq_prop.h, ctldev's notify write) -----------------------------

int qvs_register_dvs_props(vmk_Portset *)
{
    std::lock_guard<std::mutex> g(st().mu);
    // A scripted failure is not counted, while the unregister double below counts each call.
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

int qvs_get_switch_uuid(char *buffer)
{
    std::lock_guard<std::mutex> g(st().mu);
    st().switch_uuid_reads++;
    if (st().switch_uuid_result != 0)
        return st().switch_uuid_result;
    // The buffer must have room for 48 bytes; the default UUID takes 37 with its terminator.
    snprintf(buffer, 48, "%s", st().switch_uuid.c_str());
    return 0;
}

int qvs_get_port_name(uint32_t port_id, char *buffer, int32_t length)
{
    std::lock_guard<std::mutex> g(st().mu);
    auto it = st().port_names.find(port_id);
    if (it == st().port_names.end())
        return -1;
    snprintf(buffer, (size_t)length, "%s", it->second.c_str());
    return 0;
}

// --- ctldev -------------------------------------------------------------------------------

VMK_ReturnStatus ctldev_notify_write_packet(const void *bytes, uint32_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    std::lock_guard<std::mutex> g(st().mu);
    // A scripted failure returns before the frame is stored, so frames holds accepted writes only.
    if (st().frame_result != VMK_OK)
        return st().frame_result;
    st().frames.emplace_back(p, p + length);
    return VMK_OK;
}
