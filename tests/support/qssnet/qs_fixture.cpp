/*
 * Gives each test a clean start and a checked end. SetUp clears faults and doubles before it
 * creates the module record, load and unload run the module's entry points in that record's scope,
 * and TearDown unloads if needed, then checks that nothing is left before it destroys the record.
 */
#include "qs_fixture.h"

#include <sstream>

#include "ctlframes/qk_notify_frame.h"
#include "switch/qk_switch_hooks.h"

namespace {

void collect(const char *kind, uint32_t count, void *ctx)
{
    *static_cast<std::ostringstream *>(ctx) << kind << "=" << count << " ";
}

}  // namespace

void qs_doubles_reset()
{
    {
        // The inner block drops the ctldev lock before the trq lock is taken, so the two are never
        // held together.
        ctldev_double_state &c = ctldev_double();
        std::lock_guard<std::mutex> g(c.mu);
        c.frames.clear();
        c.frame_result = VMK_OK;
    }
    trq_double_state &t = trq_double();
    std::lock_guard<std::mutex> g(t.mu);
    t.tx.clear();
    t.knp.clear();
    t.tx_result = 0;
    t.inputs.clear();
    t.portset_name.clear();
    t.props_result = 0;
    t.props_registered = t.props_unregistered = 0;
    t.switch_uuid = "a1b2c3d4-e5f6-0718-293a-4b5c6d7e8f90";
    t.switch_uuid_result = 0;
    t.switch_uuid_reads = 0;
    t.port_names.clear();
    t.helpers = 0;
    t.refuse_helper = false;
    t.portmap_asserts = 0;
}

std::string qs_leftovers(vmk_ModuleID id)
{
    std::ostringstream out;
    hsw_module_release_all(id, 0, collect, &out);
    return out.str();
}

void QssnetModule::SetUp()
{
    hsw_fault_clear();
    mr::reset();
    qs_doubles_reset();
    // The module's statics outlive an unload in this process; a host loads a
    // fresh image, whose frame counters start at 0.
    qk_notify_seq_set(0, 0);
    id = hsw_module_create("qssnet");
    ASSERT_NE(id, VMK_INVALID_MODULE_ID);
}

void QssnetModule::TearDown()
{
    if (loaded)
        unload();
    hsw_fault_clear();
    if (id != VMK_INVALID_MODULE_ID) {
        // EXPECT rather than ASSERT, so a leftover fails the test but the release and destroy
        // below still run.
        EXPECT_EQ(qs_leftovers(id), "");
        EXPECT_EQ(hsw_module_use_count(id), 0);
        hsw_module_release_all(id, 1, nullptr, nullptr);
        hsw_module_destroy(id);
    }
}

int QssnetModule::load()
{
    hsw_module_scope scope(id);
    int rc = init_module();
    // Stays false after a failed init_module, so TearDown does not run cleanup_module for it.
    loaded = rc == 0;
    return rc;
}

void QssnetModule::unload()
{
    hsw_module_scope scope(id);
    cleanup_module();
    loaded = false;
}
