// NetFlow monitors of a port: one monitor per LTL and direction, recorded.
#include <cstring>

#include "feature_calls.h"
#include "monitor/qk_monitor.h"

// The name is cleared before anything can fail, so a caller gets an empty string with status 9.
// The buffer must hold QK_NF_MON_NAME_LEN bytes. A preset non-zero result also comes back as 9,
// not as itself.
uint32_t qk_nf_find_mon_on_intf(uint32_t ltl, uint32_t dir, uint32_t selector, char *name)
{
    memset(name, 0, QK_NF_MON_NAME_LEN);
    uint32_t rc = feature_record({"qk_nf_find_mon_on_intf", ltl, "", dir, selector});
    auto &m = feature_double().monitors;
    auto it = m.find({ltl, dir});
    if (rc != 0 || it == m.end())
        return 9;
    strncpy(name, it->second.c_str(), QK_NF_MON_NAME_LEN - 1);
    return 0;
}

// The call is recorded even when the preset result refuses it; only a 0 stores the monitor,
// replacing one already held for that LTL and direction.
uint32_t qk_nf_monitor_install_on_intf(uint32_t ltl, uint32_t dir, uint32_t selector, const char *name)
{
    uint32_t rc = feature_record({"qk_nf_monitor_install_on_intf", ltl, name, dir, selector});
    if (rc == 0)
        feature_double().monitors[{ltl, dir}] = name;
    return rc;
}

// Erases by LTL and direction; name and selector are only recorded, and removing an absent monitor
// still answers 0.
uint32_t qk_nf_monitor_uninstall_from_intf(uint32_t ltl, uint32_t dir, uint32_t selector, const char *name)
{
    uint32_t rc = feature_record({"qk_nf_monitor_uninstall_from_intf", ltl, name, dir, selector});
    if (rc == 0)
        feature_double().monitors.erase({ltl, dir});
    return rc;
}
