// Openflex and IFM framing.
#include "opflex/sdk/qwp_util.h"

#include <cstring>
#include <string>

#include "opflex/sdk/opflex_api.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/logging.h"

// Builds, checks and prints two message framings: openflex, whose big-endian 16-bit length counts
// the whole message, and IFM, whose little-endian 32-bit length counts only what follows the
// header. The make_ functions allocate a buffer and pass it to the put_ functions, which append a
// zeroed message and fill in its header; a caller that appends more bytes afterwards has to call
// the matching update function. Received openflex headers are looked up in a type table and then
// checked for length. The transaction id counters are shared by the whole process and take no
// lock.
VLOG_DEFINE_THIS_MODULE(qwp_util);

namespace opflex {

// Stands in for the type whenever decoding fails, so callers of the decode functions get a valid
// pointer even on error.
const qwputil_msg_type qwputil_invalid_type = {QWPUTIL_MSG_INVALID, 0, 0, "QWPUTIL_MSG_INVALID", 0, 0};

namespace {

// The last two values are the minimum size and the extra multiple: 1 means that any length from
// the minimum up is accepted.
const qwputil_msg_type qwputil_openflex_types[] = {
    {QWPUTIL_OPFLEX_HELLO, QWP_VERSION, QWPT_HELLO, "opflex_HELLO", (uint32_t)QWP_DISCOVER_LEN, 1},
};

const qwputil_msg_category qwputil_openflex_category = {"openflex message", qwputil_openflex_types,
                                                        sizeof qwputil_openflex_types / sizeof qwputil_openflex_types[0],
                                                        QWPERR_BAD_TYPE};

// The next ids to hand out. The IFM counter is 64 bits wide, but alloc_ifm_xid sends only its low
// 32 bits.
struct qwp_xids {
    uint32_t next_xid;
    uint64_t next_ifm_xid;
};

qwp_xids xids = {1, 1};

// Shared by the lookup and length warnings, so a burst of one kind also uses up the allowance of
// the other.
vlog_rate_limit bad_msg_rl = VLOG_RATE_LIMIT_INIT(1, 5);

void put_be16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

void put_le16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

void put_le64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

uint32_t get_le32(const uint8_t *p)
{
    // Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t get_le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

int qwputil_lookup_openflex_message(const uint8_t *hdr, const qwputil_msg_type **typep)
{
    const qwputil_msg_category *cat = &qwputil_openflex_category;
    for (size_t i = 0; i < cat->n_types; i++) {
        const qwputil_msg_type *t = &cat->types[i];
        // hdr[0] is the version and hdr[1] the type. A table version of 0 matches whatever version
        // the header carries.
        if (t->type == hdr[1] && (t->version == 0 || t->version == hdr[0])) {
            *typep = t;
            return 0;
        }
    }
    VLOG_WARN_RL(&bad_msg_rl, "received %s of unknown type %u", cat->name, hdr[1]);
    return cat->missing_error;
}

int qwputil_decode_msg_type__(const uint8_t *hdr, const qwputil_msg_type **typep)
{
    VLOG_INFO("%s: lookup oh type %d\n", __func__, hdr[1]);
    return qwputil_lookup_openflex_message(hdr, typep);
}

// Checks a length against the type's rule: extra 0 wants exactly min, 1 wants at least min, and a
// larger value wants min plus whole multiples. With min 8 and extra 4, lengths 8 and 12 pass,
// while 14 fails because 6 % 4 is 2.
int qwputil_check_length(const qwputil_msg_type *type, unsigned int length)
{
    unsigned int min = type->min_size;
    unsigned int extra = type->extra_multiple;
    if (extra == 0) {
        if (length != min) {
            VLOG_WARN_RL(&bad_msg_rl, "received %s with incorrect length %u (expected length %u)", type->name,
                         length, min);
            return QWPERR_BAD_LEN;
        }
    } else if (extra == 1) {
        if (length < min) {
            VLOG_WARN_RL(&bad_msg_rl, "received %s with incorrect length %u (expected length at least %u bytes)",
                         type->name, length, min);
            return QWPERR_BAD_LEN;
        }
    } else if (length < min || (length - min) % extra) {
        VLOG_WARN_RL(&bad_msg_rl,
                     "received %s with incorrect length %u (must be exactly %u bytes or longer by an integer "
                     "multiple of %u bytes)",
                     type->name, length, min, extra);
        return QWPERR_BAD_LEN;
    }
    return 0;
}

void hex_dump_into(std::string *out, const void *data, size_t size)
{
    char *text = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&text, &len);
    if (!f)
        return;
    opflex_hex_dump(f, data, size, 0, true);
    // The stream has to be closed before text and len are read, because open_memstream brings them
    // up to date only on a flush or close.
    fclose(f);
    out->append(text, len);
    // The C library allocated this block, not xmalloc, so it goes back through free and not xfree.
    free(text);
}

// Declared separately because GCC does not accept the attribute after the parameter list of a
// function definition.
void appendf(std::string *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string *out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *s = xvasprintf(format, args);
    va_end(args);
    out->append(s);
    xfree(s);
}

// Adds a newline only where one is lacking, so calling it before and after a hex dump leaves no
// blank line.
void end_line(std::string *out)
{
    if (out->empty() || out->back() != '\n')
        out->push_back('\n');
}

}  // namespace

// Restarts both counters at 1, so ids handed out earlier will come round again.
void qwputil_init(void)
{
    xids.next_xid = 1;
    xids.next_ifm_xid = 1;
}

void qwputil_exit(void)
{
    qwputil_init();
}

// Returns the id already in network byte order, ready to be copied into a header. For the counter
// value 1 the bytes are 00 00 00 01, which a little-endian host sees as 0x01000000; qwp_hdr_xid
// reads them back as 1.
uint32_t alloc_xid(void)
{
    uint32_t v = xids.next_xid++;
    uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
    uint32_t out;
    memcpy(&out, b, sizeof out);
    return out;
}

uint32_t alloc_ifm_xid(void)
{
    uint32_t v = (uint32_t)xids.next_ifm_xid++;
    uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
    uint32_t out;
    memcpy(&out, b, sizeof out);
    return out;
}

uint64_t ifmsrcid(void)
{
    // The slot id is cut to 16 bits before it is added to the low word, so its higher bits never
    // reach the source id.
    return (uint64_t)IFM_SRCID_HIGH << 32 | (IFM_SRCID_LOW + (opflex_get_slot_id() & 0xffff));
}

uint64_t ifmdstid(void)
{
    return (uint64_t)IFM_DSTID_HIGH << 32 | IFM_DSTID_LOW;
}

// Appends the message after whatever buf already holds and returns the address of its header. That
// address is good only until the buffer grows, as the block may then move. A size below the header
// length is raised to it.
void *put_openflex_xid(size_t size, uint8_t type, uint32_t xid, ofpbuf *buf)
{
    if (size < QWP_HEADER_LEN)
        size = QWP_HEADER_LEN;
    qwp_header *h = (qwp_header *)ofpbuf_put_zeros(buf, size);
    h->version = QWP_VERSION;
    h->type = type;
    put_be16(h->length, (uint16_t)size);
    // Copied byte for byte, so xid must already be in network order, as alloc_xid returns it.
    memcpy(h->xid, &xid, sizeof h->xid);
    return h;
}

void *put_openflex(size_t size, uint8_t type, ofpbuf *buf)
{
    return put_openflex_xid(size, type, alloc_xid(), buf);
}

// Stores a new buffer in *bufp, which the caller has to release with ofpbuf_delete; the returned
// pointer lies inside that buffer.
void *make_openflex_xid(size_t size, uint8_t type, uint32_t xid, ofpbuf **bufp)
{
    *bufp = ofpbuf_new(size < QWP_HEADER_LEN ? QWP_HEADER_LEN : size);
    return put_openflex_xid(size, type, xid, *bufp);
}

void *make_openflex(size_t size, uint8_t type, ofpbuf **bufp)
{
    return make_openflex_xid(size, type, alloc_xid(), bufp);
}

void *put_ifm_xid(size_t size, uint8_t type, uint32_t xid, ofpbuf *buf)
{
    if (size < IFM_HEADER_LEN)
        size = IFM_HEADER_LEN;
    ifm_header *h = (ifm_header *)ofpbuf_put_zeros(buf, size);
    h->version = IFMP_VERSION_2;
    h->type = type;
    h->error = IFMP_SUCCESS;
    h->reserved = 0;
    // Counts the payload alone: a message that is only a header stores 0.
    put_le32(h->length, (uint32_t)(size - IFM_HEADER_LEN));
    memcpy(h->xid, &xid, 4);
    put_le64(h->srcid, ifmsrcid());
    put_le64(h->dstid, ifmdstid());
    return h;
}

void *put_ifm(size_t size, uint8_t type, ofpbuf *buf)
{
    return put_ifm_xid(size, type, alloc_ifm_xid(), buf);
}

void *make_ifm_xid(size_t size, uint8_t type, uint32_t xid, ofpbuf **bufp)
{
    *bufp = ofpbuf_new(size < IFM_HEADER_LEN ? IFM_HEADER_LEN : size);
    return put_ifm_xid(size, type, xid, *bufp);
}

void *make_ifm(size_t size, uint8_t type, ofpbuf **bufp)
{
    return make_ifm_xid(size, type, alloc_ifm_xid(), bufp);
}

// Rewrites the length at bytes 2 and 3 from the buffer's size, so the buffer must hold this one
// message, with data at its header.
void update_openflex_length(ofpbuf *buf)
{
    put_be16(buf->data + 2, (uint16_t)buf->size);
}

void update_ifm_length(ofpbuf *buf)
{
    // The buffer must start at the IFM header and hold at least all of it, or the unsigned
    // subtraction wraps.
    put_le32(buf->data + 4, (uint32_t)(buf->size - IFM_HEADER_LEN));
}

uint16_t qwp_hdr_length(const uint8_t *hdr)
{
    return (uint16_t)(hdr[2] << 8 | hdr[3]);
}

uint32_t qwp_hdr_xid(const uint8_t *hdr)
{
    return (uint32_t)hdr[4] << 24 | (uint32_t)hdr[5] << 16 | (uint32_t)hdr[6] << 8 | hdr[7];
}

uint32_t ifm_hdr_length(const uint8_t *hdr)
{
    return get_le32(hdr + 4);
}

// Reads the length from the header itself, not from the number of bytes received, so the caller
// must have a full header and compare the two on its own, as qwp_to_string does.
int qwputil_decode_msg_type(const uint8_t *hdr, const qwputil_msg_type **typep)
{
    unsigned int length = qwp_hdr_length(hdr);
    int error = qwputil_decode_msg_type__(hdr, typep);
    if (!error)
        error = qwputil_check_length(*typep, length);
    if (error)
        *typep = &qwputil_invalid_type;
    return error;
}

// Works while the body is still arriving: length is the number of bytes at hand, and the length
// field in the header is not checked.
int qwputil_decode_msg_type_partial(const uint8_t *hdr, size_t length, const qwputil_msg_type **typep)
{
    int error = length < QWP_HEADER_LEN ? QWPERR_BAD_LEN : qwputil_decode_msg_type__(hdr, typep);
    if (error)
        *typep = &qwputil_invalid_type;
    return error;
}

int qwputil_msg_type_code(const qwputil_msg_type *type)
{
    return type->code;
}

const char *qwputil_msg_type_name(const qwputil_msg_type *type)
{
    return type->name;
}

// The caller owns the returned buffer. Fields not written here stay zero, because the message was
// appended with ofpbuf_put_zeros.
ofpbuf *qwputil_encode_discover(const qwp_controller_list *list)
{
    ofpbuf *buf;
    qwp_discover *m = (qwp_discover *)make_openflex(QWP_DISCOVER_LEN, QWPT_HELLO, &buf);
    uint32_t n = list->num_controllers;
    put_le32(m->num_controllers, n);
    for (uint32_t i = 0; i < n && i < (uint32_t)QWP_MAX_CONTROLLERS; i++) {
        put_le32(m->ctlr[i].ip, list->ctlr[i].ip);
        put_le16(m->ctlr[i].port, list->ctlr[i].port);
        VLOG_INFO("%s: ctlr(%d) [0x%x:%d]\n", __func__, (int)i, list->ctlr[i].ip, list->ctlr[i].port);
    }
    return buf;
}

int qwputil_decode_discover(const uint8_t *msg, size_t size, qwp_controller_list *list, uint32_t *if_id)
{
    if (size < QWP_DISCOVER_LEN)
        return QWPERR_BAD_LEN;
    uint32_t n = get_le32(msg + QWP_DISCOVER_NUM_OFS);
    // The count comes from the message, so it is bounded before it drives the loop that writes
    // into list->ctlr. Both error returns come before the memset and leave list and if_id
    // untouched.
    if (n > (uint32_t)QWP_MAX_CONTROLLERS)
        return QWPERR_BAD_LEN;
    memset(list, 0, sizeof *list);
    list->num_controllers = n;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *c = msg + QWP_DISCOVER_CTLR_OFS + i * QWP_DISCOVER_CTLR_LEN;
        list->ctlr[i].ip = get_le32(c);
        list->ctlr[i].port = get_le16(c + 4);
    }
    *if_id = get_le32(msg + QWP_DISCOVER_IFID_OFS);
    return 0;
}

// Returns text that the caller frees with xfree. Only a message whose size equals its header
// length is decoded; an empty, short, truncated or overlong one gets a line saying so, followed by
// a hex dump, and so does one that fails to decode.
char *qwp_to_string(const void *data, size_t size, int verbosity)
{
    const uint8_t *p = (const uint8_t *)data;
    std::string s;
    if (size == 0) {
        s = "openflex message is empty\n";
    } else if (size < QWP_HEADER_LEN) {
        appendf(&s, "openflex packet too short (only %zu bytes):\n", size);
    } else if (size < qwp_hdr_length(p)) {
        appendf(&s, "(***truncated to %zu bytes from %u***)\n", size, (unsigned)qwp_hdr_length(p));
    } else if (qwp_hdr_length(p) < size) {
        appendf(&s, "(***only uses %u bytes out of %zu***)\n", (unsigned)qwp_hdr_length(p), size);
    } else {
        const qwputil_msg_type *type;
        int error = qwputil_decode_msg_type(p, &type);
        if (!error) {
            s = type->name;
            if (p[0] != QWP_VERSION)
                appendf(&s, " (opflex 0x%02x)", p[0]);
            appendf(&s, " (xid=0x%x):", qwp_hdr_xid(p));
            if (type->code == QWPUTIL_OPFLEX_HELLO) {
                // Within bounds, because size equals the header length here and the length check
                // has already required at least QWP_DISCOVER_LEN.
                uint32_t n = get_le32(p + QWP_DISCOVER_NUM_OFS);
                appendf(&s, " num_controllers=%u", n);
                for (uint32_t i = 0; i < n && i < (uint32_t)QWP_MAX_CONTROLLERS; i++) {
                    const uint8_t *c = p + QWP_DISCOVER_CTLR_OFS + i * QWP_DISCOVER_CTLR_LEN;
                    uint32_t ip = get_le32(c);
                    // The address is printed from its top byte down, so 0x0a000001 shows as
                    // 10.0.0.1.
                    appendf(&s, "  [%d] (%d.%d.%d.%d:%d)\n", (int)i, (int)(ip >> 24), (int)(ip >> 16 & 0xff),
                            (int)(ip >> 8 & 0xff), (int)(ip & 0xff), (int)get_le16(c + 4));
                }
            }
            if (verbosity > 4) {
                end_line(&s);
                hex_dump_into(&s, data, size);
            }
            end_line(&s);
            return xstrdup(s.c_str());
        }
        if (!s.empty())
            s.push_back(' ');
        appendf(&s, "***decode error: %d***\n", error);
    }
    hex_dump_into(&s, data, size);
    return xstrdup(s.c_str());
}

void qwp_print(FILE *file, const void *data, size_t size, int verbosity)
{
    print_and_free(file, qwp_to_string(data, size, verbosity));
}

// Takes over the string, which must come from the library's allocator because it is released with
// xfree.
void print_and_free(FILE *file, char *string)
{
    fputs(string, file);
    xfree(string);
}

void qwp_print_packet(void)
{
}

// Each state is a single bit, so a combination such as 3 gives the error text, as does 0.
const char *state_name(unsigned int state)
{
    switch (state) {
    case 1: return "VOID";
    case 2: return "BACKOFF";
    case 4: return "CONNECTING";
    case 8: return "ACTIVE";
    case 16: return "IDLE";
    default: return "***ERROR***";
    }
}

}  // namespace opflex
