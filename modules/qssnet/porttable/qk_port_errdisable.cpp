// Error-disable state of ports: the flag and cause kept per port, the
// BPDU-guard disable, the agent's reads and writes, the recovery, and
// notification 43 on every disable and recovery.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "card/qk_card_log.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

// Notification 43: {LTL, interface index, disabled, event, two bytes}. The
// disable names the port by the policy controller's index in
// policy-controller mode and by the supervisor's otherwise; the recovery
// always by the supervisor's.
void qk_err_disable_notify(const qk_port_entry_t *e, uint32_t if_index, uint8_t disabled, uint8_t event)
{
    // Zero-filled so that the two trailing bytes, which nothing below sets, go out as zero.
    uint8_t payload[12] = {};
    uint32_t ltl = e->ltl;
    memcpy(payload, &ltl, 4);
    memcpy(payload + 4, &if_index, 4);
    payload[8] = disabled;
    payload[9] = event;
    qk_dp_send_notify(QK_PT_NOTIFY_ERR_DISABLE, payload, sizeof payload);
}

// The last LTL counted: 1039 leaves the channels out.
uint32_t qk_err_disable_last(uint32_t key)
{
    // Only key 0 takes the channels in; any other key stops at the last virtual port.
    return key == 0 ? QK_PC_LTL_LAST : QK_VETH_LTL_LAST;
}

// Error-disabled valid ports from LTL 18 to `last`, in ascending order;
// fn(ltl, entry) for each.
template <typename F> uint32_t qk_err_disable_walk(uint32_t last, F fn)
{
    uint32_t n = 0;
    // Starting one below the first uplink makes that uplink the first candidate. A nonzero result
    // from the iterator ends the walk.
    for (uint32_t prev = QK_UPLINK_LTL_FIRST - 1, next = 0; qk_get_next_valid_port(prev, &next) == 0; prev = next) {
        if (next > last)
            break;
        // The entry is fetched separately from the step, so a null one is skipped and the walk
        // goes on.
        qk_port_entry_t *e = qk_get_ltl_port_entry(next);
        if (e && e->err_disabled) {
            // When fn returns false the walk stops before counting that port, so the result is the
            // number of ports fn accepted.
            if (!fn(next, e))
                break;
            n++;
        }
    }
    return n;
}

// This and the next two wrappers give the typed functions the untyped signature an operation row
// needs. Null buffers are rejected in the typed functions.
uint32_t qk_op_set_err_disable(uint32_t key, void *buf)
{
    return qk_set_err_disable(key, static_cast<qk_err_disable_rec_t *>(buf));
}
uint32_t qk_op_get_err_disable(uint32_t key, void *buf)
{
    return qk_get_err_disable(key, static_cast<qk_err_disable_rec_t *>(buf));
}
uint32_t qk_op_get_err_disable_port_count(uint32_t key, void *buf)
{
    return qk_get_err_disable_port_count(key, static_cast<uint32_t *>(buf));
}

// 1025: the agent clears a port's error-disable state and its BPDU violation.
uint32_t qk_clear_port_err_disable(uint32_t, void *buf)
{
    if (!buf) {
        QK_CARD_LOG(0x80, "%s:No ltl", __func__);
        return QK_DPA_STATUS_INVALID;
    }
    // The LTL comes in the buffer, not in the key. Copying it out puts no alignment demand on the
    // buffer.
    uint32_t ltl;
    memcpy(&ltl, buf, 4);
    // The range test precedes the lookup, and an LTL above the maximum takes the same failure path
    // as a port without a valid entry.
    qk_port_entry_t *e = ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e) {
        QK_CARD_LOG(0x80, "%s:No port_entry for ltl %d", __func__, ltl);
        return QK_DPA_STATUS_INVALID;
    }
    // Once this flag is zero the port drops out of the count and data operations, and a later
    // recovery does nothing for it.
    qk_port_st(e->err_disabled, 0);
    qk_port_st(e->err_disable_reason, 0);
    qk_port_st(e->bpdu_violation, 0);
    return QK_DPA_STATUS_OK;
}

// Each handler sits in the slot that fits its arguments: key alone, key and buffer, or key, buffer
// and length. The size column holds the fixed buffer size, and is 0 for 1056, whose length comes
// with the call.
const qk_dpa_op_impl qk_port_errdisable_rows[] = {
    {905, "qk_set_err_disable", nullptr, qk_op_set_err_disable, nullptr, nullptr, sizeof(qk_err_disable_rec_t), 0},
    {1054, "qk_get_err_disable", nullptr, qk_op_get_err_disable, nullptr, nullptr, sizeof(qk_err_disable_rec_t), 0},
    {1055, "qk_get_err_disable_port_count", nullptr, qk_op_get_err_disable_port_count, nullptr, nullptr, 4, 0},
    {1056, "qk_get_err_disable_data", nullptr, nullptr, qk_get_err_disable_data, nullptr, 0, 0},
    {990, "qk_err_disable_port_up", qk_err_disable_port_up, nullptr, nullptr, nullptr, 0, 0},
    {1025, "qk_clear_port_err_disable", nullptr, qk_clear_port_err_disable, nullptr, nullptr, 4, 0},
};

}  // namespace

uint32_t qk_port_errdisable_init(void)
{
    return qk_dpa_op_register(qk_port_errdisable_rows, std::size(qk_port_errdisable_rows)) == 0 ? 0 : 1;
}

void qk_port_errdisable_exit(void)
{
    // Must name the same table and count as the registration so that the same rows are removed.
    qk_dpa_op_unregister(qk_port_errdisable_rows, std::size(qk_port_errdisable_rows));
}

// Stores the caller's flag and event in the entry and sends no notification itself;
// qk_err_disable_port is the path that does.
uint32_t qk_set_err_disable(uint32_t ltl, qk_err_disable_rec_t *rec)
{
    if (!rec)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    QK_PTBL_DBG("%s: LTL %d, disabled %d, event %u\n", __func__, (int)ltl, rec->disabled, rec->event);
    e->err_disabled = rec->disabled;
    e->err_disable_event = rec->event;
    return QK_PT_OK;
}

// Reads back the pair that qk_set_err_disable or qk_err_disable_port stored. On failure the record
// is left untouched.
uint32_t qk_get_err_disable(uint32_t ltl, qk_err_disable_rec_t *rec)
{
    if (!rec)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    rec->disabled = e->err_disabled;
    rec->event = e->err_disable_event;
    QK_PTBL_DBG("%s: LTL %d, disabled %d, event %u\n", __func__, (int)ltl, rec->disabled, rec->event);
    return QK_PT_OK;
}

uint32_t qk_get_err_disable_port_count(uint32_t key, uint32_t *count)
{
    if (!count)
        return QK_PT_INVALID;
    *count = qk_err_disable_walk(qk_err_disable_last(key), [](uint32_t, qk_port_entry_t *) { return true; });
    QK_PTBL_DBG("%s: Errdisable port count %u\n", __func__, *count);
    return QK_PT_OK;
}

// On entry *length is the buffer size in bytes. The key selects the LTL range exactly as in the
// count operation, so the two agree on which ports belong.
uint32_t qk_get_err_disable_data(uint32_t key, void *elements, uint32_t *length)
{
    if (!elements || !length)
        return QK_PT_INVALID;
    uint32_t count = 0;
    if (qk_get_err_disable_port_count(key, &count) != 0)
        return QK_PT_FAIL;
    // Division drops a partial element: 20 bytes hold 2. With 3 ports disabled, *length becomes 16
    // and the shortfall is logged; with 40 bytes the capacity is 5 and *length becomes 24.
    uint32_t capacity = *length / QK_ERR_DISABLE_ELEMENT_SIZE;
    if (capacity != count) {
        *length = QK_ERR_DISABLE_ELEMENT_SIZE * (capacity < count ? capacity : count);
        if (capacity < count)
            QK_PTBL_LOG(QKDEBUG_INFO,
                        "%s: Array count (%u) is less than current count (%u). All error-disabled ports will not be "
                        "returned\n",
                        __func__, capacity, count);
    }
    uint8_t *out = static_cast<uint8_t *>(elements);
    uint32_t n = 0;
    // A zero capacity must skip the walk, because the callback writes an element before it tests
    // for room.
    if (capacity)
        qk_err_disable_walk(qk_err_disable_last(key), [&](uint32_t ltl, qk_port_entry_t *e) {
            // Each element takes eight bytes, with the LTL at offset 0 and the event at 4. The
            // increment here moves n on to the next slot.
            uint8_t *el = out + QK_ERR_DISABLE_ELEMENT_SIZE * n++;
            memcpy(el, &ltl, 4);
            el[4] = e->err_disable_event;
            // Stops once the last slot is filled: with capacity 2, the second call leaves n at 2
            // and returns false. The callback keeps its own n because the walk's count would omit
            // that last port.
            return n < capacity;
        });
    QK_PTBL_DBG("%s: Returning %u elements\n", __func__, n);
    return QK_PT_OK;
}

// Takes an entry the caller has already looked up, and requires a platform device, so a port
// without one is refused with its state unchanged.
uint32_t qk_err_disable_port(qk_port_entry_t *e, uint8_t event)
{
    if (!e || !e->platform_device) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS Invalid Data\n");
        return QK_PT_INVALID;
    }
    // Flag and event are stored before the notification goes out, so the entry already shows the
    // disabled state by then.
    e->err_disabled = 1;
    e->err_disable_event = event;
    qk_err_disable_notify(e, qk_porttable_card_mode() == 2 ? e->if_index : e->veth_if_index, 1, event);
    return QK_PT_OK;
}

namespace {

void qk_err_disable_recover(qk_port_entry_t *e)
{
    // A port that is not disabled is left alone, so repeated recoveries send no further
    // notifications.
    if (e->err_disabled != 1)
        return;
    e->err_disabled = 0;
    e->err_disable_event = QK_ERR_DISABLE_EVENT_NONE;
    qk_err_disable_notify(e, e->veth_if_index, 0, QK_ERR_DISABLE_EVENT_NONE);
}

}  // namespace

uint32_t qk_err_disable_port_up(uint32_t key)
{
    // Tested before the range check below, which would reject this key as above the highest LTL.
    if (key == QK_ERR_DISABLE_ALL) {
        if (!qk_port_table_p)
            return QK_PT_INVALID;
        // No upper LTL is applied here, unlike in the counting walk, so channels are recovered
        // along with the other ports.
        for (uint32_t prev = QK_UPLINK_LTL_FIRST - 1, next = 0; qk_get_next_valid_port(prev, &next) == 0;
             prev = next)
            if (qk_port_entry_t *e = qk_get_ltl_port_entry(next))
                qk_err_disable_recover(e);
        return QK_PT_OK;
    }
    if (key < QK_UPLINK_LTL_FIRST || key > QK_PORT_LTL_MAX)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(key);
    // Ports below the channel range need a platform device, the same condition qk_err_disable_port
    // sets; channels are exempt.
    if (!e || (key < QK_PC_LTL_FIRST && !e->platform_device))
        return QK_PT_INVALID;
    // The result is success whether or not the port was disabled, so it does not tell the caller
    // that anything changed.
    qk_err_disable_recover(e);
    return QK_PT_OK;
}
