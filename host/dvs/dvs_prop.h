// The host's property store, management-plane side: what hswhost's control
// socket and tests do to the distributed-switch properties (vmk_dvsprop.h
// is the modules' side).
//
// Files: "/etc/vmware/dvsdata.d/<switch>/portset/<key>" and
// "/etc/vmware/dvsdata.d/<switch>/port/<DV port>/<key>" under the host root
// (names percent-encoded), each written to a temporary file, synced and
// renamed over the old one, so that a value is always the old or the new one.
// A port's values are kept under its DV port ID, or under "name:<client
// name>" for a port without one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <hsw/export.h>

#include "dvs/vmk_dvsprop.h"

inline constexpr const char *DVS_PROP_DIR = "/etc/vmware/dvsdata.d";
// The host's own key of a port's port group (kept and delivered like the
// others; a port starts with the group the host added it in).
inline constexpr const char *DVS_PROP_PORT_GROUP_KEY = "com.vmware.common.port.portgroupid";
// The host's key of a switch's alias, the name its management plane gives
// it (a text with its NUL).
inline constexpr const char *DVS_PROP_ALIAS_KEY = "com.vmware.common.alias";

// Sets a portset value: the registered set handler is called with it and
// the value is kept when it accepts; without a registrant it is kept and
// delivered at registration. The handler's status, VMK_NOT_FOUND for no
// such switch, VMK_BAD_PARAM for a bad key or a value above
// VMK_VDS_PROP_VALUE_MAX, or the store's failure.
HSW_HOST_API VMK_ReturnStatus dvs_prop_portset_set(const char *psName, const char *key, const void *data,
                                                   uint32_t length);
// The clear handler, then the value is forgotten.
HSW_HOST_API VMK_ReturnStatus dvs_prop_portset_clear(const char *psName, const char *key);
// The kept value; VMK_NOT_FOUND when there is none.
HSW_HOST_API VMK_ReturnStatus dvs_prop_portset_get(const char *psName, const char *key, std::string *value);
// The volatile-state handler of a key registered as volatile.
HSW_HOST_API VMK_ReturnStatus dvs_prop_portset_state(const char *psName, const char *key, int32_t state);

// The same for a port's key.
HSW_HOST_API VMK_ReturnStatus dvs_prop_port_set(vmk_SwitchPortID port, const char *key, const void *data,
                                                uint32_t length);
HSW_HOST_API VMK_ReturnStatus dvs_prop_port_get(vmk_SwitchPortID port, const char *key, std::string *value);
// Polls every registered key of the port now (as after a change notification).
HSW_HOST_API VMK_ReturnStatus dvs_prop_port_poll(vmk_SwitchPortID port);

// Keys with a kept value: of the switch, or of a port.
HSW_HOST_API std::vector<std::string> dvs_prop_portset_keys(const char *psName);
HSW_HOST_API std::vector<std::string> dvs_prop_port_keys(vmk_SwitchPortID port);

// The status the switch last published (vmk_VDSHostStatusSet).
HSW_HOST_API VMK_ReturnStatus dvs_prop_host_status(const char *psName, uint32_t *status, std::string *text);
// Portset change notifications received so far (vmk_PortsetNotifyChange).
HSW_HOST_API uint32_t dvs_prop_portset_notify_count(const char *psName);
// Port change notifications received so far (vmk_PortNotifyChange).
HSW_HOST_API uint32_t dvs_prop_port_notify_count(vmk_SwitchPortID port);

// Removes the temporary files of writes that never finished (the host
// calls it at start); the number removed.
HSW_HOST_API unsigned dvs_prop_store_clean(void);

// Waits until every delivery the host has queued (registration, connect)
// has run.
HSW_HOST_API void dvs_prop_sync(void);
// Whether a key of the switch is registered (portset or port scope).
HSW_HOST_API vmk_Bool dvs_prop_registered(const char *psName, const char *key);
