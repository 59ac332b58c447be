// One sender per event that the data path reports to the agent: it fills
// (or takes) the payload of its notification type and sends it with the
// type's fixed size; a failed send is logged once and the event is lost.
// Payload integers are in host order (the frame carries them verbatim);
// every record starts zero-filled. Also the three handler slots (port, card,
// attach) through which one in-kernel client at a time can claim a kind of
// event.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <hsw/qk_dp_notify.h>
#include <hsw/qkdebug_level.h>

#include "qk_binheap.h"
#include "agent/qk_dpa_ops.h"
#include "qk_byteorder.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "agent/qk_agent_log.h"

// Types this file sends beside those of the platform layer.
enum : uint32_t {
    // These numbers go to the send call as the notification type, so the receiver tells events
    // apart by them; renumbering one breaks the pairing with its payload layout.
    QK_DP_NOTIFY_SMAC_AGED = 6,
    QK_DP_NOTIFY_SMAC_NEW_LEARN = 14,
    QK_DP_NOTIFY_SMAC_BATCHED_LEARN = 17,
    QK_DP_NOTIFY_CARD_TYPE = 35,
    QK_DP_NOTIFY_VXLAN_MAC_AGED = 39,
    QK_DP_NOTIFY_VSN_PORT_UP = 42,
    QK_DP_NOTIFY_DR_PORT_CHANGE = 50,
};

// Fixed payload sizes of the forwarded records.
inline constexpr uint32_t QK_LINK_STATE_SIZE = 16;
// The senders that forward a ready-made record pass these sizes without measuring anything. The
// caller's buffer must hold at least that many readable bytes, and a change of layout has to
// change the size here as well.
inline constexpr uint32_t QK_SMAC_AGED_SIZE = 16;
// A batch goes out at this full size however many of its entries are in use.
inline constexpr uint32_t QK_SMAC_BATCH_SIZE = 364;
inline constexpr uint32_t QK_VXLAN_MAC_AGED_SIZE = 16;
inline constexpr uint32_t QK_DR_PORT_CHANGE_SIZE = 8;

namespace {

// Sends a u32 payload: the send's result.
int send_word(uint32_t type, uint32_t value)
{
    // The address is that of the by-value parameter, so the four bytes exist only until this call
    // returns.
    return qk_dp_send_notify(type, &value, sizeof(value));
}

// One handler slot of a kind.
struct qk_notify_slot {
    // Null means the slot is free; any other value is the current owner, and only that same value
    // can release it.
    qk_notify_handler_t handler;
};
// No lock guards the slots, so install and uninstall calls for the same kind must not run at the
// same time.
qk_notify_slot qk_port_notify_slot, qk_card_notify_slot, qk_attach_notify_slot;

}  // namespace

// Packs the four values as consecutive 32-bit words at offsets 0, 4, 8 and 12, which fills the
// 16-byte record exactly. A fifth value would need a larger QK_LINK_STATE_SIZE, because the send
// takes its length from the array.
void qk_datapath_link_state_update(uint32_t ltl, uint32_t duplex, uint32_t speed, uint32_t state)
{
    PORTNOTIFY_LOG(QKDEBUG_DEBUG, "link state update ltl %d, duplex %d, speed %d, state %d\n", (int)ltl, (int)duplex,
                   (int)speed, (int)state);
    uint8_t rec[QK_LINK_STATE_SIZE] = {};
    qk_put_host32(rec, ltl);
    qk_put_host32(rec + 4, duplex);
    qk_put_host32(rec + 8, speed);
    qk_put_host32(rec + 12, state);
    if (qk_dp_send_notify(QK_DP_NOTIFY_LINK_STATE, rec, sizeof(rec)) != 0)
        PORTNOTIFY_LOG(QKDEBUG_LOG, "PORTNOTIFY_INTERNAL_ERR %s: Sending datapath to DPA notification failed\n",
                       __func__);
}

// The domain value is the whole payload, sent as one word through send_word without a range check.
void qk_datapath_card_domain_id_changed(uint32_t domain)
{
    if (send_word(QK_DP_NOTIFY_CARD_DOMAIN, domain) != 0)
        CARDNOTIFY_LOG(QKDEBUG_LOG, "CARDNOTIFY_INTERNAL_MSG %s: Failed sending card domain_id update\n", __func__);
}

// Forwards the record unchanged; it must already be in the layout the receiver expects and span 16
// bytes.
void qk_datapath_smac_aged_notfn(const void *record)
{
    if (qk_dp_send_notify(QK_DP_NOTIFY_SMAC_AGED, record, QK_SMAC_AGED_SIZE) != 0)
        PORTNOTIFY_LOG(QKDEBUG_LOG, "PORTNOTIFY_INTERNAL_ERR %s: Sending Secure MAC Aged notfn failed\n", __func__);
}

// Builds the event in a temporary heap record: severity first, then the tag and the formatted text
// at their fixed offsets. The arguments after format must match its conversions, as with printf.
void qk_datapath_syslog_print(uint32_t severity, const char *tag, const char *format, ...)
{
    const char *fn = "syslog_print";
    // Without a data-path heap no allocation is tried; that case and a failed allocation both drop
    // the event with the same log line.
    auto *rec = static_cast<uint8_t *>(qk_datapath_heap ? qk_heap_alloc(qk_datapath_heap, QK_SYSLOG_EVENT_SIZE)
                                                        : nullptr);
    if (!rec) {
        NOTIFY_LOG(QKDEBUG_LOG, "SYSLOG_NO_MEM %s: Cannot alloc syslog notify\n", fn);
        return;
    }
    // The zero fill also supplies the terminator for a tag that strncpy cuts at QK_SYSLOG_TAG_LEN
    // - 1 characters, and leaves the tag or message an empty text when its pointer is null.
    memset(rec, 0, QK_SYSLOG_EVENT_SIZE);
    qk_put_host32(rec, severity);
    if (tag)
        strncpy(reinterpret_cast<char *>(rec + QK_SYSLOG_TAG_OFF), tag, QK_SYSLOG_TAG_LEN - 1);
    if (format) {
        va_list ap;
        va_start(ap, format);
        // vsnprintf cuts a long message to the field and terminates it, so the text cannot run
        // past the record.
        vsnprintf(reinterpret_cast<char *>(rec + QK_SYSLOG_MSG_OFF), QK_SYSLOG_MSG_LEN, format, ap);
        va_end(ap);
    }
    if (qk_dp_send_notify(QK_DP_NOTIFY_SYSLOG, rec, QK_SYSLOG_EVENT_SIZE) != 0)
        NOTIFY_LOG(QKDEBUG_LOG, "SYSLOG_INTERNAL_MSG %s: Failed sending syslog print notification\n", fn);
    // Freed after a good and a failed send alike, so the record never outlives this call.
    qk_heap_free(qk_datapath_heap, rec);
}

// Any nonzero value is logged as UP, but the word is sent as given: 2 logs UP and sends 2, not 1.
void qk_dvs_status_changed(uint32_t up)
{
    CARDNOTIFY_LOG(QKDEBUG_INFO, "Sending DVS %s notif to DPA \n", up ? "UP" : "DOWN");
    if (send_word(QK_DP_NOTIFY_DVS_STATUS, up) != 0)
        CARDNOTIFY_LOG(QKDEBUG_LOG, "CARDNOTIFY_INTERNAL_MSG %s: Failed sending dvs status update\n", __func__);
}

// The length follows the platform layer's structure rather than a constant of this file, so the
// record must really be a qk_smac_new_learn_notif.
void qk_datapath_smac_new_learn_notif(const void *record)
{
    if (qk_dp_send_notify(QK_DP_NOTIFY_SMAC_NEW_LEARN, record, sizeof(qk_smac_new_learn_notif)) != 0)
        PORTNOTIFY_LOG(QKDEBUG_LOG, "PORTNOTIFY_INTERNAL_ERR %s: Sending Secure MAC new learn notif failed\n",
                       __func__);
}

// The batch must span all 364 bytes even when it is partly filled; unused entries travel with it.
void qk_datapath_batched_smac_new_learn_notif(const void *batch)
{
    if (qk_dp_send_notify(QK_DP_NOTIFY_SMAC_BATCHED_LEARN, batch, QK_SMAC_BATCH_SIZE) != 0)
        PORTNOTIFY_LOG(QKDEBUG_LOG,
                       "PORTNOTIFY_INTERNAL_ERR %s: Sending Batched Secure MAC new learn notif failed\n", __func__);
}

// A failed send is logged here at warning level, where the other senders use QKDEBUG_LOG.
void qk_datapath_card_type_changed(uint32_t type)
{
    if (send_word(QK_DP_NOTIFY_CARD_TYPE, type) != 0)
        CARDNOTIFY_LOG(QKDEBUG_WARNING, "%s: Failed sending card type update\n", __func__);
}

void qk_datapath_vxlan_mac_aged_notfn(const void *record)
{
    if (qk_dp_send_notify(QK_DP_NOTIFY_VXLAN_MAC_AGED, record, QK_VXLAN_MAC_AGED_SIZE) != 0)
        PORTNOTIFY_LOG(QKDEBUG_LOG, "PORTNOTIFY_INTERNAL_ERR %s: Sending Vxlan MAC Aged notfn failed\n", __func__);
}

void qk_datapath_vsn_port_up(void)
{
    // The type alone carries the event; the zero word is only there because send_word sends a
    // payload.
    if (send_word(QK_DP_NOTIFY_VSN_PORT_UP, 0) != 0)
        CARDNOTIFY_LOG(QKDEBUG_LOG, "CARDNOTIFY_INTERNAL_MSG %s: Failed sending get vsn mac notification\n",
                       __func__);
}

// The record must span 8 bytes and is passed on without being looked at.
void qk_datapath_dr_port_change_notif(const void *record)
{
    if (qk_dp_send_notify(QK_DP_NOTIFY_DR_PORT_CHANGE, record, QK_DR_PORT_CHANGE_SIZE) != 0)
        PORTNOTIFY_LOG(QKDEBUG_LOG, "PORTNOTIFY_INTERNAL_ERR %s: Sending DR Port Change notif failed\n", __func__);
}

// --- Handler slots ---------------------------------------------------------------

uint32_t qk_port_notify_init(void)
{
    // Clears the slot without looking at it, so a handler installed before this call loses its
    // claim silently.
    qk_port_notify_slot.handler = nullptr;
    return 0;
}

void qk_port_notify_exit(void)
{
    // A client that forgot to uninstall is only reported; the slot is cleared either way, so a
    // later init and install start from a free slot.
    if (qk_port_notify_slot.handler)
        PORTNOTIFY_LOG(QKDEBUG_LOG, "PORTNOTIFY_INTERNAL_ERR %s: qk_port_notify_handler %p was not uninstalled\n",
                       __func__, (void *)qk_port_notify_slot.handler);
    qk_port_notify_slot.handler = nullptr;
}

// The first client wins: while a handler is present a second install gets -1, even with the same
// pointer. Installing null into a free slot returns 0 and leaves it free.
int qk_install_port_notify_handler(qk_notify_handler_t handler)
{
    if (qk_port_notify_slot.handler) {
        PORTNOTIFY_LOG(QKDEBUG_LOG, "PORTNOTIFY_INTERNAL_ERR %s: BUG: Attempt to install port notify handler %p over %p\n",
                       __func__, (void *)handler, (void *)qk_port_notify_slot.handler);
        return -1;
    }
    qk_port_notify_slot.handler = handler;
    return 0;
}

// Only the installed pointer releases the slot. With A installed, uninstalling B or null returns
// -1 and A stays; on a free slot null matches and returns 0.
int qk_uninstall_port_notify_handler(qk_notify_handler_t handler)
{
    if (qk_port_notify_slot.handler != handler) {
        PORTNOTIFY_LOG(QKDEBUG_LOG,
                       "PORTNOTIFY_INTERNAL_ERR %s: BUG: Attempt to uninstall port notify handler %p; expected %p\n",
                       __func__, (void *)handler, (void *)qk_port_notify_slot.handler);
        return -1;
    }
    qk_port_notify_slot.handler = nullptr;
    return 0;
}

// Must come before the first card handler is installed, since it empties the slot unconditionally.
uint32_t qk_card_notify_init(void)
{
    qk_card_notify_slot.handler = nullptr;
    return 0;
}

// Clears the claim even when its owner never uninstalled, after logging the leftover pointer.
void qk_card_notify_exit(void)
{
    if (qk_card_notify_slot.handler)
        CARDNOTIFY_LOG(QKDEBUG_LOG, "CARDNOTIFY_INTERNAL_ERR %s: qk_card_notify_handler %p was not uninstalled\n",
                       __func__, (void *)qk_card_notify_slot.handler);
    qk_card_notify_slot.handler = nullptr;
}

// Refuses to overwrite an owner, so replacing a card handler takes an uninstall of the old one
// first.
int qk_install_card_notify_handler(qk_notify_handler_t handler)
{
    if (qk_card_notify_slot.handler) {
        CARDNOTIFY_LOG(QKDEBUG_LOG, "CARDNOTIFY_INTERNAL_ERR %s: BUG: Attempt to install card notify handler %p over %p\n",
                       __func__, (void *)handler, (void *)qk_card_notify_slot.handler);
        return -1;
    }
    qk_card_notify_slot.handler = handler;
    return 0;
}

// The comparison keeps one client from releasing another's claim; on a mismatch the slot is
// unchanged.
int qk_uninstall_card_notify_handler(qk_notify_handler_t handler)
{
    if (qk_card_notify_slot.handler != handler) {
        CARDNOTIFY_LOG(QKDEBUG_LOG,
                       "CARDNOTIFY_INTERNAL_ERR %s: BUG: Attempt to uninstall cardnotify handler %p; expected %p\n",
                       __func__, (void *)handler, (void *)qk_card_notify_slot.handler);
        return -1;
    }
    qk_card_notify_slot.handler = nullptr;
    return 0;
}

// Independent of the port and card slots: each kind is initialised, claimed and released by
// itself.
uint32_t qk_attach_notify_init(void)
{
    qk_attach_notify_slot.handler = nullptr;
    return 0;
}

void qk_attach_notify_exit(void)
{
    if (qk_attach_notify_slot.handler)
        ATTACHNOTIFY_LOG(QKDEBUG_LOG, "ATTACHNOTIFY_INV_HANDLE %s: qk_attach_notify_handler %p was not uninstalled\n",
                         __func__, (void *)qk_attach_notify_slot.handler);
    qk_attach_notify_slot.handler = nullptr;
}

// Returns -1 and keeps the present owner when the slot is taken; otherwise the pointer is stored
// as given.
int qk_install_attach_notify_handler(qk_notify_handler_t handler)
{
    if (qk_attach_notify_slot.handler) {
        ATTACHNOTIFY_LOG(QKDEBUG_LOG, "ATTACHNOTIFY_INV_DATA %s: BUG: Attempt to install attach notify handler %p over %p\n",
                         __func__, (void *)handler, (void *)qk_attach_notify_slot.handler);
        return -1;
    }
    qk_attach_notify_slot.handler = handler;
    return 0;
}

// Needs the same pointer that was installed; after success the slot is free for the next client.
int qk_uninstall_attach_notify_handler(qk_notify_handler_t handler)
{
    if (qk_attach_notify_slot.handler != handler) {
        ATTACHNOTIFY_LOG(QKDEBUG_LOG,
                         "ATTACHNOTIFY_INV_DATA %s: BUG: Attempt to uninstall attach notify handler %p; expected %p\n",
                         __func__, (void *)handler, (void *)qk_attach_notify_slot.handler);
        return -1;
    }
    qk_attach_notify_slot.handler = nullptr;
    return 0;
}
