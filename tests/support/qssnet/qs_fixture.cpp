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
    qst::reset();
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
    loaded = rc == 0;
    return rc;
}

void QssnetModule::unload()
{
    hsw_module_scope scope(id);
    cleanup_module();
    loaded = false;
}
