// The L3 module's clients and their interfaces: up to eight clients, each
// with a receive callback, its L3 port and at most four interfaces. A client
// serialises its own calls (the service data path makes them under its L3
// interface table's lock, or at its start and stop).
#include <cstring>

#include "overlay/qk_overlay.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define L3_LOG(level, ...) QK_LOG(qk_debug_print_qk_l3_module, (level), __VA_ARGS__)

namespace {

inline constexpr uint32_t L3_APPS = 8;
inline constexpr uint32_t L3_APP_INTFS = 4;

struct l3_intf {
    uint32_t ltl;
    uint32_t ip;
    uint8_t active;
};
struct l3_app {
    qk_l3_recv_fn callback;
    uint16_t port;
    uint8_t used;
    l3_intf intf[L3_APP_INTFS];
};

l3_app l3_apps[L3_APPS + 1];  // by id 1..8
bool app_valid(uint32_t app)
{
    return app >= 1 && app <= L3_APPS && l3_apps[app].used;
}

}  // namespace

uint32_t qk_l3_mod_init(qk_l3_recv_fn callback, uint16_t port)
{
    if (!callback || port == 0)
        return 2;
    for (uint32_t i = 1; i <= L3_APPS; i++) {
        if (l3_apps[i].used)
            continue;
        memset(&l3_apps[i], 0, sizeof l3_apps[i]);
        l3_apps[i].callback = callback;
        l3_apps[i].port = port;
        l3_apps[i].used = 1;
        return i;
    }
    L3_LOG(QKDEBUG_ERROR, "L3MODULE_INTERNAL_ERR %s: no free client\n", __func__);
    return 0xFFFFFFFFu;
}

void qk_l3_mod_exit(uint32_t app)
{
    if (app < 1 || app > L3_APPS)
        return;
    memset(&l3_apps[app], 0, sizeof l3_apps[app]);
}

uint32_t qk_l3_add_intf(uint32_t app, const qk_l3_intf_rec *rec)
{
    if (!rec)
        return 2;
    if (!app_valid(app)) {
        return 2;
    }
    l3_intf *free_slot = nullptr;
    for (l3_intf &i : l3_apps[app].intf) {
        if (i.active && i.ltl == rec->ltl && i.ip == rec->ip) {
            return 0;
        }
        if (!i.active && !free_slot)
            free_slot = &i;
    }
    if (!free_slot) {
        L3_LOG(QKDEBUG_ERROR, "L3MODULE_INTERNAL_ERR %s: Reached max intfs for app\n", __func__);
        return 1;
    }
    free_slot->ltl = rec->ltl;
    free_slot->ip = rec->ip;
    free_slot->active = 1;
    return 0;
}

uint32_t qk_l3_del_intf(uint32_t app, const qk_l3_intf_rec *rec)
{
    if (!rec)
        return 2;
    if (app_valid(app)) {
        for (l3_intf &i : l3_apps[app].intf) {
            if (i.active && i.ltl == rec->ltl && i.ip == rec->ip) {
                i.active = 0;
                return 0;
            }
        }
    }
    return 1;
}

uint32_t qk_l3_get_first_intf(uint32_t app, qk_l3_intf_rec *rec)
{
    if (!rec)
        return 2;
    if (app_valid(app)) {
        for (const l3_intf &i : l3_apps[app].intf) {
            if (i.active) {
                rec->ltl = i.ltl;
                rec->ip = i.ip;
                return 0;
            }
        }
    }
    L3_LOG(QKDEBUG_DEBUG, "qkl3: no active interface\n");
    return 1;
}
