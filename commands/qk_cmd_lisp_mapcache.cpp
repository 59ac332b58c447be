// LISP map-cache show: the whole cache, its local or remote entries, or one
// EID, through operation 460 (one call per entry of a listing); for the
// remote command line the LISP commands' paged listing.
#include "qk_cmd_lisp_mapcache.h"

#include <cstdio>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "core/dpa_call.h"
#include "hsw_rcli.h"
#include "qk_cmd_lisp.h"

namespace {

constexpr uint16_t OP_GET_LISP_MAPCACHE = 460;
constexpr size_t ARGS_BUF = 240;
constexpr uint32_t QUERY_LEN = 60;
constexpr uint32_t STATUS_NONE = 4;

uint32_t rd32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

uint16_t rd16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

void wr32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}

void dotted(uint32_t a, char *out, size_t n)
{
    snprintf(out, n, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
}

void row(const uint8_t *q, uint32_t filter)
{
    char eid[16], addr[16];
    dotted(rd32(q + 28), eid, sizeof eid);
    if (rd32(q + 32) == 0) {
        if (filter == 1)
            return;
        hsw_rcli_printf("%-15.15s %-6.6s ", eid, "Remote");
        uint8_t state = q[40];
        if (state == 5) {
            hsw_rcli_printf("%-17.17s %-10.10s\n", "Non-LISP", "Complete");
        } else {
            dotted(rd32(q + 36), addr, sizeof addr);
            hsw_rcli_printf("%-17.17s %-10.10s\n", addr, state == 1 ? "Incomplete" : "Complete");
        }
        return;
    }
    if (filter == 2)
        return;
    hsw_rcli_printf("%-15.15s %-6.6s ", eid, "Local");
    dotted(rd32(q + 48), addr, sizeof addr);
    hsw_rcli_printf("%-17.17s %10.10d 0x%08x\n", addr, (int)rd16(q + 42), rd32(q + 44));
}

uint32_t call(uint8_t *q)
{
    return qk_dpa_call_indirect1(OP_GET_LISP_MAPCACHE, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, q, QUERY_LEN, nullptr);
}

}  // namespace

int qk_show_ip_lisp_mapcache(char *args)
{
    if (hsw_rcli_fromdpa)
        return qk_show_ip_lisp_mapcache_fromdpa(args);
    char text[ARGS_BUF] = {};
    if (args) {
        strncpy(text, args, ARGS_BUF - 1);
        text[ARGS_BUF - 1] = '\0';
    }
    char *save = nullptr;
    char *w1 = strtok_r(text, " \n", &save);
    char *w2 = w1 ? strtok_r(nullptr, " \n", &save) : nullptr;
    uint32_t filter = 0;
    const char *eid_text = nullptr;
    if (w1 && strncmp(w1, "local", 5) == 0) {
        filter = 1;
        eid_text = w2;
    } else if (w1 && strncmp(w1, "remote", 6) == 0) {
        filter = 2;
        eid_text = w2;
    } else {
        eid_text = w1;
    }
    uint32_t eid = 0;
    if (eid_text && !qk_lisp_parse_eid(eid_text, &eid)) {
        hsw_rcli_printf("Bad argument.\n");
        return -1;
    }
    const bool listing = eid_text == nullptr;
    uint8_t q[QUERY_LEN] = {};
    wr32(q, filter);
    wr32(q + 4, listing ? 0 : eid);
    q[8] = listing ? 1 : 0;
    uint32_t st = call(q);
    if (st != 0 && st != STATUS_NONE) {
        hsw_rcli_printf("Error retrieving map-cache.\n");
        return 0;
    }
    if (!(q[20] & 1)) {
        hsw_rcli_printf("Mapcache not initialised.\n");
        return 0;
    }
    uint32_t count = rd32(q + 24);
    hsw_rcli_printf("Mapcache contains %d entries\n", (int)count);
    if (st == STATUS_NONE || count == 0) {
        hsw_rcli_printf("No matching entry found.\n");
        return 0;
    }
    hsw_rcli_printf("%-15.15s %-6.6s %-17.17s %-10.10s %-8.8s\n", "EID", "Type", "Locator/GW", "State/VLAN", "LTL");
    row(q, filter);
    if (!listing)
        return 0;
    for (;;) {
        uint32_t sent = rd32(q + 52);
        wr32(q + 4, 1);
        memcpy(q + 12, q + 52, 8);
        if (call(q) != 0 || rd32(q + 52) == sent)
            return 0;
        row(q, filter);
    }
}
