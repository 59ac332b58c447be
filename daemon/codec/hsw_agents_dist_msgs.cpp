// MAC and VTEP distribution messages: the pointer-member and cookie
// converters, count accessors and the release of what a decoded message
// owns, then the generated tables and operations.
#include "hsw_agents_dist_msgs.h"

#include "qk_agent_heap.h"

// Converts the nested lists and cookies of MAC and VTEP messages between pointer members and TLV
// values, and releases what a decoded message owns. Encoding goes through ptr_to_tlv and decoding
// through ptr_to_struct, which the macros bind to one member and its nested codec; cookies first
// pick their codec by cookie_kind. Ownership rests on one rule: the free functions walk the count
// member, so blocks beyond that count must be released right after decoding, by settle_nested for
// MAC lists and by the trim functions for whole messages.
int _hsw_agents_debug_log(const char *, ...) { return 0; }

TLVU_MAC_CONV(hsw_agents_mac_entry_rsp_mac_, hsw_agents_mac_entry_rsp_t, mac)
TLVU_MAC_CONV(hsw_agents_mac_entry_mac_, hsw_agents_mac_entry_t, mac)

HSW_AGENTS_COUNT_DEF(hsw_agents_swbd_version_publish_pld_get_count, hsw_agents_swbd_version_publish_pld_t,
                     swbd_count)
HSW_AGENTS_COUNT_DEF(hsw_agents_get_swbd_info_req_get_swbd_count, hsw_agents_get_swbd_info_req_t, swbd_count)
HSW_AGENTS_COUNT_DEF(hsw_agents_mac_update_rsp_get_swbd_count, hsw_agents_mac_update_rsp_t, swbd_count)
HSW_AGENTS_COUNT_DEF(hsw_agents_mac_update_get_swbd_count, hsw_agents_mac_update_t, swbd_count)
HSW_AGENTS_COUNT_DEF(hsw_agents_mac_list_rsp_get_mac_count, hsw_agents_mac_list_rsp_t, mac_count)
HSW_AGENTS_COUNT_DEF(hsw_agents_mac_list_get_mac_count, hsw_agents_mac_list_t, mac_count)
HSW_AGENTS_COUNT_DEF(hsw_agents_swbd_vtep_update_req_get_swbd_count, hsw_agents_swbd_vtep_update_req_t,
                     swbd_count)
HSW_AGENTS_COUNT_DEF(hsw_agents_vtep_list_get_vtep_count, hsw_agents_vtep_list_t, vtep_count)

// Release ---------------------------------------------------------------------

static void free_ip_list(hsw_agents_ip_list_t **p)
{
    // Clearing the pointer makes a second call on the same member do nothing, which matters
    // because trimming, replacing and freeing can all reach the same entry.
    if (*p)
        tlvu_free(*p);
    *p = nullptr;
}

// The entries lie inside the list's own block, but their VM IP lists are separate blocks. Those go
// first, since they can only be reached through the list.
void hsw_agents_mac_list_free(hsw_agents_mac_list_t *list)
{
    if (!list)
        return;
    for (uint32_t i = 0; i < list->mac_count; i++)
        free_ip_list(&list->macs[i].vm_ip_list);
    tlvu_free(list);
}

static void free_mac_list_ptr(hsw_agents_mac_list_t **p)
{
    // A null list is accepted by hsw_agents_mac_list_free, so no test is needed here.
    hsw_agents_mac_list_free(*p);
    *p = nullptr;
}

static void free_cookie(void **p)
{
    // The cookie is one block whatever its kind, so cookie_kind need not be consulted to release
    // it.
    if (*p)
        tlvu_free(*p);
    *p = nullptr;
}

void hsw_agents_mac_update_trim(hsw_agents_mac_update_t *msg, uint32_t decoded)
{
    // With swbd_count 2 and decoded 5, elements 2, 3 and 4 lose their MAC lists while 0 and 1 stay
    // for the free function. A count equal to or above decoded leaves the loop without work.
    if (msg)
        for (uint32_t i = msg->swbd_count; i < decoded; i++)
            free_mac_list_ptr(&msg->swbds[i].mac_list);
}

void hsw_agents_mac_update_rsp_trim(hsw_agents_mac_update_rsp_t *msg, uint32_t decoded)
{
    if (msg)
        for (uint32_t i = msg->swbd_count; i < decoded; i++) {
            // An answer's MAC list is released as one block, unlike the list of an update, whose
            // entries own VM IP lists.
            if (msg->swbds[i].mac_list)
                tlvu_free(msg->swbds[i].mac_list);
            msg->swbds[i].mac_list = nullptr;
        }
}

void hsw_agents_swbd_vtep_update_req_trim(hsw_agents_swbd_vtep_update_req_t *msg, uint32_t decoded)
{
    if (msg)
        for (uint32_t i = msg->swbd_count; i < decoded; i++) {
            // The VTEP list is a single block too, so no nested walk is needed before it is
            // released.
            if (msg->swbds[i].vtep_list)
                tlvu_free(msg->swbds[i].vtep_list);
            msg->swbds[i].vtep_list = nullptr;
        }
}

void hsw_agents_mac_update_free(hsw_agents_mac_update_t *msg)
{
    if (!msg)
        return;
    // Everything the message points to has to go before the message block, because the cookie and
    // the lists are found through it. The walk relies on swbd_count not exceeding the elements in
    // the block, and on hsw_agents_mac_update_trim having dealt with those beyond the count.
    free_cookie(&msg->cookie);
    for (uint32_t i = 0; i < msg->swbd_count; i++)
        free_mac_list_ptr(&msg->swbds[i].mac_list);
    tlvu_free(msg);
}

void hsw_agents_mac_update_rsp_free(hsw_agents_mac_update_rsp_t *msg)
{
    if (!msg)
        return;
    free_cookie(&msg->cookie);
    for (uint32_t i = 0; i < msg->swbd_count; i++) {
        // Elements without a list hold null and are passed over; the pointer is only meaningful
        // for elements the decoder set up or the caller cleared.
        if (msg->swbds[i].mac_list)
            tlvu_free(msg->swbds[i].mac_list);
        msg->swbds[i].mac_list = nullptr;
    }
    tlvu_free(msg);
}

void hsw_agents_swbd_vtep_update_req_free(hsw_agents_swbd_vtep_update_req_t *msg)
{
    if (!msg)
        return;
    // This message has no cookie to release, only one VTEP list per counted element.
    for (uint32_t i = 0; i < msg->swbd_count; i++) {
        if (msg->swbds[i].vtep_list)
            tlvu_free(msg->swbds[i].vtep_list);
        msg->swbds[i].vtep_list = nullptr;
    }
    tlvu_free(msg);
}

// Pointer members -------------------------------------------------------------

// The nested message pointed to, encoded whole by its own codec into a buffer
// the engine frees after copying it; a null pointer gives an empty value.
template <class T, class Enc>
static int ptr_to_tlv(const void *structure, const T *p, Enc enc, void **value, uint32_t *length, int *must_free)
{
    if (!structure || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    *value = nullptr;
    *length = 0;
    *must_free = 0;
    // The outputs are already cleared here, so an absent member yields null, length 0 and nothing
    // to free, with a return of 0 rather than an error.
    if (!p)
        return 0;
    void *buf = nullptr;
    uint32_t buf_len = 0, n = 0;
    // buf starts null with length 0, so the nested encoder supplies the buffer. The outputs are
    // filled in only after it succeeds; on an error they keep their cleared values and must_free
    // stays 0.
    int rc = enc(p, &buf, &buf_len, 0, &n, 0);
    if (rc)
        return rc;
    *value = buf;
    *length = n;
    *must_free = 1;
    return 0;
}

// The record decoded by the nested codec into a block of its own; an empty
// record or a failed decode leaves the pointer null (a partly decoded block
// is released with what it owns). A repeated record replaces the block of the
// first: the pointer must be null or owned (as in every structure the
// decoder allocates).
// After a nested decode: MAC entries beyond the list's count release their
// VM IP lists, so that walking the count releases everything.
template <class T>
static void settle_nested(T *, const void *, uint32_t)
{
}
template <>
void settle_nested(hsw_agents_mac_list_t *list, const void *value, uint32_t length)
{
    // The structure size covers the list header plus the entries present in the value, whatever
    // mac_count says. It is compared as int so that a negative result also ends here instead of
    // turning into a huge unsigned number.
    int size = hsw_agents_mac_list_get_struct_sz(value, (int)length);
    if (size <= (int)sizeof *list)
        return;
    // Dividing what follows the header by the entry size gives the entries in the block. If that
    // is 5 and mac_count is 3, entries 3 and 4 release their lists.
    uint32_t n = (uint32_t)((size_t)(size - (int)sizeof *list) / sizeof(hsw_agents_mac_entry_t));
    for (uint32_t i = list->mac_count; i < n; i++)
        free_ip_list(&list->macs[i].vm_ip_list);
}

template <class T, class Dec, class Free>
static int ptr_to_struct(void *structure, T **member, Dec dec, Free release, const void *value, uint32_t length)
{
    if (!structure || !value)
        return TLVU_ERR_BAD_ARG;
    // The old block is released and the member cleared before any check of the new length, so each
    // later return leaves the member either null or pointing to a complete new block.
    release(*member);
    *member = nullptr;
    // An empty record must stop here: the codecs take a length of 0 as having no bound and would
    // read past the value.
    if (length == 0)
        return 0;
    // The nested decoder takes a signed length, and anything larger would turn negative in the
    // cast below.
    if (length > INT32_MAX)
        return TLVU_ERR_BAD_ARG;
    T *out = nullptr;
    int rc = dec(&out, value, (int)length, 0);
    // Settling comes before the test of rc because a failed decode can leave a partial block, and
    // release walks only the counted entries of a MAC list.
    if (out)
        settle_nested(out, value, length);
    if (rc) {
        release(out);
        return rc;
    }
    *member = out;
    return 0;
}

// Gives ptr_to_struct a release function for blocks that own nothing further; it takes null
// because release is also called on members that were never set.
static void plain_free(void *p)
{
    if (p)
        tlvu_free(p);
}

// Generates the three converter functions for one pointer member. NESTED_FREE_ is pasted together
// with the nested message's name to choose the release function, so a new nested type needs its
// own NESTED_FREE_ line before the converter is expanded. The member is read only after a null
// test, and ptr_to_tlv then rejects the null structure itself.
#define HSW_AGENTS_PTR_CONV(prefix, st, m, nested)                                                           \
    int prefix##to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)           \
    {                                                                                                         \
        const st *s = static_cast<const st *>(structure);                                                     \
        return ptr_to_tlv(structure, s ? s->m : nullptr, nested##_to_tlv, value, length, must_free);        \
    }                                                                                                         \
    int prefix##to_struct(void *structure, const void *value, uint32_t length, int)                          \
    {                                                                                                         \
        st *s = static_cast<st *>(structure);                                                                 \
        if (!s)                                                                                               \
            return TLVU_ERR_BAD_ARG;                                                                          \
        return ptr_to_struct(structure, &s->m, nested##_to_struct, NESTED_FREE_##nested, value, length);    \
    }                                                                                                         \
    uint32_t prefix##get_tlv_sz(const void *structure)                                                        \
    {                                                                                                         \
        const st *s = static_cast<const st *>(structure);                                                     \
        return s && s->m ? nested##_get_tlv_sz(s->m) : 0;                                                     \
    }

// How a partly decoded nested block is released.
#define NESTED_FREE_hsw_agents_mac_list hsw_agents_mac_list_free
#define NESTED_FREE_hsw_agents_mac_list_rsp plain_free
#define NESTED_FREE_hsw_agents_vtep_list plain_free
#define NESTED_FREE_hsw_agents_ip_list plain_free

HSW_AGENTS_PTR_CONV(hsw_agents_swbd_mac_list_rsp_mac_list_, hsw_agents_swbd_mac_list_rsp_t, mac_list,
                    hsw_agents_mac_list_rsp)
HSW_AGENTS_PTR_CONV(hsw_agents_swbd_mac_list_mac_list_, hsw_agents_swbd_mac_list_t, mac_list, hsw_agents_mac_list)
HSW_AGENTS_PTR_CONV(hsw_agents_swbd_vtep_list_update_vtep_list_, hsw_agents_swbd_vtep_list_update_t, vtep_list,
                    hsw_agents_vtep_list)
HSW_AGENTS_PTR_CONV(hsw_agents_mac_entry_vm_ip_list_, hsw_agents_mac_entry_t, vm_ip_list, hsw_agents_ip_list)

// Cookies ---------------------------------------------------------------------

template <class T>
static int cookie_to_tlv(const T *s, void **value, uint32_t *length, int *must_free)
{
    if (!s || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    *value = nullptr;
    *length = 0;
    *must_free = 0;
    // A missing cookie or kind NONE encodes as an empty value. The test comes before the kind is
    // examined, so a null cookie with an unknown kind is no error.
    if (!s->cookie || s->cookie_kind == HSW_AGENTS_COOKIE_NONE)
        return 0;
    if (s->cookie_kind == HSW_AGENTS_COOKIE_CPM)
        return ptr_to_tlv(s, static_cast<const hsw_agents_cpm_mac_cookie_t *>(s->cookie),
                          hsw_agents_cpm_mac_cookie_to_tlv, value, length, must_free);
    if (s->cookie_kind == HSW_AGENTS_COOKIE_HSW)
        return ptr_to_tlv(s, static_cast<const hsw_agents_hsw_mac_cookie_t *>(s->cookie),
                          hsw_agents_hsw_mac_cookie_to_tlv, value, length, must_free);
    // A cookie of an unknown kind, such as 3, cannot be encoded because its layout is not known.
    // The size function returns 0 for the same case, so the error shows up only on encoding.
    return TLVU_ERR_BAD_ARG;
}

template <class T>
static uint32_t cookie_get_tlv_sz(const T *s)
{
    if (!s || !s->cookie)
        return 0;
    // The kinds must match those in cookie_to_tlv, so that the size reported belongs to the codec
    // that will write the value.
    if (s->cookie_kind == HSW_AGENTS_COOKIE_CPM)
        return hsw_agents_cpm_mac_cookie_get_tlv_sz(static_cast<const hsw_agents_cpm_mac_cookie_t *>(s->cookie));
    if (s->cookie_kind == HSW_AGENTS_COOKIE_HSW)
        return hsw_agents_hsw_mac_cookie_get_tlv_sz(static_cast<const hsw_agents_hsw_mac_cookie_t *>(s->cookie));
    return 0;
}

// The kind decoded so far decides; a cookie before its kind reads as kind 0.
template <class T>
static int cookie_to_struct(T *s, const void *value, uint32_t length)
{
    if (!s || !value)
        return TLVU_ERR_BAD_ARG;
    free_cookie(&s->cookie);  // a repeated cookie record replaces the first
    if (length == 0) {
        // An empty record clears the stored size along with the cookie, so the two do not
        // disagree.
        s->cookie_size = 0;
        return 0;
    }
    // Without a kind the bytes cannot be interpreted, so the record is accepted and dropped with
    // the cookie left null. This makes the order of records matter: the kind has to be decoded
    // first.
    if (s->cookie_kind == HSW_AGENTS_COOKIE_NONE)
        return 0;
    if (s->cookie_kind == HSW_AGENTS_COOKIE_CPM) {
        // The member is a void pointer while ptr_to_struct needs a typed one, hence the local. It
        // starts null because the old cookie is already released.
        hsw_agents_cpm_mac_cookie_t *c = nullptr;
        int rc = ptr_to_struct(s, &c, hsw_agents_cpm_mac_cookie_to_struct, plain_free, value, length);
        // Storing c before looking at rc is fine for ownership: after a failed decode
        // ptr_to_struct has released the block and left c null.
        s->cookie = c;
        return rc;
    }
    if (s->cookie_kind == HSW_AGENTS_COOKIE_HSW) {
        hsw_agents_hsw_mac_cookie_t *c = nullptr;
        int rc = ptr_to_struct(s, &c, hsw_agents_hsw_mac_cookie_to_struct, plain_free, value, length);
        s->cookie = c;
        return rc;
    }
    return TLVU_ERR_BAD_ARG;
}

// Binds the cookie templates to one message type. The structure needs members cookie, cookie_kind
// and cookie_size, since the templates use them by name.
#define HSW_AGENTS_COOKIE_CONV(prefix, st)                                                                  \
    int prefix##to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)          \
    {                                                                                                        \
        return cookie_to_tlv(static_cast<const st *>(structure), value, length, must_free);                 \
    }                                                                                                        \
    int prefix##to_struct(void *structure, const void *value, uint32_t length, int)                         \
    {                                                                                                        \
        return cookie_to_struct(static_cast<st *>(structure), value, length);                               \
    }                                                                                                        \
    uint32_t prefix##get_tlv_sz(const void *structure) { return cookie_get_tlv_sz(static_cast<const st *>(structure)); }

HSW_AGENTS_COOKIE_CONV(hsw_agents_mac_update_cookie_, hsw_agents_mac_update_t)
HSW_AGENTS_COOKIE_CONV(hsw_agents_mac_update_rsp_cookie_, hsw_agents_mac_update_rsp_t)

#define TLVU_CATALOGUE "hsw_agents_dist_msgs.def"
#include "tlvu_msg_define.h"
