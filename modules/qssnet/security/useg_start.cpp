// The start and stop of micro-segmentation: its heap, table pool, bucket
// hash and lock, and its rows of the operation table.
#include <iterator>

#include <hsw/qkdebug_level.h>

#include "agent/qk_dpa_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_security.h"
#include "security/qk_useg.h"

// Starts and stops micro-segmentation: the start builds the heap, bucket hash, pool and lock and
// then registers the operation handlers, and the stop undoes this in reverse order. The handlers
// work on those tables and on the ports; here they are only tied to their operation numbers.
#define USEG_LOG(level, ...) QK_LOG(qk_debug_print_qkmicrosegment, (level), __VA_ARGS__)

namespace {

// The last two numbers of a row are buffer sizes in bytes: 1097 gives one for its request and one
// for its reply, 1101 just the 8 bytes of a table id.
const qk_dpa_op_impl useg_rows[] = {
    {1095, "qk_useg_program_ruleset", nullptr, nullptr, qk_useg_program_ruleset, nullptr, 0, 0},
    {1096, "qk_useg_program_epg", nullptr, qk_useg_program_epg, nullptr, nullptr, QK_USEG_EPG_REQ_SIZE, 0},
    {1097, "qk_useg_get_table_brief", nullptr, nullptr, nullptr, qk_useg_get_table_brief, QK_USEG_BRIEF_REQ_SIZE,
     QK_USEG_BRIEF_RSP_SIZE},
    {1098, "qk_useg_iprule_oper", nullptr, qk_useg_iprule_oper, nullptr, nullptr, QK_USEG_IPRULE_SET_SIZE, 0},
    {1099, "qk_useg_macrule_oper", nullptr, qk_useg_macrule_oper, nullptr, nullptr, QK_USEG_MACRULE_SET_SIZE, 0},
    {1100, "qk_useg_get_table_info", nullptr, nullptr, nullptr, qk_useg_get_table_info, QK_USEG_INFO_REQ_SIZE,
     QK_USEG_INFO_RSP_SIZE},
    {1101, "qk_useg_set_port_tbl", nullptr, qk_useg_set_port_tbl, nullptr, nullptr, 8, 0},
    {1102, "qk_useg_l4rule_oper", nullptr, qk_useg_l4rule_oper, nullptr, nullptr, QK_USEG_L4_REQ_SIZE, 0},
    {1103, "qk_useg_del_ruleset", nullptr, qk_useg_del_ruleset, nullptr, nullptr, QK_USEG_DEL_REQ_SIZE, 0},
    {1106, "qk_get_ltl_useg", nullptr, qk_get_ltl_useg, nullptr, nullptr, QK_USEG_LTL_INFO_SIZE, 0},
};

}  // namespace

uint32_t qk_useg_init(void)
{
    USEG_LOG(QKDEBUG_DEBUG, "Entering [%s]\n", __func__);
    // Runs before the rows are registered, so no operation arrives while the tables are being set
    // up.
    qk_useg_hashtables_init();
    if (qk_dpa_op_register(useg_rows, std::size(useg_rows)) != 0)
        USEG_LOG(QKDEBUG_ERROR, "%s: operation rows not registered\n", __func__);
    USEG_LOG(QKDEBUG_DEBUG, "Exiting [%s]\n", __func__);
    return 0;
}

void qk_useg_exit(void)
{
    USEG_LOG(QKDEBUG_DEBUG, "Entering [%s]\n", __func__);
    // The rows go first, so that operations are no longer offered when the heap and lock are taken
    // down.
    qk_dpa_op_unregister(useg_rows, std::size(useg_rows));
    qk_useg_hashtables_exit();
    USEG_LOG(QKDEBUG_DEBUG, "Exiting [%s]\n", __func__);
}
