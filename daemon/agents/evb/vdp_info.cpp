// Read-only views of the VDP store: the VSI information record of a vEth
// for the supervisor, and the VSI and URP dumps of the debug commands.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "agents/lacp/qk_lacp_agent.h"
#include "codec/hsw_agents_switch_msgs.h"
#include "qk_evb.h"
#include "vdp.h"
#include "hsw_rcli.h"
#include "qk_log.h"

namespace {

// Counts whole seconds and ignores nanoseconds: a stamp from second 100 read at second 103 gives
// 3. A stamp in or ahead of the current second gives 0, so a wall clock that was set back cannot
// wrap the unsigned result into a huge age.
uint32_t secs_since(const timespec &t)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec > t.tv_sec ? (uint32_t)(now.tv_sec - t.tv_sec) : 0;
}

// The command still being negotiated wins over the one in force. The result is null when the VSI
// holds neither, so callers test it before reading the TLV.
const qk_vdp_tlv *command_of(const vdp_vsi_t *v) { return v->sys_cmd ? v->sys_cmd : v->operCmd; }

// A line of the VSI dump: the daemon's debug output behind its time stamp,
// or the answer text while the command runs for the remote command line.
void vsi_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vsi_line(const char *format, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, format);
    // Text beyond 255 characters is cut off. The finished line is then printed through "%s", so a
    // percent sign in it is not read as a format again.
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (hsw_rcli_buffer_ptr)
        hsw_rcli_printf("%s", line);
    else
        qk_print("%s", line);
}

}  // namespace

// Returns 0 for a complete record. A 1 covers two cases: no VSI was found and r is all zero, or
// the VSI has no command and just f287 to f293 were filled before the return.
int qk_vdp_prepare_vsi_info(uint32_t ltl, hsw_agents_evb_stn_vsi_info_data_t *r)
{
    memset(r, 0, sizeof *r);
    vdp_vsi_t *v = evb_global.store ? vdp_get_vsi_from_veth_ltl(evb_global.store, ltl) : nullptr;
    if (!v) {
        VDP_STN_LOG(QKDEBUG_ERROR, "No Such VSI(%d) present\n", (int)ltl);
        return 1;
    }
    r->f287 = ltl;
    r->f288 = v->vsi_segment;
    memcpy(r->f289, v->vsi_mac, 6);
    r->f290 = v->vsi_ip;
    r->f291 = v->machine_state;
    r->f292 = v->vsi_state;
    r->f293 = v->rwd_expiry_count;
    const qk_vdp_tlv *c = command_of(v);
    if (!c) {
        VDP_STN_LOG(QKDEBUG_DEBUG, "\t There is no valid command on this VSI");
        return 1;
    }
    r->f294 = secs_since(v->last_cmd_time);
    r->f296 = vdp_tlv_type(vdp_tlv_bytes(c));
    r->f297 = vdp_tlv_len(vdp_tlv_bytes(c));
    // Without a held response, f295, f298 and f299 keep the zeros of the memset.
    if (v->rxResp) {
        r->f295 = secs_since(v->last_rsp_time);
        r->f298 = vdp_tlv_type(vdp_tlv_bytes(v->rxResp));
        r->f299 = vdp_tlv_len(vdp_tlv_bytes(v->rxResp));
    }
    return 0;
}

void qkvdp_show_vsi_info(uint32_t ltl)
{
    if (!qk_evb_status_is_enabled())
        vsi_line("EVB is not enabled\n");
    vdp_vsi_t *v = evb_global.store ? vdp_get_vsi_from_veth_ltl(evb_global.store, ltl) : nullptr;
    if (!v) {
        vsi_line("No Such VSI(%d) present\n", (int)ltl);
        return;
    }
    const uint8_t *m = v->vsi_mac;
    vsi_line("VDP VSI Information\n");
    vsi_line("\t LTL %d Segment %d MAC %02x%02x:%02X%02X:%02X%02X IP:0x%x\n", (int)ltl, (int)v->vsi_segment,
                    m[0], m[1], m[2], m[3], m[4], m[5], v->vsi_ip);
    vsi_line("\t VSI State %d State Machine State %d\n", (int)v->vsi_state, (int)v->machine_state);
    if (v->rwd_expiry_count)
        vsi_line("\t Rwd Expiry Count %d\n", (int)v->rwd_expiry_count);
    if (const qk_vdp_tlv *c = command_of(v)) {
        vsi_line("\t Last CMD Time : %u seconds ago\n", secs_since(v->last_cmd_time));
        vsi_line("\t CMD TLV Type: %d TLV Len %d\n", (int)vdp_tlv_type(vdp_tlv_bytes(c)), (int)vdp_tlv_len(vdp_tlv_bytes(c)));
    } else {
        vsi_line("\t There is no valid command on this VSI");
    }
    // The machine frees rxResp when it enters PROCESSING or XMIT_KEEPALIVE, so these lines are
    // absent while an answer is outstanding.
    if (v->rxResp) {
        vsi_line("\t Last RSP Time : %u seconds ago\n", secs_since(v->last_rsp_time));
        vsi_line("\t RSP TLV Type: %d TLV Len %d\n", (int)vdp_tlv_type(vdp_tlv_bytes(v->rxResp)),
                        (int)vdp_tlv_len(vdp_tlv_bytes(v->rxResp)));
    }
}

void qk_vdp_show_urp_info(uint32_t ltl)
{
    vdp_store_t *s = evb_global.store;
    if (!s)
        return;
    // The mapping yields a slot for whatever LTL is given, and LTLs can share one: 20 and 52 both
    // land in slot 2. The enabled test therefore decides whether there is anything to show.
    vdp_urp_entry_t *e = vdp_urp_entry(s, ltl);
    if (e->enabled != 1)
        return;
    hsw_rcli_printf("\tVDP URP(%d) LTL %d(is%s active)\n", (int)(e - s->urp_table), (int)ltl,
                    s->urp_ltl == ltl ? "" : " not");
    hsw_rcli_printf("\t\t TX Count %d\n", (int)e->tx_count);
    hsw_rcli_printf("\t\t RX Count %d\n", (int)e->rx_count);
}
