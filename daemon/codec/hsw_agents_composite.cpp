// Composite payload codecs: a table of operations per composite over one
// generic walk (header item, entry items), the port-security report with its
// two plain header words, and the set-CBL request with its two pointed-to
// parts.
#include "hsw_agents_composite.h"

#include <cstdio>

#include "tlv_array.h"
#include "tlv_bytes.h"

// Sizes the composite layouts count with.
static_assert(sizeof(hsw_agents_snoop_member_t) == 4);
static_assert(sizeof(hsw_agents_cbl_data_t) == 4);
// The report's entries start directly behind this header, at structure + 1 when encoding and at
// sizeof *hdr when decoding.
static_assert(sizeof(port_sec_mac_addr_mod_info_t) == 8);

namespace {

// Size given for a null payload, after the assertion. A payload that is present but too short
// yields the bare header size instead.
constexpr int ERR_OPCODE_SIZE = 0;

// One TLV16 item of a payload, read within length bytes.
struct item_t {
    uint16_t type;
    uint16_t length;
    // Points into the payload; nothing is copied, so the item is valid only as long as the payload
    // is.
    const uint8_t *value;
};

// Position in a payload made of a big-endian u32 item count followed by the items. Between calls
// off is the start of the next item header and index the number of items already handed out.
struct walker_t {
    const uint8_t *a;
    uint64_t bound;   // bytes of the payload
    uint32_t count;
    uint32_t index;
    uint64_t off;
};

// Reads the count without comparing it with the length; walker_next finds out when items are
// missing. Failures here are positive status codes, whereas walker_next returns them negated.
int walker_init(walker_t *w, const void *payload, int length)
{
    if (!payload || length < 4)
        return TLVU_ERR_TRUNCATED;
    w->a = static_cast<const uint8_t *>(payload);
    w->bound = (uint64_t)length;
    w->count = tlv_rd32(w->a, 1);
    w->index = 0;
    w->off = 4;
    return 0;
}

// 1 with the next item, 0 at the end, or -72 when an item crosses the bound.
int walker_next(walker_t *w, item_t *it)
{
    if (w->index >= w->count)
        return 0;
    // The type and length words may be read only once the four header bytes are known to lie
    // within the bound.
    if (w->off + 4 > w->bound)
        return -TLVU_ERR_TRUNCATED;
    it->type = tlv_rd16(w->a + w->off, 1);
    it->length = tlv_rd16(w->a + w->off + 2, 1);
    if (w->off + 4 + it->length > w->bound)
        return -TLVU_ERR_TRUNCATED;
    it->value = w->a + w->off + 4;
    // The position moves only after both checks have passed, so on a failure off and index still
    // name the item that crossed the bound.
    w->off += 4 + (uint64_t)it->length;
    w->index++;
    return 1;
}

// Structure size of a part from its item: an empty item holds no array (and
// a length of 0 would read without a bound), -1 like a failed size.
int part_sz(int (*get_struct_sz)(const void *, int), const item_t &it)
{
    return it.length ? get_struct_sz(it.value, it.length) : -1;
}

// Rounds up to a multiple of a, which must not be 0: with a of 4, 13 becomes 16 and 16 stays 16.
uint64_t align_up(uint64_t v, uint32_t a) { return (v + a - 1) / a * a; }

// A composite: its header and its entries, each through its own codec.
struct comp_ops {
    // Item types that mark the header and the entries in the payload. The decoder skips items of
    // other types.
    uint16_t hdr_type;
    uint16_t ent_type;
    uint32_t hdr_size;
    // Entries start on multiples of this in memory, the first one behind hdr_size. The sizing,
    // decoding and encoding walks must all use the same rule, or they look for entries in
    // different places.
    uint32_t ent_align;
    int (*hdr_dec)(void *dst, const void *v, int len);
    int (*hdr_enc)(const void *hdr, uint8_t *buf, uint32_t room, uint32_t *n);
    uint32_t (*hdr_tlv_sz)(const void *hdr);
    // Number of entries according to the decoded header. The encoding walks rely on it, so it must
    // not exceed the entries present.
    uint32_t (*count)(const void *hdr);
    void (*set_count)(void *hdr, uint32_t n);
    // Memory an entry will need, worked out from its encoded form; negative when that form cannot
    // be measured.
    int (*ent_struct_sz)(const void *v, int len);
    // The room is honoured by the nested pinning decoder only. The table-driven decoders ignore
    // it, so comp_decode_into checks the space before it calls.
    int (*ent_dec)(void *dst, uint32_t room, const void *v, int len);
    int (*ent_enc)(const void *ent, uint8_t *buf, uint32_t room, uint32_t *n);
    uint32_t (*ent_tlv_sz)(const void *ent);
    // Memory an entry occupies, worked out from its decoded form. It gives the step to the next
    // entry.
    uint32_t (*ent_size)(const void *ent);
    int hdr_err;   // encode status when the header fails (0: the encoder's own)
    int ent_err;   // encode status when an entry fails (0: the encoder's own)
};

// Table-driven parts, in place.
template <class T, int (*ToStruct)(T **, const void *, int, int)>
int tbl_dec(void *dst, const void *v, int len)
{
    if (len <= 0)
        return TLVU_ERR_BAD_ARG;
    // The decoder works on a local pointer to the destination, so the caller's pointer stays as it
    // is.
    T *p = static_cast<T *>(dst);
    return ToStruct(&p, v, len, TLVU_DECODE_IN_PLACE);
}
template <class T, int (*ToStruct)(T **, const void *, int, int)>
int tbl_ent_dec(void *dst, uint32_t, const void *v, int len)
{
    return tbl_dec<T, ToStruct>(dst, v, len);
}
template <class T, int (*ToTlv)(const T *, void **, uint32_t *, uint32_t, uint32_t *, int)>
int tbl_enc(const void *s, uint8_t *buf, uint32_t room, uint32_t *n)
{
    // Even an empty array needs four bytes for its item count.
    if (room < 4)
        return TLVU_ERR_ARRAY;
    void *b = buf;
    *n = 0;
    // b and room are local copies, so the encoder cannot alter the caller's; only the encoded
    // length goes back, through n.
    return ToTlv(static_cast<const T *>(s), &b, &room, 0, n, TLVU_ENCODE_CALLER_BUFFER);
}
template <class T, uint32_t (*GetTlvSz)(const T *)>
uint32_t tbl_tlv_sz(const void *s)
{
    return GetTlvSz(static_cast<const T *>(s));
}

// Memory size of an entry: its record, then its members by their count.
template <class E, class M, int (*Count)(const void *)>
uint32_t entry_size(const void *e)
{
    // The count is read from the entry, so the entry must be decoded already. A snooping group
    // with three 4-byte members takes its record plus 12 bytes.
    return sizeof(E) + sizeof(M) * (uint32_t)Count(e);
}
constexpr auto sgid_size = entry_size<hsw_agents_vtracker_fabv_sgidinfo_t, hsw_agents_vtracker_fabv_intf_info_t,
                                      hsw_agents_vtracker_fabv_intf_info_get_cnt>;
constexpr auto psec_intf_size =
    entry_size<port_sec_mac_addr_intf_info_t, port_sec_mac_addr_info_t, port_sec_mac_addr_intf_info_mac_count>;

// Header counts.
template <class H, class C, C H::*M>
uint32_t hdr_count(const void *h)
{
    return static_cast<const H *>(h)->*M;
}
template <class H, class C, C H::*M>
void hdr_set_count(void *h, uint32_t n)
{
    // The cast narrows to the header's own counter type. The generic decoder only ever lowers the
    // count, so the value fits.
    static_cast<H *>(h)->*M = (C)n;
}

// Generic walk ----------------------------------------------------------------

int comp_struct_sz(const comp_ops *o, const void *payload, int length)
{
    if (!payload) {
        tlvu_assert(0);
        return ERR_OPCODE_SIZE;
    }
    walker_t w;
    // Too short for an item count: the header alone is reported, and the decoder then returns the
    // error for the same payload.
    if (length <= 0 || walker_init(&w, payload, length))
        return (int)o->hdr_size;
    uint64_t size = o->hdr_size;
    item_t it;
    while (walker_next(&w, &it) == 1) {
        // The header item adds nothing because hdr_size is already counted, and unknown types take
        // no memory.
        if (it.type != o->ent_type)
            continue;
        int sz = part_sz(o->ent_struct_sz, it);
        // An entry that cannot be measured ends the scan with the size reached so far. The decoder
        // stops at the same entry and turns it into an error, so the room is enough for what it
        // decodes before that.
        if (sz < 0)
            break;
        // Must mirror the placement in comp_decode_into. With a header of 6, an alignment of 4 and
        // entries of 10 and 8 bytes, the size goes from 6 to 8 + 10 = 18, then to 20 + 8 = 28.
        size = align_up(size, o->ent_align) + (uint64_t)sz;
        if (size > INT32_MAX)
            return INT32_MAX;
    }
    return (int)size;
}

// Decodes into mem (room bytes); 0 or a status. Entries decoded into *decoded.
int comp_decode_into(const comp_ops *o, uint8_t *mem, uint64_t room, const void *payload, int length)
{
    // Serves whole messages as well as pinning records nested in a pcinfo payload, so it allocates
    // nothing and leaves cleanup to the caller.
    walker_t w;
    int rc = walker_init(&w, payload, length);
    if (rc)
        return rc;
    // Matters most for nested records, whose room is the share the outer walk worked out for them.
    if (room < o->hdr_size)
        return TLVU_ERR_TOO_MANY;
    uint64_t pos = o->hdr_size;
    uint32_t decoded = 0;
    item_t it;
    int more;
    while ((more = walker_next(&w, &it)) == 1) {
        // The header may come at any place among the items, since it has a fixed place at the
        // start of mem and entries are positioned without its count.
        if (it.type == o->hdr_type) {
            if ((rc = o->hdr_dec(mem, it.value, it.length)))
                return rc;
        } else if (it.type == o->ent_type) {
            int sz = part_sz(o->ent_struct_sz, it);
            pos = align_up(pos, o->ent_align);
            if (sz < 0)
                return TLVU_ERR_BAD_ARG;
            // Checked before the decoder runs, because the table-driven entry decoders get no
            // limit from their room argument.
            if (pos + (uint64_t)sz > room)
                return TLVU_ERR_TOO_MANY;
            if ((rc = o->ent_dec(mem + pos, (uint32_t)sz, it.value, it.length)))
                return rc;
            // The next entry belongs directly behind the size that the decoded counts give, since
            // walks over the memory form step by that. Taking the smaller of the two keeps pos
            // within the sz bytes checked above: with sz 40 and a decoded size of 32 the step is
            // 32.
            uint32_t adv = o->ent_size(mem + pos);
            pos += adv < (uint32_t)sz ? adv : (uint32_t)sz;
            decoded++;
        }
    }
    // An item crossing the bound fails the whole decode, even when the entries before it were
    // fine.
    if (more < 0)
        return -more;
    // Walkers of the memory form go by the header's count: never past the
    // entries that are there.
    if (o->count(mem) > decoded) {
        // The count is lowered although the decode fails, since memory of the caller's outlives
        // the failure. A header that claims 5 entries with 3 decoded is left at 3. A count below
        // the decoded number is not touched.
        o->set_count(mem, decoded);
        return TLVU_ERR_TOO_MANY;
    }
    return 0;
}

// Chooses the structure's memory: the caller's (in place, at least size
// bytes), or size fresh bytes.
template <class T> int start_struct(T **pp, int size, int length, int flags, uint8_t **mem, bool *own)
{
    *own = !(flags & TLVU_DECODE_IN_PLACE);
    if (!*own) {
        *mem = static_cast<uint8_t *>(static_cast<void *>(*pp));
        // No separate buffer size is passed in place, so the length argument must cover the
        // structure too. With a length of 40 and a structure of 48 bytes the call fails before
        // anything is written.
        if (!*mem || length < size) {
            tlvu_assert(0);
            return TLVU_ERR_BAD_ARG;
        }
        // The caller's memory is used as it stands, without the clearing that fresh memory gets
        // below.
        return 0;
    }
    *mem = static_cast<uint8_t *>(tlvu_malloc((uint32_t)size));
    if (!*mem)
        return TLVU_ERR_NOMEM;
    memset(*mem, 0, (size_t)size);   // members no item sets read as zero
    return 0;
}

// Hands the decoded structure out, or frees memory of its own on a failure.
template <class T> int end_struct(int rc, uint8_t *mem, bool own, T **out)
{
    // On a failure *out is not written. Fresh memory is released here, while memory of the
    // caller's stays with the caller and may hold a partly decoded structure.
    if (rc) {
        if (own)
            tlvu_free(mem);
        return rc;
    }
    *out = static_cast<T *>(static_cast<void *>(mem));
    return 0;
}

int comp_to_struct(const comp_ops *o, void **pp, const void *payload, int length, int flags)
{
    if (!payload || !pp) {
        tlvu_assert(0);
        return TLVU_ERR_BAD_ARG;
    }
    // First pass: measures the structure. The decode then repeats the walk with this size as its
    // limit, so the two walks must place entries alike.
    int size = comp_struct_sz(o, payload, length);
    uint8_t *mem;
    bool own;
    int rc = start_struct(pp, size, length, flags, &mem, &own);
    if (rc)
        return rc;
    return end_struct(comp_decode_into(o, mem, (uint64_t)size, payload, length), mem, own, pp);
}

uint32_t item_size(uint32_t length) { return tlv_size_get(length); }

uint8_t *first_entry(const comp_ops *o, const void *s)
{
    // Aligns the offset from s, whereas the later steps align the address itself. Both agree only
    // when s lies on a multiple of ent_align. A header of 6 with an alignment of 4 puts the first
    // entry at offset 8.
    return (uint8_t *)s + align_up(o->hdr_size, o->ent_align);
}

int comp_tlv_sz(const comp_ops *o, const void *s)
{
    if (!s) {
        tlvu_assert(0);
        return 0;
    }
    // The 4 bytes are the item count in front of the header item.
    uint64_t size = 4 + item_size(o->hdr_tlv_sz(s));
    const uint8_t *e = first_entry(o, s);
    for (uint32_t i = 0, n = o->count(s); i < n; i++) {
        size += item_size(o->ent_tlv_sz(e));
        // The same step as in comp_to_tlv; if the two differed, the buffer would be measured over
        // other entries than those encoded.
        e = (const uint8_t *)align_up((uintptr_t)(e + o->ent_size(e)), o->ent_align);
    }
    // Capped because the size is returned as an int.
    return size > INT32_MAX ? INT32_MAX : (int)size;
}

// One item: the part encoded in place behind its 4-byte header.
int put_item(uint8_t *a, uint32_t room, uint32_t *len, uint16_t type,
             int (*enc)(const void *, uint8_t *, uint32_t, uint32_t *), const void *part)
{
    // This check also keeps the subtraction below from wrapping, as *len does not exceed room.
    if (room < *len + 4)
        return TLVU_ERR_ARRAY;
    uint32_t n = 0;
    // The value is encoded first, behind a gap of four bytes, because its length is not known
    // before. With *len at 4 and a 12-byte value, the value fills bytes 8 to 19, the header goes
    // into 4 to 7 and *len becomes 20.
    int rc = enc(part, a + *len + 4, room - *len - 4, &n);
    if (rc)
        return rc;
    // The length field has 16 bits; a longer value would be cut there and the receiver would lose
    // its place in the payload.
    if (n > TLV16_MAX_VALUE)
        return TLVU_ERR_ARRAY;
    // Header and *len are written only after the value succeeded, so a failed item does not count
    // towards the length.
    tlv_wr16(a + *len, type, 1);
    tlv_wr16(a + *len + 2, (uint16_t)n, 1);
    *len += 4 + n;
    return 0;
}

// Chooses the buffer (the caller's, or one of size bytes + headroom).
int start_buffer(void **buf, uint32_t *buf_len, uint32_t headroom, int flags, int size, uint8_t **a,
                 uint32_t *room, bool *own)
{
    *own = !(flags & TLVU_ENCODE_CALLER_BUFFER);
    // The headroom lies in front of the payload: a points behind it and room leaves it out, so the
    // encoders write from a and do not touch it.
    if (*own) {
        // Added in 64 bits, so a large headroom is refused instead of wrapping to a small
        // allocation.
        uint64_t total = (uint64_t)size + headroom;
        if (total > UINT32_MAX)
            return TLVU_ERR_NOMEM;
        *buf = tlvu_malloc((uint32_t)total);
        if (!*buf)
            return TLVU_ERR_NOMEM;
        memset(*buf, 0, total);
        *buf_len = (uint32_t)total;
    } else if (!*buf || *buf_len < headroom) {
        // A caller's buffer must exist and hold at least the headroom. Whether the payload fits is
        // found out item by item while encoding.
        tlvu_assert(0);
        return TLVU_ERR_BAD_ARG;
    }
    *a = static_cast<uint8_t *>(*buf) + headroom;
    *room = *buf_len - headroom;
    return 0;
}

// Undoes start_buffer after a failed encode. A buffer made there is freed and the caller's pointer
// and length are cleared, so it cannot be freed twice; a buffer of the caller's is kept, perhaps
// partly written.
void end_buffer(void **buf, uint32_t *buf_len, bool own)
{
    if (own) {
        tlvu_free(*buf);
        *buf = nullptr;
        *buf_len = 0;
    }
}

int comp_to_tlv(const comp_ops *o, const void *s, void **buf, uint32_t *buf_len, uint32_t headroom,
                uint32_t *encoded, int flags)
{
    if (!s || !buf || !buf_len || !encoded) {
        tlvu_assert(0);
        return TLVU_ERR_BAD_ARG;
    }
    uint8_t *a;
    uint32_t room;
    bool own;
    // comp_tlv_sz walks the structure before its entries are encoded, so the count and the entries
    // must already agree here.
    int rc = start_buffer(buf, buf_len, headroom, flags, comp_tlv_sz(o, s), &a, &room, &own);
    if (rc)
        return rc;
    uint32_t n = o->count(s), len = 4;
    if (room < 4) {
        rc = TLVU_ERR_ARRAY;
    } else {
        // The header is an item as well, so three entries are announced as four items.
        tlv_wr32(a, n + 1, 1);
        // The header lies at the start of the structure, so s itself is the part to encode. A
        // nonzero hdr_err replaces the encoder's own status.
        if ((rc = put_item(a, room, &len, o->hdr_type, o->hdr_enc, s)) && o->hdr_err)
            rc = o->hdr_err;
    }
    const uint8_t *e = first_entry(o, s);
    // Stops at the first entry that fails; the shared exit below then releases the buffer.
    for (uint32_t i = 0; !rc && i < n; i++) {
        if ((rc = put_item(a, room, &len, o->ent_type, o->ent_enc, e)) && o->ent_err)
            rc = o->ent_err;
        e = (const uint8_t *)align_up((uintptr_t)(e + o->ent_size(e)), o->ent_align);
    }
    if (rc) {
        end_buffer(buf, buf_len, own);
        return rc;
    }
    // A buffer made here reports the encoded length, without the headroom. A caller's buffer keeps
    // its length, and the caller learns the size from *encoded.
    if (own)
        *buf_len = len;
    *encoded = len;
    return 0;
}

}  // namespace

// The composites --------------------------------------------------------------

#define TBL_HDR(T, msg) \
    tbl_dec<T, msg##_to_struct>, tbl_enc<T, msg##_to_tlv>, tbl_tlv_sz<T, msg##_get_tlv_sz>
// Fills four neighbouring members of comp_ops, from ent_struct_sz to ent_tlv_sz, so it must stand
// at that place in an initialiser. ent_size follows separately.
#define TBL_ENT(T, msg) \
    msg##_get_struct_sz, tbl_ent_dec<T, msg##_to_struct>, tbl_enc<T, msg##_to_tlv>, tbl_tlv_sz<T, msg##_get_tlv_sz>

// Used twice: for pinning messages of their own and, through the adapters below, for the entries
// of pcinfo_ops. Header and entry failures are reported with this composite's own codes.
static const comp_ops pininfo_ops = {
    HSW_AGENTS_PININFO_HDR_ITEM, HSW_AGENTS_PININFO_ENTRY_ITEM,
    sizeof(hsw_agents_vtracker_fabv_pc_pinning_info_data_t), alignof(hsw_agents_vtracker_fabv_sgidinfo_t),
    TBL_HDR(hsw_agents_vtracker_fabv_pc_pinning_info_data_t, hsw_agents_vtracker_fabv_pc_pinning_info_data),
    hdr_count<hsw_agents_vtracker_fabv_pc_pinning_info_data_t, uint8_t,
              &hsw_agents_vtracker_fabv_pc_pinning_info_data_t::num_sgid>,
    hdr_set_count<hsw_agents_vtracker_fabv_pc_pinning_info_data_t, uint8_t,
                  &hsw_agents_vtracker_fabv_pc_pinning_info_data_t::num_sgid>,
    TBL_ENT(hsw_agents_vtracker_fabv_sgidinfo_t, hsw_agents_vtracker_fabv_sgidinfo),
    sgid_size, HSW_AGENTS_PININFO_ERR_HDR, HSW_AGENTS_PININFO_ERR_ENTRY};

// Memory size of a decoded pinning record, found by stepping over its num_sgid entries. p must not
// be null. pcinfo_ops uses the result to get from one record to the next.
uint32_t hsw_agents_vtracker_fabv_pc_pinning_info_size(const hsw_agents_vtracker_fabv_pc_pinning_info_t *p)
{
    uint64_t size = pininfo_ops.hdr_size;
    const uint8_t *e = first_entry(&pininfo_ops, p);
    for (uint32_t i = 0; i < p->hdr.num_sgid; i++) {
        uint32_t n = sgid_size(e);
        size += n;
        e += n;
    }
    return (uint32_t)size;
}

static uint32_t pininfo_size(const void *e)
{
    return hsw_agents_vtracker_fabv_pc_pinning_info_size(
        static_cast<const hsw_agents_vtracker_fabv_pc_pinning_info_t *>(e));
}
// A nested record is decoded straight into the outer block. Its room is the size that
// pininfo_struct_sz measured for the same item, so nothing is allocated here.
static int pininfo_ent_dec(void *dst, uint32_t room, const void *v, int len)
{
    return comp_decode_into(&pininfo_ops, static_cast<uint8_t *>(dst), room, v, len);
}
static int pininfo_ent_enc(const void *e, uint8_t *buf, uint32_t room, uint32_t *n)
{
    // The nested payload is written directly into the outer buffer behind the item header that
    // put_item left free. The local copies keep the outer pointer and room unchanged.
    void *b = buf;
    return comp_to_tlv(&pininfo_ops, e, &b, &room, 0, n, TLVU_ENCODE_CALLER_BUFFER);
}
static uint32_t pininfo_tlv_sz(const void *e) { return (uint32_t)comp_tlv_sz(&pininfo_ops, e); }
static int pininfo_struct_sz(const void *v, int len)
{
    // comp_struct_sz would report a bare header for an empty payload; as an entry it has to count
    // as a failure, which is negative.
    return len > 0 ? comp_struct_sz(&pininfo_ops, v, len) : -1;
}

// Each entry is a whole composite, with its own item count, header and entries. The zeros at the
// end let the codes of pininfo_ops through unchanged.
static const comp_ops pcinfo_ops = {
    HSW_AGENTS_PCINFO_HDR_ITEM, HSW_AGENTS_PCINFO_ENTRY_ITEM,
    sizeof(hsw_agents_vtracker_fabv_pcinfo_data_t), alignof(hsw_agents_vtracker_fabv_pc_pinning_info_t),
    TBL_HDR(hsw_agents_vtracker_fabv_pcinfo_data_t, hsw_agents_vtracker_fabv_pcinfo_data),
    hdr_count<hsw_agents_vtracker_fabv_pcinfo_data_t, uint8_t, &hsw_agents_vtracker_fabv_pcinfo_data_t::num_pc>,
    hdr_set_count<hsw_agents_vtracker_fabv_pcinfo_data_t, uint8_t, &hsw_agents_vtracker_fabv_pcinfo_data_t::num_pc>,
    pininfo_struct_sz, pininfo_ent_dec, pininfo_ent_enc, pininfo_tlv_sz, pininfo_size, 0, 0};

static const comp_ops snoop_offload_ops = {
    HSW_AGENTS_SNOOP_HDR_ITEM, HSW_AGENTS_SNOOP_ENTRY_ITEM,
    sizeof(hsw_agents_snoop_offload_data_t), alignof(hsw_agents_snoop_offload_group_info_t),
    TBL_HDR(hsw_agents_snoop_offload_data_t, hsw_agents_snoop_offload_data),
    hdr_count<hsw_agents_snoop_offload_data_t, uint16_t, &hsw_agents_snoop_offload_data_t::num_groups>,
    hdr_set_count<hsw_agents_snoop_offload_data_t, uint16_t, &hsw_agents_snoop_offload_data_t::num_groups>,
    TBL_ENT(hsw_agents_snoop_offload_group_info_t, hsw_agents_snoop_offload_group_info),
    entry_size<hsw_agents_snoop_offload_group_info_t, hsw_agents_snoop_offload_member_t,
               hsw_agents_snoop_offload_group_info_get_memb_cnt>,
    0, 0};

// Shares its item types with the offload composite, so the payload alone does not tell the two
// apart; the caller must pick the right one.
static const comp_ops snoop_v4_ops = {
    HSW_AGENTS_SNOOP_HDR_ITEM, HSW_AGENTS_SNOOP_ENTRY_ITEM,
    sizeof(hsw_agents_snoop_data_t), alignof(hsw_agents_snoop_v4_group_info_t),
    TBL_HDR(hsw_agents_snoop_data_t, hsw_agents_snoop_data),
    hdr_count<hsw_agents_snoop_data_t, uint16_t, &hsw_agents_snoop_data_t::num_groups>,
    hdr_set_count<hsw_agents_snoop_data_t, uint16_t, &hsw_agents_snoop_data_t::num_groups>,
    TBL_ENT(hsw_agents_snoop_v4_group_info_t, hsw_agents_snoop_v4_group_info),
    entry_size<hsw_agents_snoop_v4_group_info_t, hsw_agents_snoop_member_t,
               hsw_agents_snoop_v4_group_info_get_memb_cnt>,
    0, 0};

static const comp_ops lacp_chan_ops = {
    HSW_AGENTS_LACP_CHAN_HDR_ITEM, HSW_AGENTS_LACP_CHAN_ENTRY_ITEM,
    sizeof(hsw_agents_chann_lacp_info_rsp_data_t), alignof(hsw_agents_chann_lacp_info_t),
    TBL_HDR(hsw_agents_chann_lacp_info_rsp_data_t, hsw_agents_chann_lacp_info_rsp_data),
    hdr_count<hsw_agents_chann_lacp_info_rsp_data_t, uint32_t, &hsw_agents_chann_lacp_info_rsp_data_t::num_entries>,
    hdr_set_count<hsw_agents_chann_lacp_info_rsp_data_t, uint32_t,
                  &hsw_agents_chann_lacp_info_rsp_data_t::num_entries>,
    TBL_ENT(hsw_agents_chann_lacp_info_t, hsw_agents_chann_lacp_info),
    entry_size<hsw_agents_chann_lacp_info_t, hsw_agents_eth_lacp_info_t, hsw_agents_chann_lacp_info_get_num_mbrs>,
    0, 0};

static const comp_ops port_cmd_ops = {
    HSW_AGENTS_PORT_CMD_HDR_ITEM, HSW_AGENTS_PORT_CMD_ENTRY_ITEM,
    sizeof(hsw_agents_port_cmd_data_t), alignof(hsw_agents_port_cmd_intf_entry_t),
    TBL_HDR(hsw_agents_port_cmd_data_t, hsw_agents_port_cmd_data),
    hdr_count<hsw_agents_port_cmd_data_t, uint32_t, &hsw_agents_port_cmd_data_t::num_entries>,
    hdr_set_count<hsw_agents_port_cmd_data_t, uint32_t, &hsw_agents_port_cmd_data_t::num_entries>,
    TBL_ENT(hsw_agents_port_cmd_intf_entry_t, hsw_agents_port_cmd_intf_entry),
    entry_size<hsw_agents_port_cmd_intf_entry_t, hsw_agents_port_cmd_t, hsw_agents_port_cmd_intf_entry_get_num_cmds>,
    0, 0};

// Defines the four typed functions of a composite over the generic walk. The decoder goes through
// a local void pointer, as a typed pointer's address does not convert to void **, and writes it
// back only on success. A null structure is passed on as null so that comp_to_struct handles it.
#define HSW_AGENTS_COMPOSITE_DEF(x, ops)                                                                    \
    int x##_get_struct_sz(const void *payload, int length) { return comp_struct_sz(&ops, payload, length); } \
    int x##_get_tlv_sz(const x##_t *structure) { return comp_tlv_sz(&ops, structure); }                      \
    int x##_to_struct(x##_t **structure, const void *payload, int length, int flags)                       \
    {                                                                                                        \
        void *p = structure ? *structure : nullptr;                                                          \
        int rc = comp_to_struct(&ops, structure ? &p : nullptr, payload, length, flags);                     \
        if (!rc)                                                                                             \
            *structure = static_cast<x##_t *>(p);                                                            \
        return rc;                                                                                           \
    }                                                                                                        \
    int x##_to_tlv(const x##_t *structure, void **buffer, uint32_t *buffer_len, uint32_t headroom,           \
                   uint32_t *encoded_len, int flags)                                                         \
    {                                                                                                        \
        return comp_to_tlv(&ops, structure, buffer, buffer_len, headroom, encoded_len, flags);               \
    }

HSW_AGENTS_COMPOSITE_DEF(hsw_agents_vtracker_fabv_pc_pinning_info, pininfo_ops)
HSW_AGENTS_COMPOSITE_DEF(hsw_agents_vtracker_fabv_pcinfo, pcinfo_ops)
HSW_AGENTS_COMPOSITE_DEF(hsw_agents_snoop_offload_group_payld, snoop_offload_ops)
HSW_AGENTS_COMPOSITE_DEF(hsw_agents_snoop_v4_group_payld, snoop_v4_ops)
HSW_AGENTS_COMPOSITE_DEF(hsw_agents_get_lacp_channel_info_rsp, lacp_chan_ops)
HSW_AGENTS_COMPOSITE_DEF(hsw_agents_port_cmd_payld, port_cmd_ops)

uint8_t *hsw_agents_composite_first_entry(void *structure, uint32_t header_size, uint32_t align)
{
    // The offset rule of first_entry for any header size; align must not be 0, as the rounding
    // divides by it.
    return static_cast<uint8_t *>(structure) + align_up(header_size, align);
}

// Estimates the payload for n entries from the first one alone, so the result is exact only when
// all entries encode to the same size. The return value is 0 in every case; the answer is in
// *size, which stays unwritten when an argument is null.
int hsw_agents_port_cmd_get_tlv_size(const hsw_agents_port_cmd_payld_t *payload, int32_t *size, int n)
{
    if (!payload || !size) {
        tlvu_assert(0);
        return 0;
    }
    auto *first = reinterpret_cast<const hsw_agents_port_cmd_intf_entry_t *>(first_entry(&port_cmd_ops, payload));
    // The first entry is read only when the header counts one and n is positive. If its item takes
    // 20 bytes, an n of 3 adds 60.
    uint64_t s = 4 + item_size(hsw_agents_port_cmd_data_get_tlv_sz(&payload->hdr)) +
                 (payload->hdr.num_entries && n > 0 ? (uint64_t)n * item_size(hsw_agents_port_cmd_intf_entry_get_tlv_sz(first)) : 0);
    *size = s > INT32_MAX ? INT32_MAX : (int32_t)s;
    return 0;
}

// Port-security report: two plain header words -------------------------------

static int psec_ent_dec(void *dst, uint32_t, const void *v, int len)
{
    return tbl_dec<port_sec_mac_addr_intf_info_t, port_sec_mac_addr_intf_info_to_struct>(dst, v, len);
}

int port_sec_mac_addr_mod_info_get_struct_sz(const void *payload, int length)
{
    if (!payload) {
        tlvu_assert(0);
        return 0;
    }
    walker_t w;
    // The count and word2 items add nothing because both words are in the header. Entries are
    // added without padding, unlike in the generic walk.
    uint64_t size = sizeof(port_sec_mac_addr_mod_info_t);
    if (length <= 0 || walker_init(&w, payload, length))
        return (int)size;
    item_t it;
    int more;
    while ((more = walker_next(&w, &it)) == 1) {
        if (it.type != PORT_SEC_MOD_INFO_ENTRY_ITEM)
            continue;
        int sz = part_sz(port_sec_mac_addr_intf_info_get_struct_sz, it);
        // Leaves more at 1, so the message below is printed only for an item that crosses the
        // bound.
        if (sz < 0)
            break;
        size += (uint64_t)sz;
        if (size > INT32_MAX)
            return INT32_MAX;
    }
    // index moves on only after an item was read in full, so it names the item that failed.
    if (more < 0)
        printf("error for iteration %u\n", w.index);
    return (int)size;
}

int port_sec_mac_addr_mod_info_to_struct(port_sec_mac_addr_mod_info_t **structure, const void *payload, int length,
                                         int flags)
{
    if (!payload || !structure) {
        tlvu_assert(0);
        return TLVU_ERR_BAD_ARG;
    }
    int size = port_sec_mac_addr_mod_info_get_struct_sz(payload, length);
    uint8_t *mem;
    bool own;
    if (int rc = start_struct(structure, size, length, flags, &mem, &own))
        return rc;
    auto *hdr = reinterpret_cast<port_sec_mac_addr_mod_info_t *>(mem);
    walker_t w;
    // The memory is already chosen at this point, so a failure is carried in rc to end_struct,
    // which frees it if needed.
    int rc = walker_init(&w, payload, length);
    uint64_t pos = sizeof *hdr;
    uint32_t decoded = 0;
    item_t it;
    // Starts at 0 because the loop does not run when the walker could not be set up, and more is
    // still tested afterwards.
    int more = 0;
    while (!rc && (more = walker_next(&w, &it)) == 1) {
        // A count or word2 item of another length matches no branch and is skipped, leaving the
        // header word as it was.
        if (it.type == PORT_SEC_MOD_INFO_COUNT_ITEM && it.length == 4) {
            hdr->intf_count = tlv_rd32(it.value, 1);
        } else if (it.type == PORT_SEC_MOD_INFO_WORD2_ITEM && it.length == 4) {
            hdr->word2 = tlv_rd32(it.value, 1);
        } else if (it.type == PORT_SEC_MOD_INFO_ENTRY_ITEM) {
            int sz = part_sz(port_sec_mac_addr_intf_info_get_struct_sz, it);
            // An entry that cannot be measured is a bad argument; one that does not fit into the
            // measured size is one too many.
            if (sz < 0 || pos + (uint64_t)sz > (uint64_t)size) {
                rc = sz < 0 ? TLVU_ERR_BAD_ARG : TLVU_ERR_TOO_MANY;
                break;
            }
            if ((rc = psec_ent_dec(mem + pos, (uint32_t)sz, it.value, it.length)))
                break;
            // Steps as comp_decode_into does, by the smaller of the decoded and the measured size,
            // here without alignment.
            uint32_t adv = psec_intf_size(mem + pos);
            pos += adv < (uint32_t)sz ? adv : (uint32_t)sz;
            decoded++;
        }
    }
    if (!rc && more < 0) {
        rc = -more;
        printf("%s: To tlv has failed err = %d\n", "port_sec_mac_addr_mod_info_to_struct", rc);
    }
    // Lowers the count to the entries present before failing, so that a structure in the caller's
    // memory does not claim more.
    if (!rc && hdr->intf_count > decoded) {
        hdr->intf_count = decoded;
        rc = TLVU_ERR_TOO_MANY;
    }
    return end_struct(rc, mem, own, structure);
}

int port_sec_mac_addr_mod_info_get_tlv_sz(const port_sec_mac_addr_mod_info_t *structure)
{
    if (!structure) {
        tlvu_assert(0);
        return 0;
    }
    // The item count, then two items with a 4-byte header and a 4-byte value each: 20 bytes before
    // the first entry.
    uint64_t size = 4 + 8 + 8;
    const uint8_t *e = reinterpret_cast<const uint8_t *>(structure + 1);
    for (uint32_t i = 0; i < structure->intf_count; i++) {
        size += item_size(port_sec_mac_addr_intf_info_get_tlv_sz(
            reinterpret_cast<const port_sec_mac_addr_intf_info_t *>(e)));
        e += psec_intf_size(e);
    }
    return size > INT32_MAX ? INT32_MAX : (int)size;
}

// Writes a plain word as an item. Its size is fixed at 8 bytes, so the room is checked once and
// the header can go first, unlike in put_item.
static int put_u32_item(uint8_t *a, uint32_t room, uint32_t *len, uint16_t type, uint32_t v)
{
    if (room < *len + 8)
        return TLVU_ERR_ARRAY;
    tlv_wr16(a + *len, type, 1);
    tlv_wr16(a + *len + 2, 4, 1);
    tlv_wr32(a + *len + 4, v, 1);
    *len += 8;
    return 0;
}

int port_sec_mac_addr_mod_info_to_tlv(const port_sec_mac_addr_mod_info_t *structure, void **buffer,
                                      uint32_t *buffer_len, uint32_t headroom, uint32_t *encoded_len, int flags)
{
    if (!structure || !buffer || !buffer_len || !encoded_len) {
        tlvu_assert(0);
        return TLVU_ERR_BAD_ARG;
    }
    uint8_t *a;
    uint32_t room;
    bool own;
    int rc = start_buffer(buffer, buffer_len, headroom, flags, port_sec_mac_addr_mod_info_get_tlv_sz(structure), &a,
                          &room, &own);
    if (rc)
        return rc;
    // Both header words travel as items of their own, so the announced count is intf_count + 2:
    // three interfaces give 5.
    uint32_t len = 4;
    if (room < 4)
        rc = TLVU_ERR_ARRAY;
    else
        tlv_wr32(a, structure->intf_count + 2, 1);
    if (!rc)
        rc = put_u32_item(a, room, &len, PORT_SEC_MOD_INFO_COUNT_ITEM, structure->intf_count);
    if (!rc)
        rc = put_u32_item(a, room, &len, PORT_SEC_MOD_INFO_WORD2_ITEM, structure->word2);
    const uint8_t *e = reinterpret_cast<const uint8_t *>(structure + 1);
    for (uint32_t i = 0; !rc && i < structure->intf_count; i++) {
        if (put_item(a, room, &len, PORT_SEC_MOD_INFO_ENTRY_ITEM,
                     tbl_enc<port_sec_mac_addr_intf_info_t, port_sec_mac_addr_intf_info_to_tlv>, e))
            rc = TLVU_ERR_NOMEM;   // the report's status for a failed entry
        // Must match the step in port_sec_mac_addr_mod_info_get_tlv_sz, which measured the buffer
        // over the same entries.
        e += psec_intf_size(e);
    }
    // Shared exit of all encoding steps; each one above runs only while rc is 0, so the first
    // failure is the one returned.
    if (rc) {
        end_buffer(buffer, buffer_len, own);
        return rc;
    }
    if (own)
        *buffer_len = len;
    *encoded_len = len;
    return 0;
}

// Set-CBL request ---------------------------------------------------------------

static int cbl_part_sz(const item_t &it)
{
    switch (it.type) {
    case HSW_AGENTS_CBL_DATA_ITEM:
        return part_sz(hsw_agents_cbl_data_get_struct_sz, it);
    case HSW_AGENTS_CBL_SOLO_ITEM:
        return part_sz(hsw_agents_cbl_solo_data_get_struct_sz, it);
    case HSW_AGENTS_CBL_LIST_ITEM:
        return part_sz(hsw_agents_cbl_list_data_get_struct_sz, it);
    default:
        // Unknown items take no memory and are no failure; a negative size is kept for known items
        // that cannot be measured.
        return 0;
    }
}

int hsw_agents_set_cbl_req_payld_get_struct_sz(const void *payload, int length)
{
    if (!payload) {
        tlvu_assert(0);
        return 0;
    }
    walker_t w;
    uint64_t size = sizeof(hsw_agents_set_cbl_req_payld_t);
    if (length <= 0 || walker_init(&w, payload, length))
        return (int)size;
    item_t it;
    while (walker_next(&w, &it) == 1) {
        // Gives an upper bound: the data item is added although data is a member of the fixed
        // structure, and repeated items are each counted although they are decoded to the same
        // place.
        int sz = cbl_part_sz(it);
        if (sz < 0)
            break;
        size += (uint64_t)sz;
        if (size > INT32_MAX)
            return INT32_MAX;
    }
    return (int)size;
}

// One walk (lists_only: the list items alone); *passed: a list item came
// before any solo data; *listed: list data was decoded behind the solo data
// as it now stands (solo data decoded after it moves the pointer).
static int cbl_walk(hsw_agents_set_cbl_req_payld_t *r, uint8_t *end, const void *payload, int length, bool lists_only,
                    bool *passed, bool *listed)
{
    walker_t w;
    int rc = walker_init(&w, payload, length);
    if (rc)
        return rc;
    item_t it;
    int more;
    while ((more = walker_next(&w, &it)) == 1) {
        int sz = cbl_part_sz(it);
        // The second walk must leave the solo data alone, since the list pointer was worked out
        // from it.
        if (lists_only && it.type != HSW_AGENTS_CBL_LIST_ITEM)
            continue;
        if (it.type == HSW_AGENTS_CBL_DATA_ITEM) {
            if ((rc = tbl_dec<hsw_agents_cbl_data_t, hsw_agents_cbl_data_to_struct>(&r->data, it.value, it.length)))
                return rc;
        } else if (it.type == HSW_AGENTS_CBL_SOLO_ITEM) {
            // The solo data has a fixed place behind the structure, but its size comes from the
            // payload, so its end is checked before decoding.
            if (sz < 0 || (uint8_t *)r->solo + sz > end)
                return sz < 0 ? TLVU_ERR_BAD_ARG : TLVU_ERR_TOO_MANY;
            if ((rc = tbl_dec<hsw_agents_cbl_solo_data_t, hsw_agents_cbl_solo_data_to_struct>(r->solo, it.value,
                                                                                              it.length)))
                return rc;
            // The list data goes directly behind the solo entries, so its place is known only once
            // cnt is decoded; a cnt of 3 puts it behind three entries. Solo data decoded again may
            // move that place, and list data decoded earlier no longer counts.
            r->list = reinterpret_cast<hsw_agents_cbl_list_data_t *>(
                (uint8_t *)r->solo + sizeof(hsw_agents_cbl_solo_data_t) +
                sizeof(hsw_agents_cbl_solo_info_t) * (size_t)r->solo->cnt);
            *listed = false;
        } else if (it.type == HSW_AGENTS_CBL_LIST_ITEM) {
            // A null list means that no solo data was decoded yet, so there is no place for this
            // item. It is skipped and noted for a second walk.
            if (!r->list) {
                *passed = true;
                continue;
            }
            if (sz < 0 || (uint8_t *)r->list + sz > end)
                return sz < 0 ? TLVU_ERR_BAD_ARG : TLVU_ERR_TOO_MANY;
            if ((rc = tbl_dec<hsw_agents_cbl_list_data_t, hsw_agents_cbl_list_data_to_struct>(r->list, it.value,
                                                                                              it.length)))
                return rc;
            *listed = true;
        }
    }
    // Turns the walker's negated status back into a positive one; reaching the end gives 0.
    return more < 0 ? -more : 0;
}

int hsw_agents_set_cbl_req_payld_to_struct(hsw_agents_set_cbl_req_payld_t **structure, const void *payload, int length,
                                           int flags)
{
    if (!payload || !structure) {
        tlvu_assert(0);
        return TLVU_ERR_BAD_ARG;
    }
    int size = hsw_agents_set_cbl_req_payld_get_struct_sz(payload, length);
    uint8_t *mem;
    bool own;
    if (int rc = start_struct(structure, size, length, flags, &mem, &own))
        return rc;
    auto *r = reinterpret_cast<hsw_agents_set_cbl_req_payld_t *>(mem);
    // Both pointers lead into the same block as the structure, so one free releases everything,
    // and a copy of the block would still point into the original.
    r->solo = reinterpret_cast<hsw_agents_cbl_solo_data_t *>(r + 1);
    r->list = nullptr;
    bool passed = false, listed = false;
    int rc = cbl_walk(r, mem + size, payload, length, false, &passed, &listed);
    // Needed when the items come as list, then solo: the first walk notes the list and sets its
    // place, and this one decodes it. For solo, then list, one walk is enough. Without any solo
    // data the list has no place and is left out.
    if (!rc && passed && r->list)
        rc = cbl_walk(r, mem + size, payload, length, true, &passed, &listed);
    if (!listed)
        r->list = nullptr;   // no list data behind the solo data: nothing to point to
    return end_struct(rc, mem, own, structure);
}

int hsw_agents_set_cbl_req_payld_get_tlv_sz(const hsw_agents_set_cbl_req_payld_t *structure)
{
    if (!structure) {
        tlvu_assert(0);
        return 0;
    }
    uint64_t size = 4 + item_size(hsw_agents_cbl_data_get_tlv_sz(&structure->data));
    // Absent parts are left out of the size, while the encoder below insists on both.
    if (structure->solo)
        size += item_size(hsw_agents_cbl_solo_data_get_tlv_sz(structure->solo));
    if (structure->list)
        size += item_size(hsw_agents_cbl_list_data_get_tlv_sz(structure->list));
    return size > INT32_MAX ? INT32_MAX : (int)size;
}

int hsw_agents_set_cbl_req_payld_to_tlv(const hsw_agents_set_cbl_req_payld_t *structure, void **buffer,
                                        uint32_t *buffer_len, uint32_t headroom, uint32_t *encoded_len, int flags)
{
    // The message consists of three items, so a structure decoded without list data, whose list is
    // null, cannot be encoded again as it is.
    if (!structure || !buffer || !buffer_len || !encoded_len || !structure->solo || !structure->list) {
        tlvu_assert(0);
        return TLVU_ERR_BAD_ARG;
    }
    uint8_t *a;
    uint32_t room;
    bool own;
    int rc = start_buffer(buffer, buffer_len, headroom, flags, hsw_agents_set_cbl_req_payld_get_tlv_sz(structure), &a,
                          &room, &own);
    if (rc)
        return rc;
    uint32_t len = 4;
    if (room < 4)
        rc = TLVU_ERR_ARRAY;
    else
        tlv_wr32(a, 3, 1);
    if (!rc)
        rc = put_item(a, room, &len, HSW_AGENTS_CBL_DATA_ITEM, tbl_enc<hsw_agents_cbl_data_t, hsw_agents_cbl_data_to_tlv>,
                      &structure->data);
    // The solo item goes ahead of the list item, which lets the decoder above place the list data
    // in its first walk.
    if (!rc)
        rc = put_item(a, room, &len, HSW_AGENTS_CBL_SOLO_ITEM,
                      tbl_enc<hsw_agents_cbl_solo_data_t, hsw_agents_cbl_solo_data_to_tlv>, structure->solo);
    if (!rc)
        rc = put_item(a, room, &len, HSW_AGENTS_CBL_LIST_ITEM,
                      tbl_enc<hsw_agents_cbl_list_data_t, hsw_agents_cbl_list_data_to_tlv>, structure->list);
    if (rc) {
        end_buffer(buffer, buffer_len, own);
        return rc;
    }
    if (own)
        *buffer_len = len;
    *encoded_len = len;
    return 0;
}

int hsw_agents_cbl_req_get_tlv_sz(const hsw_agents_set_cbl_req_payld_t *request, int32_t *size)
{
    // A null size is passed over without an assertion, as there is nowhere to put a result. The
    // return value is 0 in every case and says nothing about success.
    if (!size)
        return 0;
    if (!request) {
        tlvu_assert(0);
        *size = 0;
        return 0;
    }
    *size = hsw_agents_set_cbl_req_payld_get_tlv_sz(request);
    return 0;
}
