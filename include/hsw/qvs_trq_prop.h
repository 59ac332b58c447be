// What the host binding module (trq) exports to the data path about the
// host's distributed-switch properties: registration of the switch's keys,
// the switch UUID it learns, and the port and host configuration stores.
#pragma once
#include <cstdint>

#include <hsw/export.h>

#include "dvs/vmk_portset.h"

// Property keys.
#define QVS_PROP_SWITCH_DOMAIN "com.orvalis.qvs.switch.domain"
#define QVS_PROP_SWITCH_CONFIG "com.orvalis.qvs.switch.config"
#define QVS_PROP_ALIAS "com.vmware.common.alias"
#define QVS_PROP_HOST_PORTSET "com.vmware.common.host.portset"
#define QVS_PROP_HOST_STATE "com.orvalis.qvs.host.state"
#define QVS_PROP_HOST_CONFIG "com.orvalis.qvs.host.config"
#define QVS_PROP_UPLINK_PORTS "com.vmware.common.uplinkPorts"
#define QVS_PROP_PORT_SHOW "com.orvalis.qvs.port.show"
#define QVS_PROP_PORT_STATUS "com.vmware.common.port.volatile.status"
#define QVS_PROP_PORT_VLAN "com.vmware.common.port.volatile.vlan"
#define QVS_PROP_PORT_STATISTICS "com.vmware.common.port.statistics"
#define QVS_PROP_PORT_CONNECTID "com.vmware.common.port.connectid"
#define QVS_PROP_PORT_PGID "com.vmware.common.port.portgroupid"
#define QVS_PROP_PORT_IFINDEX "com.orvalis.qvs.port.config"
#define QVS_PROP_PORT_CONFIG "com.orvalis.qvs.port.config-tlv"
#define QVS_PROP_PORT_STATE "com.orvalis.qvs.port.state-tlv"
#define QVS_PROP_UPLINK_CONFIG "com.orvalis.qvs.uplink.config-tlv"
#define QVS_PROP_PORT_DFW "com.orvalis.qvs.port.dfw-tlv"
#define QVS_PROP_HOST_PROXY_STATE "com.vmware.common.host.portset.volatile.state"

#define QVS_SWITCH_CONFIG_MAX 8192
#define QVS_HOST_STATE_MAX 4096
#define QVS_PORT_CONFIG_MAX 4096
#define QVS_PORT_STATUS_LEN 100
#define QVS_PORT_STATISTICS_LEN 128

// Registers the switch's keys with their handlers: 0, or -1 with nothing
// registered. Called when the switch is created.
QK_EXPORT int qvs_register_dvs_props(vmk_Portset *ps);
// Unregisters every key registered; 0. Called when the switch is destroyed.
QK_EXPORT int qvs_unregister_dvs_props(void);
// The distributed switch's UUID (at most 47 characters and the terminator)
// into buf: 0, or -1 for a null buffer.
QK_EXPORT int qvs_get_switch_uuid(char *buf);

// A port's configuration text ("com.orvalis.qvs.port.config-tlv"): the read
// accepts the value only when the host reports the caller's length capped
// at 4096, and returns that length (or -1); the write stores length bytes of
// a text terminated within length + 1 (0 or -1). ctx must not be null.
QK_EXPORT int32_t qvs_read_port_config(void *ctx, uint32_t port_id, char *buf, int32_t len);
QK_EXPORT int32_t qvs_write_port_config(void *ctx, uint32_t port_id, const char *text, int32_t len);
// A host property of the switch: the read returns the stored length (the
// value copied as a terminated text) or -1; the host state key reads into
// at most 4096 bytes. The write: 0 or -1.
QK_EXPORT int32_t qvs_read_host_config(const char *key, const char *sw_name, char *buf, int32_t len);
QK_EXPORT int32_t qvs_write_host_config(const char *key, const char *sw_name, const char *text, uint32_t len);
// Stores data under the port's key in the host's local cache when the key
// holds no value yet; 0 always.
QK_EXPORT int32_t qvs_seed_prop(const char *key, uint32_t port_id, const void *data, uint32_t len);
