// The two message framings of the policy-controller channel: the 8-byte
// openflex header (discovery) and the 32-byte IFM header (controller
// channels), their builders, the openflex type and length check, the
// discover message, the text form, and the reliable connection's state names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "opflex/sdk/packet_buffer.h"

namespace opflex {

// The openflex header: length and xid big-endian.
struct qwp_header {
    uint8_t version;
    uint8_t type;  // 0: the discover (hello) message
    uint8_t length[2];  // whole message, header included
    uint8_t xid[4];
};

// The IFM header; the length word and both ids little-endian, the xid's
// first four bytes a big-endian id and the last four zero.
struct ifm_header {
    uint8_t version;
    uint8_t type;
    uint8_t error;
    uint8_t reserved;
    uint8_t length[4];  // payload bytes after the header
    uint8_t xid[8];
    uint8_t srcid[8];
    uint8_t dstid[8];
};

// One controller of the discover message (little-endian).
struct qwp_discover_ctlr {
    uint8_t ip[4];  // most significant byte: the dotted form's first octet
    uint8_t port[2];
    uint8_t pad[2];
};

constexpr int QWP_MAX_CONTROLLERS = 13;

// The discover message, request and reply (little-endian after the header).
struct qwp_discover {
    qwp_header header;
    uint8_t num_controllers[4];
    qwp_discover_ctlr ctlr[QWP_MAX_CONTROLLERS];
    uint8_t if_id[4];  // assigned by the discovery service
};

constexpr size_t QWP_HEADER_LEN = sizeof(qwp_header);
constexpr size_t IFM_HEADER_LEN = sizeof(ifm_header);
constexpr size_t QWP_DISCOVER_LEN = sizeof(qwp_discover);
constexpr size_t QWP_CONTROLLER_LIST_LEN = 108;
constexpr uint8_t QWP_VERSION = 1;
constexpr uint8_t QWPT_HELLO = 0;

// Offsets of the discover message.
constexpr size_t QWP_DISCOVER_NUM_OFS = offsetof(qwp_discover, num_controllers);
constexpr size_t QWP_DISCOVER_CTLR_OFS = offsetof(qwp_discover, ctlr);
constexpr size_t QWP_DISCOVER_CTLR_LEN = sizeof(qwp_discover_ctlr);
constexpr size_t QWP_DISCOVER_IFID_OFS = offsetof(qwp_discover, if_id);
static_assert(sizeof(qwp_header) == 8);
static_assert(offsetof(qwp_header, length) == 2 && offsetof(qwp_header, xid) == 4);
static_assert(sizeof(ifm_header) == 32);
static_assert(offsetof(ifm_header, length) == 4 && offsetof(ifm_header, xid) == 8);
static_assert(offsetof(ifm_header, srcid) == 16 && offsetof(ifm_header, dstid) == 24);
static_assert(sizeof(qwp_discover_ctlr) == 8);
static_assert(sizeof(qwp_discover) == 120);
static_assert(QWP_DISCOVER_NUM_OFS == 8 && QWP_DISCOVER_CTLR_OFS == 12 && QWP_DISCOVER_IFID_OFS == 116);
static_assert(QWP_DISCOVER_NUM_OFS + QWP_CONTROLLER_LIST_LEN == QWP_DISCOVER_IFID_OFS);

constexpr uint8_t IFMP_VERSION_1 = 1;
constexpr uint8_t IFMP_VERSION_2 = 2;
constexpr uint8_t IFMP_TYPE_DATA = 1;
constexpr uint8_t IFMP_TYPE_ACK = 2;
constexpr uint8_t IFMP_TYPE_ERR = 3;
constexpr uint8_t IFMP_TYPE_HELLO = 4;
constexpr uint8_t IFMP_SUCCESS = 0;
constexpr uint8_t IFMP_ERR_SYSTEM = 1;
constexpr uint8_t IFMP_ERR_UNREACHABLE = 2;
constexpr uint8_t IFMP_ERR_CONNECTION = 3;
constexpr uint8_t IFMP_ERR_PROTOCOL = 4;
constexpr uint8_t IFMP_ERR_NOT_REGISTERED = 5;
constexpr uint8_t IFMP_ERR_PEER_NOT_READY = 6;
constexpr uint8_t IFMP_ERR_DESERIALIZATION = 7;
constexpr uint8_t IFMP_ERR_NOT_RECEIVED = 8;
constexpr uint8_t IFMP_ERR_MAX = 0x7f;

constexpr uint32_t IFM_SRCID_HIGH = 0x0400000d;
constexpr uint32_t IFM_SRCID_LOW = 0x801a0000;
constexpr uint32_t IFM_DSTID_HIGH = 0x0100000d;
constexpr uint32_t IFM_DSTID_LOW = 0x801b0000;

// The largest IFM payload a reader takes: a guard against a corrupt length
// word, not a limit of the protocol. A method carries at most 16,384 objects
// (OPFLEX_CS_MOS); 16 MiB leaves each of them 1 KiB.
constexpr uint32_t IFM_MAX_PAYLOAD = 16u << 20;

// Decode errors (bit 30 set).
constexpr int QWPERR_BAD_TYPE = 0x40000005;
constexpr int QWPERR_BAD_LEN = 0x4000000a;

// The discover reply's controller list as the discovery connection keeps it.
struct qwp_controller {
    uint32_t ip;  // most significant byte: the dotted form's first octet
    uint16_t port;
    uint8_t pad[2];
};
struct qwp_controller_list {
    uint32_t num_controllers;
    qwp_controller ctlr[QWP_MAX_CONTROLLERS];
};
static_assert(sizeof(qwp_controller) == QWP_DISCOVER_CTLR_LEN);
static_assert(sizeof(qwp_controller_list) == QWP_CONTROLLER_LIST_LEN);

enum qwputil_msg_code { QWPUTIL_MSG_INVALID = 0, QWPUTIL_OPFLEX_HELLO = 1 };

struct qwputil_msg_type {
    int code;
    uint8_t version;        // 0 matches any version
    uint32_t type;
    const char *name;
    uint32_t min_size;
    uint32_t extra_multiple;  // 0 exact, 1 at least, n: min + k * n
};

struct qwputil_msg_category {
    const char *name;
    const qwputil_msg_type *types;
    size_t n_types;
    int missing_error;
};

extern const qwputil_msg_type qwputil_invalid_type;

// Both id counters back to 1.
void qwputil_init(void);
void qwputil_exit(void);

uint32_t alloc_xid(void);      // network byte order
uint32_t alloc_ifm_xid(void);  // network byte order
uint64_t ifmsrcid(void);
uint64_t ifmdstid(void);

void *put_openflex_xid(size_t size, uint8_t type, uint32_t xid, ofpbuf *buf);
void *put_openflex(size_t size, uint8_t type, ofpbuf *buf);
void *make_openflex_xid(size_t size, uint8_t type, uint32_t xid, ofpbuf **bufp);
void *make_openflex(size_t size, uint8_t type, ofpbuf **bufp);
void *put_ifm_xid(size_t size, uint8_t type, uint32_t xid, ofpbuf *buf);
void *put_ifm(size_t size, uint8_t type, ofpbuf *buf);
void *make_ifm_xid(size_t size, uint8_t type, uint32_t xid, ofpbuf **bufp);
void *make_ifm(size_t size, uint8_t type, ofpbuf **bufp);
void update_openflex_length(ofpbuf *buf);
void update_ifm_length(ofpbuf *buf);

// Readers of the two headers' fields (hdr holds at least the header).
uint16_t qwp_hdr_length(const uint8_t *hdr);
uint32_t qwp_hdr_xid(const uint8_t *hdr);  // host order
uint32_t ifm_hdr_length(const uint8_t *hdr);

int qwputil_decode_msg_type(const uint8_t *hdr, const qwputil_msg_type **typep);
int qwputil_decode_msg_type_partial(const uint8_t *hdr, size_t length, const qwputil_msg_type **typep);
int qwputil_msg_type_code(const qwputil_msg_type *type);
const char *qwputil_msg_type_name(const qwputil_msg_type *type);

ofpbuf *qwputil_encode_discover(const qwp_controller_list *list);
// The list and interface id of a discover message of at least 120 bytes;
// a count above 13 is refused (QWPERR_BAD_LEN).
int qwputil_decode_discover(const uint8_t *msg, size_t size, qwp_controller_list *list, uint32_t *if_id);

char *qwp_to_string(const void *data, size_t size, int verbosity);
void qwp_print(FILE *file, const void *data, size_t size, int verbosity);
// Writes the string to the file and frees it.
void print_and_free(FILE *file, char *string);
void qwp_print_packet(void);
const char *state_name(unsigned int state);

}  // namespace opflex
