// The notification registry (qk_notify_table): per notification type its
// in-kernel listeners and the agent's registration count. A send calls the
// type's listeners in the caller's context, then hands the notification to
// the agent's transport (qk_notify_transport, ctlframes/'s), which frames it
// and writes it into the first control-packet device; a frame that cannot
// go is dropped there after a warning and the sender is never blocked.
//
// Listeners are added and removed only while the data path starts or stops
// (serialised there); sends read the records without a lock.
#include <atomic>
#include <cstring>
#include <iterator>

#include <hsw/qk_dp_notify.h>

#include <hsw/qkdebug_level.h>

#include "agent/qk_dpa_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "agent/qk_agent_log.h"

namespace {

constexpr uint32_t QK_DP_NOTIFY_MAX_TYPE = QK_DP_NOTIFY_TYPES - 1;

struct qk_notify_record {
    std::atomic<uint8_t> count;      // listeners, 0-16, in slots 0..count-1
    std::atomic<uint8_t> dpa_count;  // the agent's registrations (operations 138, 139)
    std::atomic<qk_dp_notify_listener_t> listener[QK_DP_NOTIFY_LISTENERS];
    uint32_t value[QK_DP_NOTIFY_LISTENERS];
};

qk_notify_record qk_notify_table[QK_DP_NOTIFY_TYPES];

void qk_notify_clear(void)
{
    for (qk_notify_record &r : qk_notify_table) {
        r.count.store(0, std::memory_order_relaxed);
        r.dpa_count.store(0, std::memory_order_relaxed);
        for (uint32_t i = 0; i < QK_DP_NOTIFY_LISTENERS; i++) {
            r.listener[i].store(nullptr, std::memory_order_relaxed);
            r.value[i] = 0;
        }
    }
}

// The u32 type in an operation's buffer, or -1 (logged) when there is none.
int64_t qk_notify_op_type(const void *buffer, const char *fn)
{
    if (!buffer) {
        NOTIFY_LOG(QKDEBUG_DEBUG, "%s: Notification is NULL\n", fn);
        return -1;
    }
    uint32_t type;
    memcpy(&type, buffer, sizeof(type));
    return type;
}

const qk_dpa_op_impl qk_notify_ops[] = {
    {138, "qk_register_notification", nullptr, qk_register_notification, nullptr, nullptr, 4, 0},
    {139, "qk_deregister_notification", nullptr, qk_deregister_notification, nullptr, nullptr, 4, 0},
};

}  // namespace

qk_notify_transport_t qk_notify_transport;

uint32_t qk_notify_init(void)
{
    qk_notify_clear();
    if (qk_dpa_op_register(qk_notify_ops, std::size(qk_notify_ops)) != 0)
        return 1;
    if (qk_dpa_op_stats_init() != 0) {
        qk_dpa_op_unregister(qk_notify_ops, std::size(qk_notify_ops));
        return 1;
    }
    return 0;
}

uint32_t qk_notify_exit(void)
{
    qk_dpa_op_stats_exit();
    qk_dpa_op_unregister(qk_notify_ops, std::size(qk_notify_ops));
    qk_notify_clear();
    return 0;
}

int qk_dp_register_notification(uint32_t type, qk_dp_notify_listener_t listener, uint32_t value)
{
    const char *fn = "qk_dp_register_notification";
    if (!listener || type > QK_DP_NOTIFY_MAX_TYPE) {
        NOTIFY_LOG(QKDEBUG_DEBUG, "%s: arguments are invalid\n", fn);
        return -1;
    }
    NOTIFY_LOG(QKDEBUG_DEBUG, "%s: Registering notification %d\n", fn, (int)type);
    qk_notify_record &r = qk_notify_table[type];
    uint8_t n = r.count.load(std::memory_order_relaxed);
    if (n >= QK_DP_NOTIFY_LISTENERS) {
        NOTIFY_LOG(QKDEBUG_DEBUG, "%s: Max registrations reached for notificaion %d\n", fn, (int)type);
        return -1;
    }
    r.value[n] = value;
    r.listener[n].store(listener, std::memory_order_release);
    r.count.store((uint8_t)(n + 1), std::memory_order_release);
    return 0;
}

// Removes the most recent registration of this listener; the later ones move
// down a slot, so the listeners keep their order of registration.
int qk_dp_unregister_notification(uint32_t type, qk_dp_notify_listener_t listener)
{
    const char *fn = "qk_dp_unregister_notification";
    if (!listener || type > QK_DP_NOTIFY_MAX_TYPE) {
        NOTIFY_LOG(QKDEBUG_DEBUG, "%s: arguments are invalid\n", fn);
        return -1;
    }
    NOTIFY_LOG(QKDEBUG_DEBUG, "%s: De-registering notification %d\n", fn, (int)type);
    qk_notify_record &r = qk_notify_table[type];
    int n = r.count.load(std::memory_order_relaxed);
    int slot = n - 1;
    while (slot >= 0 && r.listener[slot].load(std::memory_order_relaxed) != listener)
        slot--;
    if (slot < 0)
        return -1;
    for (int i = slot; i < n - 1; i++) {
        r.value[i] = r.value[i + 1];
        r.listener[i].store(r.listener[i + 1].load(std::memory_order_relaxed), std::memory_order_release);
    }
    r.listener[n - 1].store(nullptr, std::memory_order_release);
    r.value[n - 1] = 0;
    r.count.store((uint8_t)(n - 1), std::memory_order_release);
    return 0;
}

uint32_t qk_dp_notify_listener_count(uint32_t type)
{
    return type <= QK_DP_NOTIFY_MAX_TYPE ? qk_notify_table[type].count.load(std::memory_order_relaxed) : 0;
}

uint32_t qk_dp_notify_dpa_count(uint32_t type)
{
    return type <= QK_DP_NOTIFY_MAX_TYPE ? qk_notify_table[type].dpa_count.load(std::memory_order_relaxed) : 0;
}

int qk_dp_send_notify(uint32_t type, const void *data, uint32_t length)
{
    const char *fn = "qk_dp_send_notify";
    if (!data || length > QK_DP_NOTIFY_MAX_PAYLOAD || type > QK_DP_NOTIFY_MAX_TYPE) {
        NOTIFY_LOG(QKDEBUG_DEBUG, "%s: Data is NULL or too large\n", fn);
        return -1;
    }
    NOTIFY_LOG(QKDEBUG_DEBUG, "%s: Sending notification %d with size %d bytes\n", fn, (int)type, (int)length);
    qk_notify_record &r = qk_notify_table[type];
    uint32_t n = r.count.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < n && i < QK_DP_NOTIFY_LISTENERS; i++) {
        qk_dp_notify_listener_t l = r.listener[i].load(std::memory_order_acquire);
        if (l)
            l(data);
    }
    qk_notify_transport.send(type, data, length);
    return 0;
}

// 138: the agent registers its handler for a type.
uint32_t qk_register_notification(uint32_t key, void *buffer)
{
    (void)key;
    const char *fn = "qk_register_notification";
    int64_t type = qk_notify_op_type(buffer, fn);
    if (type < 0 || type > QK_DP_NOTIFY_MAX_TYPE)
        return QK_DPA_STATUS_INVALID;
    NOTIFY_LOG(QKDEBUG_DEBUG, "%s: Received registration request for notification %d\n", fn, (int)type);
    std::atomic<uint8_t> &c = qk_notify_table[type].dpa_count;
    c.store((uint8_t)(c.load(std::memory_order_relaxed) + 1), std::memory_order_relaxed);
    return QK_DPA_STATUS_OK;
}

// 139: the agent removes its handler for a type.
uint32_t qk_deregister_notification(uint32_t key, void *buffer)
{
    (void)key;
    const char *fn = "qk_deregister_notification";
    int64_t type = qk_notify_op_type(buffer, fn);
    if (type < 0 || type > QK_DP_NOTIFY_MAX_TYPE)
        return QK_DPA_STATUS_INVALID;
    NOTIFY_LOG(QKDEBUG_DEBUG, "%s: Received de-registration request for notification %d\n", fn, (int)type);
    std::atomic<uint8_t> &c = qk_notify_table[type].dpa_count;
    uint8_t n = c.load(std::memory_order_relaxed);
    if (n == 0) {
        NOTIFY_LOG(QKDEBUG_DEBUG, "%s: Invalid unregistration, dpacount would be < 0\n", fn);
        return QK_DPA_STATUS_INVALID;
    }
    c.store((uint8_t)(n - 1), std::memory_order_relaxed);
    return QK_DPA_STATUS_OK;
}
