// The control tunnel module stood in by a recorder: at load it registers
// all 21 hooks and both security handlers with the data path, and each call
// of a hook writes one host-log line "stun-recorder: slot N ..." with the
// arguments it was given (texts, MACs, numbers; frames are counted and
// released). Its clean-up clears the hooks.
#include <cstdio>

#include <hsw/export.h>
#include <hsw/qk_stun.h>

#include "vmk/vmk_hostlog.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_pktlist.h"

namespace {

void rec_text(int slot, const char *text)
{
    hsw_hostlog_printf("stun-recorder: slot %d text=%s", slot, text ? text : "(null)");
}
void rec_mac(int slot, const uint8_t *m)
{
    hsw_hostlog_printf("stun-recorder: slot %d mac=%02x:%02x:%02x:%02x:%02x:%02x", slot, m[0], m[1], m[2], m[3], m[4],
                       m[5]);
}
void rec_num(int slot, uint32_t n)
{
    hsw_hostlog_printf("stun-recorder: slot %d value=%u", slot, n);
}

uint32_t isec_show(uint32_t, uint32_t *value)
{
    rec_num(100, *value);
    *value = 1;
    return 0;
}
uint32_t isec_set(uint32_t, uint32_t *value)
{
    rec_num(101, *value);
    return 0;
}

const qk_stun_hooks recorder_hooks = {
    [](const char *t) -> uint32_t { return rec_text(0, t), 0; },
    [](const char *t) -> uint32_t { return rec_text(1, t), 0; },
    [](const uint8_t *m) -> uint32_t { return rec_mac(2, m), 0; },
    [](const uint8_t *m) -> uint32_t { return rec_mac(3, m), 0; },
    [](const char *t) -> uint32_t { return rec_text(4, t), 0; },
    [](const uint8_t *m) -> uint32_t { return rec_mac(5, m), 0; },
    [](const uint8_t *m) -> uint32_t { return rec_mac(6, m), 0; },
    [](const char *t) { rec_text(7, t); },
    [](uint32_t d) -> uint32_t { return rec_num(8, d), 0; },
    []() -> uint32_t { return rec_num(9, 0), 0; },
    []() -> uint32_t { return rec_num(10, 0), 0; },
    [](uint32_t c, const char *t) -> uint32_t {
        hsw_hostlog_printf("stun-recorder: slot 11 chunk=%u text=%s", c, t ? t : "(null)");
        return 0;
    },
    nullptr,
    []() -> uint32_t { return rec_num(13, 0), 1; },
    [](const char *t) -> uint32_t { return rec_text(14, t), 0; },
    [](uint32_t h) -> uint32_t { return rec_num(15, h), 0; },
    [](uint32_t index, vmk_PktHandle *p) -> uint32_t {
        rec_num(16, index);
        vmk_PktRelease(p);
        return 0;
    },
    [](uint32_t index, vmk_PktList l) -> uint32_t {
        hsw_hostlog_printf("stun-recorder: slot 17 port=%u packets=%u", index, vmk_PktListGetCount(l));
        vmk_PktListReleaseAllPkts(l);
        return 0;
    },
    []() -> uint32_t { return rec_num(18, 0), 2; },
    [](void *) -> uint32_t { return rec_num(19, 0), 0; },
    [](void *) -> uint32_t { return rec_num(20, 0), 0; },
};

}  // namespace

QK_MODULE_ENTRY int init_module(void)
{
    static const qk_stun_isec_fn handlers[2] = {isec_show, isec_set};
    switch_cmd_stun_register_hooks(&recorder_hooks);
    qk_stun_register(handlers);
    return 0;
}

QK_MODULE_ENTRY void cleanup_module(void)
{
    switch_cmd_stun_clear_registered_hooks();
}
