// Field converters: strings, MAC addresses, IP address bytes and the
// port-command parameter.
#include "tlvu_conv.h"

#include <cstring>

#include "hsw_agents_conv_msgs.h"
#include "tlv_bytes.h"

// Strings ---------------------------------------------------------------------

// Characters before the terminator, never beyond capacity - 1.
static uint32_t str_len(const char *member, uint32_t capacity)
{
    if (capacity == 0)
        return 0;
    return (uint32_t)strnlen(member, capacity - 1);
}

uint32_t tlvu_str_tlv_size(const char *member, uint32_t capacity)
{
    if (!member)
        return TLVU_ERR_BAD_ARG;
    uint32_t n = str_len(member, capacity);
    return n ? n + 1 : 0;
}

int tlvu_str_to_tlv(const char *member, uint32_t capacity, int copy, void **value, uint32_t *length,
                    int *must_free)
{
    if (!member || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    *value = nullptr;
    *length = 0;
    *must_free = 0;
    uint32_t n = str_len(member, capacity);
    if (n == 0)
        return 0;
    // A member filled to its last byte goes as a terminated copy.
    if (!copy && member[n] == '\0') {
        *value = const_cast<char *>(member);
        *length = n + 1;
        return 0;
    }
    char *buf = (char *)tlvu_malloc(n + 1);
    if (!buf)
        return (int)HSW_AGENTS_ERR_STR_NOMEM;
    memcpy(buf, member, n);
    buf[n] = '\0';
    *value = buf;
    *length = n + 1;
    *must_free = 1;
    return 0;
}

int tlvu_str_from_tlv(char *member, uint32_t capacity, const void *value, uint32_t length)
{
    if (!member || !value || length > INT32_MAX)
        return TLVU_ERR_BAD_ARG;
    if (length == 0 || capacity == 0)
        return 0;
    uint32_t n = length < capacity - 1 ? length : capacity - 1;
    memcpy(member, value, n);
    member[n] = '\0';
    return 0;
}

// MAC addresses -----------------------------------------------------------------

int hsw_agents_mac_addr_to_data_buf(const void *mac, int, void **value, uint32_t *length, int *must_free)
{
    if (!mac || !value || !length || !must_free)
        return -1;
    *length = 6;
    void *buf = tlvu_malloc(6);
    if (!buf)
        return TLVU_ERR_NOMEM;
    memcpy(buf, mac, 6);
    *value = buf;
    *must_free = 1;
    return 0;
}

int hsw_agents_mac_addr_from_data_buf(void *mac, const void *value, uint32_t length, int)
{
    if (!mac || !value || length != 6)
        return -1;
    memcpy(mac, value, 6);
    return 0;
}

uint32_t hsw_agents_get_mac_tlv_sz(const void *) { return 6; }

// IP address bytes ----------------------------------------------------------------

uint32_t hsw_agents_inet_addr_a_get_tlv_sz(const void *address)
{
    if (!address)
        return 0;
    uint32_t family = static_cast<const inet_addr_t *>(address)->family;
    return family == 2 ? 16 : family == 1 ? 4 : 0;
}

int hsw_agents_inet_addr_a_to_data_buf(const void *address, int net, void **value, uint32_t *length,
                                       int *must_free)
{
    if (!address || !value || !length || !must_free)
        return -1;
    *value = nullptr;
    *length = 0;
    *must_free = 0;
    const inet_addr_t *a = static_cast<const inet_addr_t *>(address);
    if (a->family != 1 && a->family != 2)
        return 0;
    uint32_t n = a->family == 2 ? 16 : 4;
    uint8_t *buf = (uint8_t *)tlvu_malloc(n);
    if (!buf)
        return TLVU_ERR_NOMEM;
    if (a->family == 2) {
        memcpy(buf, a->addr, 16);
    } else {
        uint32_t v;
        memcpy(&v, a->addr, 4);
        tlv_wr32(buf, v, net);
    }
    *value = buf;
    *length = n;
    *must_free = 1;
    return 0;
}

int hsw_agents_inet_addr_a_from_data_buf(void *address, const void *value, uint32_t length, int net)
{
    if (!address)
        return -1;
    inet_addr_t *a = static_cast<inet_addr_t *>(address);
    if (a->family != 1 && a->family != 2)
        return 0;
    if (!value && length)
        return -1;
    // Never beyond the 16 address bytes.
    uint32_t n = length < sizeof a->addr ? length : (uint32_t)sizeof a->addr;
    if (n)
        memcpy(a->addr, value, n);
    if (net && a->family == 1 && n >= 4) {
        uint32_t v = tlv_rd32(a->addr, 1);
        memcpy(a->addr, &v, 4);
    }
    return 0;
}

// Port-command parameter -------------------------------------------------------------

namespace {

// The structured parameters: command kind, item type and table.
struct param_kind {
    uint32_t cmd;
    uint16_t item;
    tlvu_table_t *table;
};

const param_kind param_kinds[] = {
    {HSW_AGENTS_PORT_CMD_PSEC_AGING, HSW_AGENTS_PARAM_ITEM_PSEC_AGING, &hsw_agents_psec_aging_time_cfg_tbl},
    {HSW_AGENTS_PORT_CMD_BKUP_PIN, HSW_AGENTS_PARAM_ITEM_BKUP_PIN, &hsw_agents_bkup_pin_cfg_tbl},
    {HSW_AGENTS_PORT_CMD_LOOP_DIS, HSW_AGENTS_PARAM_ITEM_LOOP_DIS, &hsw_agents_loop_dis_cfg_tbl},
    {HSW_AGENTS_PORT_CMD_VXLAN_ENCAP, HSW_AGENTS_PARAM_ITEM_VXLAN_ENCAP, &hsw_agents_vxlan_encap_cfg_tbl},
};

const param_kind *param_of_cmd(uint32_t cmd)
{
    for (const auto &k : param_kinds)
        if (k.cmd == cmd)
            return &k;
    return nullptr;
}

const param_kind *param_of_item(uint16_t item)
{
    for (const auto &k : param_kinds)
        if (k.item == item)
            return &k;
    return nullptr;
}

}  // namespace

int hsw_agents_port_cmd_param_build(const hsw_agents_port_cmd_t *command, int *length, uint8_t *buffer)
{
    if (!command || !length) {
        tlvu_assert(0);
        if (length)
            *length = -1;
        return TLVU_ERR_BAD_ARG;
    }
    *length = 0;
    const param_kind *k = param_of_cmd(command->cmd);
    if (!k) {
        if (buffer) {
            uint32_t v;
            memcpy(&v, command->param, 4);
            tlv_wr16(buffer, HSW_AGENTS_PARAM_ITEM_U32, 1);
            tlv_wr16(buffer + 2, 4, 1);
            tlv_wr32(buffer + 4, v, 1);
        }
        *length = 8;
        return 0;
    }
    uint32_t nested = tlvu_table_size(k->table, command->param);
    if (nested == 0)
        return 0;
    if (buffer) {
        tlv_wr16(buffer, k->item, 1);
        tlv_wr16(buffer + 2, (uint16_t)nested, 1);
        void *at = buffer + 4;
        uint32_t room = nested, enc = 0;
        int rc = tlvu_table_convert_struct_to_tlv(&at, &room, k->table, command->param, 0, &enc,
                                                  TLVU_ENCODE_CALLER_BUFFER);
        if (rc)
            return rc;
    }
    *length = (int)nested + 4;
    return 0;
}

uint32_t hsw_agents_port_cmd_param_get_tlv_sz(const void *command)
{
    int length = 0;
    if (hsw_agents_port_cmd_param_build(static_cast<const hsw_agents_port_cmd_t *>(command), &length, nullptr))
        return 0;
    return length > 0 ? (uint32_t)length : 0;
}

int hsw_agents_port_cmd_param_to_tlv(const void *command, int, void **value, uint32_t *length, int *must_free)
{
    if (!command || !value || !length || !must_free)
        return TLVU_ERR_BAD_ARG;
    auto *c = static_cast<const hsw_agents_port_cmd_t *>(command);
    int size = 0;
    int rc = hsw_agents_port_cmd_param_build(c, &size, nullptr);
    if (rc || size < 0)
        return rc ? rc : TLVU_ERR_BAD_ARG;
    uint8_t *buf = (uint8_t *)tlvu_malloc(size ? (uint32_t)size : 1);
    if (!buf)
        return TLVU_ERR_NOMEM;
    memset(buf, 0, size ? (uint32_t)size : 1);
    if ((rc = hsw_agents_port_cmd_param_build(c, &size, buf))) {
        tlvu_free(buf);
        return rc;
    }
    *value = buf;
    *length = (uint32_t)size;
    *must_free = 1;
    return 0;
}

int hsw_agents_port_cmd_param_to_struct(void *command, const void *value, uint32_t length, int)
{
    if (!command || !value || length == 0)
        return TLVU_ERR_BAD_ARG;
    if (length < 5)
        return 0;
    auto *c = static_cast<hsw_agents_port_cmd_t *>(command);
    const uint8_t *p = static_cast<const uint8_t *>(value);
    uint32_t left = length;
    while (left > 4) {
        uint16_t type = tlv_rd16(p, 1);
        uint32_t len = tlv_rd16(p + 2, 1);
        if (len + 4 > left)
            return TLVU_ERR_BAD_ARG;
        if (type == HSW_AGENTS_PARAM_ITEM_U32) {
            if (len >= 4) {
                uint32_t v = tlv_rd32(p + 4, 1);
                memcpy(c->param, &v, 4);
            }
        } else if (const param_kind *k = param_of_item(type); k && len > 0) {
            // (A length of 0 would mean "no bound" to the decoder.)
            void *at = c->param;
            (void)tlvu_table_convert_tlv_to_struct(&at, p + 4, (int)len, k->table, TLVU_DECODE_IN_PLACE);
        }
        p += len + 4;
        left -= len + 4;
    }
    return 0;
}
