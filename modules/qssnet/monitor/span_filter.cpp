// The VLAN filter of a SPAN session (operation 168) and its test on the
// frame path.
#include <cstring>

#include "monitor/qk_erspan.h"
#include "monitor/qk_span.h"
#include "monitor/qk_span_log.h"
#include "platform/qk_platform_nop.h"

namespace {

// The LISP data path's VLAN: it passes every filter, as VLAN 0 does.
constexpr uint32_t LISP_VLAN = 3970;

// The VLAN's bit of a session whose filter is on: out of line, so that the
// frame path's test of a session without a filter (the common one) is the
// mark's load alone.
[[gnu::noinline]] bool vlan_passes(const qk_span_session *s, uint32_t vlan)
{
    if (vlan == 0 || vlan == LISP_VLAN || vlan > 4095)
        return true;
    return (__atomic_load_n(&s->ssn_filter[vlan / 8], __ATOMIC_RELAXED) >> (vlan % 8)) & 1;
}

}  // namespace

bool qk_span_filter_passes(const qk_span_session *s, uint32_t vlan)
{
    return !__atomic_load_n(&s->filter_on, __ATOMIC_ACQUIRE) || vlan_passes(s, vlan);
}

uint32_t qk_set_span_filter(uint32_t, void *buf)
{
    const char *fn = __func__;
    if (!buf) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_NULL_PARAM (%s) Cannot add NULL SPAN data", fn);
        return QK_SPAN_INVALID;
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    uint32_t ssn_id;
    memcpy(&ssn_id, b, 4);
    if (ssn_id > QK_SPAN_MAX_SSN) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_INVALID_PARAM (%s) Invalid ssn_no %d", fn, (int)ssn_id);
        return QK_SPAN_INVALID;
    }
    qk_span_session *s = qk_span_get_session(ssn_id);
    if (!s) {
        QK_SPAN_LOG(QKDEBUG_LOG, "No such session exists %d", (int)ssn_id);
        return QK_SPAN_INVALID;
    }
    QK_SPAN_LOG(QKDEBUG_DEBUG, "Setting VLAN filter...");
    uint8_t on = 0;
    for (uint32_t i = 0; i < sizeof s->ssn_filter; i++) {
        __atomic_store_n(&s->ssn_filter[i], b[4 + i], __ATOMIC_RELAXED);
        on |= b[4 + i];
    }
    __atomic_store_n(&s->filter_on, (uint8_t)(on != 0), __ATOMIC_RELEASE);
    if (qk_platform_span_session_config(ssn_id, s, &span_local_xface, 0) != 0)
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Platform setting SPAN filter %d for session %d", fn, (int)s->filter_on,
                    (int)ssn_id);
    return QK_SPAN_OK;
}
