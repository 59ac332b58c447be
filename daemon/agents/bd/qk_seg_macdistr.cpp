// MAC distribution of segments: the VXLAN agent's update timer runs once a
// bridge domain in use distributes its MACs; a bridge domain leaving MAC
// distribution drops the MACs reported for it; whether any bridge domain
// distributes MACs or is unicast.
#include "agents/vxlan/qk_vxlan_agent.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"

void vxlan_macdistr_handle(qk_vxlan_cfg *v, int prev_cfg_flags, uint8_t changed)
{
    const char *fn = __func__;
    if (!v) {
        BD_LOG(QKDEBUG_LOG, "BDAGENT_INVALID_ARGS NULL Argument");
        return;
    }
    if (v->cfg_flags & QK_VXLAN_CFG_MACDISTR) {
        BD_LOG(QKDEBUG_DEBUG, "%s:MAC distribution set", fn);
        if (!is_macdistr_timers_running()) {
            BD_LOG(QKDEBUG_DEBUG, "%s:Start the mac-distribution timers", fn);
            if (vxlan_start_macdistr_timers() != 0)
                BD_LOG(QKDEBUG_LOG, "BDAGENT_INTERNAL_ERRvxlan_start_macdistr_timers() failed");
        } else {
            BD_LOG(QKDEBUG_DEBUG, "%s: mac_distr timers have already been started", fn);
        }
    }
    if (changed && (prev_cfg_flags & QK_VXLAN_CFG_MACDISTR) && !(v->cfg_flags & QK_VXLAN_CFG_MACDISTR))
        vxlan_delete_bd_macs(v->swbd);
}

namespace {


void find_bit(uint32_t bit, uint8_t *out, const char *text)
{
    *out = 0;
    qk_hash_tbl_t *t = qk_vxlan_cfg_table;
    if (!t)
        return;
    for (uint32_t b = 0; b < t->count; b++)
        for (const char *k = qk_char_list_find_next(&t->buckets[b], nullptr); k;
             k = qk_char_list_find_next(&t->buckets[b], k)) {
            qk_vxlan_cfg *v = qk_find_vxlan_cfg(k);
            if (v && (v->cfg_flags & bit)) {
                BD_LOG(QKDEBUG_DEBUG, "%s", text);
                *out = 1;
                break;
            }
        }
}

}  // namespace

void vxlan_find_macdistr(uint8_t *out)
{
    if (out)
        find_bit(QK_VXLAN_CFG_MACDISTR, out, "Found a VXLAN in unicast mode  with  mac distribution enabled ");
}

void vxlan_find_unicast(uint8_t *out)
{
    if (out)
        find_bit(QK_VXLAN_CFG_UNICAST, out, "Found a VXLAN in unicast modfe ");
}
