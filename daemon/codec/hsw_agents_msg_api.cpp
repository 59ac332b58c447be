// The agent message API: parse and build over the generated and composite
// codecs, the free functions and the size and port-security wrappers.
#include "hsw_agents_msg_api.h"

#include <cstdio>

namespace {

// The payload of a request, null when it has none (an empty payload is read
// as none: a length of 0 would mean "no bound" to the codecs).
const void *payload_of(const qk_hzq_req_t *req, int *length)
{
    // The length is clamped because the codecs take a signed int; a size above INT32_MAX would
    // otherwise become negative.
    uint32_t n = qk_dpa_hzq_payload_size(req);
    *length = n > INT32_MAX ? INT32_MAX : (int)n;
    return n ? qk_dpa_hzq_payload_get(req) : nullptr;
}

bool opcode_ok(const qk_hzq_req_t *req, const int32_t *ops, size_t n)
{
    // A message declared without opcodes accepts any request, and the opcode is then not even
    // read.
    if (n == 0)
        return true;
    int32_t opc = qk_dpa_hzq_opc_get(req);
    for (size_t i = 0; i < n; i++)
        if (ops[i] == opc)
            return true;
    return false;
}

// After a decode: a pointer-owning message whose count member says fewer
// elements than its block holds releases the lists of the others.
template <class T>
void settle(T *, int)
{
}
// Turns a structure size into the number of trailing elements. With a 40-byte header and 16-byte
// elements, a size of 88 gives (88 - 40) / 16 = 3. A size no larger than the header, including a
// negative one, gives 0, so the trim that follows has nothing to do.
template <class T, class E>
uint32_t elements_of(int size)
{
    return size > (int)sizeof(T) ? (uint32_t)((size_t)(size - (int)sizeof(T)) / sizeof(E)) : 0;
}
// The specialisations cover the three messages whose elements own nested lists; for other types
// the empty general template is chosen.
template <>
void settle(hsw_agents_mac_update_t *s, int size)
{
    hsw_agents_mac_update_trim(s, elements_of<hsw_agents_mac_update_t, hsw_agents_swbd_mac_list_t>(size));
}
template <>
void settle(hsw_agents_mac_update_rsp_t *s, int size)
{
    hsw_agents_mac_update_rsp_trim(s, elements_of<hsw_agents_mac_update_rsp_t, hsw_agents_swbd_mac_list_rsp_t>(size));
}
template <>
void settle(hsw_agents_swbd_vtep_update_req_t *s, int size)
{
    hsw_agents_swbd_vtep_update_req_trim(
        s, elements_of<hsw_agents_swbd_vtep_update_req_t, hsw_agents_swbd_vtep_list_update_t>(size));
}

// Runs the common path of the parse functions: check the opcode, compute the structure size,
// decode, settle, then fill in the outputs. The two early returns leave size and structure
// untouched, so callers must test the return value before reading them.
template <class T, class SizeFn, class DecFn>
int parse(const qk_hzq_req_t *req, int32_t *size, T **structure, const int32_t *ops, size_t nops, SizeFn get_size,
          DecFn dec)
{
    int length;
    const void *p = payload_of(req, &length);
    if (!opcode_ok(req, ops, nops))
        return (int)HSW_AGENTS_ERR_WRONG_MSG;
    int sz = get_size(p, length);
    // A size of 0 means the payload does not yield this message, and it is reported in the same
    // way as a wrong opcode.
    if (sz == 0)
        return (int)HSW_AGENTS_ERR_WRONG_MSG;
    // A null pointer passed to the decoder makes it allocate the block, which the caller later
    // releases with the free function of that message.
    T *s = nullptr;
    int rc = dec(&s, p, length, 0);
    // The lists beyond the count are released even when dec reports an error but left a block,
    // because the caller still receives that block below.
    if (s)
        settle(s, sz);
    if (structure)
        *structure = s;
    if (size)
        *size = sz;
    return rc;
}

template <class T, class EncFn>
int build(const T *structure, void **payload, int32_t *length, EncFn enc)
{
    void *buf = nullptr;
    uint32_t buf_len = 0, n = 0;
    int rc = enc(structure, &buf, &buf_len, 0, &n, 0);
    // On failure both outputs are cleared, so a caller does not pick up a stale pointer or length.
    if (rc) {
        if (payload)
            *payload = nullptr;
        if (length)
            *length = 0;
        return rc;
    }
    // The encoded buffer passes to the caller. A caller that gives no payload pointer still gets
    // the length, and the buffer is released here since nobody else could do it.
    if (payload)
        *payload = buf;
    else
        tlvu_free(buf);
    if (length)
        *length = (int32_t)n;
    return 0;
}

}  // namespace

// The leading 0 keeps the array from being empty when no opcodes are given; it is skipped by ops +
// 1 and taken off the count. Two opcodes make an array of three and a count of 2, while none make
// a count of 0, which opcode_ok takes as accepting any request.
#define HSW_API_PARSE(fn, msg, print, ...)                                                              \
    int fn(const qk_hzq_req_t *request, int32_t *size, msg##_t **structure)                             \
    {                                                                                                    \
        if (print)                                                                                       \
            printf("Inside %s\n", #fn);                                                                  \
        static const int32_t ops[] = {0 __VA_OPT__(, ) __VA_ARGS__};                                     \
        return parse(request, size, structure, ops + 1, sizeof ops / sizeof ops[0] - 1, msg##_get_struct_sz, \
                     msg##_to_struct);                                                                   \
    }
// The msg name is pasted into both the structure type and its encoder, so the two cannot get out
// of step. print is a per-function switch for the trace line.
#define HSW_API_BUILD(fn, msg, print)                                                     \
    int fn(const msg##_t *structure, void **payload, int32_t *length)                      \
    {                                                                                      \
        if (print)                                                                         \
            printf("Inside %s\n", #fn);                                                    \
        return build(structure, payload, length, msg##_to_tlv);                            \
    }
#include "hsw_agents_msg_api.def"
#undef HSW_API_PARSE
#undef HSW_API_BUILD

// Written out by hand because it also traces the return code, which the generated build functions
// do not.
int hsw_agents_build_pvlan_assoc_req_payld(const hsw_agents_pvlan_assoc_req_payld_t *structure, void **payload,
                                           int32_t *length)
{
    printf("hsw_agents_build_pvlan_assoc_req_payld()\n");
    int rc = build(structure, payload, length, hsw_agents_pvlan_assoc_req_payld_to_tlv);
    printf("hsw_agents_build_pvlan_assoc_req_payld() return %d\n", rc);
    return rc;
}

int hsw_agents_parse_switch_info_update(const void *payload, int length, int32_t *size,
                                        hsw_agents_switch_info_update_t **structure)
{
    // The size is reported before the payload is checked, so a caller sees -1 for a null or empty
    // payload as well as getting the error.
    if (size)
        *size = payload && length > 0 ? hsw_agents_switch_info_update_get_struct_sz(payload, length) : -1;
    if (!payload || length <= 0)
        return TLVU_ERR_BAD_ARG;   // no bound: nothing is read
    return hsw_agents_switch_info_update_to_struct(structure, payload, length, 0);
}

int hsw_agents_build_switch_info_update(const hsw_agents_switch_info_update_t *structure, void **payload,
                                        int32_t *length)
{
    printf("Inside %s\n", "hsw_agents_build_switch_info_update");
    if (!structure || !payload || !length)
        return TLVU_ERR_BAD_ARG;
    // Unlike build, this function sizes the message first and allocates the buffer itself;
    // TLVU_ENCODE_CALLER_BUFFER tells the encoder to write into it. The size function and the
    // encoder therefore have to agree on the structure, which must not change between the two
    // calls.
    uint32_t room = hsw_agents_switch_info_update_get_tlv_sz(structure);
    void *buf = tlvu_malloc(room);
    if (!buf)
        return TLVU_ERR_NOMEM;
    uint32_t n = 0;
    int rc = hsw_agents_switch_info_update_to_tlv(structure, &buf, &room, 0, &n, TLVU_ENCODE_CALLER_BUFFER);
    *payload = buf;
    *length = (int32_t)n;
    // Buffer and length are handed over whatever rc is, so the caller has to release the buffer
    // after a failed encode too.
    return rc;
}

// Release -----------------------------------------------------------------------

int hsw_agents_free_msg_data(void *data, int flag)
{
    // Null is accepted and the result is 0 in either case; flag goes unchanged to tlvu_free.
    if (data)
        tlvu_free(data, (uint32_t)flag);
    return 0;
}

// This and the similar one-line functions release a single block. Should such a message gain a
// pointer member, it would need a function of its own that walks its elements, as the MAC and VTEP
// updates have.
void hsw_agents_free_swbd_mark_bgp_notify_pld(hsw_agents_swbd_mark_bgp_notify_t *p) { hsw_agents_free_msg_data(p, 0); }
void hsw_agents_free_segbd_slot_bd_sync_payld(hsw_agents_segbd_slot_bd_sync_t *p) { hsw_agents_free_msg_data(p, 0); }
void hsw_agents_free_segbd_slot_update_payld(hsw_agents_segbd_slot_update_t *p) { hsw_agents_free_msg_data(p, 0); }
void hsw_agents_free_swbd_version_plublish_pld(hsw_agents_swbd_version_publish_pld_t *p)
{
    hsw_agents_free_msg_data(p, 0);
}
void hsw_agents_free_get_swbd_info_req(hsw_agents_get_swbd_info_req_t *p) { hsw_agents_free_msg_data(p, 0); }
void hsw_agents_free_swbd_clear_stale_entries_notify_pld(hsw_agents_swbd_clear_stale_entries_notify_t *p)
{
    hsw_agents_free_msg_data(p, 0);
}
// The MAC and VTEP updates go to the functions that also release nested lists, and cookies where
// present. Passing these messages to hsw_agents_free_msg_data would free only the outer block and
// lose the rest.
void hsw_agents_free_mac_update_rsp(hsw_agents_mac_update_rsp_t *p) { hsw_agents_mac_update_rsp_free(p); }
void hsw_agents_free_mac_update(hsw_agents_mac_update_t *p) { hsw_agents_mac_update_free(p); }
void hsw_agents_free_swbd_vtep_update_req_payld(hsw_agents_swbd_vtep_update_req_t *p)
{
    hsw_agents_swbd_vtep_update_req_free(p);
}

// Size helpers --------------------------------------------------------------------

int hsw_agents_build_mac_entry_get_tlv_sz(const hsw_agents_mac_entry_t *s, int32_t *size)
{
    *size = (int32_t)hsw_agents_mac_entry_get_tlv_sz(s);
    // The result is always 0 and says nothing about the size, which comes back through the
    // pointer; size must not be null, as it is written without a test.
    return 0;
}
int hsw_agents_build_mac_list_get_tlv_sz(const hsw_agents_mac_list_t *s, int32_t *size)
{
    *size = (int32_t)hsw_agents_mac_list_get_tlv_sz(s);
    return 0;
}
int hsw_agents_build_mac_update_get_tlv_sz(const hsw_agents_mac_update_t *s, int32_t *size)
{
    *size = (int32_t)hsw_agents_mac_update_get_tlv_sz(s);
    return 0;
}
int hsw_agents_build_swbd_vtep_update_req_get_tlv_sz(const hsw_agents_swbd_vtep_update_req_t *s, int32_t *size)
{
    *size = (int32_t)hsw_agents_swbd_vtep_update_req_get_tlv_sz(s);
    return 0;
}
uint32_t hsw_agents_build_bd_config_req_size(const hsw_agents_bd_config_payld_t *s)
{
    // Returns the size directly, unlike the helpers above that use an output parameter.
    return hsw_agents_bd_config_payld_get_tlv_sz(s);
}
int hsw_agents_port_cmd_payload_get_tlv_size(const hsw_agents_port_cmd_payld_t *payload, int32_t *size, int n)
{
    return hsw_agents_port_cmd_get_tlv_size(payload, size, n);
}
int hsw_agents_cbl_req_payld_get_tlv_sz(const hsw_agents_set_cbl_req_payld_t *request, int32_t *size)
{
    return hsw_agents_cbl_req_get_tlv_sz(request, size);
}

// Port security ---------------------------------------------------------------------

#define PSEC_TLV_SIZE(msg)                                           \
    uint32_t msg##_get_tlv_size(const msg##_t *s)                    \
    {                                                                \
        printf("%s: Entering\n", #msg "_get_tlv_size");              \
        return msg##_get_tlv_sz(s);                                  \
    }
// The suffixes are easily confused: get_tlv_size is the traced wrapper defined here, and
// get_tlv_sz is the codec function it calls.
PSEC_TLV_SIZE(port_sec_global_cfg_req_pld)
PSEC_TLV_SIZE(port_sec_clear_dynamic_req_pld)
PSEC_TLV_SIZE(port_sec_show_mac_addr_req_pld)
PSEC_TLV_SIZE(port_sec_show_intf_req_pld)

int port_sec_show_intf_rsp_to_struct_w(void *memory, const void *payload, int length)
{
    // The codec expects the address of a structure pointer, so the caller's memory is put in a
    // local first. With TLVU_DECODE_IN_PLACE the structure is written into that memory, which must
    // be large enough for the whole decoded message; port_sec_show_intf_rsp_struct_size gives the
    // size for the same payload.
    auto *s = static_cast<port_sec_show_intf_rsp_t *>(memory);
    if (!s || length <= 0)
        return TLVU_ERR_BAD_ARG;
    return port_sec_show_intf_rsp_to_struct(&s, payload, length, TLVU_DECODE_IN_PLACE);
}
int port_sec_mac_addr_mod_info_to_struct_w(void *memory, const void *payload, int length)
{
    auto *s = static_cast<port_sec_mac_addr_mod_info_t *>(memory);
    return port_sec_mac_addr_mod_info_to_struct(&s, payload, length, TLVU_DECODE_IN_PLACE);
}
int port_sec_show_intf_rsp_struct_size(const void *payload, int length)
{
    // Returns -1 for a null or empty payload, so a caller must test the sign before using the
    // result as an allocation size.
    return payload && length > 0 ? port_sec_show_intf_rsp_get_struct_sz(payload, length) : -1;
}
int port_sec_mac_addr_mod_info_get_struct_size(const void *payload, int length)
{
    return port_sec_mac_addr_mod_info_get_struct_sz(payload, length);
}
int port_sec_mac_addr_mod_info_get_tlv_size(const port_sec_mac_addr_mod_info_t *s)
{
    return port_sec_mac_addr_mod_info_get_tlv_sz(s);
}

// Dynamic secure MAC aged notification ----------------------------------------------

int hsw_agents_dyn_sec_mac_aged_notif_struct_to_tlv(const hsw_agents_dyn_sec_mac_aged_notif_t *s, void **buffer,
                                                    uint32_t *buffer_len, uint32_t headroom, uint32_t *encoded_len,
                                                    int flags)
{
    // The three wrappers of this message print a trace line and pass their arguments on unchanged,
    // so buffer ownership and flags follow the rules of the codec functions they call.
    printf("inside %s\n", "hsw_agents_dyn_sec_mac_aged_notif_struct_to_tlv");
    return hsw_agents_dyn_sec_mac_aged_notif_to_tlv(s, buffer, buffer_len, headroom, encoded_len, flags);
}
int hsw_agents_dyn_sec_mac_aged_notif_tlv_to_struct(hsw_agents_dyn_sec_mac_aged_notif_t **s, const void *tlv,
                                                    int length, int flags)
{
    printf("inside %s\n", "hsw_agents_dyn_sec_mac_aged_notif_tlv_to_struct");
    return hsw_agents_dyn_sec_mac_aged_notif_to_struct(s, tlv, length, flags);
}
uint32_t hsw_agents_dyn_sec_mac_aged_notif_get_tlv_size(const hsw_agents_dyn_sec_mac_aged_notif_t *s)
{
    printf("inside %s\n", "hsw_agents_dyn_sec_mac_aged_notif_get_tlv_size");
    return hsw_agents_dyn_sec_mac_aged_notif_get_tlv_sz(s);
}
