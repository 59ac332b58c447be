// Platform services of the daemon that the utility library's user-world
// layer does not give.
#include "core/dpa_platform_uw.h"

#include "core/dpa_thread.h"

#include <x86intrin.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

uint64_t dpa_platform_uptime(void) { return 0; }
uint64_t dpa_platform_cycle_counter(void) { return __rdtsc(); }
uint64_t dpa_platform_cycles_per_second(void) { return 3000000000ull; }

uint32_t dpa_platform_get_speed(uint32_t) { return 0; }
uint32_t dpa_platform_get_duplex(uint32_t) { return 0; }
uint32_t dpa_platform_get_autoneg(uint32_t) { return 0; }
uint32_t dpa_platform_get_link_state(uint32_t) { return 0; }
uint32_t dpa_platform_set_speed(uint32_t, uint32_t) { return 0; }
uint32_t dpa_platform_set_duplex(uint32_t, uint32_t) { return 0; }
void dpa_platform_set_autoneg(uint32_t, uint32_t) {}

void Log(const char *, ...) {}
void Warning(const char *, ...) {}

void *VSI_Alloc(size_t size) { return malloc(size); }
void VSI_Free(void *block) { free(block); }

int qk_platform_get_ethtool_info(void) { return 0; }
void qk_platform_update_pri_mac(const uint8_t *) {}
void qk_platform_update_stdby_mac(const uint8_t *) {}
void qk_platform_dpa_chdir(void) {}
int dpa_platform_is_cloud_gateway(void) { return 0; }
int dpa_platform_is_cloud_extender(void) { return 0; }
int dpa_platform_is_cloud_switch(void) { return 0; }
int dpa_platform_is_vxlan_gw(void) { return 0; }

namespace {

// The errno each host status index stands for. The first nine are the
// host's fixed ones; the stand-in host's further statuses map to EINVAL.
int dpa_host_status_errno(uint32_t index)
{
    static const int first[] = {0, EINVAL, EAGAIN, ENOENT, EBUSY, EEXIST, EFBIG, EINVAL, EIO};
    if (index < sizeof first / sizeof first[0])
        return first[index];
    return EINVAL;
}

}  // namespace

const char *VMK_ReturnStatusToString(uint32_t status)
{
    if (status >= DPA_HOST_STATUS_COUNT)
        return "Unknown status";
    return strerror(dpa_host_status_errno(status));
}

void qkdpa_set_thread_name(const char *) {}

int dpa_free_heap_trace_buffer(char **lines)
{
    free(lines);
    return 0;
}
