// Policy-download messages: the defaults, the byte-block converters, then
// the generated tables and operations.
#include "pdl_msgs.h"

namespace {

// A block of held bytes: encoded as they are (the size word may say more
// than is held, never read past the block); decoded into a fresh agent-heap
// block that replaces an earlier one.
uint32_t block_size(const uint8_t *data, uint32_t held) { return data ? held : 0; }

int block_to_tlv(const uint8_t *data, uint32_t held, void **value, uint32_t *length, int *must_free)
{
    *value = const_cast<uint8_t *>(data);
    *length = block_size(data, held);
    *must_free = 0;
    return 0;
}

int block_to_struct(uint8_t **data, uint32_t *held, const void *value, uint32_t length)
{
    if (*data)
        tlvu_free(*data, *held);
    *data = nullptr;
    *held = 0;
    if (length == 0 || !value)
        return 0;
    uint8_t *p = static_cast<uint8_t *>(tlvu_malloc(length));
    if (!p)
        return TLVU_ERR_NOMEM;
    memcpy(p, value, length);
    *data = p;
    *held = length;
    return 0;
}

}  // namespace

int pdl_msg_hdr_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    pdl_msg_header_t *h = static_cast<pdl_msg_header_t *>(structure);
    memset(h, 0, sizeof *h);
    h->version = PDL_MSG_VERSION;
    return 0;
}

int pdl_msg_init(void *structure, uint32_t size)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    pdl_msg_t *m = static_cast<pdl_msg_t *>(structure);
    memset(m, 0, sizeof *m);
    return pdl_msg_hdr_init(&m->header, size);
}

uint32_t pdl_msg_payload_get_tlv_sz(const void *structure)
{
    const pdl_msg_t *m = static_cast<const pdl_msg_t *>(structure);
    return m ? block_size(m->payload, m->payload_held) : 0;
}

int pdl_msg_payload_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    const pdl_msg_t *m = static_cast<const pdl_msg_t *>(structure);
    return block_to_tlv(m->payload, m->payload_held, value, length, must_free);
}

int pdl_msg_payload_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    pdl_msg_t *m = static_cast<pdl_msg_t *>(structure);
    return block_to_struct(&m->payload, &m->payload_held, value, length);
}

uint32_t pdl_usr_node_data_get_tlv_sz(const void *structure)
{
    const pdl_usr_node_wrap_t *w = static_cast<const pdl_usr_node_wrap_t *>(structure);
    return w ? block_size(w->data, w->data_held) : 0;
}

int pdl_usr_node_data_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    const pdl_usr_node_wrap_t *w = static_cast<const pdl_usr_node_wrap_t *>(structure);
    return block_to_tlv(w->data, w->data_held, value, length, must_free);
}

int pdl_usr_node_data_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    pdl_usr_node_wrap_t *w = static_cast<pdl_usr_node_wrap_t *>(structure);
    return block_to_struct(&w->data, &w->data_held, value, length);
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
