// The channel handshake and heartbeats: identity, capabilities and
// heartbeats sent, the controller's acknowledgements, the channel statuses
// reported to the agent, liveness, and the periodic tick timer (one expiry
// per tick) with its deferred restart.
#include <cstring>

#include "opflex/sdk/opflex_codec.h"
#include "opflex/sdk/opflex_lib.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/logging.h"

namespace opflex {

// Drives a channel of the current instance from identity to capabilities to heartbeats, and
// watches it afterwards. opflexPolicyMeCb takes incoming acknowledgements and moves the status
// from SEND_ID to SEND_FUNC to ACTIVE, while opflexTimerHandler counts ticks and either sends a
// due heartbeat or asks for a reconnect. Status changes go through
// opflexTriggerChannelStatusChange, which also stops the instance's timer when a channel is lost.
// The heartbeat thresholds and the pending timer are file-wide, shared by both channels and all
// instances. A channel lost to missed heartbeats leaves its timer in the pending pair, which
// opflex_deferred_restart must consume before ticks resume.
#define HLOG(LEVEL, ...) vlog(&opflex_api_module, LEVEL, __VA_ARGS__)

int opflex_cert_pending;

namespace {

// Counted in timer ticks, since opflexTimerHandler tests mono_ticks against it. Only a non-zero
// period from a heartbeat ack replaces it.
uint32_t hb_period = 1;
// Used twice by opflexIsChannelDown: as the number of unacknowledged heartbeats tolerated, and as
// the number of ticks for which a policy update still proves the channel alive.
uint32_t hb_max_miss = OPFLEX_INIT_MAX_MISS;
// Filled by opflexTriggerHB when a channel goes down and emptied by opflex_deferred_restart. The
// stop function is kept beside the timer so that the pair can be used without the instance.
opflex_timer_t pending_timer;
int (*pending_stop)(opflex_timer_t);

// Guards the per-channel arrays of the instance; a channel number has to pass here before it is
// used as an index.
bool valid_channel(int ch)
{
    return ch == 0 || ch == 1;
}

// The caller owns the returned subject until it hands it to send_element, which destroys it.
void *make_subject(uint8_t type)
{
    void *s = factoryMo(MO_CLASS_OPFLEX_SUBJECT);
    moSetU8(s, GID_SUBJECT_SCOPE_TYPE, type);
    moSetU8(s, GID_SUBJECT_SCOPE_OP, OPFLEX_OP_IN_SCOPE);
    return s;
}

// The field may fill all its bytes without a terminator, so its length is bounded by strnlen and
// the copy is terminated here. A name too long for the buffer is cut to n - 1 characters; n must
// be at least 1.
const char *dvs_name(const opflexInst *i, char *buf, size_t n)
{
    size_t len = strnlen(i->params.dvs_name, sizeof i->params.dvs_name);
    if (len >= n)
        len = n - 1;
    memcpy(buf, i->params.dvs_name, len);
    buf[len] = '\0';
    return buf;
}

// The device object of the identity and of a heartbeat.
void *make_device(const opflexInst *i, char *name_buf, size_t name_len)
{
    void *d = factoryMo(MO_CLASS_OPFLEX_ODEV);
    uint32_t ip;
    // The IPv4 address sits in bytes 2 to 5 of addr. memcpy avoids an unaligned read and keeps the
    // bytes in their stored order, with no swap.
    memcpy(&ip, i->addr + 2, sizeof ip);
    moSetU32(d, GID_ODEV_DEVID, opflex_get_slot_id());
    moSetText(d, GID_ODEV_LNODEDN, dvs_name(i, name_buf, name_len));
    moSetAddr(d, GID_ODEV_IP, ip, 0);
    // Packs the first six bytes with the first one highest: 00:11:22:33:44:55 becomes
    // 0x001122334455. The last two bytes of the eight-byte field are not sent.
    uint64_t mac = 0;
    for (int k = 0; k < 6; k++)
        mac = mac << 8 | i->mac[k];
    moSetU64(d, GID_ODEV_MAC, mac);
    moSetEncap(d, GID_ODEV_ENCAP, i->encap_type, i->vnid);
    moSetU32(d, GID_ODEV_PCIFID, opflexGetDiscIfId());
    return d;
}

// Takes ownership of subject and data and destroys both whatever the transmit returns, so callers
// must not touch them afterwards. The element always goes out on the current instance; gated
// selects the checking transmit.
int send_element(void *subject, void *data, int channel, bool gated)
{
    auto *me = static_cast<OpflexFaeTransitionMe *>(factoryOpflexFaeTransitionMe());
    me->subject = subject;
    me->data = data;
    opflexHdl h = opflex_current();
    int rc = gated ? opflexTransmitCheck(h, me, channel) : opflexTransmit(h, me, channel);
    destroyMo(subject);
    destroyMo(data);
    destroyOpflexFaeTransitionMe(me);
    return rc;
}

// Forgets the heartbeat history. With first_hb_done at zero, opflexTimerHandler stops sending
// heartbeats on the channel and considers a reconnect instead.
void clear_channel(opflexInst *i, int ch)
{
    i->first_hb_done[ch] = 0;
    i->hb_sent[ch] = 0;
    i->hb_acked[ch] = 0;
    i->last_policy_tick[ch] = 0;
}

}  // namespace

void opflex_handshake_reset(void)
{
    hb_period = 1;
    hb_max_miss = OPFLEX_INIT_MAX_MISS;
    pending_timer = nullptr;
    pending_stop = nullptr;
    opflex_cert_pending = 0;
    opflexDowngradeChannelFeatures(0, 0, 1);
    opflexDowngradeChannelFeatures(1, 0, 1);
}

uint32_t opflexGetHbPeriod(void) { return hb_period; }
uint32_t opflexGetHbMaxMiss(void) { return hb_max_miss; }

// Records the new status and reports it to the agent, returning the agent's own result. Without
// device callbacks nothing happens at all: the status stays as it was and the timer keeps running.
int opflexTriggerChannelStatusChange(int status, int channel)
{
    const char *fn = "opflexTriggerChannelStatusChange";
    opflexInst *i = opflex_current();
    if (!valid_channel(channel))
        return OPFLEX_EINVAL;
    if (!i->device_cbs) {
        HLOG(VLL_ERR, "%s: No device callbacks registered\n", fn);
        return OPFLEX_ENOCBS;
    }
    uint32_t old = i->status[channel];
    // The timer stops on any disconnect and whenever an active channel leaves ACTIVE. SEND_ID to
    // SEND_FUNC leaves it running, and so does ACTIVE to ACTIVE; ACTIVE to INACTIVE stops it but
    // keeps the heartbeat counters.
    if (status == OPFLEX_CHAN_DISCONNECTED || (old == OPFLEX_CHAN_ACTIVE && (uint32_t)status != old)) {
        if (i->timer && i->platform_cbs && i->platform_cbs->timer_stop) {
            HLOG(VLL_INFO, "%s: stopping timer %p (%u -> %d)\n", fn, i->timer, old, status);
            i->platform_cbs->timer_stop(i->timer);
            // opflexCreateMonoTimer creates a timer only while this is null, so a stale handle
            // here would prevent a new one.
            i->timer = nullptr;
        }
        if (status == OPFLEX_CHAN_DISCONNECTED)
            clear_channel(i, channel);
    }
    // Stored before the callback runs, so anything the agent calls from it already sees the new
    // status. DISCOVERING is stored but not reported.
    i->status[channel] = (uint32_t)status;
    if (status == OPFLEX_CHAN_DISCOVERING)
        return OPFLEX_OK;
    HLOG(VLL_INFO, "%s: Triggering callback channel status change inst %p status %d\n", fn, (void *)i, status);
    return i->device_cbs->status_change ? i->device_cbs->status_change(i, (uint32_t)status) : OPFLEX_OK;
}

// An invalid channel, or one not found yet, is skipped with OPFLEX_OK, so the result does not tell
// whether an identity was sent.
int opflexNotifyIdentity(int channel)
{
    const char *fn = "opflexNotifyIdentity";
    if (!valid_channel(channel) || !opflexGetFoundChannel(channel)) {
        HLOG(VLL_INFO, "%s: skipping unknown channel %d(%d,%d)\n", fn, channel, opflexGetFoundChannel(0),
             opflexGetFoundChannel(1));
        return OPFLEX_OK;
    }
    opflexInst *i = opflex_current();
    // One byte longer than the field and zeroed, so a uuid that fills all 40 bytes is still
    // terminated.
    char name[OPFLEX_SW_VERSION_LEN + 1], uuid[sizeof i->params.uuid + 1] = {};
    void *d = make_device(i, name, sizeof name);
    memcpy(uuid, i->params.uuid, sizeof i->params.uuid);
    moSetText(d, GID_ODEV_UUID, uuid);
    moSetText(d, GID_ODEV_VERSION, opflexGetSdkVersion());
    moSetU64(d, GID_ODEV_FEATURES, OPFLEX_ALL_FEATURES);
    HLOG(VLL_INFO, "%s: sending device identity on channel %d\n", fn, channel);
    send_element(make_subject(OPFLEX_SCOPE_IDENTITY), d, channel, false);
    return OPFLEX_OK;
}

// Takes no channel: it sends on the one opflexGetChannel reports, which is also the one
// opflexPolicyMeCb is handling when it calls here.
int opflexNotifyFunction(void)
{
    int ch = opflexGetChannel();
    opflexInst *i = opflex_current();
    void *cap = factoryMo(MO_CLASS_OPFLEX_ODEV_CAP);
    char version[OPFLEX_SW_VERSION_LEN + 1] = {}, name[OPFLEX_SW_VERSION_LEN + 1];
    // Needs sw_version_len to be at most OPFLEX_SW_VERSION_LEN; the extra zeroed byte then
    // terminates the text.
    memcpy(version, i->sw_version, i->sw_version_len);
    moSetText(cap, GID_ODEVCAP_VERSION, version);
    moSetU32(cap, GID_ODEVCAP_DEVID, opflex_get_slot_id());
    moSetText(cap, GID_ODEVCAP_LNODEDN, dvs_name(i, name, sizeof name));
    moSetU64(cap, GID_ODEVCAP_FEATURES, opflex_downgrade_mask(ch) & opflexFeatureMask());
    HLOG(VLL_INFO, "%s: sending device function\n", "opflexNotifyFunction");
    send_element(make_subject(OPFLEX_SCOPE_FUNCTION), cap, ch, false);
    return OPFLEX_OK;
}

// Returns 1 only when too many heartbeats are unanswered and no recent policy update vouches for
// the channel. A null handle or invalid channel also gives 0.
int opflexIsChannelDown(opflexHdl hdl, int ch)
{
    const char *fn = "opflexIsChannelDown";
    if (!hdl || !valid_channel(ch))
        return 0;
    // Unsigned subtraction stays correct when the counters wrap. With a limit of 9, 9 outstanding
    // heartbeats are tolerated and the tenth goes on to the policy test.
    if (hdl->hb_sent[ch] - hdl->hb_acked[ch] <= hb_max_miss)
        return 0;
    uint32_t last = hdl->last_policy_tick[ch];
    // Policy traffic counts as a sign of life. With a limit of 9, an update at tick 100 keeps the
    // channel up through tick 109. A tick of 0 means no update has been recorded.
    if (last && hdl->mono_ticks - last <= hb_max_miss) {
        HLOG(VLL_INFO, "%s: channel %d last pol recvd(mono_secs) %u current %u\n", fn, ch, last, hdl->mono_ticks);
        return 0;
    }
    HLOG(VLL_ERR, "%s: missed HEARTBEAT%d(%d) (snd_hb %u rcv_hb %u rcv_pol_mono_sec %u current %u)\n", fn,
         last ? 2 : 1, ch, hdl->hb_sent[ch], hdl->hb_acked[ch], last, hdl->mono_ticks);
    return 1;
}

// Sends one heartbeat, or disconnects the channel if the limit is now passed. A lost channel also
// returns OPFLEX_OK.
int opflexTriggerHB(int first, int ch)
{
    const char *fn = "opflexTriggerHB";
    if (!valid_channel(ch))
        return OPFLEX_EINVAL;
    opflexInst *i = opflex_current();
    char name[OPFLEX_SW_VERSION_LEN + 1];
    void *d = make_device(i, name, sizeof name);
    // Carries the count before the increment, so the first heartbeat after a clear is numbered 0.
    // The liveness test below already counts this heartbeat as outstanding.
    moSetU32(d, GID_ODEV_NUMHB, i->hb_sent[ch]);
    i->hb_sent[ch]++;
    if (first) {
        i->first_hb_done[ch] = 1;
        HLOG(VLL_INFO, "%s: channel %d first_hb_done\n", fn, ch);
    }
    if (opflexIsChannelDown(i, ch)) {
        // Saved before the status change, which sets the instance's timer to null.
        pending_timer = i->timer;
        pending_stop = i->platform_cbs ? i->platform_cbs->timer_stop : nullptr;
        HLOG(VLL_INFO, "%s: pending_thdl %p timer_stop %p\n", fn, pending_timer, (void *)pending_stop);
        opflexTriggerChannelStatusChange(OPFLEX_CHAN_DISCONNECTED, ch);
        // Needed when no device callbacks are registered, because the status change then returns
        // before it clears the counters.
        clear_channel(i, ch);
        // This heartbeat is never handed to send_element, so its device object has to be destroyed
        // here.
        destroyMo(d);
        return OPFLEX_OK;
    }
    HLOG(VLL_DBG, "%s: send HEARTBEAT(%d) (snd_hb %u rcv_hb %u)\n", fn, ch, i->hb_sent[ch], i->hb_acked[ch]);
    send_element(make_subject(OPFLEX_SCOPE_HB), d, ch, false);
    return OPFLEX_OK;
}

// Dispatches an incoming element by the scope of its subject. Handshake and heartbeat scopes are
// consumed here; anything else goes to the agent as policy. An element without a subject is
// ignored.
void opflexPolicyMeCb(void *me)
{
    const char *fn = "opflexPolicyMeCb";
    auto *el = static_cast<OpflexPolicyMe *>(me);
    int ch = opflexGetChannel();
    opflexInst *i = opflex_current();
    if (!valid_channel(ch) || !el->subject)
        return;
    uint8_t scope = moGetU8(el->subject, GID_SUBJECT_SCOPE_TYPE);
    switch (scope) {
    case OPFLEX_SCOPE_FUNCTION: {
        // An ack counts only in the state that awaits it, so a late or repeated one cannot restart
        // the first heartbeat.
        if (i->status[ch] != OPFLEX_CHAN_SEND_FUNC) {
            HLOG(VLL_ERR, "%s: Dropping spurious function ack on channel %d  in state %u\n", fn, ch, i->status[ch]);
            return;
        }
        if (!el->data || static_cast<opflexMoHdr *>(el->data)->class_id != MO_CLASS_OPFLEX_ODEV_CAP) {
            HLOG(VLL_ERR, "%s: No capabilities Mo found in the function ack\n", fn);
            opflexTriggerChannelStatusChange(OPFLEX_CHAN_INACTIVE, ch);
            return;
        }
        // Keeps only what both sides allow: an ack of 7 with a downgrade mask of 5 gives 5.
        uint64_t f = moGetU64(el->data, GID_ODEVCAP_FEATURES) & opflex_downgrade_mask(ch);
        opflexSetChannelFeatures(ch, f);
        const char *v = moGetText(el->data, GID_ODEVCAP_VERSION);
        HLOG(VLL_INFO, "%s: got remote version %s, features 0x%llx\n", fn, v ? v : "", (unsigned long long)f);
        // The library-wide set is what both channels share: masks 5 and 6 leave 4.
        uint64_t local = opflexChannelFeatureMask(0) & opflexChannelFeatureMask(1) & OPFLEX_ALL_FEATURES;
        opflexSetFeatures(local);
        HLOG(VLL_INFO, "%s: set local features 0x%llx\n", fn, (unsigned long long)local);
        // Sets first_hb_done, which switches the tick handler from reconnecting this channel to
        // sending its heartbeats.
        opflexTriggerHB(1, ch);
        opflexTriggerChannelStatusChange(OPFLEX_CHAN_ACTIVE, ch);
        return;
    }
    case OPFLEX_SCOPE_HB: {
        if (!el->data || static_cast<opflexMoHdr *>(el->data)->class_id != MO_CLASS_OPFLEX_ODEV) {
            HLOG(VLL_ERR, "%s: No device Mo found in the identity ack\n", fn);
            opflexTriggerChannelStatusChange(OPFLEX_CHAN_INACTIVE, ch);
            return;
        }
        // One ack settles every heartbeat sent so far, so earlier lost acks are forgiven.
        i->hb_acked[ch] = i->hb_sent[ch];
        // The status is tolerated for the first 60 heartbeats and reported from the 61st on; the
        // thresholds in that ack are then not applied.
        if (moGetU8(el->data, GID_ODEV_HB_STATUS) == 1 && i->hb_sent[ch] > OPFLEX_INVALID_DVS_HB) {
            opflexTriggerChannelStatusChange(OPFLEX_CHAN_INVALID_DVS, ch);
            return;
        }
        uint32_t max_miss = moGetU32(el->data, GID_ODEV_HB_MAX_MISS);
        uint32_t period = moGetU32(el->data, GID_ODEV_HB_PERIOD);
        HLOG(VLL_DBG, "%s: recv HEARTBEAT(%d, %u) max_miss %u period %u for device id %u instid %u\n", fn, ch,
             i->hb_sent[ch], max_miss, period, moGetU32(el->data, GID_ODEV_DEVID), i->id);
        if (max_miss != hb_max_miss) {
            HLOG(VLL_INFO, "%s: MAX MISS HEARTBEAT CHANGE %u -> %u\n", fn, hb_max_miss, max_miss);
            hb_max_miss = max_miss;
        }
        // A zero period is ignored, which also protects the division below. A new period overrides
        // the max_miss just taken: a period of 3 gives 9 / 3 = 3 misses. A later ack with an
        // unchanged period applies its own max_miss again.
        if (period && period != hb_period) {
            HLOG(VLL_INFO, "%s: HEARTBEAT PERIOD CHANGE %u -> %u\n", fn, hb_period, period);
            hb_period = period;
            hb_max_miss = OPFLEX_INIT_MAX_MISS / period;
        }
        return;
    }
    case OPFLEX_SCOPE_IDENTITY: {
        if (i->status[ch] != OPFLEX_CHAN_SEND_ID) {
            HLOG(VLL_ERR, "%s: Dropping spurious id ack on channel %d  in state %u\n", fn, ch, i->status[ch]);
            return;
        }
        if (!el->data || static_cast<opflexMoHdr *>(el->data)->class_id != MO_CLASS_OPFLEX_ODEV) {
            HLOG(VLL_ERR, "%s: No device Mo found in the identity ack\n", fn);
            opflexTriggerChannelStatusChange(OPFLEX_CHAN_INACTIVE, ch);
            return;
        }
        uint64_t ts = moGetU64(el->subject, GID_SUBJECT_MODTS);
        opflexSetIdentityTs(ch, ts);
        HLOG(VLL_INFO, "%s: got identity ack ts[%d] %llu\n", fn, ch, (unsigned long long)ts);
        uint32_t peer = moGetU32(el->data, GID_ODEV_PCIFID);
        opflexSetPeerIfId(ch, peer);
        HLOG(VLL_INFO, "%s: got peer device id %u ifid %u channel %d\n", fn, moGetU32(el->data, GID_ODEV_DEVID),
             peer, ch);
        // The status must be SEND_FUNC before the capabilities go out, because a function ack
        // arriving in any other state is dropped.
        opflexTriggerChannelStatusChange(OPFLEX_CHAN_SEND_FUNC, ch);
        opflexNotifyFunction();
        return;
    }
    default:
        if (i->device_cbs && i->device_cbs->policy_update) {
            // Feeds the liveness test in opflexIsChannelDown; it is recorded only when the agent
            // has a policy callback.
            i->last_policy_tick[ch] = i->mono_ticks;
            HLOG(VLL_DBG, "%s: Triggering policy update callback(mono_sec %u)\n", fn, i->mono_ticks);
            i->device_cbs->policy_update(ch, el);
        }
        return;
    }
}

// Runs once per timer expiry. A null argument, or an instance that is no longer the current
// handle, is refused with -1 and its tick is not counted.
int opflexTimerHandler(void *hdl)
{
    const char *fn = "opflexTimerHandler";
    opflexInst *i = static_cast<opflexInst *>(hdl);
    if (!i || i != opflex_current_handle())
        return -1;
    i->mono_ticks++;
    for (int ch = 0; ch < OPFLEX_NUM_CHANNELS; ch++) {
        if (!opflexGetFoundChannel(ch)) {
            HLOG(VLL_DBG, "%s: skipping unknown channel %d(%d,%d)\n", fn, ch, opflexGetFoundChannel(0),
                 opflexGetFoundChannel(1));
            continue;
        }
        if (i->first_hb_done[ch]) {
            // With a period of 3, heartbeats fall on ticks 3, 6 and 9.
            bool due = hb_period && i->mono_ticks % hb_period == 0;
            HLOG(VLL_DBG, "%s: inst %p monotonic time %u(status[0]=%u, status[1]=%u) %s HB%d\n", fn, (void *)i,
                 i->mono_ticks, i->status[0], i->status[1], due ? "send" : "skip", ch);
            if (due)
                opflexTriggerHB(0, ch);
        } else {
            uint32_t s = i->status[ch];
            // These are the states in which a handshake has not finished. Other states without a
            // first heartbeat, such as INACTIVE, get no reconnect from here.
            if (s == OPFLEX_CHAN_DISCONNECTED || s == OPFLEX_CHAN_SEND_ID || s == OPFLEX_CHAN_SEND_FUNC ||
                s == OPFLEX_CHAN_DISCOVERING) {
                char name[OPFLEX_SW_VERSION_LEN + 1];
                uint32_t ip;
                memcpy(&ip, i->addr + 2, sizeof ip);
                HLOG(VLL_INFO,
                     "%s: %s %u Triggering reconnect %d opflexInst %p dvsname %s  ip 0x%x mac "
                     "%02x:%02x:%02x:%02x:%02x:%02x\n",
                     fn, ch ? "Status" : "status", s, ch, (void *)i, dvs_name(i, name, sizeof name), ip, i->mac[0],
                     i->mac[1], i->mac[2], i->mac[3], i->mac[4], i->mac[5]);
                opflexSetReconnect(1, ch);
            }
        }
    }
    return 0;
}

// Reads pending certificates first, then makes sure the instance has a periodic timer. Calling it
// again while a timer exists is harmless and returns OPFLEX_OK.
int opflexCreateMonoTimer(void)
{
    const char *fn = "opflexCreateMonoTimer";
    opflexInst *i = opflex_current();
    const opflexPlatformCbs *p = i->platform_cbs;
    if (!p) {
        HLOG(VLL_ERR, "%s: no device platform cbs %u\n", fn, i->id);
        return OPFLEX_ENOHDL;
    }
    if (opflex_cert_pending && p->cert_read) {
        // Each read is offered the whole buffer; only what a read returned
        // is kept.
        static const char *const names[] = {"crt", "csr", "key"};
        for (int k = 0; k < 3; k++) {
            uint32_t *len;
            uint8_t *buf = opflex_cert_buffer(k, &len);
            uint32_t got = OPFLEX_CERT_LEN;
            // The length goes in as the buffer's capacity and comes back as the bytes read. On
            // failure or an oversized result the stored length is left alone.
            if (p->cert_read(names[k], &got, buf) == 0 && got <= OPFLEX_CERT_LEN)
                *len = got;
            else
                HLOG(VLL_ERR, "%s: no %s material; keeping %u bytes\n", fn, names[k], *len);
        }
        opflexWriteSslFiles();
        // Cleared after one pass even if a read failed, so the material is not read again until
        // the flag is set anew.
        opflex_cert_pending = 0;
    }
    if (i->timer) {
        HLOG(VLL_DBG, "%s: Timer already created\n", fn);
        return OPFLEX_OK;
    }
    if (!p->timer_create)
        return OPFLEX_ETIMER;
    opflex_timespec period = {OPFLEX_TIMER_PERIOD_S, 0};
    // The instance travels as the handler's argument, where opflexTimerHandler checks it against
    // the current handle.
    if (p->timer_create(&i->timer, 1, &period, i, opflexTimerHandler) < 0) {
        i->timer = nullptr;
        HLOG(VLL_ERR, "%s: unable to create periodic opflex timer for instance %u\n", fn, i->id);
        return OPFLEX_ETIMER;
    }
    HLOG(VLL_INFO, "%s: opflex timer %p created for inst %p\n", fn, i->timer, (void *)i);
    return OPFLEX_OK;
}

// Reports the tick count kept by opflexTimerHandler, so it stands still while no timer runs.
// Either pointer may be null.
int opflexGetMonoTime(long *secs, long *nsecs)
{
    const opflexInst *i = opflex_current();
    if (secs)
        *secs = (long)i->mono_ticks;
    if (nsecs)
        *nsecs = 0;
    return OPFLEX_OK;
}

void opflex_deferred_restart(void)
{
    // Either half being set is enough: with a stop function but no timer, nothing is stopped, yet
    // a timer is still created.
    if (!pending_timer && !pending_stop)
        return;
    HLOG(VLL_INFO, "%s: triggering pending timer %p stop fn %p\n", "opflexRun", pending_timer, (void *)pending_stop);
    if (pending_stop && pending_timer)
        pending_stop(pending_timer);
    // Emptied before the new timer is created, so a second call does nothing until another channel
    // is lost.
    pending_timer = nullptr;
    pending_stop = nullptr;
    opflexCreateMonoTimer();
}

}  // namespace opflex
