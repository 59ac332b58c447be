/*
 * Gives platform tests a module to run as and records or answers the calls that the data path
 * makes towards its host ports. A global gtest environment creates the module record, heap, lock
 * class and helper before the first test and takes them down after the last, checking that nothing
 * leaked. Between tests, doubles_reset puts the shared answers back; a test then sets its maps and
 * statuses, runs the code and looks at the recorded filter calls or reads the log rings and the
 * host log.
 */
#include "platform_test_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <hsw/qvs_trq.h>
#include <hsw/qvs_trq_link.h>

#include "qk_datapath.h"
#include "hostport/qk_hostport.h"
#include "platform/qk_platform_assert.h"
#include "platform/qk_infra.h"
#include "qk_platform_module.h"
#include "platform/qk_platform_vmk.h"
#include "vmk/vmk_hostlog.h"

// ---------------------------------------------------------------------------
// Doubles of the host-port tables, the host's netqueue filter calls and the
// data path's assertion counter: the data-path archive these tests link is
// built without their sources (hsw_stands_for in CMakeLists.txt). The host
// binding module is its double (trq_double.h), linked in place of trq.
// ---------------------------------------------------------------------------

static platform_doubles *the_doubles = new platform_doubles;

platform_doubles &doubles()
{
    // The object is allocated once and not deleted, so this reference stays usable while other
    // statics are being destroyed.
    return *the_doubles;
}

void doubles_reset()
{
    platform_doubles &d = doubles();
    {
        // This lock is dropped at the end of the block, before the binding double's lock is taken,
        // so the two are not nested and set no lock order.
        std::lock_guard<std::mutex> g(d.mu);
        d.phys_port.clear();
        d.veth_port.clear();
        d.filter_status = VMK_OK;
        d.filters.clear();
    }
    trq_double_state &t = trq_double();
    std::lock_guard<std::mutex> g(t.mu);
    // sizeof is taken of the array itself, so the whole device table is cleared, under the binding
    // double's lock.
    memset(qk_l2_devices, 0, sizeof qk_l2_devices);
    t.refuse_helper = false;
    t.acquire_status = VMK_OK;
    t.pslock_held = 0;
    t.host_status_result = VMK_OK;
    t.host_status.clear();
    t.cpu_handle = QVS_PSHDL_NONE;
    t.portset_name.clear();
    t.ports_locked = QVS_PSHDL_NONE;
}

uint32_t qk_datapath_inc_assert_cnt(uint32_t, uint32_t *out)
{
    // fetch_add returns the count before the addition, so adding 1 gives each caller its own
    // number, even when threads assert at once: the first call gets 1.
    uint32_t n = doubles().asserts.fetch_add(1) + 1;
    if (out)
        *out = n;
    return 0;
}

static vmk_Helper the_helper = VMK_INVALID_HELPER;

static uint32_t lookup(std::map<uint32_t, uint32_t> &m, uint32_t ltl)
{
    std::lock_guard<std::mutex> g(doubles().mu);
    auto it = m.find(ltl);
    // find is used because operator[] would insert the unknown LTL into the test's map. An LTL
    // that is not in the map answers 0.
    return it == m.end() ? 0 : it->second;
}

uint32_t qk_phys_ltl_to_port_dev(uint32_t ltl)
{
    return lookup(doubles().phys_port, ltl);
}

uint32_t qk_veth_ltl_to_port_dev(uint32_t ltl)
{
    return lookup(doubles().veth_port, ltl);
}

// The rest of the port identity, for the control frames and port
// information that the data path's features reach: no port known.
uint32_t qk_veth_ctldev_to_port_dev(uint32_t)
{
    return 0;
}
qk_phys_port_entry_t *qk_phys_port_by_ltl(uint32_t)
{
    return nullptr;
}
uint32_t qk_get_port_location(uint32_t, uint32_t)
{
    return QK_NO_LOCATION;
}

VMK_ReturnStatus qk_platform_port_mac_filter(vmk_Portset *handle, uint32_t uplink_port, uint32_t dest_port,
                                             const uint8_t *mac, uint32_t set)
{
    std::lock_guard<std::mutex> g(doubles().mu);
    // EXPECT does not return, so a wrong handle fails the test but the call is still recorded and
    // answered.
    EXPECT_EQ(handle, trq_double_pslock());
    filter_call c{uplink_port, dest_port, {}, set};
    memcpy(c.mac, mac, 6);
    // The call is recorded whatever filter_status says, so a test of the failing path can still
    // see what was asked for.
    doubles().filters.push_back(c);
    return doubles().filter_status;
}

VMK_ReturnStatus qk_platform_port_update_dispatch_stats(uint32_t, vmk_PktHandle *)
{
    return VMK_OK;
}

// ---------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------

static vmk_ModuleID the_module = VMK_INVALID_MODULE_ID;
static vmk_HeapID the_heap = VMK_INVALID_HEAP_ID;

vmk_ModuleID test_module()
{
    return the_module;
}

vmk_HeapID test_module_heap()
{
    return the_heap;
}

vmk_Helper test_helper()
{
    return the_helper;
}

namespace {

struct PlatformEnv : ::testing::Environment {
    // Chooses whether the platform services, module start and infrastructure run too; SetUp and
    // TearDown must branch on it alike.
    bool full;
    explicit PlatformEnv(bool f) : full(f) {}

    void SetUp() override
    {
        // The steps build on each other: the heap needs the module, and the lock class and helper
        // need the heap. ASSERT leaves SetUp at the first failure, so later steps do not run on an
        // invalid handle.
        the_module = hsw_module_create("qssnet");
        ASSERT_NE(the_module, VMK_INVALID_MODULE_ID);
        hsw_module_set_current(the_module);

        vmk_HeapCreateProps hp{};
        hp.type = VMK_HEAP_TYPE_SIMPLE;
        hp.module = the_module;
        vmk_NameInitialize(&hp.name, "qssnet_default_heap");
        hp.initial = 0x40000;
        hp.max = 0x9080000;
        ASSERT_EQ(vmk_HeapCreate(&hp, &the_heap), VMK_OK);
        ASSERT_EQ(vmk_ModuleSetHeapID(the_module, the_heap), VMK_OK);

        vmk_Name dn;
        vmk_NameInitialize(&dn, "TRQ Lock");
        ASSERT_EQ(vmk_LockDomainCreate(the_module, the_heap, &dn, &qk_dp_lock_class), VMK_OK);

        vmk_HelperProps p{};
        vmk_NameInitialize(&p.name, "TRQ Helper");
        p.heap = the_heap;
        p.maxRequests = 8192;
        p.minWorlds = 1;
        // With one world at most, two helper requests cannot run in parallel.
        p.maxWorlds = 1;
        ASSERT_EQ(vmk_HelperCreate(&p, &the_helper), VMK_OK);
        trq_double().helper = the_helper;

        if (full) {
            ASSERT_EQ(qk_platform_vmk_init(), 0);
            ASSERT_EQ(qk_platform_module_init(), 0);
            ASSERT_EQ(infra_module_init(), 0u);
        }
    }

    void TearDown() override
    {
        if (full) {
            infra_module_exit();
            qk_platform_module_exit();
            qk_platform_vmk_exit();
        }
        // The binding double gives up the handle before the helper behind it is destroyed.
        trq_double().helper = VMK_INVALID_HELPER;
        EXPECT_EQ(vmk_HelperDestroy(the_helper), VMK_OK);
        EXPECT_EQ(vmk_LockDomainDestroy(qk_dp_lock_class), VMK_OK);
        qk_dp_lock_class = VMK_LOCKDOMAIN_INVALID;
        // The lock class and the helper were created on this heap, so both are gone before it is
        // destroyed.
        EXPECT_EQ(vmk_HeapDestroy(the_heap), VMK_OK);
        hsw_module_set_current(VMK_INVALID_MODULE_ID);
        EXPECT_EQ(hsw_module_destroy(the_module), VMK_OK);
        // Nothing of the module is left behind.
        EXPECT_EQ(hsw_heap_count(), 0u);
        // These counts are read once, after the last test. A packet or lock leaked by any test
        // therefore shows up here and not in the test that leaked it.
        EXPECT_EQ(hsw_lock_count(), 0u);
        EXPECT_EQ(hsw_pkt_outstanding(), 0);
        EXPECT_EQ(hsw_pktlist_outstanding(), 0);
    }
};

}  // namespace

// gtest takes ownership of the environment and deletes it. The call must come before
// RUN_ALL_TESTS, or SetUp is not run.
void test_env_register(bool full)
{
    ::testing::AddGlobalTestEnvironment(new PlatformEnv(full));
}

// ---------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------

std::vector<qk_log_entry_rec_t> ring_entries(uint32_t key)
{
    std::vector<qk_log_entry_rec_t> out;
    qk_log_entry_rec_t r{};
    r.cursor = ~0ull;
    while (qk_get_log_entry(key, &r) == 0)
        out.push_back(r);
    return out;
}

size_t ring_count(uint32_t key, const std::string &what)
{
    size_t n = 0;
    // Counts entries, not occurrences: an entry that holds the text twice adds 1.
    for (const auto &e : ring_entries(key))
        if (std::string(e.text).find(what) != std::string::npos)
            n++;
    return n;
}

std::string hostlog_since(size_t offset)
{
    std::ifstream f(hsw_hostlog_path());
    std::stringstream ss;
    ss << f.rdbuf();
    std::string all = ss.str();
    // An offset at or past the end gives an empty string, where substr would throw for one past
    // the end. A log that cannot be opened reads as empty too.
    return offset < all.size() ? all.substr(offset) : std::string();
}

size_t hostlog_size()
{
    // Taken before an action, this is the offset that makes hostlog_since return just what the
    // action wrote.
    return hostlog_since(0).size();
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // The search resumes one character on, so overlapping matches count: "aa" is found twice in
    // "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

// The host port tables' state of qk_hostport_ident.cpp that the tables'
// reset reaches.
uint8_t qvs_pod_seq_flag[QK_NUM_VETH_PORTS];
