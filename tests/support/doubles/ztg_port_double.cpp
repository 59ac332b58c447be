// Security-tag settings and micro-segmentation table ids of a port,
// recorded (the reads answer as for a missing port).
#include "feature_calls.h"
#include "security/qk_security.h"
#include "security/qk_ztg.h"

uint32_t qk_ztg_set_port_enable(uint32_t ltl, uint8_t value)
{
    return feature_record({"qk_ztg_set_port_enable", ltl, "", value});
}

uint32_t qk_ztg_set_port_enforcement(uint32_t ltl, uint8_t value)
{
    return feature_record({"qk_ztg_set_port_enforcement", ltl, "", value});
}

uint32_t qk_ztg_set_port_propagate(uint32_t ltl, uint8_t value)
{
    return feature_record({"qk_ztg_set_port_propagate", ltl, "", value});
}

uint32_t qk_ztg_sxp_set_sgt(uint32_t key, void *req, uint32_t *)
{
    const uint8_t *p = static_cast<const uint8_t *>(req);
    feature_call c{"qk_ztg_sxp_set_sgt", 0, "", key};
    c.record.assign(p, p + QK_ZTG_SGT_REQ_SIZE);
    return feature_record(c);
}

uint32_t qk_ztg_get_port_config(uint32_t, void *)
{
    return 0;
}

uint32_t qk_ztg_set_port_sgt(uint32_t, void *)
{
    return 0;
}

uint32_t qk_ztg_set_port_trust(uint32_t, void *)
{
    return 0;
}

void qk_useg_set_tbl_id_status(uint32_t status, uint64_t table_id, uint32_t ltl)
{
    feature_record({"qk_useg_set_tbl_id_status", ltl, "", status, table_id});
}
