// The packet-capture filters: one slot of byte code and text for each of the
// ingress, egress, drop and pre-ingress capture stages, set by the capture
// tool (operations 661-663) and evaluated at the capture points.
//
// The byte code is a prefix sequence of tokens, each its operands followed
// by its 16-bit opcode (little-endian), read from the end backwards. The text
// "Unspecified" means the stage has no filter: every frame matches.
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "capture/qk_hsw_filter.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_rwlock.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qk_byteorder.h"
#include "capture/qk_capture_log.h"

namespace {

// Decides for a capture point whether a frame passes the filter of its stage. The three operations
// store byte code and text in a stage's slot or read the text back, and prefix_evaluation runs the
// code on a packet context. evaluate walks the tokens backwards, asks operand_size how far to step
// and decide for the value, and decide has missing header fields parsed on demand. One lock covers
// all slots: setters and the clear take it for writing, evaluation and the text reader for
// reading. qk_hsw_filter_init must come before any of these.
constexpr uint32_t QK_FILTER_SLOTS = 4;
constexpr uint32_t QK_FILTER_CODE_MAX = 256;
constexpr uint32_t QK_FILTER_TEXT_MAX = 1024;
// 256 bytes of code hold at most 128 tokens, as each takes at least its 2-byte opcode, and a token
// pushes at most one value. With QK_FILTER_CODE_MAX above 512 the bound check in evaluate could
// start dropping values.
constexpr uint32_t QK_FILTER_STACK = 256;
constexpr uint32_t QK_FILTER_LOCK_RANK = 4;
// Compared with the whole stored text, so a stage goes back to matching every frame when operation
// 662 stores exactly this.
constexpr const char *QK_FILTER_NONE = "Unspecified";

struct qk_pkt_filter {
    // Bytes of code in use; evaluate starts from this end and works down to 0.
    uint32_t length;
    uint8_t code[QK_FILTER_CODE_MAX];
    char text[QK_FILTER_TEXT_MAX];
};

qk_pkt_filter filter_data[QK_FILTER_SLOTS];
qk_rwlock_t qk_filter_lock;

int qk_get_stage_index(uint32_t stage)
{
    // The stage numbers equal the filter ids of the ingress, egress, drop and pre-ingress switches
    // in the capture operations; the slots are numbered densely from 0 to 3.
    switch (stage) {
    case 1: return 0;
    case 2: return 1;
    case 8: return 2;
    case 11: return 3;
    default:
        FILTER_LOG(0x80, "FILTER_CAP_STAGE %s: Filter does not exist for stage - %d\n", __func__, (int)stage);
        return -1;
    }
}

// The slot without the message of an unknown stage (the operations answer
// 4 silently).
int slot_quiet(uint32_t stage)
{
    // Must stay in step with qk_get_stage_index: the setters use this mapping and
    // prefix_evaluation the other, so a difference would store a filter in one slot and evaluate
    // another.
    switch (stage) {
    case 1: return 0;
    case 2: return 1;
    case 8: return 2;
    case 11: return 3;
    default: return -1;
    }
}

// An address operand (network order) as a host-order number.

// Operand bytes of a valid opcode, -1 for an invalid one.
int operand_size(uint16_t op)
{
    // The size tells how far to step back from an opcode, so a wrong one would misplace every
    // token in front of it. The hex bytes 50 00 29 00 are one token: opcode 41 at the end,
    // preceded by 2 operand bytes holding source port 80.
    switch (op) {
    case 32: case 33: case 34: return 4;
    case 35: case 36: case 37: return 8;
    case 38: case 39: case 40: return 6;
    case 41: case 42: case 43: return 2;
    case 44: case 45: case 46: return 4;
    case 47: return 1;
    case 48: return 2;
    case 49: case 50: case 51: case 58: return 0;
    case 52: case 53: return 4;
    case 55: case 56: case 57: return 8;
    default: return -1;
    }
}

// The header fields an IPv4 test needs.
qk_hdr_field_mask ipv4_group(uint16_t op)
{
    switch (op) {
    case 32: case 35: case 55: return QK_HF_IP_SA;
    case 33: case 36: case 56: case 50: return QK_HF_IP_DA;
    case 34: case 37: case 57: return QK_HF_IP_SA | QK_HF_IP_DA;
    case 41: case 44: return QK_HF_L4_SPORT;
    case 42: return QK_HF_L4_DPORT;
    case 43: case 45: case 46: return QK_HF_L4_SPORT | QK_HF_L4_DPORT;
    case 47: return QK_HF_IP_PROTO;
    case 49: return QK_HF_ENCAP_TYPE | QK_HF_ETHERTYPE;
    default: return 0;
    }
}

// Adds the group to the context's match mask and parses what is missing.
int qk_filter_need_fields(qk_packet_context *c, qk_hdr_field_mask group)
{
    // The match mask grows even when the fields are parsed already or the parse fails. The parser
    // runs when at least one bit of the group is missing, and callers take a result of 0 as fields
    // not available.
    c->match_mask |= group;
    if ((c->parsed_mask & group) == group)
        return 1;
    return qk_packet_parse_header(c, group);
}

bool in_range(uint32_t v, uint32_t lo, uint32_t hi)
{
    return lo <= v && v <= hi;
}

const uint8_t QK_BCAST_MAC[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// The test of an IPv4 token on a parsed context; o points at its operands.
int32_t ipv4_test(uint16_t op, const uint8_t *o, const qk_packet_context *c)
{
    uint32_t sa = c->ip_sa, da = c->ip_da;
    // The port tests need this: for a frame of another layer-4 type they give 0 whatever the port
    // fields hold.
    bool l4 = c->l4_type == QK_L4_TCPUDP;
    uint16_t sp = c->l4_sport, dp = c->l4_dport;
    switch (op) {
    case 32: return sa == qk_get_be32(o);
    case 33: return da == qk_get_be32(o);
    case 34: return sa == qk_get_be32(o) || da == qk_get_be32(o);
    case 35: return ((sa ^ qk_get_be32(o + 4)) & qk_get_be32(o)) == 0;
    case 36: return ((da ^ qk_get_be32(o + 4)) & qk_get_be32(o)) == 0;
    case 37: return ((sa ^ qk_get_be32(o + 4)) & qk_get_be32(o)) == 0 || ((da ^ qk_get_be32(o + 4)) & qk_get_be32(o)) == 0;
    case 41: return l4 && sp == qk_get_le16(o);
    case 42: return l4 && dp == qk_get_le16(o);
    case 43: return l4 && (sp == qk_get_le16(o) || dp == qk_get_le16(o));
    // The upper bound comes first and the lower second, both inclusive: operands 8080 and 80
    // accept source port 443. The address ranges of 55 to 57 use the same order.
    case 44: return l4 && in_range(sp, qk_get_le16(o + 2), qk_get_le16(o));
    case 45: return l4 && in_range(dp, qk_get_le16(o + 2), qk_get_le16(o));
    case 46: return l4 && (in_range(sp, qk_get_le16(o + 2), qk_get_le16(o)) || in_range(dp, qk_get_le16(o + 2), qk_get_le16(o)));
    case 47: return c->ip_proto == o[0];
    // Reached for IPv4 frames alone; token 58 makes the same comparison without asking for the
    // layer-3 type.
    case 49: return memcmp(c->da, QK_BCAST_MAC, 6) == 0;
    case 50: return (da >> 28) == 0xE;
    case 55: return in_range(sa, qk_get_be32(o + 4), qk_get_be32(o));
    case 56: return in_range(da, qk_get_be32(o + 4), qk_get_be32(o));
    case 57: return in_range(sa, qk_get_be32(o + 4), qk_get_be32(o)) || in_range(da, qk_get_be32(o + 4), qk_get_be32(o));
    default: return 0;
    }
}

// One token: 1 or 0 into *value, or -1 when the layer-2 fields cannot be
// had (the evaluation then fails).
int decide(uint16_t op, const uint8_t *o, qk_packet_context *c, int32_t *value)
{
    // The MAC address tests read the context's addresses directly and ask for no parse.
    switch (op) {
    case 38: *value = memcmp(c->sa, o, 6) == 0; return 0;
    case 39: *value = memcmp(c->da, o, 6) == 0; return 0;
    case 40: *value = memcmp(c->sa, o, 6) == 0 || memcmp(c->da, o, 6) == 0; return 0;
    case 52:
    case 53:
        // The length decides per frame: no other frame may share it.
        c->modified = 1;
        *value = op == 52 ? c->len <= qk_get_le32(o) : c->len > qk_get_le32(o);
        return 0;
    case 48:
        // For this token a missing EtherType fails the whole evaluation, whereas tokens 51 and 58
        // take it as no match.
        if (!c->platform_pkt || !qk_filter_need_fields(c, QK_HF_ETHERTYPE))
            return -1;
        *value = c->ethertype == qk_get_le16(o);
        return 0;
    case 51:
    case 58:
        if (!c->platform_pkt || !qk_filter_need_fields(c, QK_HF_ETHERTYPE))
            *value = 0;
        else
            *value = op == 51 ? c->mcast != 0 : memcmp(c->da, QK_BCAST_MAC, 6) == 0;
        return 0;
    default:
        break;
    }
    // The remaining opcodes are IPv4 tests. Not getting the type fields is an error, but a frame
    // that is not IPv4, or lacks the fields of its test, is just no match.
    if (!c->platform_pkt || !qk_filter_need_fields(c, QK_HF_ENCAP_TYPE | QK_HF_ETHERTYPE))
        return -1;
    if (c->l3_type != QK_L3_IPV4) {
        *value = 0;
        return 0;
    }
    qk_hdr_field_mask g = ipv4_group(op);
    if (g && !qk_filter_need_fields(c, g)) {
        *value = 0;
        return 0;
    }
    *value = ipv4_test(op, o, c);
    return 0;
}

uint32_t qk_set_packet_filter(uint32_t stage, void *buf, uint32_t *count)
{
    int slot = slot_quiet(stage);
    if (slot < 0)
        return QK_DPA_STATUS_NOPORT;
    if (!buf || !count) {
        FILTER_LOG(0x80, "FILTER_INVAL_ARGS Byte-stream/Length of the filter is NULL\n");
        return QK_DPA_STATUS_INVALID;
    }
    if (*count > QK_FILTER_CODE_MAX)
        return QK_DPA_STATUS_INVALID;
    qk_pkt_filter &f = filter_data[slot];
    qk_write_lock(&qk_filter_lock);
    // The text is left alone: while it still says "Unspecified" the stage goes on matching every
    // frame, and the new code counts only once operation 662 has stored another text.
    memset(f.code, 0, sizeof f.code);
    memcpy(f.code, buf, *count);
    f.length = *count;
    qk_write_unlock(&qk_filter_lock);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_filter_string(uint32_t stage, void *buf, uint32_t *count)
{
    int slot = slot_quiet(stage);
    if (slot < 0) {
        FILTER_LOG(0x01, "%s:stage = %d, stage_index = -1\n", __func__, (int)stage);
        return QK_DPA_STATUS_NOPORT;
    }
    if (!buf || !count) {
        FILTER_LOG(0x80, "FILTER_INVAL_ARGS Filter String/Length is NULL\n");
        return QK_DPA_STATUS_INVALID;
    }
    if (*count > QK_FILTER_TEXT_MAX)
        return QK_DPA_STATUS_INVALID;
    // A zero count keeps the old text; further down *count - 1 would wrap around to 4294967295.
    if (*count == 0)
        return QK_DPA_STATUS_OK;
    qk_pkt_filter &f = filter_data[slot];
    qk_write_lock(&qk_filter_lock);
    // The last byte of the count is reserved for the terminator. "Unspecified" has 11 characters
    // and needs a count of 12; with 11 the stored text is "Unspecifie", which no longer means no
    // filter.
    size_t n = strnlen(static_cast<const char *>(buf), *count - 1);
    memcpy(f.text, buf, n);
    f.text[n] = '\0';
    qk_write_unlock(&qk_filter_lock);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_filter_string(uint32_t stage, void *buf, uint32_t *count)
{
    int slot = slot_quiet(stage);
    if (slot < 0)
        return QK_DPA_STATUS_NOPORT;
    if (!buf || !count) {
        FILTER_LOG(0x80, "FILTER_INVAL_ARGS Filter String/Length is NULL\n");
        return QK_DPA_STATUS_INVALID;
    }
    if (*count == 0)
        return QK_DPA_STATUS_OK;
    char *out = static_cast<char *>(buf);
    qk_read_lock(&qk_filter_lock);
    // A short buffer gets a cut but terminated text: a count of 5 returns "Unsp". The count is not
    // updated.
    size_t n = strnlen(filter_data[slot].text, *count - 1);
    memcpy(out, filter_data[slot].text, n);
    out[n] = '\0';
    qk_read_unlock(&qk_filter_lock);
    return QK_DPA_STATUS_OK;
}

const qk_dpa_op_impl qk_filter_rows[] = {
    {661, "qk_set_packet_filter", nullptr, nullptr, qk_set_packet_filter, nullptr, 0, 0},
    {662, "qk_set_filter_string", nullptr, nullptr, qk_set_filter_string, nullptr, 0, 0},
    {663, "qk_get_filter_string", nullptr, nullptr, qk_get_filter_string, nullptr, 0, 0},
};

// The evaluation under the read lock.
int32_t evaluate(const qk_pkt_filter &f, qk_packet_context *ctx)
{
    // Comes before the context check, so a stage without a filter gives 1 even for a null context.
    if (strncmp(f.text, QK_FILTER_NONE, QK_FILTER_TEXT_MAX) == 0)
        return 1;
    if (!ctx)
        return 2;
    int32_t stack[QK_FILTER_STACK];
    int top = 0;
    const uint8_t *start = f.code;
    uint32_t pos = f.length;
    while (pos != 0) {
        // A single byte left over cannot hold an opcode: the length does not fit the tokens, and
        // the evaluation fails.
        if (pos < 2) {
            FILTER_LOG(0x10, " Beginning of the byte stream not found \n");
            return -1;
        }
        uint16_t op = qk_get_le16(start + pos - 2);
        pos -= 2;
        int size = operand_size(op);
        // The operand size of an unknown opcode is not known, so just its two bytes are passed
        // over and no value is pushed.
        if (size < 0) {
            FILTER_LOG(0x80, "FILTER_INVAL_OPCODE Invalid opcode[%d]\n", (int)op);
        } else {
            if (pos < (uint32_t)size) {
                FILTER_LOG(0x10, " Beginning of the byte stream not found \n");
                return -1;
            }
            pos -= (uint32_t)size;
            int32_t v = 0;
            if (decide(op, start + pos, ctx, &v) != 0)
                return -1;
            if (top < (int)QK_FILTER_STACK)
                stack[top++] = v;
        }
        if (top > 0)
            FILTER_LOG(0x10, "Top = %d Stack-top =stack[%d] %d \n", top, top - 1, stack[top - 1]);
    }
    // No value at all, as with a length of 0, counts as no match.
    if (top == 0)
        return 0;
    FILTER_LOG(0x10, "Result : stack[%d] = %d ,\n", top - 1, stack[top - 1]);
    FILTER_LOG(0x10, "Packet captured successfully \n");
    // The value pushed last belongs to the token nearest the start of the code.
    return stack[top - 1];
}

}  // namespace

// Gives 1 for a match, 0 for none, -1 for code that does not fit its length or fields that cannot
// be had, 2 for a null context on a stage with a filter, and 4 for an unknown stage, so non-zero
// alone does not mean a match. The read lock is held over the whole evaluation, header parsing
// included, so that no setter changes code or text midway.
int32_t prefix_evaluation(uint32_t stage, qk_packet_context *ctx)
{
    int slot = qk_get_stage_index(stage);
    if (slot < 0)
        return 4;
    qk_read_lock(&qk_filter_lock);
    int32_t r = evaluate(filter_data[slot], ctx);
    qk_read_unlock(&qk_filter_lock);
    return r;
}

void qk_clear_all_filters(void)
{
    qk_write_lock(&qk_filter_lock);
    for (qk_pkt_filter &f : filter_data) {
        f.length = 0;
        // Older code behind this byte can stay, because evaluate returns on the text below before
        // it looks at the code.
        f.code[0] = 0;
        memset(f.text, 0, sizeof f.text);
        strcpy(f.text, QK_FILTER_NONE);
    }
    qk_write_unlock(&qk_filter_lock);
}

uint32_t qk_hsw_filter_init(void)
{
    // The lock comes first since the clear takes it, and the rows last, so that an operation finds
    // the lock ready and each slot without a filter.
    qk_rwlock_init(&qk_filter_lock, QK_FILTER_LOCK_RANK);
    qk_clear_all_filters();
    return qk_dpa_op_register(qk_filter_rows, (uint32_t)std::size(qk_filter_rows)) == 0 ? 0 : 1;
}

void qk_hsw_filter_exit(void)
{
    // The rows go before the lock, which their handlers take.
    qk_dpa_op_unregister(qk_filter_rows, (uint32_t)std::size(qk_filter_rows));
    qk_rwlock_destroy(&qk_filter_lock);
}
