// The attach-pending payloads: each entry is a TLV 1016 holding the entry's
// own record (TLV 19) and, for KVM and Hyper-V ports, the hypervisor
// sub-record (TLV 1017); the notification leads with the count (TLV 18), the
// get-info answer with the flag, more-records, slot and count TLVs.
#include <cstring>

#include "vim_msgs.h"
#include "qk_byteorder.h"

namespace {

// Sizes, encodes and decodes the two attach-pending payloads as big-endian TLV arrays. Encoding
// takes two passes that must agree: the get_tlv_sz functions add up the bytes, then writer lays
// down the TLVs and write_entries nests one array inside each entry. Decoding walks the array with
// reader and hands each entry record to entry_of, which fills the next element of the flexible
// entries array. A caller first asks the matching get_struct_sz for the room and then passes the
// same bytes to to_struct, which is given no capacity of its own.
constexpr uint32_t HDR = 4;  // type and length of a TLV16

// A TLV array under construction in a buffer of known room.
struct writer {
    uint8_t *base;
    uint32_t room;
    // Starts behind the four-byte count word, which close fills in once the number of TLVs is
    // known.
    uint32_t at = 4;
    uint32_t count = 0;
    // Room for a TLV of n value bytes: its value address, or null.
    uint8_t *open(uint16_t type, uint32_t n)
    {
        // The length field has 16 bits, so a longer value is refused rather than cut in the
        // header. A refusal writes nothing and leaves at and count as they were. With room 108 and
        // at 4, 100 value bytes just fit: 4 + 4 + 100.
        if (n > 0xFFFF || at + HDR + n > room)
            return nullptr;
        qk_put_be16(base + at, type);
        qk_put_be16(base + at + 2, n);
        uint8_t *v = base + at + HDR;
        at += HDR + n;
        count++;
        return v;
    }
    bool scalar(uint16_t type, uint32_t v, uint32_t width)
    {
        uint8_t *p = open(type, width);
        if (!p)
            return false;
        if (width == 1)
            p[0] = (uint8_t)v;
        else if (width == 2)
            qk_put_be16(p, v);
        else
            qk_put_be32(p, v);
        return true;
    }
    // Call it last: the count word covers only the TLVs opened so far. The returned length
    // includes that word.
    uint32_t close()
    {
        qk_put_be32(base, count);
        return at;
    }
};

// One TLV of an array being read.
struct record {
    uint32_t type;
    uint32_t length;
    const uint8_t *value;
};

// A bounded reader of a TLV16 array.
struct reader {
    const uint8_t *base;
    uint32_t length;
    uint32_t at = 4;
    // The next record: 1 read, 0 none left in the bound, -1 one that runs past it.
    int next(record *r)
    {
        // Stopping exactly on the bound is the end of the array; one to three bytes left over
        // cannot hold a header. A record of 12 value bytes at offset 4 ends at 20, so the next
        // call gives 0 for length 20 and -1 for length 22.
        if (at + HDR > length)
            return at == length ? 0 : -1;
        r->type = qk_get_be16(base + at);
        r->length = qk_get_be16(base + at + 2);
        if (at + HDR + r->length > length)
            return -1;
        r->value = base + at + HDR;
        at += HDR + r->length;
        return 1;
    }
};

uint32_t info_size(const vim_hsw_attach_pending_info_t *e) { return vim_hsw_attach_pending_info_get_tlv_sz(e); }

// Bytes of one TLV 1016 with its header.
uint32_t entry_size(const vim_hsw_attach_pending_info_t *e)
{
    // The record's header and the count word of the array nested in it. A part of size 0 is left
    // out together with its header. Parts of 100 and 60 bytes give 8 + 104 + 64 = 176.
    uint32_t n = HDR + 4;
    if (uint32_t s = info_size(e))
        n += HDR + s;
    if (uint32_t s = vim_hsw_hypervisor_attach_pending_info_get_tlv_sz(e))
        n += HDR + s;
    return n;
}

// Encodes a structure under a table into dst (room bytes): its length, 0 on failure.
template <class T, int (*TO)(const T *, void **, uint32_t *, uint32_t, uint32_t *, int)>
uint32_t encode_into(const T *s, uint8_t *dst, uint32_t room)
{
    void *buf = dst;
    uint32_t len = room, enc = 0;
    // A length of 0 cannot be told from a failure, so the callers encode only parts whose computed
    // size is not 0.
    if (TO(s, &buf, &len, 0, &enc, TLVU_ENCODE_CALLER_BUFFER) != 0 || enc > room)
        return 0;
    return enc;
}

int write_entries(writer &w, const vim_hsw_attach_pending_info_t *entries, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        const vim_hsw_attach_pending_info_t *e = &entries[i];
        uint32_t size = entry_size(e) - HDR;
        uint8_t *v = w.open(VIM_AP_TLV_ENTRY, size);
        if (!v)
            return TLVU_ERR_BAD_ARG;
        uint32_t len = 0;
        int rc = vim_hsw_build_attach_pending_info_tlv(e, v, &len);
        if (rc)
            return rc;
        // The header written by open already carries size. A builder that wrote fewer bytes would
        // leave a gap inside the record, so the two must match exactly.
        if (len != size)
            return TLVU_ERR_BAD_ARG;
    }
    return 0;
}

// Text fields arrive at full width, perhaps without a NUL: each keeps at
// most its width - 1 characters.
template <size_t N>
void terminate(char (&field)[N])
{
    field[N - 1] = 0;
}

// The hypervisor texts are ended through the layout of e->hv whatever ds_port_type holds, so
// Hyper-V bytes stored there get their zeros at the KVM offsets.
void terminate_texts(vim_hsw_attach_pending_info_t *e)
{
    terminate(e->profile_alias);
    terminate(e->ds_uuid);
    terminate(e->vm_name);
    terminate(e->vm_uuid);
    terminate(e->conn_dev_str);
    terminate(e->hv.port_key);
    terminate(e->hv.pp_guid);
    terminate(e->hv.network_guid);
}

// The engine reads a length of 0 without a bound: a value shorter than its
// array's count is refused before it.
bool array_value(const record &r) { return r.length >= 4; }

// Decodes one top-level entry record into e.
int entry_of(const record &r, vim_hsw_attach_pending_info_t *e)
{
    if (!array_value(r))
        return TLVU_ERR_BAD_ARG;
    // A bare TLV 19 is an entry without its wrapper: no hypervisor sub-record is read for it.
    if (r.type == VIM_AP_TLV_INFO) {
        vim_hsw_attach_pending_info_t *p = e;
        int rc = vim_hsw_attach_pending_info_to_struct(&p, r.value, (int)r.length, TLVU_DECODE_IN_PLACE);
        // Runs before rc is looked at, so the texts are ended even after a failed decode.
        terminate_texts(e);
        return rc;
    }
    return vim_hsw_parse_attach_pending_info(e, r.value, r.length);
}

bool is_entry(uint32_t type) { return type == VIM_AP_TLV_INFO || type == VIM_AP_TLV_ENTRY; }

// Room for a payload of header bytes and one entry per top-level TLV 19 or
// 1016 that lies within the length.
int struct_size(const void *tlv, uint32_t length, uint32_t header)
{
    if (!tlv || length < 4)
        return -1;
    reader rd{static_cast<const uint8_t *>(tlv), length};
    uint32_t count = qk_get_be32(rd.base), entries = 0;
    record r;
    // The sender's count only caps the walk, as the reader stops at the length: a count of 1000
    // over two entries gives room for two.
    for (uint32_t i = 0; i < count && rd.next(&r) == 1; i++)
        if (is_entry(r.type))
            entries++;
    return (int)(header + entries * sizeof(vim_hsw_attach_pending_info_t));
}

}  // namespace

uint32_t vim_hsw_hypervisor_attach_pending_info_get_tlv_sz(const vim_hsw_attach_pending_info_t *e)
{
    if (!e)
        return 0;
    // Only port types 4 and 5 have a sub-record; 0 tells the callers to leave out TLV 1017.
    if (e->ds_port_type == 4)
        return vim_hsw_kvm_attach_pending_info_get_tlv_sz(&e->hv);
    if (e->ds_port_type == 5) {
        vim_hsw_hyperv_attach_pending_info_t hv;
        // e->hv has the KVM type. Copying its bytes into a Hyper-V object avoids access through a
        // pointer to an unrelated type, which C++ leaves undefined. The copy uses the Hyper-V
        // size, so that structure must not outgrow the hv member.
        memcpy(&hv, &e->hv, sizeof hv);
        return vim_hsw_hyperv_attach_pending_info_get_tlv_sz(&hv);
    }
    return 0;
}

int vim_hsw_build_attach_pending_info_tlv(const vim_hsw_attach_pending_info_t *e, uint8_t *value, uint32_t *length)
{
    if (!e || !value || !length)
        return TLVU_ERR_BAD_ARG;
    uint32_t s19 = info_size(e), s17 = vim_hsw_hypervisor_attach_pending_info_get_tlv_sz(e);
    // The caller must provide this many bytes at value, since no capacity is passed in;
    // write_entries opens exactly that much.
    writer w{value, 4 + (s19 ? HDR + s19 : 0) + (s17 ? HDR + s17 : 0)};
    if (s19) {
        uint8_t *v = w.open(VIM_AP_TLV_INFO, s19);
        if (!v || (encode_into<vim_hsw_attach_pending_info_t, vim_hsw_attach_pending_info_to_tlv>(e, v, s19) != s19))
            return TLVU_ERR_BAD_ARG;
    }
    if (s17) {
        uint8_t *v = w.open(VIM_AP_TLV_HYPERVISOR, s17);
        // Stays 0 when open gave null. As s17 is not 0 here, the comparison below catches that
        // case too.
        uint32_t n = 0;
        if (v && e->ds_port_type == 4) {
            n = encode_into<vim_hsw_kvm_attach_pending_info_t, vim_hsw_kvm_attach_pending_info_to_tlv>(&e->hv, v,
                                                                                                       s17);
        } else if (v) {
            vim_hsw_hyperv_attach_pending_info_t hv;
            memcpy(&hv, &e->hv, sizeof hv);
            n = encode_into<vim_hsw_hyperv_attach_pending_info_t, vim_hsw_hyperv_attach_pending_info_to_tlv>(&hv, v,
                                                                                                             s17);
        }
        if (n != s17)
            return TLVU_ERR_BAD_ARG;
    }
    *length = w.close();
    return 0;
}

uint32_t vim_hsw_attach_pending_notify_pld_get_tlv_sz(const vim_hsw_attach_pending_notify_pld_t *p)
{
    if (!p || p->count == 0)
        return 0;
    // The count word and TLV 18 take 12 bytes. One entry of 112 bytes brings the payload to 124.
    uint32_t n = 4 + HDR + 4;
    for (uint32_t i = 0; i < p->count; i++)
        n += entry_size(&p->entries[i]);
    return n;
}

int vim_hsw_attach_pending_notify_pld_to_tlv(const vim_hsw_attach_pending_notify_pld_t *p, void **buffer,
                                             uint32_t buffer_len, uint32_t, uint32_t *length, int flags)
{
    // An empty notification is refused, in line with the size of 0 reported for it.
    if (!p || !buffer || !*buffer || !length || p->count == 0 || !(flags & TLVU_ENCODE_CALLER_BUFFER))
        return TLVU_ERR_BAD_ARG;
    uint32_t need = vim_hsw_attach_pending_notify_pld_get_tlv_sz(p);
    if (buffer_len < need)
        return TLVU_ERR_BAD_ARG;
    // The count word in front counts TLVs, not entries: two entries give 3 there and 2 in TLV 18.
    writer w{static_cast<uint8_t *>(*buffer), buffer_len};
    if (!w.scalar(VIM_AP_TLV_COUNT, p->count, 4))
        return TLVU_ERR_BAD_ARG;
    if (int rc = write_entries(w, p->entries, p->count))
        return rc;
    *length = w.close();
    return 0;
}

uint32_t vim_hsw_attach_pending_get_info_rsp_pld_get_tlv_sz(const vim_hsw_attach_pending_get_info_rsp_pld_t *p)
{
    if (!p)
        return 0;
    // The count word and four scalar TLVs: 4 + 5 + 5 + 6 + 8 = 28 bytes. Unlike the notification,
    // an answer without entries is valid and has this size.
    uint32_t n = 4 + (HDR + 1) + (HDR + 1) + (HDR + 2) + (HDR + 4);
    for (uint32_t i = 0; i < p->count; i++)
        n += entry_size(&p->entries[i]);
    return n;
}

int vim_hsw_attach_pending_get_info_rsp_pld_to_tlv(const vim_hsw_attach_pending_get_info_rsp_pld_t *p,
                                                   void **buffer, uint32_t buffer_len, uint32_t, uint32_t *length,
                                                   int flags)
{
    if (!p || !buffer || !*buffer || !length || !(flags & TLVU_ENCODE_CALLER_BUFFER))
        return TLVU_ERR_BAD_ARG;
    if (buffer_len < vim_hsw_attach_pending_get_info_rsp_pld_get_tlv_sz(p))
        return TLVU_ERR_BAD_ARG;
    writer w{static_cast<uint8_t *>(*buffer), buffer_len};
    if (!w.scalar(VIM_AP_TLV_F21, p->f21, 1) || !w.scalar(VIM_AP_TLV_MORE, p->more, 1) ||
        !w.scalar(VIM_AP_TLV_SLOT, p->slot, 2) || !w.scalar(VIM_AP_TLV_COUNT, p->count, 4))
        return TLVU_ERR_BAD_ARG;
    if (int rc = write_entries(w, p->entries, p->count))
        return rc;
    *length = w.close();
    return 0;
}

int vim_hsw_parse_attach_pending_info(vim_hsw_attach_pending_info_t *e, const uint8_t *value, uint32_t length)
{
    if (!e || !value || length < 4)
        return TLVU_ERR_BAD_ARG;
    reader rd{value, length};
    uint32_t count = qk_get_be32(value);
    if (count > 2)
        return TLVU_ERR_BAD_ARG;
    // The info record has to come first, because it brings the ds_port_type that picks the decoder
    // of the sub-record. A second info record falls through to the refusal at the end of the
    // chain.
    bool have_info = false;
    for (uint32_t i = 0; i < count; i++) {
        record r;
        if (rd.next(&r) != 1 || !array_value(r))
            return TLVU_ERR_BAD_ARG;
        if (r.type == VIM_AP_TLV_INFO && !have_info) {
            vim_hsw_attach_pending_info_t *p = e;
            if (int rc = vim_hsw_attach_pending_info_to_struct(&p, r.value, (int)r.length, TLVU_DECODE_IN_PLACE))
                return rc;
            have_info = true;
        } else if (r.type == VIM_AP_TLV_HYPERVISOR && have_info && e->ds_port_type == 4) {
            vim_hsw_kvm_attach_pending_info_t *hv = &e->hv;
            if (int rc = vim_hsw_kvm_attach_pending_info_to_struct(&hv, r.value, (int)r.length, TLVU_DECODE_IN_PLACE))
                return rc;
        } else if (r.type == VIM_AP_TLV_HYPERVISOR && have_info && e->ds_port_type == 5) {
            vim_hsw_hyperv_attach_pending_info_t hv;
            vim_hsw_hyperv_attach_pending_info_t *p = &hv;
            if (int rc = vim_hsw_hyperv_attach_pending_info_to_struct(&p, r.value, (int)r.length, TLVU_DECODE_IN_PLACE))
                return rc;
            memcpy(&e->hv, &hv, sizeof hv);
        } else {
            return TLVU_ERR_BAD_ARG;
        }
    }
    terminate_texts(e);
    return 0;
}

int vim_hsw_attach_pending_notify_pld_get_struct_sz(const void *tlv, uint32_t length)
{
    return struct_size(tlv, length, sizeof(vim_hsw_attach_pending_notify_pld_t));
}

int vim_hsw_attach_pending_get_info_rsp_pld_get_struct_sz(const void *tlv, uint32_t length)
{
    return struct_size(tlv, length, sizeof(vim_hsw_attach_pending_get_info_rsp_pld_t));
}

int vim_hsw_attach_pending_notify_pld_to_struct(vim_hsw_attach_pending_notify_pld_t *p, const void *tlv,
                                                uint32_t length)
{
    if (!p || !tlv)
        return TLVU_ERR_BAD_ARG;
    // Cleared before parsing, so a refused payload leaves an empty list; only a shortfall of
    // entries returns an error with a count set.
    p->count = 0;
    if (length < 4)
        return TLVU_ERR_BAD_ARG;
    reader rd{static_cast<const uint8_t *>(tlv), length};
    uint32_t count = qk_get_be32(rd.base);
    if (count == 0)
        return 0;
    if (length < 8)
        return TLVU_ERR_BAD_ARG;
    // TLV 18 may stand anywhere among the entries, so its number is compared only after the loop.
    // Without it announced stays 0, and so does the count.
    uint32_t announced = 0, filled = 0;
    for (uint32_t i = 0; i < count; i++) {
        record r;
        if (rd.next(&r) != 1)
            return TLVU_ERR_BAD_ARG;
        if (r.type == VIM_AP_TLV_COUNT && r.length == 4) {
            announced = qk_get_be32(r.value);
        } else if (is_entry(r.type)) {
            // The index stays within the room computed by struct_size, which counts the same
            // record types over the same bytes.
            if (int rc = entry_of(r, &p->entries[filled]))
                return rc;
            filled++;
        } else {
            return TLVU_ERR_BAD_ARG;
        }
    }
    // Readers walk the count: never past the entries that arrived.
    p->count = announced <= filled ? announced : filled;
    // With 3 announced and 2 filled the count is 2 and the result TLVU_ERR_TOO_MANY; with 1
    // announced and 2 filled the count is 1 and the result 0.
    return announced <= filled ? 0 : TLVU_ERR_TOO_MANY;
}

int vim_hsw_attach_pending_get_info_rsp_pld_to_struct(vim_hsw_attach_pending_get_info_rsp_pld_t *p, const void *tlv,
                                                      uint32_t length)
{
    if (!p || !tlv || length < 4)
        return TLVU_ERR_BAD_ARG;
    p->f21 = p->more = 0;
    p->slot = 0;
    p->count = 0;
    reader rd{static_cast<const uint8_t *>(tlv), length};
    uint32_t count = qk_get_be32(rd.base);
    // Here an array too short for one record header is an empty answer, where the notification
    // refuses it.
    if (count == 0 || length < 8)
        return 0;
    uint32_t announced = 0, filled = 0;
    bool truncated = false;
    for (uint32_t i = 0; i < count; i++) {
        record r;
        int got = rd.next(&r);
        if (got != 1) {
            truncated = true;  // keeps what was decoded
            break;
        }
        if (r.type == VIM_AP_TLV_F21 && r.length == 1)
            p->f21 = r.value[0];
        else if (r.type == VIM_AP_TLV_MORE && r.length == 1)
            p->more = r.value[0];
        else if (r.type == VIM_AP_TLV_SLOT && r.length == 2)
            p->slot = (uint16_t)qk_get_be16(r.value);
        else if (r.type == VIM_AP_TLV_COUNT && r.length == 4)
            announced = qk_get_be32(r.value);
        else if (is_entry(r.type)) {
            if (int rc = entry_of(r, &p->entries[filled]))
                return rc;
            filled++;
        } else {
            return TLVU_ERR_BAD_ARG;
        }
    }
    p->count = announced <= filled ? announced : filled;
    // A shortfall is accepted when the array ended early: 5 announced and 2 decoded give a count
    // of 2 and a result of 0. If every counted record was read, the same shortfall is
    // TLVU_ERR_TOO_MANY.
    return announced <= filled || truncated ? 0 : TLVU_ERR_TOO_MANY;
}
