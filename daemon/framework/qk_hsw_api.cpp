// The registration of the demultiplexer's version-0 API table, this
// system's senders (api_info, the program's: dpa_fw_calls.cpp).
#include "qk_demux_api.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

int qk_hsw_api_init(void)
{
    if (qk_demux_api_register(&api_info) != 0) {
        QK_LOG(qk_debug_print_qkhsw_api, QKDEBUG_ERROR, "DPA_INTERNAL_ERR %s : Failed to register the current api table",
               "qk_hsw_api_init");
        return -1;
    }
    return 0;
}

void qk_hsw_api_exit(void)
{
    QK_LOG(qk_debug_print_qkhsw_api, QKDEBUG_DEBUG, "Should de-register API table");
}
