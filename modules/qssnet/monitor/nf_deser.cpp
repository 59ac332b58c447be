// The readers of a flow definition and a build object in their serialised
// form (little-endian words, packed records each led by its tag), and the
// check of the build's programs against the record they write: a program is
// taken only when every field it writes lies inside the record, its ops are
// known for their phase, its jumps stay inside it, a RETURN ends its key
// phase and every path of its update phase ends in a stop op.
#include <cstring>

#include <hsw/qk_nf_serial.h>

#include "monitor/qk_netflow.h"
#include "qk_byteorder.h"

namespace {

enum : uint32_t {
    TAG_FIELD = QK_NF_SER_FIELD,
    TAG_LIST = QK_NF_SER_FIELD_LIST,
    TAG_DEF = QK_NF_SER_FLOW_DEF,
    TAG_PROGRAM = QK_NF_SER_PROGRAM,
    TAG_BUILD = QK_NF_SER_BUILD,
};
constexpr uint32_t FIELD_LEN = QK_NF_SER_FIELD_LEN, LIST_HDR = QK_NF_SER_LIST_HDR, DEF_HDR = QK_NF_SER_DEF_HDR,
                   BUILD_HDR = QK_NF_SER_BUILD_HDR, PROGRAM_HDR = QK_NF_SER_PROGRAM_HDR;


}  // namespace

// The readers' debug-flag byte: error lines only, each with the reader's name
// and line.
uint32_t qk_debug_print_qknfdeserialize = QKDEBUG_DEFAULT_FLAGS;

// The function name and line go in as the first two arguments, so each message must start its
// conversions with %s and %d; further arguments follow those. __LINE__ is that of the use, which
// tells apart the errors of one reader.
#define DESER_ERR(fmt, ...) QK_LOG(qk_debug_print_qknfdeserialize, 0x01, fmt, __func__, __LINE__, ##__VA_ARGS__)

// Reads one field record of six words: the tag, then id, type, size, offset and param. The handle
// must point to a null pointer and is filled only on success, so after a failure the caller has
// nothing to free. Whether the field lies inside the flow record is settled later, in
// qk_nf_flow_def_deserialize, where the record size is known.
int32_t qk_nf_flow_def_field_deserialize(flow_def_field **handle, const uint8_t *buf, int64_t remaining)
{
    if (!buf || !handle || *handle) {
        DESER_ERR("DESERIALIZATION_INV_ARGS %s/%d: Invalid args");
        return -1;
    }
    // The comparison is signed on purpose: the list reader passes what is left after the earlier
    // fields, and a result below zero has to count as too short. Unsigned, it would look like a
    // huge buffer.
    if (remaining < (int64_t)FIELD_LEN) {
        DESER_ERR("DESERIALIZATION_INV_ARGS %s/%d: serialize buffer corrupted");
        return -1;
    }
    flow_def_field *f = nullptr;
    if (int st = qk_nf_flow_def_field_create(&f, qk_netflow_heap); st != 0) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: flow_def_field create failed returned error %d", st);
        return -1;
    }
    // The field already exists at this point, so a wrong tag has to delete it before returning.
    if (qk_get_le32(buf) != TAG_FIELD) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: type mismatch");
        flow_def_field_delete(&f);
        return -1;
    }
    f->id = qk_get_le32(buf + 4);
    f->type = qk_get_le32(buf + 8);
    f->size = qk_get_le32(buf + 12);
    f->offset = qk_get_le32(buf + 16);
    f->param = qk_get_le32(buf + 20);
    *handle = f;
    return 0;
}

namespace {

// Destroys the list with its fields and empties the handle.
void list_destroy(flow_def_field_list **handle)
{
    qk_nf_flow_def_field_list_clear_destroy(handle, qk_netflow_heap);
}

}  // namespace

// Builds the list from its header and the n field records packed behind it. The handle must come
// in null; it takes the list before the fields are read, so a later failure can destroy the list
// together with the fields already added and leave the handle empty again. On success the caller
// owns the list, which may hold no fields.
int32_t qk_nf_flow_def_field_list_deserialize(flow_def_field_list **handle, const uint8_t *buf, uint32_t len)
{
    if (!buf || !handle || *handle || len < LIST_HDR) {
        DESER_ERR("DESERIALIZATION_INV_ARGS %s/%d: Invalid args");
        return -1;
    }
    if (qk_get_le32(buf) != TAG_LIST) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: corrupted serialized buffer");
        return -1;
    }
    flow_def_field_list *l = nullptr;
    if (int st = qk_nf_flow_def_field_list_create(&l, qk_netflow_heap); st != 0) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: Flow def field list create failed %d", st);
        return -1;
    }
    // The writer's list number and maximum; its flags and element count
    // are not taken: the count is that of the fields appended below.
    l->list_number = qk_get_le32(buf + 4);
    // The words at 14 and 18 are not four-byte aligned within the record, so they have to be read
    // through qk_get_le32 and not through a struct or a word pointer. The maximum must be set
    // before the first add, which is checked against it.
    l->max_count = qk_get_le32(buf + 14);
    uint32_t n = qk_get_le32(buf + 18);
    *handle = l;
    const uint32_t field_len = qk_nf_flow_def_field_serialized_len();
    // The product is taken in 64 bits so that a huge count cannot wrap past the test: a field_len
    // of 24 and an n of 0x20000000 give 0x300000000, which 32 bits would cut to 0. Passing it also
    // keeps the 32-bit field_len * i of the loop from wrapping.
    if ((uint64_t)n * field_len > len) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: serialized buffer corrupted");
        list_destroy(handle);
        return -1;
    }
    if (n == 0)
        return 0;
    for (uint32_t i = 0; i < n; i++) {
        flow_def_field *f = nullptr;
        // The test above leaves the list header out of its sum; the exact bound is the remaining
        // length passed here, from which the header and the earlier fields are taken off. A last
        // field that runs over the end is refused by the field reader.
        if (qk_nf_flow_def_field_deserialize(&f, buf + LIST_HDR + field_len * i,
                                             (int64_t)len - LIST_HDR - (int64_t)field_len * i) != 0) {
            DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: flow def field deserialize failed for field num %d", n - i);
            list_destroy(handle);
            return -1;
        }
        // A list at the writer's maximum refuses the field: the stream is
        // refused with it.
        if (qk_nf_flow_def_field_list_add(l, f, 1) != 0) {
            flow_def_field_delete(&f);
            DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: flow def field deserialize failed for field num %d", n - i);
            list_destroy(handle);
            return -1;
        }
    }
    return 0;
}

// Copies one program's code into memory owned by the slot; the bytes are not interpreted until
// qk_nf_build_check. Returns 0 on success and 1 on failure, unlike the flow definition readers,
// which return -1.
uint32_t qk_nf_fnf_build_program_deserialize(fnf_build_program *slot, const uint8_t *buf, int64_t remaining)
{
    if (!buf || !slot || remaining < (int64_t)PROGRAM_HDR) {
        DESER_ERR("DESERIALIZATION_INV_ARGS %s/%d: Invalid param");
        return 1;
    }
    if (qk_get_le32(buf) != TAG_PROGRAM) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: Type error");
        return 1;
    }
    uint32_t l = qk_get_le32(buf + 4);
    slot->length = l;
    // Signed 64-bit arithmetic again: the header is known to fit, so the right side is zero or
    // more, and a length near the 32-bit limit is compared at its full value.
    if ((int64_t)l > remaining - (int64_t)PROGRAM_HDR) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: size error");
        return 1;
    }
    // An empty program still gets one byte, so a null pointer from the allocator means failure and
    // nothing else.
    slot->code = static_cast<uint8_t *>(QK_NF_ALLOC(l ? l : 1));
    if (!slot->code) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: ptr NULL");
        return 1;
    }
    memcpy(slot->code, buf + PROGRAM_HDR, l);
    return 0;
}

namespace {

// ---- Program shape ----

// Width written by an op of the key phase (0: the op is no key op).
uint32_t key_width(uint32_t op)
{
    switch (op) {
    case FNF_BUILD_CMD_OP_SET_DATALINK_MAC_SRC_ADDR:
    case FNF_BUILD_CMD_OP_SET_DATALINK_MAC_DST_ADDR:
        return 6;
    case FNF_BUILD_CMD_OP_SET_DATALINK_DOT1Q_VLAN:
    case FNF_BUILD_CMD_OP_SET_DATALINK_ETHERTYPE:
    case FNF_BUILD_CMD_OP_SET_TRNS_SRC_PORT:
    case FNF_BUILD_CMD_OP_SET_TRNS_DST_PORT:
    case FNF_BUILD_CMD_OP_SET_TCP_SRC_PORT:
    case FNF_BUILD_CMD_OP_SET_TCP_DST_PORT:
        return 2;
    case FNF_BUILD_CMD_OP_SET_DATALINK_VXLAN_SEG_ID:
        return 8;
    case FNF_BUILD_CMD_OP_SET_IP_TOS:
    case FNF_BUILD_CMD_OP_SET_IP_PROT:
    case FNF_BUILD_CMD_OP_SET_TCP_FLAGS:
        return 1;
    case FNF_BUILD_CMD_OP_SET_IPV4_SRC_ADDR:
    case FNF_BUILD_CMD_OP_SET_IPV4_DST_ADDR:
        return 4;
    default:
        return 0;
    }
}

// A program seen as an array of n commands, with the size in bytes of the record it writes; the
// checks below share it. It borrows the code and owns nothing.
struct shape {
    const fnf_build_cmd_st *cmd;
    uint32_t n;
    uint32_t rec;
};

// Tells whether the command at pos exists and its field of width bytes lies behind the entry
// header and within the record. The position is tested before the command is read, so callers may
// pass one beyond the end. The sum is 64 bits wide and cannot wrap. For a record of 128 bytes, a
// 4-byte field may start at 124 but not at 125.
bool inside(const shape &s, uint32_t pos, uint32_t width)
{
    if (pos >= s.n)
        return false;
    uint64_t off = s.cmd[pos].offset;
    return off >= QKNF_ENTRY_HDR && off + width <= s.rec;
}

// The fields of an op written from `pos` on (widths in order); false when
// the op is unknown in the update phase.
bool update_widths(uint32_t op, uint32_t *w, uint32_t *n)
{
    static const struct { uint32_t op; uint32_t n; uint32_t w[3]; } t[] = {
        {FNF_BUILD_CMD_OP_SET_INTF_INPUT, 1, {4}},
        {FNF_BUILD_CMD_OP_SET_INTF_OUTPUT, 1, {4}},
        {FNF_BUILD_CMD_OP_SET_FLOW_DIRN, 1, {1}},
        {FNF_BUILD_CMD_OP_SET_CNT_BYTES, 1, {4}},
        {FNF_BUILD_CMD_OP_SET_CNT_PKTS, 1, {4}},
        {FNF_BUILD_CMD_OP_SET_CNT_BYTES_LONG, 1, {8}},
        {FNF_BUILD_CMD_OP_SET_CNT_PKTS_LONG, 1, {8}},
        {FNF_BUILD_CMD_OP_SET_CNT_PKTS_BYTES, 2, {4, 4}},
        {FNF_BUILD_CMD_OP_SET_CNT_PKTS_BYTES_LONG, 2, {4, 8}},
        {FNF_BUILD_CMD_OP_SET_CNT_PKTS_LONG_BYTES_LONG, 2, {8, 8}},
        {FNF_BUILD_CMD_OP_UPDATE_CNT_BYTES, 1, {4}},
        {FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS, 1, {4}},
        {FNF_BUILD_CMD_OP_UPDATE_CNT_BYTES_LONG, 1, {8}},
        {FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS_LONG, 1, {8}},
        {FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS_BYTES, 2, {4, 4}},
        {FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS_BYTES_LONG, 2, {4, 8}},
        {FNF_BUILD_CMD_OP_UPDATE_CNT_PKTS_LONG_BYTES_LONG, 2, {8, 8}},
        {FNF_BUILD_CMD_OP_TIME_A, 1, {4}},
        {FNF_BUILD_CMD_OP_TIME_B, 1, {4}},
        {FNF_BUILD_CMD_OP_TIME_C, 1, {4}},
        {FNF_BUILD_CMD_OP_UPDATE_TIME_LAST_CNT_PKTS_BYTES, 3, {4, 4, 4}},
        {FNF_BUILD_CMD_OP_UPDATE_TIME_LAST_CNT_PKTS_BYTES_LONG, 3, {4, 4, 8}},
        {FNF_BUILD_CMD_OP_UPDATE_TIME_LAST_CNT_PKTS_LONG_BYTES_LONG, 3, {4, 8, 8}},
        {FNF_BUILD_CMD_OP_UPDATE_FROM_REC_TCP_FLAGS, 1, {1}},
    };
    for (const auto &e : t)
        if (e.op == op) {
            *n = e.n;
            for (uint32_t i = 0; i < e.n; i++)
                w[i] = e.w[i];
            return true;
        }
    return false;
}

// The key phase from position 0: the position after the RETURN that ends
// it, or -1 when it is malformed.
int64_t check_key_phase(const shape &s)
{
    uint32_t pos = 0;
    while (pos < s.n && (s.cmd[pos].op == FNF_BUILD_CMD_OP_SET_DATALINK_MAC_SRC_ADDR || s.cmd[pos].op == FNF_BUILD_CMD_OP_SET_DATALINK_MAC_DST_ADDR ||
                         s.cmd[pos].op == FNF_BUILD_CMD_OP_SET_DATALINK_DOT1Q_VLAN || s.cmd[pos].op == FNF_BUILD_CMD_OP_SET_DATALINK_ETHERTYPE ||
                         s.cmd[pos].op == FNF_BUILD_CMD_OP_SET_DATALINK_VXLAN_SEG_ID)) {
        if (!inside(s, pos, key_width(s.cmd[pos].op)))
            return -1;
        pos++;
    }
    if (pos >= s.n)
        return -1;
    if (s.cmd[pos].op == FNF_BUILD_CMD_OP_RETURN)
        return pos + 1;
    // IP section.
    while (pos < s.n) {
        uint32_t op = s.cmd[pos].op;
        if (op == FNF_BUILD_CMD_OP_RETURN)
            return pos + 1;
        // One op that fills four fields and takes its offsets from four consecutive commands. At
        // pos 2 it checks commands 2 to 5 with widths 4, 4, 1 and 1 and goes on at 6; the op codes
        // of commands 3 to 5 are not looked at.
        if (op == FNF_BUILD_CMD_OP_SET_IPV4_SRC_DST_ADDR_PROT_TOS) {
            static const uint32_t w[4] = {4, 4, 1, 1};
            for (uint32_t i = 0; i < 4; i++)
                if (!inside(s, pos + i, w[i]))
                    return -1;
            pos += 4;
            continue;
        }
        if (op == FNF_BUILD_CMD_OP_GOTO_TRNS) {
            pos++;
            while (pos < s.n) {
                uint32_t t = s.cmd[pos].op;
                if (t == FNF_BUILD_CMD_OP_RETURN)
                    return pos + 1;
                // k is the number of commands the op takes: two ports of 2 bytes, or the flags
                // byte and two ports, or one field whose width comes from key_width. The single
                // ops are listed in the loop, so an unknown op is refused before its width of 0 is
                // used.
                uint32_t k = t == FNF_BUILD_CMD_OP_SET_TRNS_SRC_DST_PORT ? 2 : t == FNF_BUILD_CMD_OP_SET_TCP_FLAGS_TRNS_SRC_DST_PORT ? 3 : 1;
                static const uint32_t w3[3] = {1, 2, 2};
                for (uint32_t i = 0; i < k; i++) {
                    uint32_t wi = k == 3 ? w3[i] : k == 2 ? 2 : key_width(t);
                    if (k == 1 && t != FNF_BUILD_CMD_OP_SET_TRNS_SRC_PORT && t != FNF_BUILD_CMD_OP_SET_TRNS_DST_PORT && t != FNF_BUILD_CMD_OP_SET_TCP_SRC_PORT &&
                        t != FNF_BUILD_CMD_OP_SET_TCP_DST_PORT && t != FNF_BUILD_CMD_OP_SET_TCP_FLAGS)
                        return -1;
                    // A fragment's transport commands are zeroed with their
                    // sizes: those must fit too.
                    if (!inside(s, pos + i, wi) || !inside(s, pos + i, s.cmd[pos + i].size))
                        return -1;
                }
                pos += k;
            }
            return -1;
        }
        if (op != FNF_BUILD_CMD_OP_SET_IP_TOS && op != FNF_BUILD_CMD_OP_SET_IP_PROT && op != FNF_BUILD_CMD_OP_SET_IPV4_SRC_ADDR && op != FNF_BUILD_CMD_OP_SET_IPV4_DST_ADDR)
            return -1;
        if (!inside(s, pos, key_width(op)))
            return -1;
        pos++;
    }
    return -1;
}

// The update phase from `start`: every path ends in a stop op (STOP only
// where allowed). Jumps go forward, so the positions are settled from the
// end.
bool check_update_phase(const shape &s, uint32_t start, bool stop_allowed)
{
    if (start >= s.n)
        return false;
    uint8_t *ok = static_cast<uint8_t *>(QK_NF_ALLOC(s.n));
    if (!ok)
        return false;
    for (int64_t p = (int64_t)s.n - 1; p >= (int64_t)start; p--) {
        uint32_t op = s.cmd[p].op;
        // A position past the end counts as bad, so a path that runs off the program or jumps out
        // of it is refused. The marks read lie behind p and are already written, which is why the
        // array needs no clearing.
        auto ok_at = [&](uint64_t q) { return q < s.n && ok[q]; };
        bool good = false;
        uint32_t w[3], k = 0;
        if (op == FNF_BUILD_CMD_OP_STOP)
            good = stop_allowed;
        else if (op == FNF_BUILD_CMD_OP_ULOCK_STOP || op == FNF_BUILD_CMD_OP_FREE_ULOCK_STOP)
            good = true;
        else if (op == FNF_BUILD_CMD_OP_LOOKUP || op == FNF_BUILD_CMD_OP_CHECK_NEW_REC)
            good = ok_at(p + 1) && ok_at((uint64_t)p + 1 + s.cmd[p].skip);
        else if (op == FNF_BUILD_CMD_OP_RETURN)
            good = ok_at(p + 1);
        else if (update_widths(op, w, &k)) {
            good = ok_at(p + k);
            for (uint32_t i = 0; good && i < k; i++)
                good = inside(s, (uint32_t)p + i, w[i]);
        }
        ok[p] = good;
    }
    bool r = ok[start] != 0;
    QK_NF_FREE(ok);
    return r;
}

// With a key phase the update phase starts after its RETURN, otherwise at command 0. The length
// must be a whole number of commands, or the tail would be dropped unseen by the division. An
// empty program fails here, so qk_nf_build_check leaves those out beforehand.
bool check_program(const fnf_build_program &p, uint32_t rec, bool key_phase, bool stop_allowed)
{
    if (p.length % sizeof(fnf_build_cmd_st) != 0 || !p.code)
        return false;
    shape s{reinterpret_cast<const fnf_build_cmd_st *>(p.code), p.length / (uint32_t)sizeof(fnf_build_cmd_st), rec};
    int64_t start = 0;
    if (key_phase) {
        start = check_key_phase(s);
        if (start < 0)
            return false;
    }
    return check_update_phase(s, (uint32_t)start, stop_allowed);
}

// Looks at every command and not at paths, so a STOP code in a slot that is never run as an op
// counts as well; the check then asks for a post-input program more often, not less.
bool has_stop(const fnf_build_program &p)
{
    const auto *c = reinterpret_cast<const fnf_build_cmd_st *>(p.code);
    for (uint32_t i = 0; c && i < p.length / sizeof(fnf_build_cmd_st); i++)
        if (c[i].op == FNF_BUILD_CMD_OP_STOP)
            return true;
    return false;
}

}  // namespace

// Reads the definition's header words and its field list, then checks sizes and offsets against
// each other. The caller owns the result, and the handle is filled only when all checks have
// passed. qk_nf_build_check later takes record_size from it as the bound for program writes.
int32_t qk_nf_flow_def_deserialize(flow_def **handle, const uint8_t *buf, uint32_t len)
{
    if (!buf || !handle || *handle || len < DEF_HDR + LIST_HDR) {
        DESER_ERR("DESERIALIZATION_INV_ARGS %s/%d: Invalid args");
        return -1;
    }
    auto *def = static_cast<flow_def *>(QK_NF_ALLOC(sizeof(flow_def)));
    if (!def) {
        DESER_ERR("DESERIALIZATION_NO_MEM %s/%d: memory alloc for flow_def faild");
        return -1;
    }
    // Nine words from byte 4 on go straight into nine consecutive members starting at key_offset.
    // Those members must stay adjacent, 32 bits wide and in the order of the stream; one inserted
    // among them would shift all that follow.
    uint32_t *w = &def->key_offset;
    for (uint32_t i = 0; i < 9; i++)
        w[i] = qk_get_le32(buf + 4 + 4 * i);
    // The list reader refuses an occupied handle, so field_list must be null here. On failure it
    // has already destroyed its own list, which leaves only the definition to free.
    if (qk_nf_flow_def_field_list_deserialize(&def->field_list, buf + DEF_HDR, len - DEF_HDR) != 0) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: field list deserialize failed");
        QK_NF_FREE(def);
        return -1;
    }
    // The record is at most one pool element and holds the header and the
    // key; every field lies inside it.
    bool ok = def->record_size <= QKNF_FLOW_MAX_SIZE && (uint64_t)QKNF_ENTRY_HDR + def->key_size <= def->record_size;
    for (uint32_t i = 0; ok && i < def->field_list->count; i++) {
        const flow_def_field *f = def->field_list->fields[i];
        // The 64-bit sum matters: an offset of 0xFFFFFFFC with a size of 8 would wrap to 4 in 32
        // bits and pass.
        ok = f->offset >= QKNF_ENTRY_HDR && (uint64_t)f->offset + f->size <= def->record_size;
    }
    if (!ok) {
        QK_LOG(qk_debug_print_qknfdeserialize, 0x01, "DESERIALIZATION_INTERNAL_ERR %s/%d: record size %u, key size %u: a field lies outside",
                      __func__, __LINE__, def->record_size, def->key_size);
        flow_def_delete(&def);
        return -1;
    }
    *handle = def;
    return 0;
}

// Reads the programs one behind the other into the build's slots. Programs read before a failure
// stay in the build with their code, so the caller still has to release it with
// qk_nf_build_delete.
uint32_t qk_nf_fnf_build_deserialize(fnf_build *build, const uint8_t *buf, uint32_t len)
{
    if (!buf || !build || len < BUILD_HDR) {
        DESER_ERR("DESERIALIZATION_INV_ARGS %s/%d: Invalid param");
        return 1;
    }
    if (qk_get_le32(buf) != TAG_BUILD) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: Type error");
        return 1;
    }
    if (len < qk_get_le32(buf + 4)) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: length error");
        return 1;
    }
    uint64_t p = BUILD_HDR;
    for (uint32_t k = 0; k < FNF_BUILD_PROGRAMS; k++) {
        if (qk_nf_fnf_build_program_deserialize(&build->programs[k], buf + (p <= len ? p : len), (int64_t)len - (int64_t)p) != 0) {
            DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: return error");
            return 1;
        }
        // An accepted program has shown that its header and code fit in what was left, so p moves
        // to the next header without passing len.
        p += PROGRAM_HDR + build->programs[k].length;
    }
    return 0;
}

// Checks the programs for a record of this definition and, only if they pass, fills in the build's
// probe and copy slots and its match plan. A slot of length 0 counts as having no program and is
// skipped. Returns 0 when the build can be used with the definition and 1 otherwise; the build
// stays with the caller either way.
uint32_t qk_nf_build_check(fnf_build *build, const flow_def *def)
{
    if (!build || !def)
        return 1;
    uint32_t rec = def->record_size;
    const fnf_build_program &in0 = build->programs[fnf_build_slot(0, 2, 0)];
    const fnf_build_program &in1 = build->programs[fnf_build_slot(0, 2, 1)];
    const fnf_build_program &out1 = build->programs[fnf_build_slot(1, 2, 1)];
    bool ok = true;
    // The input key program may leave the flow locked (STOP) for the
    // post-input program, which then has to release it.
    if (in0.length)
        ok = check_program(in0, rec, true, true) && (!has_stop(in0) || in1.length);
    if (ok && in1.length)
        ok = check_program(in1, rec, false, false);
    if (ok && out1.length)
        ok = check_program(out1, rec, true, false);
    if (!ok) {
        QK_LOG(qk_debug_print_qknfdeserialize, 0x01, "DESERIALIZATION_INTERNAL_ERR %s/%d: malformed build program for a record of %u bytes",
                      __func__, __LINE__, rec);
    } else {
        build->probe_slots = fnf_build_probe_slots(build, def->key_size, &build->copy_slots);
        fnf_build_plan_matches(build);
    }
    return ok ? 0 : 1;
}

// Frees each program's code before the build that points to it, then empties the handle, so a
// second call finds null and returns 0. A null handle itself gives 3.
uint32_t qk_nf_build_delete(fnf_build **handle)
{
    if (!handle)
        return 3;
    if (!*handle)
        return 0;
    fnf_build *b = *handle;
    for (auto &p : b->programs)
        if (p.code)
            QK_NF_FREE(p.code);
    QK_NF_FREE(b);
    *handle = nullptr;
    return 0;
}
