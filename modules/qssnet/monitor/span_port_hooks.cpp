// What SPAN hears of the ports from the host: a port detached.
#include "monitor/qk_monitor.h"
#include "monitor/qk_span_log.h"

// Without ERSPAN no port of the host is the layer-3 control interface
// whose record SPAN would empty here.
void qk_span_detach_notify(uint32_t ltl)
{
    QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: LTL %d being detached", __func__, (int)ltl);
}
