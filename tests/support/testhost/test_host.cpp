// The data path's test host in the test process (test_host.h).
#include <cstdio>

#include "test_host.h"

#include "ctldev_internal.h"
#include "trq_internal.h"

namespace {

// What a module still held at its stop, said on stderr so that a failed
// stop count tells what was left.
void report_left(const char *kind, uint32_t count, void *)
{
    fprintf(stderr, "test host: module left %u %s\n", count, kind);
}

void destroy(vmk_ModuleID &id, uint32_t *left)
{
    // Zero means never created or already destroyed, which makes a repeated call harmless.
    if (id == 0)
        return;
    uint32_t n = hsw_module_release_all(id, 1, left != nullptr ? report_left : nullptr, nullptr);
    // The use count must be read while the module still exists. With 3 items released and 2 uses
    // remaining, left grows by 5; a negative count adds nothing.
    int uses = hsw_module_use_count(id);
    if (left != nullptr)
        *left += n + (uses > 0 ? (uint32_t)uses : 0);
    hsw_module_destroy(id);
    id = 0;
}

}  // namespace

bool hsw_test_host::start()
{
    if (up_)
        return true;
    ctldev_ = hsw_module_create("ctldev");
    trq_ = hsw_module_create("trq");
    // Without a data path qssnet_ stays 0, and destroy() later skips it.
    if (datapath_ != nullptr)
        qssnet_ = hsw_module_create(datapath_->name);
    bool ok;
    {
        hsw_module_scope s(ctldev_);
        ok = ctldev::init_module() == VMK_OK;
    }
    if (ok) {
        hsw_module_scope s(trq_);
        ok = trq::init_module() == 0;
        if (!ok) {
            hsw_module_scope c(ctldev_);
            ctldev::cleanup_module();
        }
    }
    if (ok && datapath_ != nullptr) {
        hsw_module_scope s(qssnet_);
        ok = datapath_->init() == 0;
        // A failed init is not followed by its own cleanup; only the modules loaded before it are
        // cleaned up, newest first, each in its own scope.
        if (!ok) {
            {
                hsw_module_scope t(trq_);
                trq::cleanup_module();
            }
            hsw_module_scope c(ctldev_);
            ctldev::cleanup_module();
        }
    }
    up_ = ok;
    if (!ok) {
        // No count is wanted here, so nothing is reported. The ids return to 0 and start() can be
        // tried again.
        destroy(qssnet_, nullptr);
        destroy(trq_, nullptr);
        destroy(ctldev_, nullptr);
    }
    return ok;
}

uint32_t hsw_test_host::stop()
{
    if (!up_)
        return 0;
    if (datapath_ != nullptr) {
        hsw_module_scope s(qssnet_);
        datapath_->cleanup();
    }
    {
        hsw_module_scope s(trq_);
        trq::cleanup_module();
    }
    {
        hsw_module_scope s(ctldev_);
        ctldev::cleanup_module();
    }
    // Counting begins after all the cleanups have run, so the total covers only what they did not
    // give back.
    uint32_t left = 0;
    destroy(qssnet_, &left);
    destroy(trq_, &left);
    destroy(ctldev_, &left);
    up_ = false;
    return left;
}
