// The flows' table-driven state machines: a TCP machine for TCP flows of
// layer 4 and a generic one for every other flow with a machine. Handlers
// arm the flow's idle timer for the new state; the final time-outs destroy
// the flow.
#include <cstdio>
#include <cstring>

#include "qk_heap.h"
#include "platform/qk_platform_vmk.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"
#include "service/qk_vns_flow.h"

#define FSM_LOG(level, ...) QK_LOG(qk_debug_print_skeinfsm, (level), __VA_ARGS__)

const char *const vns_tcpfsm_state_str[13] = {"CLOSED",     "OPEN",       "S_SEEN",      "OAS_SEEN",  "S_AS_SEEN",
                                              "S_OAS_SEEN", "ESTABLISHED", "F_SEEN",     "OAF_SEEN",  "F_AF_SEEN",
                                              "F_OAF_SEEN", "TIMEWAIT",   "INVALID"};
const char *const vns_tcpfsm_event_str[13] = {"invalid ---", "open ------", "syn -------", "oackforsyn ",
                                              "ackforsyn -", "fin -------", "oackforfin ", "ackforfin -",
                                              "rst -------", "timeout----", "close -----", "flownotify-",
                                              "default ---"};
const char *const vns_genfsm_state_str[4] = {"CLOSED", "OPEN", "CLOSING", "INVALID"};
const char *const vns_genfsm_event_str[6] = {"invalid ---", "open ------", "close -----",
                                             "abort -----", "timeout ---", "default ---"};

vns_fsm_desc_t vns_fsm_desc[2];

namespace {

uint32_t start(vns_flowentry_t *fe, uint32_t ticks)
{
    return vns_flowtimer_start(fe, ticks);
}

// The idle time of a TCP state: the TCP flow time-out.
uint32_t vns_tcp_start_idle_timer(vns_fsm_event_ctx_t *, const vns_fsm_transition_t *, vns_flowentry_t *fe,
                                  uint64_t)
{
    FM_LOG(QKDEBUG_DEBUG, "The tout_msec = %d\n", (int)vns_flow_timeout(1));
    return start(fe, vns_ms_to_ticks(vns_flow_timeout(1)));
}
// A SYN seen: 4 s for the handshake to go on.
uint32_t vns_tcp_open_syn_synseen(vns_fsm_event_ctx_t *, const vns_fsm_transition_t *, vns_flowentry_t *fe, uint64_t)
{
    FM_LOG(QKDEBUG_DEBUG, "The tout_msec = %d\n", 4000);
    return start(fe, 32);
}
// A reset: 4 s in TIMEWAIT.
uint32_t vns_tcp_rst_timewait(vns_flowentry_t *fe)
{
    return start(fe, 32);
}
// A time-out in a middle state: 12 s in TIMEWAIT.
uint32_t vns_tcp_tout_timewait(vns_fsm_event_ctx_t *, const vns_fsm_transition_t *, vns_flowentry_t *fe, uint64_t)
{
    return start(fe, 96);
}
// Both FINs acknowledged: 2 s in TIMEWAIT.
uint32_t vns_tcp_fin_timewait(vns_flowentry_t *fe)
{
    return start(fe, 16);
}

#define VNS_TCP_HANDLER(name, body)                                                                            \
    uint32_t name(vns_fsm_event_ctx_t *ec, const vns_fsm_transition_t *row, vns_flowentry_t *fe, uint64_t arg) \
    {                                                                                                          \
        (void)ec, (void)row, (void)arg;                                                                        \
        return body;                                                                                           \
    }
#define VNS_TCP_IDLE(name) VNS_TCP_HANDLER(name, vns_tcp_start_idle_timer(ec, row, fe, arg))
#define VNS_TCP_RST(name) VNS_TCP_HANDLER(name, vns_tcp_rst_timewait(fe))
#define VNS_TCP_TOUT(name) VNS_TCP_HANDLER(name, vns_tcp_tout_timewait(ec, row, fe, arg))

VNS_TCP_IDLE(vns_tcp_closed_open_open)
VNS_TCP_IDLE(vns_tcp_open_oacksyn_oacksynseen)
VNS_TCP_IDLE(vns_tcp_synseen_acksyn_synacksynseen)
VNS_TCP_IDLE(vns_tcp_synseen_oacksyn_synoacksynseen)
VNS_TCP_IDLE(vns_tcp_oacksynseen_syn_synoacksynseen)
VNS_TCP_IDLE(vns_tcp_synacksynseen_oacksyn_est)
VNS_TCP_IDLE(vns_tcp_synacksynseen_fin_finseen)
VNS_TCP_IDLE(vns_tcp_synoacksynseen_acksyn_est)
VNS_TCP_IDLE(vns_tcp_est_fin_finseen)
VNS_TCP_IDLE(vns_tcp_est_oackfin_ofinseen)
VNS_TCP_IDLE(vns_tcp_finseen_oackfin_finoackfinseen)
VNS_TCP_IDLE(vns_tcp_finseen_ackfin_finackfinseen)
VNS_TCP_IDLE(vns_tcp_oackfinseen_fin_oackfinseen)

VNS_TCP_RST(vns_tcp_open_rst_timewait)
VNS_TCP_RST(vns_tcp_synseen_rst_timewait)
VNS_TCP_RST(vns_tcp_oacksynseen_rst_timewait)
VNS_TCP_RST(vns_tcp_synacksynseen_rst_timewait)
VNS_TCP_RST(vns_tcp_synoacksynseen_rst_timewait)
VNS_TCP_RST(vns_tcp_est_rst_timewait)
VNS_TCP_RST(vns_tcp_finseen_rst_timewait)
VNS_TCP_RST(vns_tcp_oackfinseen_rst_timewait)
VNS_TCP_RST(vns_tcp_finackfinseen_rst_timewait)
VNS_TCP_RST(vns_tcp_finoackfinseen_rst_timewait)

VNS_TCP_TOUT(vns_tcp_finseen_tout_timewait)
VNS_TCP_TOUT(vns_tcp_oackfinseen_tout_timewait)
VNS_TCP_TOUT(vns_tcp_finackfinseen_tout_timewait)
VNS_TCP_TOUT(vns_tcp_finoackfinseen_tout_timewait)

VNS_TCP_HANDLER(vns_tcp_finackfinseen_oackfin_timewait, vns_tcp_fin_timewait(fe))
VNS_TCP_HANDLER(vns_tcp_finoackfinseen_ackfin_timewait, vns_tcp_fin_timewait(fe))

#undef VNS_TCP_IDLE
#undef VNS_TCP_RST
#undef VNS_TCP_TOUT
#undef VNS_TCP_HANDLER

// The end of a flow: destroyed, its machine given up.
uint32_t vns_fsm_closed(vns_fsm_event_ctx_t *ec, vns_flowentry_t *fe, const char *name)
{
    if (!fe) {
        if (name)
            FSM_LOG(QKDEBUG_DEBUG, "%s: ERROR: fe NULL\n", name);
        return 0;
    }
    vns_gen_destroy_flow(fe, fe->cid);
    vns_fsm_fini(ec);
    return 0;
}
uint32_t vns_tcp_open_tout_closed(vns_fsm_event_ctx_t *ec, const vns_fsm_transition_t *, vns_flowentry_t *fe,
                                  uint64_t)
{
    return vns_fsm_closed(ec, fe, nullptr);
}
uint32_t vns_tcp_timewait_tout_closed(vns_fsm_event_ctx_t *ec, const vns_fsm_transition_t *, vns_flowentry_t *fe,
                                      uint64_t)
{
    return vns_fsm_closed(ec, fe, __func__);
}
uint32_t vns_gen_closing_tout_closed(vns_fsm_event_ctx_t *ec, const vns_fsm_transition_t *, vns_flowentry_t *fe,
                                     uint64_t)
{
    return vns_fsm_closed(ec, fe, __func__);
}

// An event the state has no row for: reported, the state kept.
uint32_t vns_fsm_common_err(const vns_fsm_transition_t *r, const char *const *states, const char *const *events)
{
    FSM_LOG(QKDEBUG_DEBUG, "FSM ERROR: %s -%s-> %s\n", states[r->oldstate], events[r->event], states[r->newstate]);
    return 0;
}
uint32_t vns_tcp_common_err(vns_fsm_event_ctx_t *, const vns_fsm_transition_t *r, vns_flowentry_t *, uint64_t)
{
    return vns_fsm_common_err(r, vns_tcpfsm_state_str, vns_tcpfsm_event_str);
}
uint32_t vns_gen_common_err(vns_fsm_event_ctx_t *, const vns_fsm_transition_t *r, vns_flowentry_t *, uint64_t)
{
    return vns_fsm_common_err(r, vns_genfsm_state_str, vns_genfsm_event_str);
}
uint32_t vns_fsm_NOP(vns_fsm_event_ctx_t *, const vns_fsm_transition_t *, vns_flowentry_t *, uint64_t)
{
    return 0;
}
uint32_t vns_gen_closed_open_open(vns_fsm_event_ctx_t *, const vns_fsm_transition_t *, vns_flowentry_t *fe,
                                  uint64_t)
{
    return start(fe, vns_ms_to_ticks(vns_gen_get_state_timeout(fe, VNS_GEN_OPEN, false)));
}
uint32_t vns_gen_open_close_closing(vns_fsm_event_ctx_t *, const vns_fsm_transition_t *, vns_flowentry_t *fe,
                                    uint64_t)
{
    return start(fe, vns_ms_to_ticks(vns_gen_get_state_timeout(fe, VNS_GEN_CLOSING, false)));
}
uint32_t vns_gen_open_tout_closing(vns_fsm_event_ctx_t *ec, const vns_fsm_transition_t *r, vns_flowentry_t *fe,
                                   uint64_t arg)
{
    return vns_gen_open_close_closing(ec, r, fe, arg);
}
uint32_t vns_gen_open_abort_closing(vns_fsm_event_ctx_t *, const vns_fsm_transition_t *, vns_flowentry_t *fe,
                                    uint64_t)
{
    return start(fe, vns_ms_to_ticks(vns_gen_get_state_timeout(fe, VNS_GEN_CLOSING, true)));
}

void dump_bytes(const uint8_t *p, uint32_t n)
{
    for (uint32_t i = 0; i + 16 <= n; i += 16)
        FSM_LOG(QKDEBUG_ERROR,
                "%02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x\n", p[i], p[i + 1], p[i + 2],
                p[i + 3], p[i + 4], p[i + 5], p[i + 6], p[i + 7], p[i + 8], p[i + 9], p[i + 10], p[i + 11], p[i + 12],
                p[i + 13], p[i + 14], p[i + 15]);
}
void crank_dump(const vns_connentry_t *ce, const vns_flowentry_t *fe)
{
    FSM_LOG(QKDEBUG_ERROR, "======flow======\n");
    if (fe)
        dump_bytes(reinterpret_cast<const uint8_t *>(fe), sizeof *fe);
    FSM_LOG(QKDEBUG_ERROR, "======conn======\n");
    if (!ce)
        return;
    const uint8_t *c = reinterpret_cast<const uint8_t *>(ce);
    for (uint32_t i = 0; i + 8 <= sizeof *ce; i += 8)
        FSM_LOG(QKDEBUG_ERROR, "%02x%02x%02x%02x %02x%02x%02x%02x\n", c[i], c[i + 1], c[i + 2], c[i + 3], c[i + 4],
                c[i + 5], c[i + 6], c[i + 7]);
    for (uint32_t k = 0; k < 2; k++) {
        FSM_LOG(QKDEBUG_ERROR, k ? "======flow1======\n" : "======flow0======\n");
        const vns_flowentry_t *f = vns_flow_at(ce->fid[k]);
        if (f)
            dump_bytes(reinterpret_cast<const uint8_t *>(f), sizeof *f);
    }
}

}  // namespace

void vns_tcpfsm_print(const vns_flowentry_t *fe, const vns_fsm_transition_t *r)
{
    if (!fe)
        return;
    QK_LOG(qk_debug_print_skeinfsmtcp, 0x10, "[%010d.%02d] <%010d.00> TCPFSM |%-12s| --%-12s-> |%-12s| \n", VNS_ID(fe->fid),
                (int)vns_id_index(fe->cid), vns_tcpfsm_state_str[r->oldstate], vns_tcpfsm_event_str[r->event],
                vns_tcpfsm_state_str[r->newstate]);
}
void vns_genfsm_print(const vns_flowentry_t *fe, const vns_fsm_transition_t *r)
{
    if (!fe)
        return;
    QK_LOG(qk_debug_print_skeinfsmgen, 0x10, "[%010d.%02d] <%010d.00> GENFSM |%-12s| --%-12s-> |%-12s| \n", VNS_ID(fe->fid),
                (int)vns_id_index(fe->cid), vns_genfsm_state_str[r->oldstate], vns_genfsm_event_str[r->event],
                vns_genfsm_state_str[r->newstate]);
}

#define T(o, e, n, h) {VNS_TCP_##o, VNS_TCPEV_##e, VNS_TCP_##n, 0, 0, h}
const vns_fsm_transition_t vns_tcpfsm_transitions[52] = {
    T(CLOSED, OPEN, OPEN, vns_tcp_closed_open_open),
    T(CLOSED, DEFAULT, CLOSED, vns_tcp_common_err),
    T(OPEN, SYN, S_SEEN, vns_tcp_open_syn_synseen),
    T(OPEN, OACKFORSYN, OAS_SEEN, vns_tcp_open_oacksyn_oacksynseen),
    T(OPEN, TIMEOUT, CLOSED, vns_tcp_open_tout_closed),
    T(OPEN, RST, TIMEWAIT, vns_tcp_open_rst_timewait),
    T(OPEN, FLOWNOTIFY, ESTABLISHED, vns_tcp_synacksynseen_oacksyn_est),
    T(OPEN, DEFAULT, OPEN, vns_tcp_common_err),
    T(S_SEEN, ACKFORSYN, S_AS_SEEN, vns_tcp_synseen_acksyn_synacksynseen),
    T(S_SEEN, OACKFORSYN, S_OAS_SEEN, vns_tcp_synseen_oacksyn_synoacksynseen),
    T(S_SEEN, TIMEOUT, TIMEWAIT, vns_tcp_tout_timewait),
    T(S_SEEN, RST, TIMEWAIT, vns_tcp_synseen_rst_timewait),
    T(S_SEEN, DEFAULT, S_SEEN, vns_tcp_common_err),
    T(OAS_SEEN, SYN, S_OAS_SEEN, vns_tcp_oacksynseen_syn_synoacksynseen),
    T(OAS_SEEN, TIMEOUT, TIMEWAIT, vns_tcp_tout_timewait),
    T(OAS_SEEN, RST, TIMEWAIT, vns_tcp_oacksynseen_rst_timewait),
    T(OAS_SEEN, DEFAULT, OAS_SEEN, vns_tcp_common_err),
    T(S_AS_SEEN, OACKFORSYN, ESTABLISHED, vns_tcp_synacksynseen_oacksyn_est),
    T(S_AS_SEEN, FIN, F_SEEN, vns_tcp_synacksynseen_fin_finseen),
    T(S_AS_SEEN, TIMEOUT, TIMEWAIT, vns_tcp_tout_timewait),
    T(S_AS_SEEN, RST, TIMEWAIT, vns_tcp_synacksynseen_rst_timewait),
    T(S_AS_SEEN, DEFAULT, S_AS_SEEN, vns_tcp_common_err),
    T(S_OAS_SEEN, ACKFORSYN, ESTABLISHED, vns_tcp_synoacksynseen_acksyn_est),
    T(S_OAS_SEEN, TIMEOUT, TIMEWAIT, vns_tcp_tout_timewait),
    T(S_OAS_SEEN, RST, TIMEWAIT, vns_tcp_synoacksynseen_rst_timewait),
    T(S_OAS_SEEN, DEFAULT, S_OAS_SEEN, vns_tcp_common_err),
    T(ESTABLISHED, FIN, F_SEEN, vns_tcp_est_fin_finseen),
    T(ESTABLISHED, OACKFORFIN, OAF_SEEN, vns_tcp_est_oackfin_ofinseen),
    T(ESTABLISHED, TIMEOUT, TIMEWAIT, vns_tcp_tout_timewait),
    T(ESTABLISHED, RST, TIMEWAIT, vns_tcp_est_rst_timewait),
    T(ESTABLISHED, DEFAULT, ESTABLISHED, vns_tcp_common_err),
    T(F_SEEN, OACKFORFIN, F_OAF_SEEN, vns_tcp_finseen_oackfin_finoackfinseen),
    T(F_SEEN, ACKFORFIN, F_AF_SEEN, vns_tcp_finseen_ackfin_finackfinseen),
    T(F_SEEN, RST, TIMEWAIT, vns_tcp_finseen_rst_timewait),
    T(F_SEEN, TIMEOUT, TIMEWAIT, vns_tcp_finseen_tout_timewait),
    T(F_SEEN, DEFAULT, F_SEEN, vns_tcp_common_err),
    T(OAF_SEEN, FIN, F_OAF_SEEN, vns_tcp_oackfinseen_fin_oackfinseen),
    T(OAF_SEEN, RST, TIMEWAIT, vns_tcp_oackfinseen_rst_timewait),
    T(OAF_SEEN, TIMEOUT, TIMEWAIT, vns_tcp_oackfinseen_tout_timewait),
    T(OAF_SEEN, DEFAULT, OAF_SEEN, vns_tcp_common_err),
    T(F_AF_SEEN, OACKFORFIN, TIMEWAIT, vns_tcp_finackfinseen_oackfin_timewait),
    T(F_AF_SEEN, RST, TIMEWAIT, vns_tcp_finackfinseen_rst_timewait),
    T(F_AF_SEEN, TIMEOUT, TIMEWAIT, vns_tcp_finackfinseen_tout_timewait),
    T(F_AF_SEEN, DEFAULT, F_AF_SEEN, vns_tcp_common_err),
    T(F_OAF_SEEN, ACKFORFIN, TIMEWAIT, vns_tcp_finoackfinseen_ackfin_timewait),
    T(F_OAF_SEEN, RST, TIMEWAIT, vns_tcp_finoackfinseen_rst_timewait),
    T(F_OAF_SEEN, TIMEOUT, TIMEWAIT, vns_tcp_finoackfinseen_tout_timewait),
    T(F_OAF_SEEN, DEFAULT, F_OAF_SEEN, vns_tcp_common_err),
    T(TIMEWAIT, TIMEOUT, CLOSED, vns_tcp_timewait_tout_closed),
    T(TIMEWAIT, DEFAULT, TIMEWAIT, vns_tcp_common_err),
    T(INVALID, DEFAULT, INVALID, vns_fsm_NOP),
    T(CLOSED, INVALID, CLOSED, nullptr),
};
#undef T
#define G(o, e, n, h) {VNS_GEN_##o, VNS_GENEV_##e, VNS_GEN_##n, 0, 0, h}
const vns_fsm_transition_t vns_genfsm_transitions[10] = {
    G(CLOSED, OPEN, OPEN, vns_gen_closed_open_open),
    G(CLOSED, DEFAULT, CLOSED, vns_fsm_NOP),
    G(OPEN, CLOSE, CLOSING, vns_gen_open_close_closing),
    G(OPEN, ABORT, CLOSING, vns_gen_open_abort_closing),
    G(OPEN, TIMEOUT, CLOSING, vns_gen_open_tout_closing),
    G(OPEN, DEFAULT, OPEN, vns_gen_common_err),
    G(CLOSING, TIMEOUT, CLOSED, vns_gen_closing_tout_closed),
    G(CLOSING, DEFAULT, CLOSING, vns_gen_common_err),
    G(INVALID, DEFAULT, INVALID, vns_fsm_NOP),
    G(CLOSED, INVALID, CLOSED, nullptr),
};
#undef G

uint32_t vns_gen_get_state_timeout(const vns_flowentry_t *fe, uint8_t state, bool abort)
{
    if (!fe) {
        FM_LOG(QKDEBUG_DEBUG, "%s: ERROR: fe NULL\n", __func__);
        return 4000;
    }
    const bool open_or_closing = state == VNS_GEN_OPEN || (state == VNS_GEN_CLOSING && !abort);
    if (fe->layer == 3) {
        if (state == VNS_GEN_CLOSING && abort)
            return vns_flow_timeout(5) >> 1;
        if (open_or_closing)
            return fe->proto == 1 ? vns_flow_timeout(0) : vns_flow_timeout(6);
        return 0;
    }
    if (fe->layer == 4) {
        if (state == VNS_GEN_CLOSING && abort)
            return vns_flow_timeout(5) >> 1;
        if (open_or_closing) {
            uint32_t ms = 0;
            if (vns_get_app_flow_timeout(fe, &ms))
                return ms;
            return fe->proto == 17 ? vns_flow_timeout(2) : vns_flow_timeout(5);
        }
        return 0;
    }
    return vns_flow_timeout(7);
}

const vns_fsm_transition_t ***vns_fsm_construct(vns_fsm_desc_t *d)
{
    if (!d)
        return nullptr;
    const uint32_t e = d->num_events, s = d->num_states;
    const uint32_t bytes = (e * 8 + 8) * s;
    auto *block = static_cast<uint8_t *>(qk_heap_alloc(qk_vns_sdp_heap, bytes));
    if (!block)
        return nullptr;
    memset(block, 0, bytes);
    auto rows = reinterpret_cast<const vns_fsm_transition_t ***>(block);
    auto cells = reinterpret_cast<const vns_fsm_transition_t **>(block + 8 * s);
    for (uint32_t i = 0; i < s; i++)
        rows[i] = cells + i * e;
    const vns_fsm_transition_t *t = d->transitions;
    const uint8_t invalid_state = d->invalid_state, default_event = d->default_event;
    for (uint32_t ii = 0; t[ii].oldstate || t[ii].event || t[ii].newstate || t[ii].handler; ii++) {
        QK_PLATFORM_ASSERT(t[ii].oldstate <= invalid_state && t[ii].newstate <= invalid_state);
        QK_PLATFORM_ASSERT(t[ii].event <= default_event);
        if (t[ii].event != default_event && t[ii].oldstate < s && t[ii].event < e)
            rows[t[ii].oldstate][t[ii].event] = &t[ii];
    }
    for (uint32_t i = 0; t[i].oldstate || t[i].event || t[i].newstate || t[i].handler; i++) {
        if (t[i].event != d->default_event || t[i].oldstate >= s)
            continue;
        for (uint32_t ev = 0; ev < e; ev++)
            if (!rows[t[i].oldstate][ev])
                rows[t[i].oldstate][ev] = &t[i];
    }
    return rows;
}

uint32_t vns_fsm_module_init(void)
{
    memset(vns_fsm_desc, 0, sizeof vns_fsm_desc);
    vns_fsm_desc[0] = {13, 13, VNS_TCP_INVALID, VNS_TCPEV_DEFAULT, vns_tcpfsm_state_str, vns_tcpfsm_event_str,
                       vns_tcpfsm_transitions, nullptr, vns_tcpfsm_print};
    vns_fsm_desc[1] = {6, 4, VNS_GEN_INVALID, VNS_GENEV_DEFAULT, vns_genfsm_state_str, vns_genfsm_event_str,
                       vns_genfsm_transitions, nullptr, vns_genfsm_print};
    uint32_t r = 0;
    for (auto &d : vns_fsm_desc) {
        d.matrix = vns_fsm_construct(&d);
        if (!d.matrix)
            r = 0xFFFFFFFFu;
    }
    return r;
}

void vns_fsm_module_fini(void)
{
    for (auto &d : vns_fsm_desc) {
        if (d.matrix)
            qk_heap_free(qk_vns_sdp_heap, d.matrix);
        d.matrix = nullptr;
    }
}

void vns_fsm_init(vns_fsm_t *m, vns_flowentry_t *fe, uint8_t state, uint8_t type)
{
    m->appctx = fe;
    m->state = state;
    m->type = type;
    m->event = 0;
    m->valid = 1;
}

void vns_fsm_fini(vns_fsm_event_ctx_t *ec)
{
    if (ec->fsm) {
        ec->fsm->valid = 0;
        ec->fsm->appctx = nullptr;
    }
    ec->apply = 0;
}

void vns_fsm_gen_event(vns_fsm_event_ctx_t *ec, uint8_t event)
{
    ec->next_event = event;
}

uint32_t vns_fsm_crank_with_check(vns_fsm_t *m, uint8_t event, uint64_t arg, vns_connentry_t *ce,
                                  vns_flowentry_t *fe, const char *caller)
{
    if (!m || m->type > 1 || !m->valid) {
        FSM_LOG(QKDEBUG_ERROR, "## %s invalid fsm\n", caller);
        crank_dump(ce, fe);
        return 0xFFFFFFFFu;
    }
    const char *bad = nullptr;
    if (!fe || !vns_cid_valid(fe->cid))
        bad = "## %s invalid cid\n";
    else if (!ce || ce->fid[fe->index & 1] != fe->fid)
        bad = "## %s invalid fid\n";
    else if (m->appctx != fe)
        bad = "## %s invalid appctx\n";
    else if (fe->layer == 4 && fe->proto == 6 && m->type != 0)
        bad = "## %s invalid fsm type tcp\n";
    else if (fe->layer == 4 && fe->proto == 17 && m->type != 1)
        bad = "## %s invalid fsm type udp\n";
    if (bad) {
        FSM_LOG(QKDEBUG_ERROR, bad, caller);
        crank_dump(ce, fe);
        if (fe) {
            fe->flags |= VNS_FF_FSM_FAILED;
            vns_gen_destroy_flow(fe, fe->cid);
        }
        return 0xFFFFFFFFu;
    }
    vns_fsm_desc_t *d = &vns_fsm_desc[m->type];
    if (!d->matrix)
        return 0xFFFFFFFFu;
    vns_fsm_event_ctx_t ec{1, 0, m};
    uint32_t result = 0;
    uint8_t e = event;
    for (;;) {
        ec.next_event = 0;
        if (e >= d->default_event || m->state > d->invalid_state) {
            FSM_LOG(QKDEBUG_ERROR, "%s: %d  %d \n", "vns_fsm_crank_with_check", (int)e, (int)m->state);
            return 0xFFFFFFFFu;
        }
        const vns_fsm_transition_t *r = d->matrix[m->state][e];
        if (!r)
            return 0xFFFFFFFFu;
        m->event = e;
        if (r->handler) {
            fe->tmr_entry.remaining_ticks = 0;
            result = r->handler(&ec, r, m->appctx, arg);
        }
        if (ec.apply) {
            const uint8_t old = m->state;
            m->state = r->newstate;
            if (old != r->newstate && d->print)
                d->print(m->appctx, r);
        }
        if (!ec.next_event)
            return result;
        e = ec.next_event;
    }
}

void vns_fsm_dump(uint32_t type, char *buf)
{
    if (type != 0 || !buf || !vns_fsm_desc[0].matrix)
        return;
    const vns_fsm_desc_t *d = &vns_fsm_desc[0];
    char *at = buf;
    for (uint32_t s = 0; s < d->num_states; s++) {
        at += snprintf(at, 120, "# %s:\n", d->state_names[s]);
        for (uint32_t e = 0; e < d->num_events; e++) {
            const vns_fsm_transition_t *r = d->matrix[s][e];
            at += snprintf(at, 120, "  %-16s : %-12s\n", r ? d->event_names[r->event] : "-",
                           r ? d->state_names[r->newstate] : "-");
        }
    }
}
