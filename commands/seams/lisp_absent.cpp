// LISP commands: not built yet.
#include "qk_cmd_lisp.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_ip_lisp)
QK_CMD_ABSENT(qk_show_ip_lisp_stats)
QK_CMD_ABSENT(qk_show_ip_lisp_mapcache_stats)
QK_CMD_ABSENT(qk_clear_ip_lisp_stats)
QK_CMD_ABSENT(qk_clear_ip_lisp_mapcache)
