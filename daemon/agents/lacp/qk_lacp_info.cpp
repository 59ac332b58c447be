// The supervisor's LACP requests: uplink information (148527), channel
// information with every member (148528) and clearing the channels'
// counters (148530).
#include <cstdio>
#include <cstring>
#include <ctime>

#include "qk_lacp_info.h"
#include "agents/lacp/qk_lacp.h"
#include "agents/port/qk_port_agent.h"
#include "dpa_call.h"
#include "hsw_agents_msg_api.h"
#include "if_index.h"
#include "qk_agent.h"
#include "qk_assert.h"

namespace {

// Answers three supervisor requests about LACP: state and counters of single uplinks, the same for
// whole channels with their members, and a reset of a channel's counters. Each handler has
// take_request decode and check the message, builds a response, lets respond send the encoded form
// and then frees everything. The two information handlers go over the requested interfaces twice,
// first to size the buffer and then to fill it, so both passes must pick the same entries. A
// request refused after decoding gets no answer, yet its handler returns 0.
constexpr uint32_t MAX_IFS = 10, REC_LEN = sizeof(hsw_agents_eth_lacp_info_t);
// The only interface type each request accepts, compared with its f105 field: the uplink request
// takes 37, the two channel requests take 22.
constexpr uint8_t IF_TYPE_PORT_CHANNEL = 22, IF_TYPE_MOD_ETH = 37;

// Log formats for the ways a request can fail. parse and zero take the function name only, type
// adds a hexadecimal value and large a decimal one, so replacements must keep those arguments.
struct req_texts {
    const char *parse, *zero, *type, *large;
};
const req_texts eth_texts = {
    "LACP_AGENT_INTERNAL_ERR %s: Failed to parse Get LACP ETH info Request \n",
    "LACP_AGENT_INTERNAL_ERR %s: Num entries 0 in GET LACP ETH Info Req, ignoring\n",
    "LACP_AGENT_INTERNAL_ERR %s: IF TYPE in GET LACP ETH Info Req %x, ignoring\n",
    "LACP_AGENT_INTERNAL_ERR %s: Num Requests in GET LACP ETH Info Req %d, too large\n"};
const req_texts chan_texts = {
    "LACP_AGENT_INTERNAL_ERR %s: Failed to parse Get LACP CHANNEL info Request \n",
    "LACP_AGENT_INTERNAL_ERR %s: Num entries 0 in GET LACP CHANNEL Info Req, ignoring\n",
    "LACP_AGENT_INTERNAL_ERR %s: IF TYPE in GET LACP CHANNEL Info Req %x, ignoring\n",
    "LACP_AGENT_INTERNAL_ERR %s: Num Requests in GET LACP CHANNEL Info Req %d, too large\n"};
const req_texts clear_texts = {
    "LACP_AGENT_INTERNAL_ERR %s: Failed to parse LACP CLEAR COUNTERS Request \n",
    "LACP_AGENT_INTERNAL_ERR %s: Num entries 0 in LACP CLEAR COUNTERS Req, ignoring\n",
    "LACP_AGENT_INTERNAL_ERR %s: IF TYPE in LACP CLEAR COUNTERS Req %x, ignoring\n",
    "LACP_AGENT_INTERNAL_ERR %s: Num Requests in LACP CLEAR COUNTERS Req %d, too large\n"};

// The request decoded and checked: null when it gets no answer (*rc then
// is the handler's result).
hsw_agents_get_lacp_info_req_t *take_request(const char *fn, uint32_t opcode, uint32_t want, const void *payload,
                                             uint32_t length, uint8_t if_type, const req_texts &t, int *rc)
{
    LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s(opcode %d, reqlen %d)\n", fn, (int)opcode, (int)length);
    *rc = -1;
    // rc stays -1 for a wrong opcode or a message that cannot be decoded. It becomes 0 once
    // decoding worked, so a refused request is ignored rather than reported as an error.
    if (opcode != want)
        return nullptr;
    hsw_agents_get_lacp_info_req_t *r = nullptr;
    // A TLV array starts with its 4-byte count: shorter is no request.
    if (!payload || length < 4 || hsw_agents_get_lacp_info_req_to_struct(&r, payload, (int)length, 0) != 0 || !r) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, t.parse, fn);
        hsw_agents_free_msg_data(r, 0);
        return nullptr;
    }
    *rc = 0;
    // Checked in this order, with only the first problem logged: no entries, wrong interface type,
    // more than MAX_IFS entries. Ten entries pass and eleven are refused, which also bounds the
    // response sizes worked out later.
    bool refused = true;
    if (r->num_entries == 0)
        LACP_AGENT_LOG(QKDEBUG_ERROR, t.zero, fn);
    else if (r->f105 != if_type)
        LACP_AGENT_LOG(QKDEBUG_ERROR, t.type, fn, r->f105);
    else if (r->num_entries > MAX_IFS)
        LACP_AGENT_LOG(QKDEBUG_ERROR, t.large, fn, (int)r->num_entries);
    else
        refused = false;
    if (refused) {
        hsw_agents_free_msg_data(r, 0);
        return nullptr;
    }
    LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: Num Requests %d\n", fn, (int)r->num_entries);
    // The caller now owns the decoded request and frees it on every path out.
    return r;
}

void fill_proto(hsw_agents_lacp_proto_t *out, const qk_lacp_port_info &i)
{
    out->element.sys_id.priority = i.sys_priority;
    std::memcpy(out->element.sys_id.mac, i.sys_mac, 6);
    out->element.key = i.key;
    out->element.port_id.priority = i.port_priority;
    out->element.port_id.number = i.port_number;
    // One field a state bit, bit 0 first.
    uint8_t *const s[8] = {&out->state.s107, &out->state.s108, &out->state.s109, &out->state.s110,
                           &out->state.s111, &out->state.s112, &out->state.s113, &out->state.s114};
    // Spreads the state byte over eight fields. With state 0x3D, bits 0, 2, 3, 4 and 5 are set, so
    // s107, s109, s110, s111 and s112 become 1 and s108, s113 and s114 become 0.
    for (int b = 0; b < 8; b++)
        *s[b] = (uint8_t)((i.state >> b) & 1);
}

// The LACP channel entry of a port-channel interface index, or null.
qk_lacp_channel_entry_t *channel_of(const char *fn, uint32_t i, uint32_t if_index)
{
    uint16_t chan = 0;
    if_index_port_channel_get_channel_num(if_index, &chan);
    LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: req->info[%d].ifindex(%08x) :: chann(%d) \n", fn, (int)i, if_index, chan);
    // Reset after a failed query as well, so a half-written index is not used. The bound below
    // then keeps the lookup inside the channel table and leaves c null for an unknown channel.
    uint32_t pce = QK_LACP_NO_CHANNEL;
    if (qk_lacp_dp_get_u32(QK_LACP_OP_GET_PCE_INDEX_FROM_CHANNEL, chan, &pce) != 0)
        pce = QK_LACP_NO_CHANNEL;
    qk_lacp_channel_entry_t *c = nullptr;
    if (pce < QK_LACP_MAX_CHANNELS)
        qk_lacp_db_get_pc(pce, &c);
    return c;
}

// Sends only if encoding worked; otherwise the supervisor gets no answer. fail must take the
// function name and sent the length. out stays the caller's to free.
void respond(const char *fn, qk_hzq_req_t *req, int built, void *out, int32_t len, const char *fail, const char *sent)
{
    if (built != 0) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, fail, fn);
        return;
    }
    LACP_AGENT_LOG(QKDEBUG_DEBUG, sent, (int)len);
    if (qk_agent_send_response(req, out, (uint32_t)len) < 0)
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: send failed\n", fn);
}

// Memory comes from qk_lacp_heap and has to go back there. The zeroing means that records or
// fields a handler skips are sent as zeros.
void *alloc_zeroed(uint32_t size)
{
    void *p = qk_heap_alloc(qk_lacp_heap, size);
    if (p)
        std::memset(p, 0, size);
    return p;
}

}  // namespace

void qk_lacp_fill_proto_info(hsw_agents_lacp_proto_t *out, const qk_lacp_port_info *info) { fill_proto(out, *info); }

void qk_lacp_fill_eth_info(uint32_t if_index, hsw_agents_eth_lacp_info_t *rec, const qk_lacp_port_entry_t *p)
{
    // 4096 is reported when the channel number cannot be found; it is set again after a failure in
    // case the query changed it.
    uint32_t chan = 4096;
    if (qk_lacp_dp_get_u32(QK_LACP_OP_GET_CHANNEL_NUMBER, p->config.channel_no, &chan) != 0)
        chan = 4096;
    // Comes before the fields are filled: it supplies the end of the last_change text and a
    // since_change of 0 for a port that has not aggregated.
    std::memset(rec, 0, sizeof *rec);
    LACP_AGENT_LOG(QKDEBUG_DEBUG, "Filling in LACP ETH info for LTL %d\n", (int)p->config.ltl);
    rec->if_index = if_index;
    rec->f103 = chan;
    // Treats the counters as one array starting at c124, so the record needs QK_LACP_NUM_STATS
    // consecutive 64-bit fields there, in the order of p->stats.
    uint64_t *c = &rec->stats.c124;
    for (uint32_t i = 0; i < QK_LACP_NUM_STATS; i++)
        c[i] = p->stats[i];
    rec->proto_flags = qk_lacp_proto_set_flags(p, nullptr);
    time_t at = (time_t)p->agg_sec;
    struct tm tm_at;
    // asctime_r needs at least 26 bytes and ends its text with a newline. If the conversion fails
    // the text stays empty.
    char text[32] = {};
    if (localtime_r(&at, &tm_at))
        asctime_r(&tm_at, text);
    // Copies one byte less than the field holds, so the last byte keeps its zero and the text is
    // always terminated.
    std::memcpy(rec->last_change, text, sizeof rec->last_change - 1);
    if (p->agg_sec || p->agg_usec) {
        uint32_t now = 0, us = 0;
        qk_lacp_utils_now(&now, &us);
        // Guards against a clock set back: aggregated at 940 and read at 1000 gives 60, but read
        // at 900 it gives 0 instead of wrapping to 4294967256.
        rec->since_change = now >= p->agg_sec ? now - p->agg_sec : 0;
    }
    // Bounded by the field, so a long LAG text is cut but still terminated.
    std::snprintf(rec->lag_id, sizeof rec->lag_id, "%s", qk_lacp_get_lag_id_str(&p->lag_id));
    fill_proto(&rec->proto133, p->actor);
    fill_proto(&rec->proto134, p->partner);
}

// Walks the channel's member list and zeroes only the counters; state, timers and partner data of
// the ports stay as they are.
void qk_lacp_clear_channel_counters(qk_lacp_channel_entry_t *c)
{
    for (qk_lacp_port_entry_t *p = c->port_list; p; p = p->next) {
        LACP_AGENT_LOG(QKDEBUG_DEBUG, "Clearing Stats for [Channel %d, LTL %d]\n", (int)c->channel_no,
                       (int)p->config.ltl);
        std::memset(p->stats, 0, sizeof p->stats);
    }
}

// Answers with one record for each requested uplink that has an LACP port, in request order.
// Others are skipped without an error, and an interface asked for twice gets two records.
int qk_lacp_agent_get_eth_info(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = "qk_lacp_agent_get_eth_info";
    int rc = 0;
    hsw_agents_get_lacp_info_req_t *r = take_request(fn, opcode, 148527, payload, length, IF_TYPE_MOD_ETH, eth_texts, &rc);
    if (!r)
        return rc;
    uint32_t n = 0;
    for (uint32_t i = 0; i < r->num_entries; i++) {
        uint32_t ltl = qk_ifindex_to_lltl(r->entries[i].if_index);
        if (qk_lacp_is_phy_ltl(ltl)) {
            LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s: req->info[%d].ifindex(%08x) :: ltl(%d) \n", fn, (int)i,
                           r->entries[i].if_index, (int)ltl);
            // Must use the same tests as the filling loop below, since n fixes the size of the
            // buffer.
            if (qk_lacp_db_get_port(ltl))
                n++;
        }
    }
    LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s:Found %d entries \n", fn, (int)n);
    // 8 bytes of token and count, then the records. With n at 0 this is still a valid, empty
    // response; with 3 it is 8 + 3 * REC_LEN.
    uint32_t size = 8 + REC_LEN * n;
    auto *rsp = static_cast<hsw_agents_get_lacp_eth_info_rsp_t *>(alloc_zeroed(size));
    if (!rsp) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_E2 %s/%d: Failed to alloc rsp\n", fn, __LINE__);
        hsw_agents_free_msg_data(r, 0);
        return 0;
    }
    rsp->token = r->token;
    rsp->num_entries = n;
    uint32_t cnt = 0;
    bool ok = true;
    for (uint32_t i = 0; i < r->num_entries && ok; i++) {
        uint32_t ltl = qk_ifindex_to_lltl(r->entries[i].if_index);
        if (!qk_lacp_is_phy_ltl(ltl))
            continue;
        qk_lacp_port_entry_t *p = qk_lacp_db_get_port(ltl);
        if (!p) {
            LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s(%d):LACP port does not exist for LTL %d\n", fn, __LINE__, (int)ltl);
            continue;
        }
        // QK_ASSERT is true when its condition does not hold, so this branch is the failure case.
        // It stops before writing past the n records allocated, and no response is sent.
        if (QK_ASSERT(cnt < n)) {
            LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s/%d: current count (%d) exceeds num (%d) allocated\n",
                           fn, __LINE__, (int)cnt, (int)n);
            ok = false;
            break;
        }
        qk_lacp_fill_eth_info(r->entries[i].if_index, &rsp->entries[cnt++], p);
    }
    if (ok) {
        void *out = nullptr;
        int32_t len = 0;
        int b = hsw_agents_build_get_lacp_eth_info_rsp(rsp, &out, &len);
        respond(fn, req, b, out, len, "LACP_AGENT_INTERNAL_ERR %s: Failed to prepare response for GET_LACP_ETH_INFO\n",
                "Sending LACP ETH INFO Rsp :: pld_size %d\n");
        // Three owners at the end: the encoded message and the decoded request are freed as
        // message data, the response structure goes back to the LACP heap.
        hsw_agents_free_msg_data(out, 0);
    }
    hsw_agents_free_msg_data(r, 0);
    qk_heap_free(qk_lacp_heap, rsp);
    return 0;
}

// Packs the channels one after another, each an 8-byte header followed by its members' records, so
// a record's place depends on the member counts of the channels before it.
int qk_lacp_agent_get_channel_info(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = "qk_lacp_agent_get_channel_info";
    int rc = 0;
    hsw_agents_get_lacp_info_req_t *r =
        take_request(fn, opcode, 148528, payload, length, IF_TYPE_PORT_CHANNEL, chan_texts, &rc);
    if (!r)
        return rc;
    uint32_t chans = 0, ifs = 0;
    for (uint32_t i = 0; i < r->num_entries; i++)
        if (qk_lacp_channel_entry_t *c = channel_of(fn, i, r->entries[i].if_index)) {
            chans++;
            // A negative member count is taken as 0, so it cannot turn into a huge unsigned size.
            ifs += c->num_ifs > 0 ? (uint32_t)c->num_ifs : 0;
        }
    LACP_AGENT_LOG(QKDEBUG_DEBUG, "%s:Found %d matching pos, %d eth ports \n", fn, (int)chans, (int)ifs);
    // The channel records follow the 12-byte header at the records'
    // alignment, as the response's encoder walks them.
    constexpr uint32_t HDR = (12 + alignof(hsw_agents_chann_lacp_info_t) - 1) & ~(alignof(hsw_agents_chann_lacp_info_t) - 1);
    // Two channels with 3 and 1 members need HDR + 16 + 4 * REC_LEN bytes. HDR is 12 rounded up to
    // the record alignment: 16 if that is 8, 12 if it is 4.
    uint32_t size = HDR + 8 * chans + REC_LEN * ifs;
    auto *buf = static_cast<uint8_t *>(alloc_zeroed(size));
    if (!buf) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_E2 %s/%d: Failed to alloc rsp\n", fn, __LINE__);
        hsw_agents_free_msg_data(r, 0);
        return 0;
    }
    auto *hdr = reinterpret_cast<hsw_agents_chann_lacp_info_rsp_data_t *>(buf);
    hdr->token = r->token;
    hdr->status = 0;
    hdr->num_entries = chans;
    // at moves through the buffer by a different step for each channel, so the records cannot be
    // indexed like an array.
    uint8_t *at = buf + HDR, *end = buf + size;
    for (uint32_t i = 0; i < r->num_entries; i++) {
        qk_lacp_channel_entry_t *c = channel_of(fn, i, r->entries[i].if_index);
        if (!c) {
            uint16_t chan = 0;
            if_index_port_channel_get_channel_num(r->entries[i].if_index, &chan);
            LACP_AGENT_LOG(QKDEBUG_DEBUG, "No channel found for Channel no(%d)\n", chan);
            continue;
        }
        if (at + 8 > end)
            break;
        // qk_lacp_fill_po_info
        auto *po = reinterpret_cast<hsw_agents_chann_lacp_info_t *>(at);
        std::memset(po, 0, sizeof *po);
        uint32_t room = c->num_ifs > 0 ? (uint32_t)c->num_ifs : 0;
        uint32_t slot = 0;
        if (qk_lacp_dp_get_u32(QK_LACP_OP_GET_CARD_NUMBER, 0, &slot) != 0) {
            LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s/%d: Failed to get slot no:\n", fn, __LINE__);
        } else {
            LACP_AGENT_LOG(QKDEBUG_DEBUG, "Filling in LACP Po info for channel %d\n", (int)c->channel_no);
            po->f136 = r->entries[i].if_index;
            uint32_t mbrs = 0;
            auto *recs = reinterpret_cast<hsw_agents_eth_lacp_info_t *>(at + 8);
            for (qk_lacp_port_entry_t *p = c->port_list; p; p = p->next, mbrs++) {
                // Members beyond the reserved room are not written but still counted, because
                // continue runs the loop's mbrs++.
                if (mbrs >= room)
                    continue;
                uint32_t ltl = p->config.ltl;
                if_index_t ifx = 0;
                // Uplink LTLs start at 18 while ports count from 0 here: LTL 20 becomes port 2.
                // Any other LTL becomes port 0.
                if_index_hsw_eth_init(&ifx, (uint16_t)slot, (uint8_t)(qk_lacp_is_phy_ltl(ltl) ? ltl - 18 : 0), 0);
                qk_lacp_fill_eth_info(ifx, &recs[mbrs], p);
            }
            if (QK_ASSERT(mbrs == (uint32_t)c->num_ifs))
                LACP_AGENT_LOG(QKDEBUG_ERROR,
                               "LACP_AGENT_INTERNAL_ERR %s/%d: Num mbrs iterated(%d) does not match Chann(%d)'s "
                               "num_ifs(%d)\n",
                               fn, __LINE__, (int)mbrs, (int)c->channel_no, (int)c->num_ifs);
            else
                po->num_mbrs = mbrs;
        }
        at += 8 + REC_LEN * room;
    }
    void *out = nullptr;
    int32_t len = 0;
    int b = hsw_agents_build_get_lacp_channel_info_rsp(reinterpret_cast<hsw_agents_get_lacp_channel_info_rsp_t *>(buf),
                                                       &out, &len);
    respond(fn, req, b, out, len, "LACP_AGENT_INTERNAL_ERR %s: Failed to prepare response for GET_LACP_CHANNEL_INFO\n",
            "Sending LACP CHANNEL INFO Rsp :: pld_size %d\n");
    hsw_agents_free_msg_data(out, 0);
    hsw_agents_free_msg_data(r, 0);
    qk_heap_free(qk_lacp_heap, buf);
    return 0;
}

// Clears the counters of every member of each requested channel. Unknown channels are skipped, and
// the answer still carries status 0.
int qk_lacp_agent_clear_counters(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = "qk_lacp_agent_clear_counters";
    int rc = 0;
    hsw_agents_get_lacp_info_req_t *r =
        take_request(fn, opcode, 148530, payload, length, IF_TYPE_PORT_CHANNEL, clear_texts, &rc);
    if (!r)
        return rc;
    for (uint32_t i = 0; i < r->num_entries; i++)
        if (qk_lacp_channel_entry_t *c = channel_of(fn, i, r->entries[i].if_index))
            qk_lacp_clear_channel_counters(c);
    // Of fixed size and kept on the stack, so only the encoded message and the request need
    // freeing.
    hsw_agents_lacp_clear_counters_rsp_t rsp{};
    rsp.token = r->token;
    rsp.status = 0;
    void *out = nullptr;
    int32_t len = 0;
    int b = hsw_agents_build_lacp_clear_counters_rsp(&rsp, &out, &len);
    respond(fn, req, b, out, len, "LACP_AGENT_INTERNAL_ERR %s: Failed to prepare response for CLEAR LACP COUNTERS\n",
            "Sending LACP CLEAR COUNTERS Rsp :: pld_size %d\n");
    hsw_agents_free_msg_data(out, 0);
    hsw_agents_free_msg_data(r, 0);
    return 0;
}
