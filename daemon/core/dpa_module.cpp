// The agent table: start in order, stop in the shutdown order (the reverse,
// except that the cloud-gateway relay stops between the consistency checker
// and the EVB agent); the start's check of its rows and the stand-ins' names.
#include "core/dpa_module.h"

#include <cstdio>

#include "core/dpa_debug.h"
#include "core/dpa_fifo.h"
#include "qk_log.h"
#include "core/dpa_log.h"

uint32_t qk_dpa_mod_init_done;

namespace {

// Indexes into dpa_modules in shutdown order.
constexpr uint8_t dpa_shutdown_order[DPA_NUM_AGENTS] = {
    38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 13, 26, 25, 24, 23, 22, 21, 20,
    19, 18, 17, 16, 15, 14, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0,
};

int dpa_module_index(uint32_t code)
{
    for (unsigned i = 0; i < DPA_NUM_AGENTS; i++)
        if (dpa_modules[i].failure_code == code)
            return (int)i;
    return -1;
}

}  // namespace

int dpa_module_do_init(void)
{
    INIT_LOG(QKDEBUG_DEBUG, "dpa_module_init\n");
    if (qk_dpa_mod_init_done == 1) {
        INIT_LOG(QKDEBUG_DEBUG, "dpa_module_init is done already\n");
        return 0;
    }
    for (const dpa_module_t &m : dpa_modules)
        if (m.start() != 0)
            return dpa_module_do_exit(m.failure_code);
    qk_dpa_mod_init_done = 1;
    return 0;
}

int dpa_module_do_exit(uint32_t code)
{
    INIT_LOG(QKDEBUG_ERROR, "dpa_module_exit\n");
    if (code == 0) {
        if (qk_dpa_mod_init_done == 0) {
            INIT_LOG(QKDEBUG_DEBUG, "DPA Exit Sequence skipped\n");
            return 0;
        }
        qk_dpa_mod_init_done = 0;
        qssdpa_debug_exit();
        for (uint8_t i : dpa_shutdown_order)
            dpa_modules[i].stop();
        INIT_LOG(QKDEBUG_DEBUG, "dpa_module_exit code %d\n", (int)code);
        return 0;
    }
    int failed = dpa_module_index(code);
    if (failed < 0) {
        INIT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s failed code %d\n", "dpa_module_do_exit", (int)code);
        return 1;
    }
    for (uint8_t i : dpa_shutdown_order)
        if (i < failed)
            dpa_modules[i].stop();
    INIT_LOG(QKDEBUG_DEBUG, "dpa_module_exit code %d\n", (int)code);
    return 1;
}

namespace {

// The names the stand-ins put in the section "dpa_seams" (seams/dpa_seam.h);
// the null entry keeps the section there when no stand-in is linked.
[[gnu::used, gnu::section("dpa_seams")]] const char *const dpa_seam_none = nullptr;

}  // namespace

extern "C" const char *const __start_dpa_seams[];
extern "C" const char *const __stop_dpa_seams[];

int dpa_module_check_rows(const dpa_module_t *rows, unsigned count)
{
    int rc = 0;
    for (unsigned i = 0; i < count; i++) {
        const char *name = rows[i].name ? rows[i].name : "(no name)";
        if (!rows[i].name || !rows[i].start || !rows[i].stop) {
            qk_print("DPA_INTERNAL_ERR %s: agent row %u (%s): %s is not set\n", "dpa_module_check_joins", i, name,
                     !rows[i].name ? "name" : !rows[i].start ? "start" : "stop");
            rc = 1;
        }
    }
    return rc;
}

int dpa_module_check_joins(void)
{
    char line[1024];
    size_t n = 0;
    line[0] = '\0';
    for (const char *const *p = __start_dpa_seams; p < __stop_dpa_seams; p++) {
        if (*p == nullptr)
            continue;
        int w = snprintf(line + n, sizeof line - n, "%s%s", n ? ", " : "", *p);
        if (w < 0 || (size_t)w >= sizeof line - n)
            break;
        n += (size_t)w;
    }
    qk_print("DPA_INTERNAL_MSG %s: absent subsystems: %s\n", "dpa_module_check_joins", n ? line : "none");
    return dpa_module_check_rows(dpa_modules, DPA_NUM_AGENTS);
}
