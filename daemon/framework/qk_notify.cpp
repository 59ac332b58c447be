// The data-path notification table, its registration and removal, dispatch,
// and the agent that installs the dispatcher for opcode 9040.
#include "qk_notify.h"

#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "qk_agent.h"
#include "dpa_call.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "framework/qk_framework_log.h"

// Indexed directly by notification id, 0 to 50. In each row the slots below count are in use,
// without gaps and in order of registration.
qk_notify_row_t qk_notify_table[QK_DP_NOTIFY_IDS];

int qk_dpa_notify_init(void)
{
    NOTIFY_LOG(QKDEBUG_DEBUG, "%s: Initializing DPA notification table\n", "qk_notify_init");
    memset(qk_notify_table, 0, sizeof qk_notify_table);
    return 0;
}

int qk_dpa_notify_exit(void) { return 0; }

// Checks the request, tells the data path, then appends the handler to the row of its id.
// Duplicates are not looked for: a handler registered twice takes two slots and is called twice
// per notification.
int qk_dpa_register_notification(qk_dpa_notify_reg_t reg)
{
    const char *fn = "qk_dpa_register_notification";
    if (!reg.handler || reg.id > QK_DP_NOTIFY_MAX_ID)
        return -1;
    NOTIFY_LOG(QKDEBUG_DEBUG, "%s: Received NOTIFICATION registration for notification %d\n", fn, (int)reg.id);
    uint32_t id = reg.id;
    if (qk_dpa_call_indirect_simple(QK_OP_REGISTER_NOTIFICATION, 0, QK_DPA_FLAG_IN, &id, sizeof id) !=
        QK_DPA_STATUS_OK) {
        NOTIFY_LOG(QKDEBUG_DEBUG, "%s: Failed registering notification with datapath\n", fn);
        return -1;
    }
    qk_notify_row_t &row = qk_notify_table[reg.id];
    if (row.count >= QK_DP_NOTIFY_MAX_HANDLERS)
        return -1;
    row.handler[row.count] = reg.handler;
    row.length[row.count] = reg.length;
    row.count++;
    return 0;
}

// Removes the most recent registration of the named handler; a handler the
// id does not hold is refused before the data path is told.
int qk_dpa_unregister_notification(qk_dpa_notify_reg_t reg)
{
    const char *fn = "qk_dpa_unregister_notification";
    if (!reg.handler || reg.id > QK_DP_NOTIFY_MAX_ID)
        return -1;
    NOTIFY_LOG(QKDEBUG_DEBUG, "%s: Received NOTIFICATION de-registration for notification %d\n", fn, (int)reg.id);
    qk_notify_row_t &row = qk_notify_table[reg.id];
    int slot = -1;
    for (int i = row.count - 1; i >= 0; i--)
        if (row.handler[i] == reg.handler) {
            slot = i;
            break;
        }
    if (slot < 0)
        return -1;
    uint32_t id = reg.id;
    // The row is changed only after the data path has agreed, so a failed call leaves the
    // registration as it was.
    if (qk_dpa_call_indirect_simple(QK_OP_DEREGISTER_NOTIFICATION, 0, QK_DPA_FLAG_IN, &id, sizeof id) !=
        QK_DPA_STATUS_OK) {
        NOTIFY_LOG(QKDEBUG_DEBUG, "%s: Failed unregistering notification with datapath\n", fn);
        return -1;
    }
    // Closes the gap so that the used slots stay contiguous and in order. Removing slot 0 of three
    // moves slots 1 and 2 down, and the freed slot 2 is then cleared.
    for (uint32_t i = (uint32_t)slot; i + 1 < row.count; i++) {
        row.handler[i] = row.handler[i + 1];
        row.length[i] = row.length[i + 1];
    }
    row.count--;
    row.handler[row.count] = nullptr;
    row.length[row.count] = 0;
    return 0;
}

namespace {

// Length of the notification being delivered, UINT32_MAX when none is. Handlers take no length
// argument, so they read it through qk_dpa_notify_length().
uint32_t dispatch_length = UINT32_MAX;

// Calls every handler of the id; one that reads more than length bytes is
// skipped with a log line.
int send_notify(uint32_t id, void *data, uint32_t length)
{
    const char *fn = "qk_send_dpa_notify";
    if (!data) {
        NOTIFY_LOG(QKDEBUG_DEBUG, "%s: Data is NULL\n", fn);
        return -1;
    }
    // The table has no row for an id above 50.
    if (id > QK_DP_NOTIFY_MAX_ID)
        return -1;
    NOTIFY_LOG(QKDEBUG_DEBUG, "%s: Sending notification %d\n", fn, (int)id);
    const qk_notify_row_t &row = qk_notify_table[id];
    for (uint32_t i = 0; i < row.count; i++) {
        if (!row.handler[i])
            continue;
        // Only this handler is passed over: with a 12-byte payload, one registered for 16 is
        // skipped while one registered for 8 still runs. A length of UINT32_MAX skips nobody.
        if (row.length[i] > length) {
            NOTIFY_LOG(QKDEBUG_LOG, "DPA_NOTIFY_ERR %s: notification %d of %d bytes, its handler reads %d\n", fn,
                       (int)id, (int)length, (int)row.length[i]);
            continue;
        }
        NOTIFY_LOG(QKDEBUG_DEBUG, "%s: Found handler, sending notification %d %p\n", fn, (int)id,
                   (void *)row.handler[i]);
        // Saved and put back because a handler may itself send a notification; after the nested
        // dispatch the outer handler must again see its own length.
        uint32_t outer = dispatch_length;
        dispatch_length = length;
        // The handler's result is ignored, so one that fails does not keep the later ones from
        // running.
        row.handler[i](data);
        dispatch_length = outer;
    }
    // Also the result when the id has no handlers or all of them were skipped.
    return 0;
}

}  // namespace

uint32_t qk_dpa_notify_length(void) { return dispatch_length; }

int qk_send_dpa_notify(uint32_t id, void *data) { return send_notify(id, data, UINT32_MAX); }

int qk_send_dpa_notify_sized(uint32_t id, void *data, uint32_t length) { return send_notify(id, data, length); }

// Takes the payload apart into a four-byte big-endian id and the data behind it, then passes both
// to the sized dispatch, which does the range check on the id.
int qk_dp_notify_agent_handler(qk_hzq_req_t *, uint32_t opcode, void *payload, uint32_t length)
{
    NOTIFY_AGENT_LOG(QKDEBUG_DEBUG, "qk_dp_notify_agent_handler(opcode %d, reqlen %d)\n", (int)opcode, (int)length);
    if (opcode != HZQ_OPC_DP_NOTIFY) {
        NOTIFY_AGENT_LOG(QKDEBUG_LOG, "DPA_OPCODE_ERR opcode not HZQ_OPC_DP_NOTIFICATION %d\n", (int)opcode);
        return -1;
    }
    if (!payload || length < 4)
        return -1;
    const uint8_t *p = (const uint8_t *)payload;
    // The bytes 00 00 00 1E give id 30, whatever the host byte order.
    uint32_t id = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    void *data = (uint8_t *)payload + 4;
    NOTIFY_AGENT_LOG(QKDEBUG_DEBUG, "opcode = %d\n", (int)id);
    NOTIFY_AGENT_LOG(QKDEBUG_DEBUG, "datap = %p\n", data);
    // The length is at least 4 here, so the subtraction cannot wrap. Exactly 4 gives a data length
    // of 0, which reaches only handlers registered with length 0.
    if (qk_send_dpa_notify_sized(id, data, length - 4) != 0)
        NOTIFY_AGENT_LOG(QKDEBUG_DEBUG, "%s: Failed sending DPA notification\n", "qk_dp_notify_agent_handler");
    // A dispatch that fails, for instance for an id above 50, is only logged; the message still
    // counts as handled.
    return 0;
}
