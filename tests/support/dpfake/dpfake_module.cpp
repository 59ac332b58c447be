// The fake data path as the module qssnet.so for hswhost. Settings from the
// environment: HSW_DPFAKE_VERSION (answer of 284), HSW_DPFAKE_MODE (mode byte
// of 1014, default 1), HSW_DPFAKE_MODE_AFTER (1014 reads answered with 0
// first), HSW_DPFAKE_FAIL_OP (an opcode answered with status 1),
// HSW_DPFAKE_REQUEST_VERSION (the request version word accepted, default
// 380), HSW_DPFAKE_HOLD_OP (an opcode whose calls are logged and then never
// answered: the caller is certain to be in that call when the test kills the
// host). Each call is logged to the host log as
//   "dpfake: op N key K flags F len L in HEX" (the first 64 bytes in),
// a refused one as "dpfake: op N version V refused", and an entry of
// operation 502 also as "dpfake: log TEXT".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <hsw/export.h>

#include "dpfake.h"
#include "vmk/vmk_hostlog.h"

namespace {

vmk_ModuleID g_id = VMK_INVALID_MODULE_ID;
uint32_t g_hold_op;

void log_call(const dpfake_call &c)
{
    if (c.refused) {
        hsw_hostlog_printf("dpfake: op %u version %u refused", c.opcode, c.version);
        return;
    }
    static const char *d = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < c.in.size() && i < 64; i++) {
        hex += d[c.in[i] >> 4];
        hex += d[c.in[i] & 15];
    }
    hsw_hostlog_printf("dpfake: op %u key %u flags 0x%x len %u in %s", c.opcode, c.ident, c.flags1, c.len1,
                       hex.c_str());
    if (c.opcode == 502 && c.in.size() >= 144) {
        std::string text((const char *)c.in.data() + 16, 128);
        text.resize(text.find('\0') == std::string::npos ? 128 : text.find('\0'));
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        hsw_hostlog_printf("dpfake: log %s", text.c_str());
    }
    if (g_hold_op && c.opcode == g_hold_op)
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(60));
}

uint32_t env_u32(const char *name, uint32_t dflt)
{
    const char *v = getenv(name);
    return v && *v ? (uint32_t)strtoul(v, nullptr, 0) : dflt;
}

}  // namespace

QK_MODULE_ENTRY int init_module(void)
{
    g_id = vmk_ModuleCurrentID;
    VMK_ReturnStatus st = vmk_ModuleRegister(&g_id, VMK_API_REVISION);
    if (st != VMK_OK)
        return (int)st;
    dpfake_config cfg;
    if (const char *v = getenv("HSW_DPFAKE_VERSION"))
        cfg.version = v;
    cfg.mode = (uint8_t)env_u32("HSW_DPFAKE_MODE", 1);
    cfg.mode_after = env_u32("HSW_DPFAKE_MODE_AFTER", 0);
    cfg.fail_opcode = env_u32("HSW_DPFAKE_FAIL_OP", 0);
    cfg.request_version = (uint16_t)env_u32("HSW_DPFAKE_REQUEST_VERSION", QK_DPA_VERSION);
    g_hold_op = env_u32("HSW_DPFAKE_HOLD_OP", 0);
    cfg.on_call = log_call;
    st = (VMK_ReturnStatus)dpfake_register(g_id, cfg);
    if (st != VMK_OK)
        vmk_ModuleUnregister(g_id);
    return (int)st;
}

QK_MODULE_ENTRY void cleanup_module(void)
{
    dpfake_unregister();
    vmk_ModuleUnregister(g_id);
}
