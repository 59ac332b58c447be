// The data path's test host in the test process (test_host.h).
#include "test_host.h"

#include <initializer_list>

#include "ctldev_internal.h"
#include "qssnet_module.h"
#include "trq_internal.h"

bool hsw_test_host::start()
{
    if (up_)
        return true;
    ctldev_ = hsw_module_create("ctldev");
    trq_ = hsw_module_create("trq");
    qssnet_ = hsw_module_create("qssnet");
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
    if (ok) {
        hsw_module_scope s(qssnet_);
        ok = init_module() == 0;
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
        for (vmk_ModuleID id : {qssnet_, trq_, ctldev_}) {
            hsw_module_release_all(id, 1, nullptr, nullptr);
            hsw_module_destroy(id);
        }
        ctldev_ = trq_ = qssnet_ = 0;
    }
    return ok;
}

void hsw_test_host::stop()
{
    if (!up_)
        return;
    {
        hsw_module_scope s(qssnet_);
        cleanup_module();
    }
    {
        hsw_module_scope s(trq_);
        trq::cleanup_module();
    }
    {
        hsw_module_scope s(ctldev_);
        ctldev::cleanup_module();
    }
    for (vmk_ModuleID id : {qssnet_, trq_, ctldev_}) {
        hsw_module_release_all(id, 1, nullptr, nullptr);
        hsw_module_destroy(id);
    }
    ctldev_ = trq_ = qssnet_ = 0;
    up_ = false;
}
