// The transmit slots outstanding towards the controller, their periodic
// recovery, the main loop's busy flag, the caller trace and the MAC text of
// the agent's messages. Main thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_req.h"
#include "agents/qwpa/qwpa_cfg.h"
#include "qk_mactext.h"
#include "qk_platform.h"

namespace {

constexpr uint32_t MAX_XMIT_SLOTS = 10;
uint32_t qk_qwpa_outstanding_cnt;
int qk_qwpa_busy;

}  // namespace

uint32_t qk_qwpa_get_xmit_slot_count(void)
{
    return qk_qwpa_outstanding_cnt;
}

int qk_qwpa_xmit_slot_take(void)
{
    if (qk_qwpa_outstanding_cnt >= MAX_XMIT_SLOTS)
        return 0;
    qk_qwpa_outstanding_cnt++;
    return 1;
}

void qk_qwpa_xmit_slot_give(void)
{
    if (qk_qwpa_outstanding_cnt)
        qk_qwpa_outstanding_cnt--;
}

void qk_qwpa_set_xmit_slot_count(uint32_t count)
{
    if (count <= MAX_XMIT_SLOTS) {
        qk_qwpa_outstanding_cnt = count;
        qk_qwpa_dequeue_elem_from_pending_q();
    }
    printf("qk_qwpa_outstanding_cnt = %u\n", qk_qwpa_outstanding_cnt);
}

void qk_qwpa_recover_xmit_slot(void)
{
    uint32_t before = qk_qwpa_outstanding_cnt;
    if (qk_qwpa_outstanding_cnt > MAX_XMIT_SLOTS)
        qk_qwpa_outstanding_cnt = MAX_XMIT_SLOTS - 1;
    else if (qk_qwpa_outstanding_cnt)
        qk_qwpa_outstanding_cnt--;
    if (before != qk_qwpa_outstanding_cnt)
        QWPA_LOG(QKDEBUG_DEBUG, "%s --> %u\n", "qk_qwpa_recover_xmit_slot", qk_qwpa_outstanding_cnt);
    qk_qwpa_dequeue_elem_from_pending_q();
}

void qk_qwpa_set_busy(void)
{
    qk_qwpa_busy = 1;
}

void qk_qwpa_clear_busy(void)
{
    qk_qwpa_busy = 0;
}

int qk_qwpa_is_busy(void)
{
    return qk_qwpa_busy;
}

char *qk_util_print_mac(const uint8_t *mac, char *buf)
{
    memset(buf, 0, 20);
    if (mac)
        qk_mac_format(buf, 20, mac);
    return buf;
}

void trace_this_call(void)
{
    void *frames[7];
    int n = qk_get_function_trace(frames, 7);
    if (n <= 0) {
        QWPA_LOG(QKDEBUG_WARNING, "qk_get_function_trace ERROR\n");
        return;
    }
    char **texts = qk_get_function_trace_symbols(frames, n);
    if (!texts) {
        QWPA_LOG(QKDEBUG_WARNING, "qk_get_function_trace_symbols ERROR\n");
        return;
    }
    for (int i = 2; i < n; i++) {
        const char *t = texts[i] ? texts[i] : "";
        const char *at = strstr(t, "hswdpa");
        QWPA_LOG(QKDEBUG_WARNING, "#%2d -- %s\n", i, at ? at : t);
    }
    free(texts);
}
