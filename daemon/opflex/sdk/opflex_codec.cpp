// The binary object encoding: varints (least significant group first), raw
// little-endian words, property entries {id, value length, flags, value},
// objects {class id, length, 0, control bits, extension byte, entries, zero
// triple, children, zero triple} and method elements. Decoding is bounded by
// the element: a read past it marks the element bad and it is dropped whole.
#include "opflex/sdk/opflex_codec.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/logging.h"

// Translates objects and method elements to bytes and back, choosing the format of each value from
// its property type. Encoders write through a cursor bounded by an end pointer and patch the
// length words once the size is known. Decoders build an element from the outside in and share
// file-wide state: a sticky failure flag and two lists of strings and objects to release. That
// state covers one element at a time, so decoding is not reentrant, and each decoded element has
// to go through its destroy function.
VLOG_DEFINE_THIS_MODULE(opflexCompress);

namespace opflex {

extern vlog_module opflex_serdeser_module;

namespace {

// Owns the text copies made while decoding. Object slots only point at them, so they are freed
// together once the objects are gone.
char *gc_strings[OPFLEX_GC_STRINGS];
uint32_t gc_count;
// Objects that decoding linked into a child or config set. The release happens through this list,
// not through the set nodes.
void *cs_mos[OPFLEX_CS_MOS];
uint32_t cs_count;
// Borrowed pointers: release_mo takes an object out of here before destroying it.
void *opflexfvEpPMoSet[OPFLEX_FVEPP_CACHE];
uint32_t fvepp_count;  // objects held, at most 128

// Set when a read of the element being decoded passed its end or a release
// list overflowed: the element is dropped whole.
bool rx_bad;

constexpr uint32_t TRIPLE_LEN = 6;
// Received names of this length or longer are not looked up and count as index 0.
constexpr size_t ENUM_WORK = 128;

// Enumeration names sent (index = the slot's byte).
const char *const cntrDirStr[] = {"in", "out"};
// The index is the stored byte, so entries must keep their places: "hb" is number 11, which
// SCOPE_TYPE_HB relies on.
const char *const scopeTypeStr[] = {"unknown", "identity", "function", "tenant", "np", "ctxt", "epg",
                                  "ep", "extnw", "all-epg", "domain", "hb", "stale-ep", "epcp"};
const char *const scopeOpStr[] = {"unknown", "in-scope", "chg-scope", "out-scope"};
const char *const eppDownloadHintStr[] = {"unknown", "always", "optimal"};
const char *const epInstTypeStr[] = {"unknown", "phys", "virt", "hv"};
const char *const epPolDownloadHintStr[] = {"unknown", "epp", "epcp", "all", "dp-ep-notify"};
// Names converted when received.
const char *const epTransitionStatusStr[] = {"unknown", "attached", "detached"};
const char *const vspanAdminStStr[] = {"unknown", "start", "stop", "suspend"};
const char *const vspanVersionStr[] = {"unknown", "ver1", "ver2", "ver3"};
const char *const vspanDirStr[] = {"unknown", "in", "out", "both"};
const char *const enfPrefStr[] = {"unknown", "sw", "hw"};
const char *const hbStatusStr[] = {"unknown", "invalid-dvs", "valid-dvs"};
const char *const lacpModeStr[] = {"unknown", "off", "active", "passive", "mac-pin"};
const char *const fwModeStr[] = {"learning", "enabled", "disabled"};
const char *const boolStr[] = {"no", "yes"};
const char *const unkMacUcastActStr[] = {"flood", "proxy"};
const char *const multiDstPktActStr[] = {"bd-flood", "encap-flood", "drop"};
const char *const unkMcastActStr[] = {"flood", "opt-flood"};
// Here the indexes serve as bit values, 1 and 2. A further name at index 3 would read as both bits
// set.
const char *const stpIfCtrlStr[] = {"unknown", "bpdu-guard", "bpdu-filter"};

struct name_table {
    uint32_t gid;
    const char *const *names;
    uint32_t n;
};
#define NAMES(G, T) {G, T, sizeof T / sizeof T[0]}
// An enumeration without an entry here, or with a byte beyond its table, is left out when an
// object is encoded.
const name_table SEND_NAMES[] = {NAMES(917, cntrDirStr),    NAMES(918, scopeTypeStr),  NAMES(919, scopeOpStr),
                                 NAMES(935, eppDownloadHintStr), NAMES(937, epInstTypeStr), NAMES(18684, epPolDownloadHintStr)};
// Two properties may share one array, as 1692 and 1693 do. A name received for a property not
// listed here leaves the slot unchanged.
const name_table RECV_NAMES[] = {NAMES(918, scopeTypeStr),    NAMES(919, scopeOpStr),     NAMES(934, epTransitionStatusStr),
                                 NAMES(937, epInstTypeStr),  NAMES(4721, vspanAdminStStr), NAMES(4709, vspanVersionStr),
                                 NAMES(4706, vspanDirStr),    NAMES(1862, enfPrefStr),    NAMES(948, hbStatusStr),
                                 NAMES(281, lacpModeStr),     NAMES(19083, fwModeStr),    NAMES(1692, boolStr),
                                 NAMES(1693, boolStr),     NAMES(1696, unkMacUcastActStr), NAMES(18026, multiDstPktActStr),
                                 NAMES(16164, unkMcastActStr)};
#undef NAMES
constexpr uint32_t GID_STP_IF_CTRL = 748;
constexpr uint32_t GID_EPP_SW_MODE = 1735;
constexpr uint32_t GID_EPP_DN = 1738;
constexpr uint32_t GID_SCOPE_TYPE = 918;
constexpr uint8_t SCOPE_TYPE_HB = 11;

const name_table *find_table(const name_table *t, size_t n, uint32_t gid)
{
    for (size_t i = 0; i < n; i++)
        if (t[i].gid == gid)
            return &t[i];
    return nullptr;
}

// ---- raw fields ----------------------------------------------------------------

bool put_bytes(uint8_t **c, const uint8_t *end, const void *bytes, size_t n)
{
    // Compares with the room left and writes nothing when the bytes do not fit, so a failed put
    // never leaves part of a field.
    if ((size_t)(end - *c) < n)
        return false;
    memcpy(*c, bytes, n);
    *c += n;
    return true;
}

bool put_u32(uint8_t **c, const uint8_t *end, uint32_t v)
{
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    return put_bytes(c, end, b, 4);
}

void patch_u32(uint8_t *at, uint32_t v)
{
    // Works in place because length words have a fixed width; a varint could change size and shift
    // everything after it.
    at[0] = (uint8_t)v;
    at[1] = (uint8_t)(v >> 8);
    at[2] = (uint8_t)(v >> 16);
    at[3] = (uint8_t)(v >> 24);
}

bool put_u16(uint8_t **c, const uint8_t *end, uint16_t v)
{
    uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    return put_bytes(c, end, b, 2);
}

bool put_u8(uint8_t **c, const uint8_t *end, uint8_t v)
{
    return put_bytes(c, end, &v, 1);
}

bool put_triple(uint8_t **c, const uint8_t *end, uint32_t a, uint32_t b, uint32_t k)
{
    // Varint, four raw bytes, varint: the zero triple takes six bytes.
    return writeToStreamUInt32(c, end, a) && put_u32(c, end, b) && writeToStreamUInt32(c, end, k);
}

bool get_u32(const uint8_t **c, const uint8_t *end, uint32_t *v)
{
    // Like the other get_ helpers, sets rx_bad on a short read, so a caller may simply stop and
    // let the outermost decoder drop the element.
    if (end - *c < 4) {
        rx_bad = true;
        return false;
    }
    const uint8_t *p = *c;
    *v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    *c += 4;
    return true;
}

bool get_u8(const uint8_t **c, const uint8_t *end, uint8_t *v)
{
    if (*c >= end) {
        rx_bad = true;
        return false;
    }
    *v = *(*c)++;
    return true;
}

bool get_var32(const uint8_t **c, const uint8_t *end, uint32_t *v)
{
    // The public readers only return false at the end of input; this wrapper turns that into a bad
    // element.
    if (!readFromStreamUInt32(c, end, v)) {
        rx_bad = true;
        return false;
    }
    return true;
}

bool get_var64(const uint8_t **c, const uint8_t *end, uint64_t *v)
{
    if (!readFromStreamUInt64(c, end, v)) {
        rx_bad = true;
        return false;
    }
    return true;
}

struct triple {
    uint32_t a, b, k;
};

bool get_triple(const uint8_t **c, const uint8_t *end, triple *t)
{
    return get_var32(c, end, &t->a) && get_u32(c, end, &t->b) && get_var32(c, end, &t->k);
}

// ---- values ----------------------------------------------------------------------

// A text entry's value: the length prefix and the bytes, inside the value.
bool get_text(const uint8_t **c, const uint8_t *vend, const uint8_t **text, uint32_t *len)
{
    if (!get_var32(c, vend, len))
        return false;
    // The length comes from the message, so it is held against the bytes left and not added to the
    // pointer first.
    if ((uint32_t)(vend - *c) < *len) {
        rx_bad = true;
        return false;
    }
    *text = *c;
    *c += *len;
    return true;
}

uint8_t name_index(const name_table *t, const uint8_t *text, uint32_t len)
{
    if (len >= ENUM_WORK)
        return 0;
    // Needs an exact match of length and bytes. A name not found gives 0, which is "unknown" in
    // some tables but a real value in others, such as "flood" or "learning".
    for (uint32_t i = 0; i < t->n; i++)
        if (strlen(t->names[i]) == len && memcmp(t->names[i], text, len) == 0)
            return (uint8_t)i;
    return 0;
}

// The OR of the control names found in a comma list.
uint8_t stp_ctrl_bits(const uint8_t *text, uint32_t len)
{
    if (len >= ENUM_WORK)
        return 0;
    uint8_t bits = 0;
    uint32_t from = 0;
    // Runs one step past the text so that the last name is handled without a closing comma.
    // "bpdu-guard,bpdu-filter" is cut at 10 and 22 and gives 1 | 2 = 3; names not in the table add
    // nothing.
    for (uint32_t i = 0; i <= len; i++) {
        if (i == len || text[i] == ',') {
            uint32_t n = i - from;
            for (uint32_t k = 1; k < sizeof stpIfCtrlStr / sizeof stpIfCtrlStr[0]; k++)
                if (strlen(stpIfCtrlStr[k]) == n && memcmp(stpIfCtrlStr[k], text + from, n) == 0)
                    bits |= (uint8_t)k;
            from = i + 1;
        }
    }
    return bits;
}

bool parse_dotted(const uint8_t *text, uint32_t len, uint8_t *slot)
{
    char buf[32];
    // Leaves room for the terminator that sscanf needs; the received text has none.
    if (len == 0 || len >= sizeof buf)
        return false;
    memcpy(buf, text, len);
    buf[len] = '\0';
    int a, b, c, d, pfx = 0;
    if (sscanf(buf, "%d.%d.%d.%d", &a, &b, &c, &d) != 4)
        return false;
    if (sscanf(buf, "%d.%d.%d.%d/%d", &a, &b, &c, &d, &pfx) != 5)
        pfx = 0;
    uint32_t ip = (uint32_t)(a & 0xff) << 24 | (uint32_t)(b & 0xff) << 16 | (uint32_t)(c & 0xff) << 8 |
                  (uint32_t)(d & 0xff);
    slot[0] = 0;
    slot[1] = (uint8_t)pfx;
    // Copied bytewise, as an address two bytes into the slot need not be aligned for a 32-bit
    // store.
    memcpy(slot + 2, &ip, sizeof ip);
    return true;
}

// Decodes one value [c, vend) into the slot of type type.
void deserializeProp(uint32_t gid, uint32_t type, uint32_t flags, const uint8_t *c, const uint8_t *vend,
                  uint8_t *slot)
{
    const uint8_t *text;
    uint32_t len;
    switch (type) {
    case MO_T_ENCAP: {
        // Read into a local first, so the slot changes only when both halves were there.
        mo_encap e = {0, 0};
        if (get_var32(&c, vend, &e.kind) && get_var32(&c, vend, &e.value))
            memcpy(slot, &e, sizeof e);
        return;
    }
    case MO_T_ADDR:
        // Cleared first, so that an empty or unparsable address reads as all zeros.
        memset(slot, 0, 8);
        if (get_text(&c, vend, &text, &len) && len > 0)
            parse_dotted(text, len, slot);
        return;
    case MO_T_TEXT_SHORT:
    case MO_T_TEXT:
    case MO_T_TEXT36: {
        // Empty text leaves a null pointer in the slot, which serializeProp sends as empty text
        // again.
        memset(slot, 0, mo_slot_width(type));
        if (!get_text(&c, vend, &text, &len) || len == 0)
            return;
        // Tested before the copy is made: add_gc_string would wrap round and overwrite a pointer
        // that still has to be freed.
        if (gc_count >= OPFLEX_GC_STRINGS) {
            rx_bad = true;
            return;
        }
        char *copy = xmemdup0(reinterpret_cast<const char *>(text), len);
        add_gc_string(copy);
        // The slot holds the pointer itself; ownership stays with the release list.
        memcpy(slot, &copy, sizeof copy);
        return;
    }
    default:
        break;
    }
    // Bit 0 marks a value sent as a name, which is the flag serializeProp sets for enumerations.
    if (flags & 1) {
        if (!get_text(&c, vend, &text, &len))
            return;
        if (gid == GID_STP_IF_CTRL) {
            *slot = stp_ctrl_bits(text, len);
        } else if (gid == GID_EPP_SW_MODE) {
            *slot = len >= 2 && memcmp(text, "sw", 2) == 0 ? 1 : 2;
        } else if (const name_table *t = find_table(RECV_NAMES, sizeof RECV_NAMES / sizeof RECV_NAMES[0], gid)) {
            *slot = 0;
            *slot = name_index(t, text, len);
        }
        return;
    }
    switch (type) {
    case MO_T_U32_VAR:
    case MO_T_U32_VAR2:
    case MO_T_U32_VAR3: {
        uint32_t v;
        if (get_var32(&c, vend, &v))
            memcpy(slot, &v, sizeof v);
        return;
    }
    case MO_T_U64_VAR:
    case MO_T_MAC:
    case MO_T_MODTS: {
        uint64_t v;
        if (get_var64(&c, vend, &v))
            memcpy(slot, &v, sizeof v);
        return;
    }
    case MO_T_NONE:
        return;
    default: {
        // Copies no more than the value has and no more than the slot holds. Four bytes for a
        // two-byte slot store the first two; one byte leaves the second as it was.
        size_t n = (size_t)(vend - c);
        uint32_t w = mo_slot_width(type);
        memcpy(slot, c, n < w ? n : w);
        return;
    }
    }
}

// ---- objects ---------------------------------------------------------------------

void free_children_nodes(void *mo)
{
    destroyConfigSet(&static_cast<opflexMoHdr *>(mo)->children);
}

// Destroys a decoded object: its child-set nodes, its place in the
// endpoint-group cache, the record.
void release_mo(void *mo)
{
    // The set nodes hang off the record and the cache compares its address, so both are dealt with
    // before the record is destroyed. The child objects themselves are not released here, only the
    // nodes.
    free_children_nodes(mo);
    opflex_fvepp_forget(mo);
    destroyMo(mo);
}

// A top-level object through its class decoder; null (cursor unmoved) for a
// class without one.
void *decode_by_class(const uint8_t **c, const uint8_t *end, int depth)
{
    // Reads the class id through a copy of the cursor, because the object decoder expects to read
    // it again.
    const uint8_t *peek = *c;
    uint32_t cid;
    if (!readFromStreamUInt32(&peek, end, &cid)) {
        rx_bad = true;
        return nullptr;
    }
    return deserializeMo(cid, c, end, depth);
}

}  // namespace

// ---- varints ---------------------------------------------------------------------

uint32_t varint32_size(uint32_t v)
{
    uint32_t n = 1;
    // One byte for each seven bits: 127 takes one, 128 takes two.
    while (v >= 0x80) {
        v >>= 7;
        n++;
    }
    return n;
}

bool writeToStreamUInt32(uint8_t **cursor, const uint8_t *end, uint32_t value)
{
    // Widening does not change the bytes, since the groups stop at the highest one that is not
    // zero.
    return writeToStreamUInt64(cursor, end, value);
}

bool writeToStreamUInt64(uint8_t **cursor, const uint8_t *end, uint64_t value)
{
    uint8_t b[MAX_VARINT_BYTES];
    size_t n = 0;
    // The loop body runs at least once, so 0 is sent as a single zero byte. 300 becomes 0xAC 0x02:
    // the low seven bits with the continuation bit, then 2.
    do {
        b[n] = (uint8_t)(value & 0x7f);
        value >>= 7;
        if (value)
            b[n] |= 0x80;
        n++;
    } while (value);
    return put_bytes(cursor, end, b, n);
}

bool readFromStreamUInt32(const uint8_t **cursor, const uint8_t *end, uint32_t *value)
{
    const uint8_t *p = *cursor;
    uint32_t v = 0;
    for (uint32_t i = 0; i < MAX_VARINT32_BYTES; i++) {
        // Running out of input is the one case that returns false, and it leaves the caller's
        // cursor and value untouched.
        if (p >= end)
            return false;
        uint8_t b = *p++;
        v |= (uint32_t)(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) {
            *cursor = p;
            *value = v;
            VLOG_DBG("readFromStreamUInt32: Value : %u", v);
            return true;
        }
    }
    // Further continuation bytes are skipped without adding to the value, so a longer encoding
    // still leaves the cursor behind its last byte.
    for (uint32_t i = 0; i < MAX_VARINT32_BYTES; i++) {
        if (p >= end)
            return false;
        if (!(*p++ & 0x80)) {
            *cursor = p;
            *value = v;
            VLOG_DBG("readFromStreamUInt32: Value : %u", v);
            return true;
        }
    }
    // A varint that never ends within the limit is logged and yields the bits gathered so far,
    // with the cursor moved past the bytes read.
    VLOG_ERR("readFromStreamUInt32:  Stream Data is corrupt");
    *cursor = p;
    *value = v;
    return true;
}

bool readFromStreamUInt64(const uint8_t **cursor, const uint8_t *end, uint64_t *value)
{
    const uint8_t *p = *cursor;
    uint64_t v = 0;
    // Unlike the 32-bit reader this has no skipping loop: each byte read adds its seven bits.
    for (uint32_t i = 0; i < MAX_VARINT_BYTES; i++) {
        if (p >= end)
            return false;
        uint8_t b = *p++;
        v |= (uint64_t)(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) {
            *cursor = p;
            *value = v;
            VLOG_DBG("readFromStreamUInt64: Value : %llu", (unsigned long long)v);
            return true;
        }
    }
    VLOG_ERR("Error: readFromStreamUInt64:  We overrun the max size, stream data is corrupt ");
    *cursor = p;
    *value = v;
    return true;
}

// ---- encoding --------------------------------------------------------------------

int serializeProp(uint32_t gid, const uint8_t *slot, uint8_t **cursor, const uint8_t *end, uint32_t *length)
{
    uint32_t type = moPropertyType(gid);
    uint8_t *start = *cursor;
    // Writes through a private cursor and publishes it only at the end. On -1 (no room) and on 0
    // (property left out) the caller's cursor and length therefore stay as they were.
    uint8_t *c = start;
    bool ok = true;
    auto put_text = [&](const char *t, size_t n, uint32_t flags) {
        // The length word covers the text and its own length prefix: "in" gives 2 + 1 = 3.
        uint32_t vlen = (uint32_t)n + varint32_size((uint32_t)n);
        ok = writeToStreamUInt32(&c, end, gid) && put_u32(&c, end, vlen) && writeToStreamUInt32(&c, end, flags) &&
             writeToStreamUInt32(&c, end, (uint32_t)n) && put_bytes(&c, end, t, n);
    };
    switch (type) {
    case 0:
    case MO_T_MODTS:
    case MO_T_NONE:
        return 0;
    case MO_T_ENUM: {
        const name_table *t = find_table(SEND_NAMES, sizeof SEND_NAMES / sizeof SEND_NAMES[0], gid);
        // The byte indexes the name array, so it is checked against the table size first.
        if (!t || *slot >= t->n)
            return 0;
        const char *name = t->names[*slot];
        put_text(name, strlen(name), 1);
        break;
    }
    case MO_T_ENCAP: {
        mo_encap e;
        memcpy(&e, slot, sizeof e);
        uint8_t *len_at = nullptr;
        ok = writeToStreamUInt32(&c, end, gid);
        // Remembers where the length word goes; its value is known only after the two varints.
        // Kind 1 with value 300 takes 1 + 2 = 3 bytes.
        len_at = c;
        ok = ok && put_u32(&c, end, 0) && writeToStreamUInt32(&c, end, 0);
        uint8_t *v = c;
        ok = ok && writeToStreamUInt32(&c, end, e.kind) && writeToStreamUInt32(&c, end, e.value);
        if (ok)
            patch_u32(len_at, (uint32_t)(c - v));
        break;
    }
    case MO_T_ADDR: {
        uint32_t ip;
        memcpy(&ip, slot + 2, sizeof ip);
        char text[16];
        int n = snprintf(text, sizeof text, "%d.%d.%d.%d", (int)(ip >> 24), (int)(ip >> 16 & 0xff),
                         (int)(ip >> 8 & 0xff), (int)(ip & 0xff));
        put_text(text, (size_t)n, 0);
        break;
    }
    case MO_T_TEXT_SHORT:
    case MO_T_TEXT:
    case MO_T_TEXT36: {
        const char *t;
        memcpy(&t, slot, sizeof t);
        put_text(t ? t : "", t ? strlen(t) : 0, 0);
        break;
    }
    default: {
        ok = writeToStreamUInt32(&c, end, gid);
        uint8_t *len_at = c;
        // A provisional length: right for raw values, and replaced below for those written as
        // varints.
        ok = ok && put_u32(&c, end, moPropertyTypeSizeOf(type)) && writeToStreamUInt32(&c, end, 0);
        uint8_t *v = c;
        if (type == MO_T_U32_VAR || type == MO_T_U32_VAR2 || type == MO_T_U32_VAR3) {
            uint32_t x;
            memcpy(&x, slot, sizeof x);
            ok = ok && writeToStreamUInt32(&c, end, x);
            if (ok)
                patch_u32(len_at, (uint32_t)(c - v));
        } else if (type == MO_T_U64_VAR || type == MO_T_MAC) {
            uint64_t x;
            memcpy(&x, slot, sizeof x);
            ok = ok && writeToStreamUInt64(&c, end, x);
            if (ok)
                patch_u32(len_at, (uint32_t)(c - v));
        } else {
            // Zero-filled, so a slot narrower than the width on the wire is padded with zeros. A
            // type wider than this buffer is left out, and since the shared cursor has not moved,
            // the bytes already written get overwritten.
            uint8_t raw[8] = {};
            uint32_t w = moPropertyTypeSizeOf(type), sw = mo_slot_width(type);
            if (w > sizeof raw)
                return 0;
            memcpy(raw, slot, sw < w ? sw : w);
            ok = ok && put_bytes(&c, end, raw, w);
        }
        break;
    }
    }
    if (!ok)
        return -1;
    *cursor = c;
    *length += (uint32_t)(c - start);
    return (int)(c - start);
}

int mySerializeMo(const void *mo, uint8_t **cursor, const uint8_t *end, uint32_t *length)
{
    const auto *h = static_cast<const opflexMoHdr *>(mo);
    uint8_t *start = *cursor;
    uint8_t *c = start;
    // Like serializeProp, moves the caller's cursor only when the whole object fitted.
    if (!writeToStreamUInt32(&c, end, h->class_id))
        return -1;
    uint8_t *len_at = c;
    if (!put_u32(&c, end, 0) || !writeToStreamUInt32(&c, end, 0) || !writeToStreamUInt32(&c, end, h->ctrl_bits) ||
        !put_u8(&c, end, 0))
        return -1;
    uint32_t ignored = 0;
    // Slot numbers start at 1, and offset 0 means that the class has no property in that slot.
    for (uint32_t l = 1; l < MO_LOCAL_SLOTS; l++) {
        uint32_t ofs = getMoPropertyOffset(h->class_id, l);
        if (!ofs)
            continue;
        if (serializeProp(moPropGlobalId(h->class_id, l), static_cast<const uint8_t *>(mo) + ofs, &c, end,
                          &ignored) < 0)
            return -1;
    }
    // The first triple ends the properties, the second ends a child list that is always empty
    // here: an object's children are not encoded.
    if (!put_triple(&c, end, 0, 0, 0) || !put_triple(&c, end, 0, 0, 0))
        return -1;
    uint32_t n = (uint32_t)(c - start);
    *length += n;
    // The length word is taken from the caller's running count, so that count must be 0 on entry,
    // as it is for both callers in this unit.
    patch_u32(len_at, *length);
    *cursor = c;
    return (int)n;
}

bool setPseudoHdr(uint8_t **cursor, const uint8_t *end)
{
    const uint8_t zero[OPFLEX_PSEUDO_HDR_LEN] = {};
    // The two-byte length does not count itself, only the zero bytes that follow.
    return put_u16(cursor, end, OPFLEX_PSEUDO_HDR_LEN) && put_bytes(cursor, end, zero, sizeof zero);
}

bool setStimulusHdr(uint8_t **cursor, const uint8_t *end, uint32_t code)
{
    uint8_t **c = cursor;
    // Only the code carries a value. The zeros after it still have to keep their number, order and
    // widths, as varints and raw words are laid out differently on the wire.
    bool ok = writeToStreamUInt32(c, end, code);
    for (int i = 0; i < 3; i++)
        ok = ok && writeToStreamUInt32(c, end, 0);
    ok = ok && writeToStreamUInt64(c, end, 0);
    for (int i = 0; i < 3; i++)
        ok = ok && writeToStreamUInt32(c, end, 0);
    ok = ok && put_u16(c, end, 0) && writeToStreamUInt32(c, end, 0) && writeToStreamUInt32(c, end, 0) &&
         put_u8(c, end, 0) && put_u8(c, end, 0) && put_u16(c, end, 0) && writeToStreamUInt32(c, end, 0) &&
         writeToStreamUInt32(c, end, 0) && writeToStreamUInt64(c, end, 0);
    for (int i = 0; i < 4; i++)
        ok = ok && writeToStreamUInt32(c, end, 0);
    return ok;
}

namespace {

// The element header up to its property entries; the element-length word's
// place in *len_at.
bool put_element_head(uint8_t **c, const uint8_t *end, uint32_t id, uint32_t code, uint8_t **len_at)
{
    // The element id follows the first marker, which is where opflexDeserialize looks for it in
    // received elements.
    if (!setPseudoHdr(c, end) || !put_u32(c, end, OPFLEX_MARKER) || !writeToStreamUInt32(c, end, id))
        return false;
    *len_at = *c;
    return put_u32(c, end, 0) && put_u8(c, end, 0) && setStimulusHdr(c, end, code) &&
           put_u32(c, end, OPFLEX_MARKER) && writeToStreamUInt32(c, end, 0) && put_u32(c, end, 0) &&
           put_u8(c, end, 0);
}

// One object entry: its header triple, the length word the object's length.
bool put_object_entry(uint8_t **c, const uint8_t *end, uint32_t id, const void *mo)
{
    if (!writeToStreamUInt32(c, end, id))
        return false;
    uint8_t *len_at = *c;
    if (!put_u32(c, end, 0) || !writeToStreamUInt32(c, end, ME_KIND_OBJECT))
        return false;
    uint32_t n = 0;
    // Zero counts as a failure too, since the entry just begun would then hold no object.
    if (serializeMo(mo, c, end, &n) <= 0)
        return false;
    patch_u32(len_at, n);
    return true;
}

int finish_element(uint8_t *buf, uint8_t *c, uint8_t *len_at, bool ok, uint8_t **buffer, uint32_t *length)
{
    // Takes over buf: it is handed to the caller on success and freed on failure, when *buffer and
    // *length stay unchanged. The closing zero triple ends the entries and must fit as well.
    if (!ok || !put_triple(&c, buf + OPFLEX_SER_BUF_LEN, 0, 0, 0)) {
        vlog(&opflex_serdeser_module, VLL_ERR, "%s: element cannot be encoded in %u bytes\n", "opflexSerialize",
             OPFLEX_SER_BUF_LEN);
        xfree(buf);
        return 0;
    }
    uint32_t n = (uint32_t)(c - buf);
    // Counts from the start of the buffer, so the pseudo header and everything before the length
    // word are included.
    patch_u32(len_at, n);
    *buffer = buf;
    *length += n;
    return (int)n;
}

}  // namespace

int mySerializeopflexFaeTransitionMe(void *me, uint8_t **buffer, uint32_t *length)
{
    auto *el = static_cast<OpflexFaeTransitionMe *>(me);
    uint32_t code = OPFLEX_STIMULUS_TRANSITION;
    // A subject whose scope type is "hb" makes the element a heartbeat; any other subject, or
    // none, makes it a transition.
    if (el->subject && moGetU8(el->subject, GID_SCOPE_TYPE) == SCOPE_TYPE_HB)
        code = OPFLEX_STIMULUS_HEARTBEAT;
    auto *buf = static_cast<uint8_t *>(xzalloc(OPFLEX_SER_BUF_LEN));
    const uint8_t *end = buf + OPFLEX_SER_BUF_LEN;
    uint8_t *c = buf, *len_at = nullptr;
    bool ok = put_element_head(&c, end, ME_FAE_TRANSITION, code, &len_at);
    const uint32_t ids[] = {ME_PROP_SUBJECT, ME_PROP_DATA, ME_PROP_THIRD};
    void *objs[] = {el->subject, el->data, el->third};
    // A null object gets no entry at all. The ids travel with the entries, so the others keep
    // their meaning.
    for (int i = 0; i < 3 && ok; i++)
        if (objs[i])
            ok = put_object_entry(&c, end, ids[i], objs[i]);
    if (ok && el->config.count) {
        ok = writeToStreamUInt32(&c, end, ME_PROP_CONFIG);
        // The set's length word is patched with the sum of the object lengths alone: objects of 40
        // and 60 bytes give 100, with the count not included.
        uint8_t *set_len_at = c;
        ok = ok && put_u32(&c, end, 0) && writeToStreamUInt32(&c, end, ME_KIND_SET) &&
             writeToStreamUInt32(&c, end, el->config.count);
        uint32_t sum = 0;
        for (config_node *n = configSetNext(&el->config, nullptr); n && ok; n = configSetNext(&el->config, n)) {
            uint32_t one = 0;
            // serializeMo gets a fresh count for every object, because the encoder patches the
            // object's length from it.
            ok = serializeMo(n->mo, &c, end, &one) > 0;
            sum += one;
        }
        if (ok)
            patch_u32(set_len_at, sum);
    }
    return finish_element(buf, c, len_at, ok, buffer, length);
}

int mySerializeopflexCmdRespMe(void *me, uint8_t **buffer, uint32_t *length)
{
    auto *el = static_cast<OpflexCmdRespMe *>(me);
    auto *buf = static_cast<uint8_t *>(xzalloc(OPFLEX_SER_BUF_LEN));
    const uint8_t *end = buf + OPFLEX_SER_BUF_LEN;
    uint8_t *c = buf, *len_at = nullptr;
    bool ok = put_element_head(&c, end, ME_CMD_RESP, OPFLEX_STIMULUS_CMD_RESP, &len_at);
    // Without an object the element is still valid to encode and carries only its head and the
    // closing triple.
    if (ok && el->mo)
        ok = put_object_entry(&c, end, ME_PROP_CMD_RESP, el->mo);
    return finish_element(buf, c, len_at, ok, buffer, length);
}

void opflexSerialize(void *me, uint8_t **buffer, uint32_t *length)
{
    serializeMe(me, buffer, length);
}

// ---- decoding --------------------------------------------------------------------

void *myDeserializeMo(const uint8_t **cursor, const uint8_t *end, int depth)
{
    // Null has two meanings for the caller. With rx_bad set the whole element is lost; with it
    // clear the object was merely not accepted, and only the list it stands in ends.
    const uint8_t *start = *cursor;
    const uint8_t *c = start;
    uint32_t cid, olen;
    if (!get_var32(&c, end, &cid) || !get_u32(&c, end, &olen))
        return nullptr;
    // The length counts from the class id, so it cannot be less than the bytes already read: with
    // a two-byte id, at least 6. It also must not reach past the enclosing object.
    if (olen < (uint32_t)(c - start) || olen > (uint32_t)(end - start)) {
        rx_bad = true;
        return nullptr;
    }
    // From here on reads are bounded by the object's own end, so a bad inner length cannot run
    // into its neighbour.
    const uint8_t *oend = start + olen;
    // A class without a factory ends the list it is in, the cursor at it.
    void *mo = factoryMo(cid);
    if (!mo)
        return nullptr;
    // Children are decoded one level deeper by recursion, so this bounds the stack. A refused
    // object does not set rx_bad: its parent is kept with the children read so far.
    if (depth > OPFLEX_MAX_DEPTH && depth != -1) {
        vlog(&opflex_serdeser_module, VLL_WARN, "%s: object of class %u at depth %d refused\n", "myDeserializeMo",
             cid, depth);
        destroyMo(mo);
        return nullptr;
    }
    uint32_t ignored, ctrl;
    uint8_t ext;
    if (!get_var32(&c, oend, &ignored) || !get_var32(&c, oend, &ctrl) || !get_u8(&c, oend, &ext)) {
        destroyMo(mo);
        return nullptr;
    }
    setMoControlBits(mo, ctrl);
    // A nonzero extension byte announces a counted block, which is stepped over unread.
    if (ext) {
        uint32_t n;
        if (!get_var32(&c, oend, &n) || (uint32_t)(oend - c) < n) {
            rx_bad = true;
            destroyMo(mo);
            return nullptr;
        }
        c += n;
    }
    // Properties up to the end-of-properties triple.
    while (!rx_bad && c < oend) {
        triple t;
        if (!get_var32(&c, oend, &t.a))
            break;
        if (!get_u32(&c, oend, &t.b) || !get_var32(&c, oend, &t.k))
            break;
        // Property id 0 is the closing triple.
        if (t.a == 0)
            break;
        if ((uint32_t)(oend - c) < t.b) {
            rx_bad = true;
            break;
        }
        const uint8_t *vend = c + t.b;
        // Index 0 means that the class does not know the property. Its value is then skipped by
        // its length.
        uint32_t l = moPropIndex(cid, t.a);
        if (l)
            deserializeProp(t.a, moPropertyType(t.a), t.k, c, vend,
                         static_cast<uint8_t *>(mo) + getMoPropertyOffset(cid, l));
        // Moves by the declared length, whatever the value decoder consumed, so the next entry
        // starts at the right place.
        c = vend;
    }
    // Done after the properties, because lookups in the cache read the object's text.
    if (cid == MO_CLASS_FV_EPP && !rx_bad)
        addToopflexfvEpPMoSet(mo);
    // Children up to the end-of-children triple.
    while (!rx_bad && c < oend) {
        // Looks ahead without moving: a zero belongs to the closing triple, anything else is the
        // class id that the child decoder reads itself.
        const uint8_t *peek = c;
        uint32_t ccid;
        if (!get_var32(&peek, oend, &ccid))
            break;
        if (ccid == 0) {
            triple t;
            get_triple(&c, oend, &t);
            break;
        }
        void *child = myDeserializeMo(&c, oend, depth + 1);
        if (!child)
            break;
        // Checked before adding, since add_cs_mo would wrap round and lose an earlier object. This
        // child is on no list yet, so it is released at once.
        if (cs_count >= OPFLEX_CS_MOS) {
            rx_bad = true;
            release_mo(child);
            break;
        }
        // The child goes on two lists: the release list that frees it and the parent's set through
        // which it is reached.
        add_cs_mo(child);
        configSetAddMo(&static_cast<opflexMoHdr *>(mo)->children, child);
    }
    // Releases only this object and its set nodes. Children already decoded remain on the release
    // list until free_cs_mos runs.
    if (rx_bad) {
        release_mo(mo);
        return nullptr;
    }
    *cursor = oend;
    return mo;
}

void *myDeserializeopflexPolicyMe(const uint8_t *payload, uint32_t length)
{
    // Paired with the call in myDestroyopflexPolicyMe, which the failure path below goes through
    // as well.
    xalloc_track(true);
    auto *el = static_cast<OpflexPolicyMe *>(factoryOpflexPolicyMe());
    rx_bad = false;
    const uint8_t *end = payload + length;
    // The header length is a little-endian 16-bit number in the first two bytes; a payload too
    // short to hold it counts as 0.
    uint16_t n = length >= 2 ? (uint16_t)(payload[0] | payload[1] << 8) : 0;
    const uint8_t *c = payload + OPFLEX_RX_HDR_LEN + n;
    // Tested before the first read through c, which starts behind the fixed and the variable
    // header.
    if (length < 2 || length < OPFLEX_RX_HDR_LEN + n) {
        rx_bad = true;
    } else {
        // The element may end after any of its entries.
        triple t;
        // Reaching the end exactly is fine and leaves the remaining parts null, whereas a triple
        // cut off in the middle sets rx_bad.
        if (c < end && get_triple(&c, end, &t) && c < end)
            el->subject = decode_by_class(&c, end, -1);
        if (!rx_bad && c < end && get_triple(&c, end, &t) && c < end)
            el->data = decode_by_class(&c, end, -1);
        if (!rx_bad && c < end && get_triple(&c, end, &t) && c < end) {
            // When the next byte is zero, one more triple is skipped before the one that precedes
            // the count.
            if (*c == 0)
                get_triple(&c, end, &t);
            uint32_t count = 0;
            if (!rx_bad && get_triple(&c, end, &t) && get_var32(&c, end, &count)) {
                // The count comes from the message, so the end of input and the first unaccepted
                // object also stop the loop.
                for (uint32_t i = 0; i < count && !rx_bad && c < end; i++) {
                    void *mo = decode_by_class(&c, end, 0);
                    if (!mo)
                        break;
                    if (cs_count >= OPFLEX_CS_MOS) {
                        rx_bad = true;
                        release_mo(mo);
                        break;
                    }
                    configSetAddMo(&el->config, mo);
                    add_cs_mo(mo);
                }
            }
        }
    }
    if (rx_bad) {
        vlog(&opflex_serdeser_module, VLL_WARN, "%s: element of %u bytes dropped: malformed or too large\n",
             "myDeserializeopflexPolicyMe", length);
        // Cleans up a partly built element: null parts are skipped, and both release lists are
        // emptied.
        myDestroyopflexPolicyMe(el);
        // Cleared again so that the failure does not carry over to later reads.
        rx_bad = false;
        return nullptr;
    }
    return el;
}

void *myDeserializeopflexCmdReqMe(const uint8_t *payload, uint32_t length)
{
    auto *el = static_cast<OpflexCmdReqMe *>(factoryOpflexCmdReqMe());
    rx_bad = false;
    const uint8_t *end = payload + length;
    uint16_t n = length >= 2 ? (uint16_t)(payload[0] | payload[1] << 8) : 0;
    const uint8_t *c = payload + OPFLEX_RX_HDR_LEN + n;
    triple t;
    // A payload too short for its headers is marked bad without being read; the element holds a
    // single object behind one triple.
    if (length < 2 || length < OPFLEX_RX_HDR_LEN + n)
        rx_bad = true;
    else if (get_triple(&c, end, &t))
        el->mo = decode_by_class(&c, end, -2);
    if (rx_bad) {
        vlog(&opflex_serdeser_module, VLL_WARN, "%s: element of %u bytes dropped: malformed or too large\n",
             "myDeserializeopflexCmdReqMe", length);
        myDestroyopflexCmdReqMe(el);
        rx_bad = false;
        return nullptr;
    }
    return el;
}

void myDestroyopflexPolicyMe(void *me)
{
    auto *el = static_cast<OpflexPolicyMe *>(me);
    if (!el)
        return;
    // These two are not on the release list, unlike the config objects and all children, so they
    // are released one by one.
    for (void *mo : {el->subject, el->data})
        if (mo) {
            release_mo(mo);
        }
    // Frees the config objects and the children at every depth; destroyConfigSet then drops the
    // nodes that pointed at them.
    free_cs_mos();
    destroyConfigSet(&el->config);
    // After the objects, whose slots point at these strings. The whole shared list is emptied, so
    // no other decoded element may still be in use.
    free_gc_strings();
    destroyOpflexPolicyMe(el);
    xalloc_track(false);
}

void myDestroyopflexCmdReqMe(void *me)
{
    auto *el = static_cast<OpflexCmdReqMe *>(me);
    if (!el)
        return;
    if (el->mo) {
        release_mo(el->mo);
    }
    free_gc_strings();
    destroyOpflexCmdReqMe(el);
}

void *opflexDeserialize(const uint8_t *payload, uint32_t count)
{
    if (!payload || count < 2)
        return nullptr;
    uint32_t n = (uint32_t)payload[0] | (uint32_t)payload[1] << 8;
    const uint8_t *end = payload + count;
    // Steps over the length word and the header it describes, then the four marker bytes: with n =
    // 10 the element id is at offset 16.
    const uint8_t *c = payload + 2 + n;
    if ((uint32_t)(end - payload) < 2 + n + 4)
        return nullptr;
    c += 4;
    uint32_t id, elen;
    if (!readFromStreamUInt32(&c, end, &id) || end - c < 4)
        return nullptr;
    elen = (uint32_t)c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16 | (uint32_t)c[3] << 24;
    // A declared length beyond the received bytes is cut to them, so the element decoder gets an
    // end inside the payload.
    if (elen > count)
        elen = count;
    // Passes the payload from its start, since the element decoders work out their own offset past
    // the headers.
    return deserializeMe(id, payload, elen);
}

// ---- release lists and the endpoint-group cache --------------------------------

void add_gc_string(char *text)
{
    // The modulo keeps the index inside the array; deserializeProp refuses a string before the
    // list would wrap.
    gc_strings[gc_count % OPFLEX_GC_STRINGS] = text;
    gc_count++;
}

void free_gc_strings(void)
{
    // The count may exceed the capacity, the number of filled places cannot.
    uint32_t n = gc_count < OPFLEX_GC_STRINGS ? gc_count : OPFLEX_GC_STRINGS;
    for (uint32_t i = 0; i < n; i++) {
        xfree(gc_strings[i]);
        gc_strings[i] = nullptr;
    }
    gc_count = 0;
}

void add_cs_mo(void *mo)
{
    cs_mos[cs_count % OPFLEX_CS_MOS] = mo;
    cs_count++;
}

void free_cs_mos(void)
{
    uint32_t n = cs_count < OPFLEX_CS_MOS ? cs_count : OPFLEX_CS_MOS;
    for (uint32_t i = 0; i < n; i++) {
        if (cs_mos[i]) {
            // Also drops the object from the endpoint-group cache, so no lookup can return it
            // afterwards.
            release_mo(cs_mos[i]);
        }
        cs_mos[i] = nullptr;
    }
    cs_count = 0;
}

uint32_t gc_string_count(void) { return gc_count; }
uint32_t cs_mo_count(void) { return cs_count; }

void addToopflexfvEpPMoSet(void *mo)
{
    // A full cache ignores further objects; they decode normally, but lookups do not find them.
    if (mo && fvepp_count < OPFLEX_FVEPP_CACHE)
        opflexfvEpPMoSet[fvepp_count++] = mo;
}

void *findInopflexfvEpPMoSet(const char *text)
{
    if (!text)
        return nullptr;
    for (uint32_t i = 0; i < fvepp_count; i++) {
        const char *dn = moGetText(opflexfvEpPMoSet[i], GID_EPP_DN);
        // Searches for the cached name inside the given text, not the reverse, so "a/b" is found
        // by "a/b/c" and also by "a/bc". The object cached first wins.
        if (dn && strstr(text, dn))
            return opflexfvEpPMoSet[i];
    }
    return nullptr;
}

uint32_t opflexFvEpPCount(void) { return fvepp_count; }

void opflex_fvepp_forget(const void *mo)
{
    for (uint32_t i = 0; i < fvepp_count; i++) {
        if (opflexfvEpPMoSet[i] != mo)
            continue;
        // Closes the gap and keeps the order that lookups depend on. With three held, removing the
        // first moves two; a pointer not in the cache changes nothing.
        memmove(&opflexfvEpPMoSet[i], &opflexfvEpPMoSet[i + 1], (fvepp_count - i - 1) * sizeof opflexfvEpPMoSet[0]);
        opflexfvEpPMoSet[--fvepp_count] = nullptr;
        return;
    }
}

void installSerDeserCallbacks(void)
{
    // Every live class gets its index maps, which the property lookups of both directions use;
    // codecs are installed only where the class definition asks for them.
    for (const mo_class_def &c : mo_live_classes) {
        moBuildIndexMaps(&c);
        if (c.decoder)
            installDeserializeCb(c.id, myDeserializeMo);
        if (c.encoder)
            installSerializeCb(c.id, mySerializeMo);
    }
    // Policy and command-request elements are only decoded and need a destroy function for their
    // shared lists; the transition and command-response elements are only encoded.
    installDeserializeMeCb(ME_POLICY, myDeserializeopflexPolicyMe);
    installDeserializeMeCb(ME_CMD_REQ, myDeserializeopflexCmdReqMe);
    installDestroyMeCb(ME_POLICY, myDestroyopflexPolicyMe);
    installDestroyMeCb(ME_CMD_REQ, myDestroyopflexCmdReqMe);
    installSerializeMeCb(ME_FAE_TRANSITION, mySerializeopflexFaeTransitionMe);
    installSerializeMeCb(ME_CMD_RESP, mySerializeopflexCmdRespMe);
}

void opflexCbInit(void)
{
    mosInit();
    mesInit();
    installSerDeserCallbacks();
}

}  // namespace opflex
