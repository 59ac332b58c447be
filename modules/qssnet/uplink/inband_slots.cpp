// The list of module slots and their in-band, SPAN and capture MAC
// addresses, with its operations and its dump.
#include <cassert>
#include <cstring>

#include "porttable/qk_port_config.h"
#include "qk_list.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "uplink/qk_inband.h"

#include <hsw/qk_dpa_indirect.h>
#include "uplink/qk_uplink_log.h"
#include "qk_byteorder.h"

qk_int32_list_t inb_mac_list;
qk_mempool_t *inb_mac_pool;

namespace {

constexpr uint32_t QK_INB_SLOT_MACS = 18;

}  // namespace

uint32_t qk_inband_slots_init(void)
{
    inb_mac_pool = qk_mempool_create("Inband", QK_INT32_LIST_ENTRY_SIZE + QK_INB_SLOT_DATA_SIZE);
    if (!inb_mac_pool)
        return 1;
    qk_mempool_set_max(inb_mac_pool, QK_INB_SLOT_MAX);
    if (qk_int32_list_create_data(&inb_mac_list, QK_INB_SLOT_DATA_SIZE, inb_mac_pool) != 0) {
        qk_mempool_destroy(inb_mac_pool);
        inb_mac_pool = nullptr;
        return 1;
    }
    return 0;
}

void qk_inband_slots_exit(void)
{
    if (!inb_mac_pool) {
        assert(inb_mac_pool != NULL);
        INB_LOG(QKDEBUG_LOG, "INBAND_INTERNAL_MSG %s: sfmacpool is NULL!\n", "qk_inband_do_exit");
        qk_int32_list_remove_entries(&inb_mac_list);
        return;
    }
    qk_int32_list_destroy(&inb_mac_list);
    qk_mempool_destroy(inb_mac_pool);
    inb_mac_pool = nullptr;
}

uint32_t qk_add_slot_mac(uint32_t, void *buf)
{
    const char *fn = "qk_add_slot_mac";
    if (!buf) {
        INB_DBG("slotmac pointer is NULL (%s/%d)\n", __FILE__, __LINE__);
        return QK_DPA_STATUS_INVALID;
    }
    qk_slot_mac_t rec;
    std::memcpy(&rec, buf, sizeof rec);
    if (qk_int32_list_count(&inb_mac_list) >= QK_INB_SLOT_MAX) {
        INB_LOG(QKDEBUG_LOG, "INBAND_INTERNAL_MSG %s: max # of slot/mac mappings reached\n", fn);
        return QK_DPA_STATUS_FAIL;
    }
    uint8_t data[QK_INB_SLOT_DATA_SIZE] = {};
    std::memcpy(data, &rec, QK_INB_SLOT_MACS);
    // A mapped slot only has its data replaced: one removed since the look-up
    // is not put back.
    if (qk_int32_list_find(&inb_mac_list, rec.slot)) {
        INB_DBG("Overwriting existing slotmac entry for slot %d\n", (int)rec.slot);
        if (!qk_int32_list_set_data(&inb_mac_list, rec.slot, data)) {
            INB_DBG("%s: Failed setting Inband data for slot %d\n", fn, (int)rec.slot);
            return QK_DPA_STATUS_FAIL;
        }
        return QK_DPA_STATUS_OK;
    }
    if (qk_int32_list_add_data(&inb_mac_list, rec.slot, data) != 0) {
        INB_DBG("%s: Failed setting Inband data for slot %d\n", fn, (int)rec.slot);
        return QK_DPA_STATUS_FAIL;
    }
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_slot_mac(uint32_t slot, void *buf)
{
    const char *fn = "qk_get_slot_mac";
    if (!buf) {
        INB_DBG("(%s) Slot is NULL\n", fn);
        return QK_DPA_STATUS_INVALID;
    }
    uint8_t data[QK_INB_SLOT_DATA_SIZE];
    if (!qk_int32_list_get_data(&inb_mac_list, slot, data)) {
        INB_DBG("(%s) Failed getting slot/mac mapping for slot %d\n", fn, (int)slot);
        return QK_DPA_STATUS_FAIL;
    }
    auto *out = static_cast<uint8_t *>(buf);
    std::memcpy(out, data, QK_INB_SLOT_MACS);
    std::memcpy(out + offsetof(qk_slot_mac_t, slot), &slot, 4);
    return QK_DPA_STATUS_OK;
}

uint32_t qk_remove_slot_mac(uint32_t, void *slot)
{
    if (!slot) {
        INB_DBG("slotmac pointer is NULL (%s/%d)\n", __FILE__, __LINE__);
        return QK_DPA_STATUS_INVALID;
    }
    uint32_t s = qk_get_host32(slot);
    if (qk_int32_list_remove(&inb_mac_list, s) != 0) {
        INB_DBG("Entry %d doesn't exist during remove operation\n", (int)s);
        return QK_DPA_STATUS_INVALID;
    }
    return QK_DPA_STATUS_OK;
}

uint32_t qk_inband_list_mac_table(const char *)
{
    qk_port_dump_printf("Slot  Inband MAC         SPAN MAC           Capture MAC      \n");
    for (uint32_t slot = qk_int32_list_find_next(&inb_mac_list, 0); slot != 0;
         slot = qk_int32_list_find_next(&inb_mac_list, slot)) {
        uint8_t d[QK_INB_SLOT_DATA_SIZE];
        if (!qk_int32_list_get_data(&inb_mac_list, slot, d))
            continue;
        qk_port_dump_printf("%4d  %2x:%2x:%2x:%2x:%2x:%2x  %2x:%2x:%2x:%2x:%2x:%2x  %2x:%2x:%2x:%2x:%2x:%2x\n", (int)slot,
                            d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13],
                            d[14], d[15], d[16], d[17]);
    }
    qk_port_dump_printf("\n");
    qk_port_dump_printf("Inband capture flag:             %d\n", (int)inband_capture);
    qk_port_dump_printf("Inband VLAN:                     %d\n", (int)inband_vlan);
    return 0;
}
