// Test catalogue for the engine tests.
#include "test_msgs.h"

// Supplies the callbacks of the test messages, a default of 7 for k and a converter that lends its
// bytes when encoding and copies them when decoding, then expands the catalogue.
int t_nested_default_init(void *s, uint32_t)
{
    memset(s, 0, sizeof(t_nested_t));
    static_cast<t_nested_t *>(s)->k = 7;
    return 0;
}

int t_conv_to_tlv(const void *s, int, void **value, uint32_t *length, int *must_free)
{
    auto *c = static_cast<const t_conv_t *>(s);
    if (c->n > sizeof c->data)
        return 99;
    *value = const_cast<uint8_t *>(c->data);
    *length = c->n;
    *must_free = 0;
    // The value points into the structure, so the caller must not free it and needs the structure
    // alive while using it.
    return 0;
}

int t_conv_to_struct(void *s, const void *value, uint32_t length, int)
{
    auto *c = static_cast<t_conv_t *>(s);
    if (length > sizeof c->data)
        return -1;
    // The bytes are copied but n is not set here.
    memcpy(c->data, value, length);
    return 0;
}

uint32_t t_conv_get_sz(const void *s) { return static_cast<const t_conv_t *>(s)->n; }

#define TLVU_CATALOGUE "test_msgs.def"
#include "tlvu_msg_define.h"
