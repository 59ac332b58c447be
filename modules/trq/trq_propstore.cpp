// Port and host configuration stores: the data path's own reads and writes
// of the values the host keeps (a port's configuration text, the host state
// and configuration texts), the seeding of a connecting port's keys, and
// the termination check of every property handler.
#include <cstring>

#include "trq_prop.h"

namespace trq {

int32_t qvs_check_string(const char *label, const char *text, int32_t len)
{
    if (!text || len <= 0)
        return -1;
    if (memchr(text, 0, (size_t)len))
        return 0;
    QKDVSPROP_ERR("PLFMESX_INTERNAL_WARN %s: Non-terminated string %s", "qvs_check_string", label ? label : "");
    return -1;
}

}  // namespace trq

using namespace trq;

int32_t qvs_read_port_config(void *ctx, uint32_t port_id, char *buf, int32_t len)
{
    const char *fn = "qvs_read_port_config";
    if (!ctx || !buf || len <= 0)
        return -1;
    QKDVSPROP_DBG("%s: Entered - maxdatalen (%d) ", fn, len);
    if (!qvs_get_dvportid(port_id)) {
        QKDVSPROP_ERR("PLFMESX_INTERNAL_WARN %s: Failed getting dvPortId", fn);
        return -1;
    }
    // The host reports a value that fits zero-padded to the room it is
    // given: the room is the length the read expects.
    uint32_t expected = len < QVS_PORT_CONFIG_MAX ? (uint32_t)len : QVS_PORT_CONFIG_MAX;
    uint32_t got = expected;
    VMK_ReturnStatus st = vmk_VDSPortDataGet(port_id, QVS_PROP_PORT_CONFIG, buf, &got);
    if (st != VMK_OK) {
        QKDVSPROP_ERR("PLFMESX_INTERNAL_WARN %s: Failed to retriev port data", fn);
        return -1;
    }
    QKDVSPROP_DBG("%s: Retrieved data (%p) len (%d)", fn, buf, (int)got);
    if (got != expected) {
        QKDVSPROP_ERR("PLFMESX_INTERNAL_WARN %s: data len invalid, exp(%d) rcvd(%d)", fn, (int)expected, (int)got);
        return -1;
    }
    return (int32_t)expected;
}

int32_t qvs_write_port_config(void *ctx, uint32_t port_id, const char *text, int32_t len)
{
    const char *fn = "qvs_write_port_config";
    QKDVSPROP_DBG("%s: Entered", fn);
    if (!ctx || !text || len <= 0 || len == INT32_MAX || qvs_check_string(QVS_PROP_PORT_CONFIG, text, len + 1) != 0)
        return -1;
    if (!qvs_get_dvportid(port_id)) {
        QKDVSPROP_ERR("PLFMESX_INTERNAL_WARN %s: Failed getting dvPortId", fn);
        return -1;
    }
    QKDVSPROP_DBG("%s: Writing port config %s", fn, text);
    VMK_ReturnStatus st = vmk_VDSPortDataSet(port_id, QVS_PROP_PORT_CONFIG, text, (uint32_t)len);
    if (st != VMK_OK) {
        QKDVSPROP_ERR("PLFMESX_INTERNAL_WARN %s: Failed to save port cfg. Error: %s", fn, vmk_StatusToString(st));
        return -1;
    }
    return 0;
}

int32_t qvs_read_host_config(const char *key, const char *sw_name, char *buf, int32_t len)
{
    const char *fn = "qvs_read_host_config";
    if (!key || !sw_name || !buf || len <= 0)
        return -1;
    uint32_t room = (uint32_t)len;
    if (strcmp(key, QVS_PROP_HOST_STATE) == 0 && room > QVS_HOST_STATE_MAX)
        room = QVS_HOST_STATE_MAX;
    char *value = static_cast<char *>(vmk_HeapAlloc(trqHeap, room));
    if (!value) {
        QKDVSPROP_ERR("PLFMESX_NO_MEMORY %s: Could not allocate %u bytes for %s", fn, room, key);
        return -1;
    }
    uint32_t stored = 0;
    VMK_ReturnStatus st = vmk_VDSHostPropLookup(sw_name, key, value, room, &stored);
    if (st != VMK_OK) {
        QKDVSPROP_ERR("PLFMESX_VMW_ERR %s: Failed to read host cfg for %s. Error: %s", fn, key,
                      vmk_StatusToString(st));
        vmk_HeapFree(trqHeap, value);
        return -1;
    }
    QKDVSPROP_DBG("%s: Host data length prop (%s) : %d ptr %p", fn, key, (int)stored, (void *)value);
    if (stored > room) {
        QKDVSPROP_ERR("PLFMESX_INTERNAL_ERR %s: Host data len too large for prop %s", fn, key);
        vmk_HeapFree(trqHeap, value);
        return -1;
    }
    if (stored > 0) {
        if (qvs_check_string(key, value, (int32_t)stored) != 0) {
            vmk_HeapFree(trqHeap, value);
            return -1;
        }
        size_t n = strnlen(value, room - 1);
        memcpy(buf, value, n);
        buf[n] = 0;
        buf[room - 1] = 0;
    }
    vmk_HeapFree(trqHeap, value);
    QKDVSPROP_DBG("%s: Read %d bytes from host data for %s", fn, (int)stored, key);
    return (int32_t)stored;
}

int32_t qvs_write_host_config(const char *key, const char *sw_name, const char *text, uint32_t len)
{
    const char *fn = "qvs_write_host_config";
    if (!key || !sw_name || !text || len >= INT32_MAX || qvs_check_string(key, text, (int32_t)len + 1) != 0)
        return -1;
    QKDVSPROP_DBG("%s: Writing host config %s for %s", fn, text, key);
    QKDVSPROP_DBG("%s: Using switchname %s datalen - %u ", fn, sw_name, len);
    VMK_ReturnStatus st = vmk_VDSHostPropSet(sw_name, key, text, len);
    if (st != VMK_OK) {
        QKDVSPROP_ERR("PLFMESX_VMW_ERR %s: Failed to save host cfg for %s. Error: %s", fn, key,
                      vmk_StatusToString(st));
        return -1;
    }
    return 0;
}

int32_t qvs_seed_prop(const char *key, uint32_t port_id, const void *data, uint32_t len)
{
    uint32_t have = 0;
    VMK_ReturnStatus st = vmk_VDSLocalCachePortDataGet(port_id, key, nullptr, &have);
    if (st == VMK_OK) {
        QKDVSPROP_DBG("POD %s for portID %x is present", key, port_id);
    } else if (st == VMK_NOT_FOUND) {
        QKDVSPROP_DBG("seeding POD %s for portID %x", key, port_id);
        if (vmk_VDSLocalCachePortDataSet(port_id, key, data, len) != VMK_OK)
            QKDVSPROP_DBG("Could not seed %s for portID %x ", key, port_id);
    } else {
        QKDVSPROP_DBG("Could not get %s for portID %x ", key, port_id);
    }
    return 0;
}
