// Policy-download messages: the defaults, the byte-block converters, then
// the generated tables and operations.
#include "pdl_msgs.h"

#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

// The converters' refusals, at the debug level of the shared flag.
#define PDL_CONV_LOG(format, ...) QK_LOG(qk_debug_print_misc, QKDEBUG_DEBUG, format, __VA_ARGS__)

// The bytes a record's block encodes to: its size word, never more than the
// block holds (the word may be the sender's).
uint32_t block_size(const uint8_t *data, uint32_t size, uint32_t held)
{
    if (!data)
        return 0;
    return size < held ? size : held;
}

// A fresh agent-heap block holding the length bytes of value, replacing the
// one at *data. A length of 0 leaves the record as it is.
int block_take(const char *fn, int line, uint8_t **data, uint32_t *held, const void *value, uint32_t length)
{
    if (length == 0)
        return 0;
    uint8_t *p = static_cast<uint8_t *>(tlvu_malloc(length));
    if (!p) {
        PDL_CONV_LOG("%s(%d): Couldn't allocate memory for payload\n", fn, line);
        return TLVU_ERR_NOMEM;
    }
    memcpy(p, value, length);
    if (*data)
        tlvu_free(*data, *held);
    *data = p;
    *held = length;
    return 0;
}

int refuse_conversion(const char *fn, int line)
{
    PDL_CONV_LOG("%s(%d): Invalid argument passed during conversion\n", fn, line);
    return TLVU_ERR_BAD_ARG;
}

int refuse_init(const char *fn, int line)
{
    PDL_CONV_LOG("%s(%d): Invalid argument passed for initialization\n", fn, line);
    return TLVU_ERR_BAD_ARG;
}

}  // namespace

int pdl_msg_hdr_init(void *structure, uint32_t size)
{
    if (!structure || size != sizeof(pdl_msg_header_t))
        return refuse_init("pdl_msg_hdr_init", __LINE__);
    pdl_msg_header_t *h = static_cast<pdl_msg_header_t *>(structure);
    memset(h, 0, sizeof *h);
    h->version = PDL_MSG_VERSION;
    return 0;
}

int pdl_msg_init(void *structure, uint32_t size)
{
    if (!structure || size != sizeof(pdl_msg_t))
        return refuse_init("pdl_msg_init", __LINE__);
    pdl_msg_t *m = static_cast<pdl_msg_t *>(structure);
    memset(m, 0, sizeof *m);
    return pdl_msg_hdr_init(&m->header, sizeof m->header);
}

int pdl_usr_node_wrap_init(void *structure, uint32_t size)
{
    if (!structure || size != sizeof(pdl_usr_node_wrap_t))
        return refuse_init("pdl_usr_node_wrap_init", __LINE__);
    memset(structure, 0, sizeof(pdl_usr_node_wrap_t));
    return 0;
}

uint32_t pdl_msg_payload_tlv_data_sz(const void *structure)
{
    const pdl_msg_t *m = static_cast<const pdl_msg_t *>(structure);
    if (!m) {
        PDL_CONV_LOG("%s(%d): Invalid argument passed for calculating length\n", "pdl_msg_payload_tlv_data_sz",
                     __LINE__);
        return 0;
    }
    return block_size(m->payload, m->payload_size, m->payload_held);
}

// The engine reads the record's own block and does not free it.
int pdl_msg_payload_struct_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    if (!structure || !value || !length || !must_free)
        return refuse_conversion("pdl_msg_payload_struct_to_tlv", __LINE__);
    const pdl_msg_t *m = static_cast<const pdl_msg_t *>(structure);
    *value = m->payload;
    *length = block_size(m->payload, m->payload_size, m->payload_held);
    *must_free = 0;
    return 0;
}

// The payload is the bytes that came, and its size their count.
int pdl_msg_payload_tlv_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure || (!value && length))
        return refuse_conversion("pdl_msg_payload_tlv_to_struct", __LINE__);
    pdl_msg_t *m = static_cast<pdl_msg_t *>(structure);
    int rc = block_take("pdl_msg_payload_tlv_to_struct", __LINE__, &m->payload, &m->payload_held, value, length);
    if (rc == 0 && length)
        m->payload_size = length;
    return rc;
}

uint32_t pdl_usr_node_tlv_data_sz(const void *structure)
{
    const pdl_usr_node_wrap_t *w = static_cast<const pdl_usr_node_wrap_t *>(structure);
    if (!w) {
        PDL_CONV_LOG("%s(%d): Invalid argument passed for calculating length\n", "pdl_usr_node_tlv_data_sz",
                     __LINE__);
        return 0;
    }
    return block_size(w->data, w->data_len, w->data_held);
}

// The engine gets its own copy of the data, which it frees.
int pdl_usr_node_struct_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    if (!structure || !value || !length || !must_free)
        return refuse_conversion("pdl_usr_node_struct_to_tlv", __LINE__);
    const pdl_usr_node_wrap_t *w = static_cast<const pdl_usr_node_wrap_t *>(structure);
    uint32_t n = block_size(w->data, w->data_len, w->data_held);
    *value = nullptr;
    *length = 0;
    *must_free = 0;
    if (n == 0)
        return 0;
    void *copy = tlvu_malloc(n);
    if (!copy) {
        PDL_CONV_LOG("%s(%d): Couldn't allocate memory for payload\n", "pdl_usr_node_struct_to_tlv", __LINE__);
        return TLVU_ERR_NOMEM;
    }
    memcpy(copy, w->data, n);
    *value = copy;
    *length = n;
    *must_free = 1;
    return 0;
}

// The data length stays as its own record (type 2) gave it.
int pdl_usr_node_tlv_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure || (!value && length))
        return refuse_conversion("pdl_usr_node_tlv_to_struct", __LINE__);
    pdl_usr_node_wrap_t *w = static_cast<pdl_usr_node_wrap_t *>(structure);
    return block_take("pdl_usr_node_tlv_to_struct", __LINE__, &w->data, &w->data_held, value, length);
}

void pdl_msg_free_payload(pdl_msg_t *msg)
{
    if (!msg || !msg->payload)
        return;
    tlvu_free(msg->payload, msg->payload_held);
    msg->payload = nullptr;
    msg->payload_held = 0;
}

#define TLVU_CATALOGUE "pdl_msgs.def"
#include "tlvu_msg_define.h"
