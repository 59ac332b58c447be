// SPAN and ERSPAN commands: not built yet.
#include "qk_cmd_span.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_span_info)
QK_CMD_ABSENT(qk_show_erspan_capable_info)
