// The host binding module's property store (qk_platform_hostdata.h).
#include "platform/qk_platform_hostdata.h"

#include <cstdio>

#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq_prop.h>

#include "platform/qk_platform_log.h"

namespace {

// The key of a which number into key (30 bytes); false for an unknown one.
bool qk_host_prop_key(uint8_t which, char *key, const char *fn)
{
    const char *k = which == QK_HOST_PROP_STATE    ? "com.orvalis.qvs.host.state"
                    : which == QK_HOST_PROP_CONFIG ? "com.orvalis.qvs.host.config"
                                                   : nullptr;
    // The warning carries the name of the public function that passed the number, since both host
    // calls share this lookup.
    if (!k) {
        QK_HD_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_WARN %s:Unknown host prop (%d)\n", fn, (int)which);
        return false;
    }
    // The longer key has 27 characters, so it fits the 30 bytes with its terminator.
    snprintf(key, QK_HOST_PROP_KEY_LEN, "%s", k);
    return true;
}

}  // namespace

int qkplatform_get_host_data(const char *switch_name, uint8_t which, char *buffer, uint32_t size)
{
    char key[QK_HOST_PROP_KEY_LEN];
    // An unknown number ends here, before the host is asked and while key is still unset.
    if (!qk_host_prop_key(which, key, __func__))
        return -1;
    QK_HD_LOG(QKDEBUG_DEBUG, "Fetching host data for %s\n", key);
    int rc = qvs_read_host_config(key, switch_name, buffer, (int32_t)size);
    // Every negative host result becomes -1, while a count such as 120 passes through unchanged.
    return rc < 0 ? -1 : rc;
}

int qkplatform_save_host_data(const char *switch_name, uint8_t which, const char *text, uint32_t length)
{
    char key[QK_HOST_PROP_KEY_LEN];
    if (!qk_host_prop_key(which, key, __func__))
        return -1;
    QK_HD_LOG(QKDEBUG_DEBUG, "Saving host data for %s\n", key);
    // Success is 0 here, whatever non-negative value the host returns.
    return qvs_write_host_config(key, switch_name, text, length) < 0 ? -1 : 0;
}

int qkplatform_get_port_data(void *context, uint32_t *port_id, const char *name, char *buffer, uint32_t size)
{
    (void)name;
    // port_id is dereferenced below, so both pointers are checked first.
    if (!context || !port_id)
        return -1;
    // Unlike qkplatform_get_host_data, this drops a positive result: the caller learns only that
    // the read succeeded.
    return qvs_read_port_config(context, *port_id, buffer, (int32_t)size) < 0 ? -1 : 0;
}

int qkplatform_save_port_data(void *context, uint32_t *port_id, const char *name, const char *text,
                              uint32_t length)
{
    (void)name;
    if (!context || !port_id)
        return -1;
    return qvs_write_port_config(context, *port_id, text, (int32_t)length) < 0 ? -1 : 0;
}
