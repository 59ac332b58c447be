// LISP map-cache show: not built yet.
#include "qk_cmd_lisp_mapcache.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_ip_lisp_mapcache)
