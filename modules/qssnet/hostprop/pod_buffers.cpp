// The buffers the platform start hands to the property stores: the port
// store's three slot arrays, and the host store's work buffer with the
// host-data lock that guards it.
#include "hostprop/qk_pod.h"

namespace {

uint8_t *qkpod_config_slots, *qkpod_state_slots, *qkpod_uplink_slots;
uint8_t *qk_host_od_work;

}  // namespace

qk_spinlock_t qk_host_od_lock;

void qkpod_set_prop_buf_ptrs(void *config_slots, void *state_slots, void *uplink_slots)
{
    qkpod_config_slots = static_cast<uint8_t *>(config_slots);
    qkpod_state_slots = static_cast<uint8_t *>(state_slots);
    qkpod_uplink_slots = static_cast<uint8_t *>(uplink_slots);
}

uint8_t *qkpod_prop_buf(uint32_t kind)
{
    switch (kind) {
    case QKPOD_PROP_CONFIG:
        return qkpod_config_slots;
    case QKPOD_PROP_STATE:
        return qkpod_state_slots;
    case QKPOD_PROP_UPLINK_CONFIG:
        return qkpod_uplink_slots;
    default:
        return nullptr;
    }
}

uint32_t qk_host_od_lock_init(void)
{
    return qk_spin_lock_init(&qk_host_od_lock, QK_HOST_OD_LOCK_RANK) == 0 ? 0 : 1;
}

void qk_host_od_lock_exit(void)
{
    qk_spin_lock_destroy(&qk_host_od_lock);
}

void qk_host_od_set_prop_buf_ptrs(void *buffer)
{
    qk_spin_lock(&qk_host_od_lock);
    qk_host_od_work = static_cast<uint8_t *>(buffer);
    qk_spin_unlock(&qk_host_od_lock);
}

uint8_t *qk_host_od_work_buffer(void)
{
    return qk_host_od_work;
}
