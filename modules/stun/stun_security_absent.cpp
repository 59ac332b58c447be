// Stand-in for the tunnel's security layers until they are built: the
// packet security layer is off (headroom 34), the L3 security mode keeps
// only its enable flag and its master-key chunks, and sends no key push.
#include <cstring>

#include "stun_internal.h"

uint32_t stun_get_security_head_room(void)
{
    return 34;
}

void stun_security_init(void) {}
void stun_security_cleanup(void) {}

void stun_l3sec_init(void)
{
    stun_info.kpush_state[0] = 0;
    stun_info.kpush_state[1] = 0;
    l3sec_clear_mode();
}

void stun_l3sec_cancel_timers(void) {}

uint32_t stun_set_master_k(uint32_t chunk, const char *text)
{
    if (chunk < 1 || chunk > 3 || !text)
        return 0;
    strncpy(stun_info.master_k[chunk - 1], text, sizeof stun_info.master_k[0]);
    return 0;
}

uint32_t stun_get_enable_l3sec(void)
{
    return __atomic_load_n(&stun_info.l3sec_enable, __ATOMIC_RELAXED);
}

uint32_t stun_set_enable_l3sec(const char *value)
{
    if (value)
        __atomic_store_n(&stun_info.l3sec_enable, strncmp(value, "TRUE", 4) == 0 ? 1u : 0u, __ATOMIC_RELAXED);
    return 0;
}

uint32_t pellam_dpa_send_key_push(uint32_t)
{
    return 0;
}

uint32_t stun_get_l3sec_hswcmd_info(void *record)
{
    if (record)
        memset(record, 0, 8);
    return 0;
}

uint32_t stun_get_l3sec_hswdebug_info(void *record)
{
    if (record)
        memset(record, 0, 5 * 17);
    return 0;
}

// The layer is off: nothing is added or removed.
uint32_t stun_security_process(stun_pkt *ctx)
{
    if (ctx)
        ctx->headRoomLen = ctx->direction == TO_PEER ? stun_info.security_headroom : 0;
    return 2;
}

bool stun_security_on(void)
{
    return false;
}
