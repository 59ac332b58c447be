// The security-group tags' start and stop: their locks, the IP-to-SGT
// maps, the frame path's members of qk_pipeline_ops and the rows of the
// operation table.
#include <cstring>
#include <iterator>

#include <hsw/qkdebug_level.h>

#include "agent/qk_dpa_ops.h"
#include "pipeline/qk_pipeline_ops.h"
#include "porttable/qk_port_entry.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_security.h"
#include "security/qk_ztg.h"
#include "security/qk_ztg_rbacl.h"

// Brings the tagging code up and down and binds it to the rest of the module. Start creates two
// locks, then the tables and maps, then fills the pipeline's function pointers, and registers the
// operation rows last, so that no operation arrives before its tables exist. Stop runs the other
// way: rows out first, then the tables, then the port tags and the locks. The small static
// functions only adapt argument and return types to what the row table and the pipeline expect.
#define ZTG_CFG_LOG(level, ...) QK_LOG(qk_debug_print_qkztg_config, (level), __VA_ARGS__)

// Guards sxp_global_config and the ports' tag fields; readers share it, and changes to port tags
// take it exclusively.
qk_rwlock_t qk_ztg_config_lock;
// Held exclusively while the IP-to-SGT maps are torn down, so it must outlive
// qk_ztg_hashtables_exit.
qk_rwlock_t qk_ztg_ipsgt_lock;

namespace {

// The port setters take the byte itself, but a row's function takes a buffer pointer, so this and
// the next two wrappers read one byte from it. Their rows state a size of 1, and the pointer is
// not checked here.
uint32_t set_enable(uint32_t ltl, void *buf)
{
    return qk_ztg_set_port_enable(ltl, *static_cast<uint8_t *>(buf));
}
uint32_t set_enforcement(uint32_t ltl, void *buf)
{
    return qk_ztg_set_port_enforcement(ltl, *static_cast<uint8_t *>(buf));
}
uint32_t set_propagate(uint32_t ltl, void *buf)
{
    return qk_ztg_set_port_propagate(ltl, *static_cast<uint8_t *>(buf));
}

// The four macros differ in which of the row's four function slots they fill, one per signature:
// port only, port and buffer, buffer with a count, or separate request and response buffers. The
// other slots stay null, so a handler must be listed with the macro that matches its parameters.
#define OP_KEY(op, name, fn) {op, name, fn, nullptr, nullptr, nullptr, 0, 0}
#define OP_BUF(op, name, fn, size) {op, name, nullptr, fn, nullptr, nullptr, size, 0}
#define OP_CNT(op, name, fn, size) {op, name, nullptr, nullptr, fn, nullptr, size, 0}
#define OP_BUF2(op, name, fn, size1, size2) {op, name, nullptr, nullptr, nullptr, fn, size1, size2}

// The same array and length are passed to register and unregister, so a row added here is covered
// by both.
const qk_dpa_op_impl ztg_rows[] = {
    OP_CNT(723, "qk_ztg_sxp_set_sgt", qk_ztg_sxp_set_sgt, QK_ZTG_SXP_SGT_HDR),
    OP_BUF(724, "qk_ztg_sxp_get_sgt", qk_ztg_sxp_get_sgt, 2),
    OP_KEY(725, "qk_ztg_sxp_reset_sgt", qk_ztg_sxp_reset_sgt),
    OP_BUF(726, "qk_ztg_sxp_get_config_state", qk_ztg_sxp_get_config_state, sizeof(qk_ztg_sxp_state)),
    OP_BUF(920, "qk_ztg_get_port_config", qk_ztg_get_port_config, sizeof(qk_ztg_port_cfg)),
    OP_BUF(921, "qk_ztg_set_port_sgt", qk_ztg_set_port_sgt, 2),
    OP_BUF(922, "qk_ztg_set_port_enable", set_enable, 1),
    OP_BUF(923, "qk_ztg_set_port_trust", qk_ztg_set_port_trust, 1),
    OP_BUF(924, "qk_ztg_set_port_enforcement", set_enforcement, 1),
    OP_BUF(925, "qk_ztg_set_port_propagate", set_propagate, 1),
    OP_BUF(939, "qk_ztg_sxp_set_enable_state", qk_ztg_sxp_set_enable_state, 1),
    OP_BUF(940, "qk_ztg_sxp_set_device_track_state", qk_ztg_sxp_set_device_track_state, 1),
    OP_BUF(950, "qk_ztg_set_device_sgt", qk_ztg_set_device_sgt, 2),
    OP_CNT(1117, "qk_update_ipsgt_db", qk_update_ipsgt_db, QK_ZTG_IPSGT_HEAD),
    OP_BUF(1118, "qk_get_num_ipsgts", qk_get_num_ipsgts, 4),
    OP_CNT(1119, "qk_ztg_get_ipsgt_pairs", qk_ztg_get_ipsgt_pairs, 0),
    OP_CNT(926, "qk_add_rbacl_root", qk_add_rbacl_root, 0),
    OP_CNT(927, "qk_del_rbacl_root", qk_del_rbacl_root, 0),
    OP_BUF(929, "qk_ztg_set_policy", qk_ztg_set_policy, QK_ZTG_MAPPING_LEN),
    OP_BUF(930, "qk_ztg_del_policy", qk_ztg_del_policy, QK_ZTG_MAPPING_LEN),
    OP_BUF2(941, "qk_ztg_get_pol_table", qk_ztg_get_pol_table, QK_ZTG_POL_WALK_REQ, QK_ZTG_POL_WALK_RSP),
    OP_BUF2(942, "qk_ztg_get_rbacl_table", qk_ztg_get_rbacl_table, QK_ZTG_RBACL_WALK_REQ, QK_ZTG_RBACL_WALK_RSP),
    OP_CNT(951, "qk_ztg_send_stats_req", qk_ztg_send_stats_req, 4),
    OP_CNT(952, "qk_ztg_get_stats", qk_ztg_get_stats, 0),
    OP_BUF(954, "qk_ztg_rbacl_stats_enable", qk_ztg_rbacl_stats_enable, 1),
};

// The pipeline's pointer returns int, so this and the next wrapper convert the result.
int pipeline_is_tagged(qk_packet_context *ctx, qk_port_entry_t *entry)
{
    return (int)qk_is_packet_jmd_tagged(ctx, entry);
}
int pipeline_decap(qk_packet_context *ctx)
{
    return (int)qk_ztg_decap(ctx);
}

}  // namespace

uint32_t qk_ztg_init(void)
{
    ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s: Entered ", __func__);
    // All settings start at 0: SXP off, no device tracking, device SGT 0 and counting off.
    memset(sxp_global_config, 0, sizeof sxp_global_config);
    if (qk_rwlock_init(&qk_ztg_config_lock, QK_ZTG_LOCK_RANK) != 0 ||
        qk_rwlock_init(&qk_ztg_ipsgt_lock, QK_ZTG_LOCK_RANK) != 0)
        return 1;
    uint32_t rc = qk_ztg_hashtables_init();
    qk_pipeline_ops.is_packet_jmd_tagged = pipeline_is_tagged;
    qk_pipeline_ops.ztg_decap = pipeline_decap;
    qk_pipeline_ops.ztg_derive_ingress_sgt = qk_ztg_derive_ingress_sgt;
    qk_pipeline_ops.ztg_egress_list = qk_ztg_egress_list;
    // The rows are registered only if the tables came up. A refused registration turns the result
    // into 1.
    if (rc == 0 && qk_dpa_op_register(ztg_rows, std::size(ztg_rows)) != 0)
        rc = 1;
    ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s: Exiting ", __func__);
    return rc;
}

void qk_ztg_exit(void)
{
    ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s: Entered ", __func__);
    // Taking the rows out first keeps new operations from reaching tables that are about to be
    // freed.
    qk_dpa_op_unregister(ztg_rows, std::size(ztg_rows));
    qk_ztg_hashtables_exit();
    // Stop may follow a start that failed early, so each lock is used and destroyed only if it was
    // created.
    if (qk_ztg_config_lock.created) {
        qk_write_lock(&qk_ztg_config_lock);
        // The bound is inclusive. Ports without a valid entry are skipped, and the others lose
        // their tag under the exclusive lock.
        for (uint32_t ltl = 0; ltl <= QK_PORT_LTL_MAX; ltl++)
            if (qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl)) {
                ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s: Cleaning up the port entry for ltl %d ", __func__, (int)ltl);
                qk_port_st(e->sgt, (uint16_t)0);
            }
        qk_write_unlock(&qk_ztg_config_lock);
        qk_rwlock_destroy(&qk_ztg_config_lock);
    }
    if (qk_ztg_ipsgt_lock.created)
        qk_rwlock_destroy(&qk_ztg_ipsgt_lock);
    ZTG_CFG_LOG(QKDEBUG_DEBUG, "%s: Exiting ", __func__);
}
