// LISP map-cache show: the whole cache, its local or remote entries, or one
// EID, through operation 460 (one call per entry of a listing); for the
// remote command line the LISP commands' paged listing.
#include "qk_cmd_lisp_mapcache.h"

#include <cstdio>
#include <cstring>

#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_lisp.h"

namespace {

void dotted(uint32_t a, char *out, size_t n)
{
    snprintf(out, n, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
}

void row(const uint8_t *q, uint32_t filter)
{
    char eid[16], addr[16];
    dotted(qk_cmd_rd32(q + 28), eid, sizeof eid);
    if (qk_cmd_rd32(q + 32) == 0) {
        if (filter == 1)
            return;
        hsw_rcli_printf("%-15.15s %-6.6s ", eid, "Remote");
        uint8_t state = q[40];
        if (state == 5) {
            hsw_rcli_printf("%-17.17s %-10.10s\n", "Non-LISP", "Complete");
        } else {
            dotted(qk_cmd_rd32(q + 36), addr, sizeof addr);
            hsw_rcli_printf("%-17.17s %-10.10s\n", addr, state == 1 ? "Incomplete" : "Complete");
        }
        return;
    }
    if (filter == 2)
        return;
    hsw_rcli_printf("%-15.15s %-6.6s ", eid, "Local");
    dotted(qk_cmd_rd32(q + 48), addr, sizeof addr);
    hsw_rcli_printf("%-17.17s %10.10d 0x%08x\n", addr, (int)qk_cmd_rd16(q + 42), qk_cmd_rd32(q + 44));
}

}  // namespace

int qk_show_ip_lisp_mapcache(char *args)
{
    if (hsw_rcli_fromdpa)
        return qk_show_ip_lisp_mapcache_fromdpa(args);
    char text[QK_LISP_ARGS_BUF];
    char *w[2] = {};
    qk_lisp_words(args, text, w, 2);
    uint32_t filter = 0;
    const char *eid_text = nullptr;
    if (w[0] && strncmp(w[0], "local", 5) == 0) {
        filter = 1;
        eid_text = w[1];
    } else if (w[0] && strncmp(w[0], "remote", 6) == 0) {
        filter = 2;
        eid_text = w[1];
    } else {
        eid_text = w[0];
    }
    uint32_t eid = 0;
    if (eid_text && !qk_lisp_eid_arg(eid_text, &eid))
        return -1;
    const bool listing = eid_text == nullptr;
    uint8_t q[QK_LISP_QUERY_LEN] = {};
    qk_cmd_wr32(q, filter);
    qk_cmd_wr32(q + 4, listing ? 0 : eid);
    q[8] = listing ? 1 : 0;
    if (qk_lisp_mapcache_first(q, qk_lisp_mapcache_query(q), true, true) != QK_LISP_FIRST_ROWS)
        return 0;
    hsw_rcli_printf("%-15.15s %-6.6s %-17.17s %-10.10s %-8.8s\n", "EID", "Type", "Locator/GW", "State/VLAN", "LTL");
    row(q, filter);
    if (!listing)
        return 0;
    while (qk_lisp_mapcache_next(q) == 0)
        row(q, filter);
    return 0;
}
