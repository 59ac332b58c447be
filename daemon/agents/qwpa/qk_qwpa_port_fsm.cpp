// Feeding one event to a port's OpFlex state machine.
#include "agents/qwpa/qk_qwpa_port.h"
#include "agents/port/qk_portagent.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

void qk_qwpa_port_fsm(uint32_t event, qk_qwpa_port_event_info *rec)
{
    const char *fn = "qk_qwpa_port_fsm";
    if (!rec || !rec->att_info) {
        QK_LOG(qk_debug_print_qkqwpa_agent, QKDEBUG_DEBUG, "%s bad args\n", fn);
        return;
    }
    // The handler may free the record: note what the history needs first.
    qk_attach_info *info = rec->att_info;
    uint32_t if_index = info->if_index;
    uint32_t ltl = qk_get_ltl_from_attinfo(info);
    uint8_t before = info->qwpa_state;
    if (info->port_state_fn)
        info->port_state_fn(event, rec);
    else
        QK_LOG(qk_debug_print_qkqwpa_agent, QKDEBUG_DEBUG, "%s NULL port_state_fn\n", fn);
    qk_port_rec_event(before, event, ltl, if_index);
}
