// Start and stop of the local-target index module: the global-LTL map, the
// multi-destination lists and their rows of the operation table.
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "ltl/qk_pixmtable.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

#define ROW_BUF(op, name, fn, size) {op, name, nullptr, fn, nullptr, nullptr, size, 0}

const qk_dpa_op_impl qk_pixm_rows[] = {
    ROW_BUF(143, "qk_pixm_list_get_stats", qk_pixm_list_get_stats, 8),
    ROW_BUF(145, "qk_pixm_gltl_get_lltl", qk_pixm_gltl_get_lltl, 4),
    ROW_BUF(146, "qk_pixm_list_ltl_alloc", qk_pixm_list_ltl_alloc, 4),
    ROW_BUF(147, "qk_pixm_list_add_lltl", qk_pixm_list_add_lltl, 4),
    ROW_BUF(155, "qk_pixm_list_ltl_free", qk_pixm_list_ltl_free, 0),
    ROW_BUF(170, "qk_pixm_clear_tables", qk_pixm_clear_tables, 0),
    {245, "qk_md_get_next_ltl", nullptr, nullptr, nullptr, qk_md_get_next_ltl, 8, 4},
    ROW_BUF(417, "qk_pixm_gltl_set_flood_base", qk_pixm_gltl_set_flood_base, 4),
    ROW_BUF(418, "qk_pixm_gltl_set_dyn_pool_base", qk_pixm_gltl_set_dyn_pool_base, 4),
    ROW_BUF(479, "qk_pixm_gltl_get_lltl_av", qk_pixm_gltl_get_lltl_av, 4),
    {1042, "qk_show_pixm_hash_table", nullptr, nullptr, qk_show_pixm_hash_table, nullptr, QK_PIXM_DUMP_PAGE_SIZE, 0},
};

}  // namespace

uint32_t qk_pixmtable_init(void)
{
    if (qk_pixm_ltl_map_init() != 0)
        QK_LOG(qk_debug_print_qkpixmtable, QKDEBUG_ERROR, "%s: global LTL table not created", __func__);
    if (qk_md_lists_init() != 0)
        QK_LOG(qk_debug_print_qkpixmtable, QKDEBUG_ERROR, "%s: lists not created", __func__);
    qk_dpa_op_unregister(qk_pixm_rows, (uint32_t)std::size(qk_pixm_rows));
    if (qk_dpa_op_register(qk_pixm_rows, (uint32_t)std::size(qk_pixm_rows)) != 0)
        QK_LOG(qk_debug_print_qkpixmtable, QKDEBUG_ERROR, "%s: operation rows not registered", __func__);
    return 0;
}

void qk_pixmtable_exit(void)
{
    qk_dpa_op_unregister(qk_pixm_rows, (uint32_t)std::size(qk_pixm_rows));
    qk_md_lists_exit();
    qk_pixm_ltl_map_exit();
}
