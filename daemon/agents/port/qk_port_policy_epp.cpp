// The end of an EPP download in policy-controller mode: every port whose
// profile alias or EPP DN names the downloaded EPG gets EPP_DOWNLOADED.
#include <cstring>

#include "agents/qwpa/qk_qwpa_port.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "framework/qk_agent.h"
#include "qk_pa_log.h"
#include "qk_port_policy_sm.h"

namespace {

bool names_epg(const qk_attach_data_t *d, const qk_opflex_epp_spec *spec)
{
    if (d->profile_alias && d->profile_alias[0] && strncmp(d->profile_alias, spec->alias, QK_QWPA_ALIAS_SIZE) == 0)
        return true;
    return d->eppdn[0] && strncmp(d->eppdn, spec->eppdn, QK_QWPA_EPPDN_SIZE) == 0;
}

}  // namespace

void qk_qwpa_process_epp_download(qk_opflex_epp_spec *spec)
{
    const char *fn = "qk_qwpa_process_epp_download";
    if (!spec) {
        PA_LOG(QKDEBUG_ERROR, "%s: null arg ", fn);
        return;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Entering for %s", fn, spec->alias);
    uint32_t cp_ver = qk_dpa_get_cp_ver();
    if (!attach_info_table)
        return;
    // Bucket by bucket, each in ascending interface index; a port's handler
    // changes no table entry, so the walk goes on from the key.
    for (uint32_t b = 0; b < attach_info_table->count; b++) {
        qk_int32_list_t *bucket = &attach_info_table->buckets[b];
        for (uint32_t key = qk_int32_list_find_next(bucket, 0); key; key = qk_int32_list_next(bucket, key)) {
            qk_attach_info *a = nullptr;
            if (!qk_int32_list_get_data(bucket, key, &a) || !a)
                continue;
            PA_LOG(QKDEBUG_DEBUG, "%s: ifindex 0x%x ", fn, a->if_index);
            if (!a->att_data || !names_epg(a->att_data, spec))
                continue;
            if (cp_ver <= 2)
                qk_qwpa_process_epp_download_per_intf(a);
            qk_qwpa_port_event_rec_t rec = {a, nullptr, nullptr, 0};
            qk_qwpa_port_fsm(QK_PORT_QWPA_EVENT_EPP_DOWNLOADED, &rec);
        }
    }
}
