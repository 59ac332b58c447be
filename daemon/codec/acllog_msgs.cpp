// ACL-logging messages: the address's union codec and the defaults of the
// server and configuration records, then the generated tables and
// operations.
#include "acllog_msgs.h"

#include <cstring>

#include "tlvu.h"

namespace {

constexpr uint16_t ADDR_V4 = 9, ADDR_V6 = 10;

void put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

void srvr_defaults(qk_acllog_srvr_t *s)
{
    memset(s, 0, sizeof *s);
    s->port = 514;
}

void config_defaults(qk_acllog_config_t *c)
{
    memset(c, 0, sizeof *c);
    c->max_deny = QK_ACLLOG_MAX_FLOWS;
    c->max_permit = QK_ACLLOG_MAX_FLOWS;
    c->interval = 300;
    c->facility = 4;
    c->severity = 6;
    for (auto &s : c->servers)
        srvr_defaults(&s);
}

}  // namespace

uint32_t qk_acllog_ipaddr_u_build(const void *structure, uint8_t *buf, uint32_t size)
{
    if (!structure || !buf)
        return 0;
    const auto *a = static_cast<const qk_acllog_ipaddr_t *>(structure);
    if (a->addr_type == 0 || a->addr_type == 1) {
        if (size < 8)
            return 0;
        uint32_t v;
        memcpy(&v, a->addr, 4);
        put16(buf, ADDR_V4);
        put16(buf + 2, 4);
        buf[4] = (uint8_t)(v >> 24);
        buf[5] = (uint8_t)(v >> 16);
        buf[6] = (uint8_t)(v >> 8);
        buf[7] = (uint8_t)v;
        return 8;
    }
    if (a->addr_type == 2) {
        if (size < 20)
            return 0;
        put16(buf, ADDR_V6);
        put16(buf + 2, 16);
        memcpy(buf + 4, a->addr, 16);
        return 20;
    }
    return 0;
}

uint32_t qk_acllog_ipaddr_u_get_tlv_sz(const void *structure)
{
    if (!structure)
        return 0;
    uint32_t t = static_cast<const qk_acllog_ipaddr_t *>(structure)->addr_type;
    return t <= 1 ? 8 : t == 2 ? 20 : 0;
}

int qk_acllog_ipaddr_u_to_tlv(const void *structure, int, void **value, uint32_t *length, int *must_free)
{
    if (!structure || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    uint32_t n = qk_acllog_ipaddr_u_get_tlv_sz(structure);
    if (n == 0)
        return TLVU_ERR_BAD_ARG;
    auto *buf = static_cast<uint8_t *>(tlvu_malloc(n));
    if (!buf)
        return TLVU_ERR_NOMEM;
    qk_acllog_ipaddr_u_build(structure, buf, n);
    *value = buf;
    *length = n;
    *must_free = 1;
    return 0;
}

int qk_acllog_ipaddr_u_to_struct(void *structure, const void *value, uint32_t length, int)
{
    if (!structure || !value || length < 4)
        return TLVU_ERR_BAD_ARG;
    auto *a = static_cast<qk_acllog_ipaddr_t *>(structure);
    const auto *p = static_cast<const uint8_t *>(value);
    uint16_t type = get16(p), len = get16(p + 2);
    if ((uint32_t)len + 4 > length)
        return TLVU_ERR_TRUNCATED;
    if (type == ADDR_V4) {
        if (len < 4)
            return TLVU_ERR_TRUNCATED;
        uint32_t v = (uint32_t)p[4] << 24 | (uint32_t)p[5] << 16 | (uint32_t)p[6] << 8 | p[7];
        memset(a->addr, 0, sizeof a->addr);
        memcpy(a->addr, &v, 4);
        return 0;
    }
    if (type == ADDR_V6) {
        memset(a->addr, 0, sizeof a->addr);
        memcpy(a->addr, p + 4, len < 16 ? len : 16);
        return 0;
    }
    return TLVU_ERR_BAD_ARG;
}

int qk_acllog_srvr_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    srvr_defaults(static_cast<qk_acllog_srvr_t *>(structure));
    return 0;
}

int qk_acllog_config_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    config_defaults(static_cast<qk_acllog_config_t *>(structure));
    return 0;
}

int qk_acllog_config_msg_default_init(void *structure, uint32_t)
{
    if (!structure)
        return TLVU_ERR_BAD_ARG;
    auto *m = static_cast<qk_acllog_config_msg_t *>(structure);
    memset(m, 0, sizeof *m);
    config_defaults(&m->config);
    return 0;
}

#define TLVU_CATALOGUE "acllog_msgs.def"
#include "tlvu_msg_define.h"
