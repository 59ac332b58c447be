// Interface indexes of a port and the per-port host data that keeps the
// virtual-Ethernet interface index across restarts ("veth_if_index=0x...").
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "porttable/qk_porttable_ops.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_addr.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

constexpr char QK_POD_KEY[] = "veth_if_index=";
constexpr char QK_POD_INIT[] = "init=0";

// LTL 0..1047 (bits 24 and 25 not allowed) with a valid entry.
qk_port_entry_t *bare_entry(uint32_t ltl)
{
    return ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

}  // namespace

uint32_t qk_set_port_if_index(uint32_t ltl, uint32_t *if_index)
{
    if (!if_index)
        return QK_PT_INVALID;
    qk_port_entry_t *e = bare_entry(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_NO_PORT_ENTRY %s: NULL port entry for ltl 0x%x\n", __func__, ltl);
        return QK_PT_NOPORT;
    }
    e->if_index = *if_index;
    qk_platform_set_port_if_index(ltl, *if_index);
    return QK_PT_OK;
}

uint32_t qk_get_port_veth_if_index(uint32_t ltl, uint32_t *if_index)
{
    if (!if_index)
        return QK_PT_INVALID;
    qk_port_entry_t *e = bare_entry(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_NO_PORT_ENTRY %s: Port Entry for ltl (%d) not found\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    QK_PTBL_DBG("%s: Current veth_if_index (0x%x) for ltl (%d)\n", __func__, e->veth_if_index, (int)ltl);
    *if_index = e->veth_if_index;
    QK_PTBL_DBG("%s: Got veth_if_index (0x%x) for ltl (%d)\n", __func__, *if_index, (int)ltl);
    return QK_PT_OK;
}

uint32_t qk_read_port_veth_if_index(uint32_t ltl, uint32_t *if_index)
{
    if (!if_index)
        return QK_PT_INVALID;
    qk_port_entry_t *e = bare_entry(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_NO_PORT_ENTRY %s: Port Entry for ltl(%d) not found\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    *if_index = e->veth_if_index;
    return QK_PT_OK;
}

uint32_t qk_set_port_veth_if_index(uint32_t ltl, uint32_t *if_index)
{
    if (!if_index)
        return QK_PT_INVALID;
    QK_PTBL_DBG("%s: Setting veth_if_index (0x%x) for ltl (%d)\n", __func__, *if_index, (int)ltl);
    qk_port_entry_t *e = bare_entry(ltl);
    if (!e)
        return QK_PT_NOPORT;
    if (e->veth_if_index != *if_index)
        qk_porttable_ops.l2lisp_vtep_check(ltl);
    e->veth_if_index = *if_index;
    qk_platform_set_port_if_index(ltl, *if_index);
    return QK_PT_OK;
}

uint32_t qk_update_port_veth_if_index(uint32_t ltl, const uint32_t *if_index)
{
    if (!if_index)
        return QK_PT_INVALID;
    qk_port_entry_t *e = bare_entry(ltl);
    if (!e)
        return QK_PT_NOPORT;
    e->veth_if_index = *if_index;
    qk_platform_set_port_if_index(ltl, *if_index);
    return QK_PT_OK;
}

uint32_t qk_format_per_port_data(uint32_t ltl, char *buf, uint32_t size)
{
    if (!buf || size < QK_PER_PORT_DATA_SIZE) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Insufficient buffer space %d for ltl %d\n", __func__, (int)size,
                    (int)ltl);
        return (uint32_t)-1;
    }
    uint32_t index = 0;
    if (qk_read_port_veth_if_index(ltl, &index) != 0) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed retrieving veth_if_index for LTL %d\n", __func__, (int)ltl);
        return (uint32_t)-1;
    }
    snprintf(buf, size, "%s0x%08x", QK_POD_KEY, index);
    return 0;
}

uint32_t qk_update_per_port_data(uint32_t ltl, const char *text, uint32_t length)
{
    if (!text || length <= 6) {
        QK_PTBL_ERR("PORTTABLE_INV_PORT_DATA %s: Insufficient data ltl(%d)-(%d)\n", __func__, (int)ltl, (int)length);
        return (uint32_t)-1;
    }
    // The host's data is bounded by its length, not by a terminator.
    char copy[QK_PER_PORT_DATA_SIZE + 1];
    uint32_t n = length < QK_PER_PORT_DATA_SIZE ? length : QK_PER_PORT_DATA_SIZE;
    memcpy(copy, text, n);
    copy[n] = 0;
    if (length >= sizeof(QK_POD_INIT) && memcmp(text, QK_POD_INIT, sizeof(QK_POD_INIT)) == 0) {
        QK_PTBL_ERR("PORTTABLE_INV_PORT_DATA %s: Skipping POD application - matched init string ltl(%d)-(%d) (%s)\n",
                    __func__, (int)ltl, (int)length, copy);
        return 0;
    }
    const size_t key_len = sizeof(QK_POD_KEY) - 1;
    if (length > QK_PER_PORT_DATA_SIZE || strncmp(copy, QK_POD_KEY, key_len) != 0) {
        QK_PTBL_ERR("PORTTABLE_INV_PORT_DATA %s: Error parsing port data for ltl(%d)-(%d) (%s)\n", __func__, (int)ltl,
                    (int)length, copy);
        return (uint32_t)-1;
    }
    uint32_t index = (uint32_t)strtoul(copy + key_len, nullptr, 0);
    if (index == 0) {
        QK_PTBL_ERR("PORTTABLE_INV_PORT_DATA %s ifindex obtained through POD is zero. Not setting ifindex through POD "
                    "ltl %d \n",
                    __func__, (int)ltl);
        return 0;
    }
    if (qk_update_port_veth_if_index(ltl, &index) != 0) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed setting veth_if_index (%x) for LTL %d\n", __func__, index,
                    (int)ltl);
        return (uint32_t)-1;
    }
    return 0;
}
