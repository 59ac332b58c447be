// The bindings behind every generated message operation.
#include "tlvu_msg.h"

int tlvu_default_zero_if_size(void *structure, uint32_t size, uint32_t expected)
{
    if (!structure || size != expected)
        return TLVU_ERR_BAD_ARG;
    memset(structure, 0, size);
    return 0;
}

int tlvu_bind_get_struct_sz(int inst, tlvu_table_t *t, const void *tlv, int length, const char *fn)
{
    uint32_t size = 0;
    int rc = length < 0 ? TLVU_ERR_BAD_ARG
             : inst == TLVU_INST_TLV32 ? tlvu32_table_get_struct_size_from_tlv(&size, tlv, (uint32_t)length, t)
                                       : tlvu_table_get_struct_size_from_tlv(&size, tlv, (uint32_t)length, t);
    if (rc || size > INT32_MAX) {
        tlvu_error_print("%s: ERR 0x%x\n", fn, rc);
        return -1;
    }
    return (int)size;
}

uint32_t tlvu_bind_get_tlv_sz(int inst, tlvu_table_t *t, const void *s)
{
    return inst == TLVU_INST_TLV32 ? tlvu32_table_size(t, s) : tlvu_table_size(t, s);
}

int tlvu_bind_to_tlv(int inst, tlvu_table_t *t, const void *s, void **buf, uint32_t *buf_len,
                     uint32_t headroom, uint32_t *enc_len, int flags, const char *fn)
{
    int rc = inst == TLVU_INST_TLV32
                 ? tlvu32_table_convert_struct_to_tlv(buf, buf_len, t, s, headroom, enc_len, flags)
                 : tlvu_table_convert_struct_to_tlv(buf, buf_len, t, s, headroom, enc_len, flags);
    if (rc)
        tlvu_error_print("%s: ERR 0x%x\n", fn, rc);
    return rc;
}

int tlvu_bind_to_struct(int inst, tlvu_table_t *t, void **s, const void *tlv, int length, int flags,
                        const char *fn)
{
    int rc = inst == TLVU_INST_TLV32 ? tlvu32_table_convert_tlv_to_struct(s, tlv, length, t, flags)
                                     : tlvu_table_convert_tlv_to_struct(s, tlv, length, t, flags);
    if (rc)
        tlvu_error_print("%s: ERR 0x%x\n", fn, rc);
    return rc;
}

int tlvu_bind_get_field(int inst, tlvu_table_t *t, void *dst, const void *tlv, int length, uint32_t type,
                        int flags)
{
    return inst == TLVU_INST_TLV32 ? tlvu32_get_field(dst, tlv, length, type, flags, t)
                                   : tlvu_get_field(dst, tlv, length, type, flags, t);
}

int tlvu_bind_itr_init(int inst, tlvu_table_t *t, tlvu_field_itr_t *it, const void *tlv, int length, int flags,
                       uint32_t type)
{
    return inst == TLVU_INST_TLV32 ? tlvu32_field_itr_init(it, tlv, length, t, flags, type)
                                   : tlvu_field_itr_init(it, tlv, length, t, flags, type);
}

int tlvu_bind_itr_next(int inst, void *dst, tlvu_field_itr_t *it)
{
    return inst == TLVU_INST_TLV32 ? tlvu32_field_itr_get_next(dst, it) : tlvu_field_itr_get_next(dst, it);
}
