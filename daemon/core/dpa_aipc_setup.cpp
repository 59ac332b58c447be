// The AIPC device record made at start-up.
#include <cstdlib>
#include <cstring>

#include "aipc/aipc_qk.h"
#include "core/dpa_aipc_setup.h"
#include "core/dpa_platform_uw.h"
#include "qk_log.h"

namespace {
aipc_dev_t *cbridge_dev;
}  // namespace

int cbridge_aipc_setup(const char *name)
{
    auto *dev = (aipc_dev_t *)calloc(1, sizeof(aipc_dev_t));
    cbridge_dev = dev;
    if (!dev) {
        qk_print("Cannot create AIPC device %s\n", name);
        return -1;
    }
    strncpy(dev->name, name, sizeof dev->name - 1);
    dev->hard_header_len = AIPC_DEV_HARD_HEADER_LEN;
    dev->mtu = dpa_platform_is_cloud_gateway() ? DPA_AIPC_MTU_CLOUD_GATEWAY : DPA_AIPC_MTU;
    return aipc_qk_set_device(dev);
}

void cbridge_aipc_free(void)
{
    free(cbridge_dev);
    cbridge_dev = nullptr;
}
