// Storm control: per port an allowed rate per traffic kind (broadcast,
// multicast, unknown unicast) in packets or bits per second or percent of
// the link, a periodic check of the ports' receive counters that marks a
// kind as dropped while it storms and releases it when calm, the syslog of
// each change, and operations 892, 894, 895, 897, 898, 899, 904 and 947.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "acl/qk_acl.h"
#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bridge_port.h"
#include "platform/qk_platform_timer.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_lock.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// A round of the timer compares how far a port's receive counters grew with a threshold and keeps
// the verdict as a drop flag per kind in the port entry; no packet is discarded here. Rates,
// types, last counters and flags live in the port entry, while the on/off state, interval and
// timer id live here and change under storm_cfg_lock. Operation rows lead from the dispatcher to
// thin handlers, which copy records or call the public setters. qk_storm_control_ops_init has to
// run first, because it creates that lock. Channels are not judged themselves:
// qk_update_storm_config copies their limits to members.
#define STORM_LOG(level, ...) QK_LOG(qk_debug_print_qkstormcontrol, (level), __VA_ARGS__)

static_assert(sizeof(qk_storm_rate_cfg_t) == 16);

namespace {

// Kinds are indexed 0..2 in the order broadcast, multicast, unknown unicast, and the arrays here
// and in the port entry share that order. The syslog and the reset call number them 1..3 instead.
constexpr uint32_t QK_STORM_KINDS = 3;
constexpr uint32_t QK_STORM_LTL_START = 17;  // the check starts after it
// Both ends belong to the range, so eight ltls count as channels.
constexpr uint32_t QK_STORM_PC_FIRST = 1040, QK_STORM_PC_LAST = 1047;
constexpr uint32_t QK_STORM_PC_MEMBERS = 256;  // 32 sub-groups of 8
// Interface types as they stand in bits 24..30 of an interface index.
constexpr uint32_t QK_STORM_IF_VETH = 0x1c, QK_STORM_IF_ETH = 0x25;
// Above the configuration locks of the tables the apply takes.
constexpr uint32_t QK_STORM_LOCK_RANK = 8;

// Answer of operation 947, copied out byte for byte. Packing keeps it at 3 * 8 + 3 * 4 = 36 bytes;
// natural alignment would pad it to 40.
struct __attribute__((packed)) qk_storm_rate_t {
    uint64_t bcast_rate, mcast_rate, ucast_rate;
    uint32_t bcast_type, mcast_type, ucast_type;
};
static_assert(sizeof(qk_storm_rate_t) == 36);

struct __attribute__((packed)) qk_storm_status_t {
    uint8_t blocked[QK_STORM_KINDS];
};
static_assert(sizeof(qk_storm_status_t) == 3);

// Answer of operation 895. The dropped counts come from the port entry's storm_counters, which
// this code only reads; the rx counts come from the port statistics.
struct __attribute__((packed)) qk_storm_stats_t {
    uint64_t dropped[QK_STORM_KINDS];
    uint64_t rx_bcast_pkts, rx_mcast_pkts, rx_flood_pkts;
};
static_assert(sizeof(qk_storm_stats_t) == 48);

// Written under storm_cfg_lock with atomic stores, because the state query reads it without the
// lock.
uint32_t is_enabled;
// In seconds and never 0: the setter raises 0 to 1. It sets both the timer's period and the size
// of the thresholds, so the two have to change together.
uint32_t polling_interval = 1;
// The invalid value means that no timer runs; start and stop keep it so.
qk_platform_timer_t timer_id = QK_PLATFORM_TIMER_INVALID;
// Enable, disable and interval changes one at a time (ioctl contexts).
qk_spinlock_t storm_cfg_lock;

const char *const storm_name[QK_STORM_KINDS] = {"Broadcast", "Multicast", "Unknown Unicast"};

bool is_channel(uint32_t ltl)
{
    return ltl >= QK_STORM_PC_FIRST && ltl <= QK_STORM_PC_LAST;
}

qk_port_entry_t *entry_of(uint32_t ltl)
{
    return qk_get_ltl_port_entry_valid(ltl);
}

// Kind k (0..2) of a rate type 1..9, or -1.
int kind_of_type(uint32_t type)
{
    return type >= 1 && type <= 9 ? (int)((type - 1) / 3) : -1;
}

// Reports one change of a port: kind is 1..3, status 0 for dropped and 1 for allowed. A port
// without readable information, or with interface index 0, gets no message.
void qk_storm_send_syslog(uint32_t ltl, uint32_t kind, uint32_t status)
{
    char text[100];
    if (kind < 1 || kind > QK_STORM_KINDS) {
        STORM_LOG(0x01, "Invalid storm type %u\n", kind);
        return;
    }
    if (status > 1) {
        STORM_LOG(0x01, "Invalid status %u\n", status);
        return;
    }
    snprintf(text, sizeof text, "%s packets %s", storm_name[kind - 1], status == 0 ? "Dropped at " : "Allowed at ");
    uint8_t info[QK_PORT_INFO_SIZE];
    if (qk_get_port_info(ltl, info) != 0)
        return;
    // The interface index lies in bytes 4..7 of the port information, lowest byte first.
    uint32_t idx = (uint32_t)info[4] | (uint32_t)info[5] << 8 | (uint32_t)info[6] << 16 | (uint32_t)info[7] << 24;
    if (idx == 0)
        return;
    uint32_t type = (idx >> 24) & 0x7f;
    if (type == QK_STORM_IF_VETH) {
        // The Veth number is bits 4..23 plus one: index 0x1c000020 gives Veth3.
        qk_datapath_syslog_print(1, "storm-control", "%s Veth%u\n", text, ((idx >> 4) & 0xFFFFF) + 1);
    } else if (type == QK_STORM_IF_ETH) {
        // Slot is bits 14..23 plus one and port is bits 6..13 plus one: index 0x25008100 holds 2
        // and 4 and prints Eth3/5.
        qk_datapath_syslog_print(1, "storm-control", "%s Eth%u/%u\n", text, ((idx >> 14) & 0x3FF) + 1,
                                 ((idx >> 6) & 0xFF) + 1);
    } else {
        STORM_LOG(0x10, "%s: Syslog Send fail, interface type unknown for ltl: %d\n", __func__, ltl);
        return;
    }
    STORM_LOG(0x10, "%s: Sending syslog for ltl: %d\n", __func__, ltl);
}

// Clears the flag of kind k (0..2) and reports it, but only when it was set, so resetting a calm
// port sends no syslog.
void release_kind(qk_port_entry_t *e, uint32_t k)
{
    if (qk_port_ld(e->storm_drop[k])) {
        qk_port_st(e->storm_drop[k], (uint8_t)0);
        qk_storm_send_syslog(e->ltl, k + 1, 1);
    }
}

// Counter and threshold of kind k for this round: 1 to check, 0 not this
// kind, -1 the port's speed cannot be read (the port waits for the next round).
int counter_and_threshold(const qk_port_stats_t &s, uint32_t ltl, uint32_t k, uint32_t type, int64_t rate,
                          int64_t *c, int64_t *t)
{
    const uint64_t pkts[QK_STORM_KINDS] = {s.rx_bcast_pkts, s.rx_mcast_pkts, s.rx_flood_pkts};
    const uint64_t bytes[QK_STORM_KINDS] = {s.rx_bcast_bytes, s.rx_mcast_bytes, s.rx_flood_bytes};
    // A slot whose stored type is 0, as after a reset, belongs to no kind and is not checked.
    if (kind_of_type(type) != (int)k)
        return 0;
    // Types run in threes per kind. Type 5 gives kind (5 - 1) / 3 = 1, multicast, and unit (5 - 1)
    // % 3 = 1, bits.
    uint32_t unit = (type - 1) % 3;  // 0 packets, 1 bits, 2 percent
    int64_t iv = (int64_t)polling_interval;
    if (unit == 0) {
        // A counter still at 0 ends the check before the caller stores it, so it never becomes a
        // baseline.
        if (pkts[k] == 0)
            return 0;
        *c = (int64_t)pkts[k];
        *t = iv * rate;
        return 1;
    }
    // Bit and percent limits are both measured in bytes, so everything below uses the byte
    // counter.
    if (bytes[k] == 0)
        return 0;
    *c = (int64_t)bytes[k];
    // The rate becomes bytes per second and is then scaled to the interval: 1,000,000 bits per
    // second over 2 seconds allow 2 * 125,000 = 250,000 bytes.
    if (unit == 1) {
        *t = iv * (rate / 8);
        return 1;
    }
    // Worked example for percent: speed 1000 is 131,072,000 bytes a second, so one percent is
    // 1,310,720; a rate of 10 over a 1-second interval allows 13,107,200 bytes.
    uint32_t speed = 0;
    if (qk_get_port_speed(ltl, &speed) != 0) {
        STORM_LOG(0x01, "%s: %d: Error when getting uplink port speed\n", __func__, __LINE__);
        return -1;
    }
    // Percent of the link: 1,048,576 bits a megabit.
    int64_t b = (int64_t)((uint64_t)speed * 1048576u / 8u);
    *t = iv * rate * (b / 100);
    return 1;
}

// Judges the kinds of one port by the counter's growth since the last round. With 1000 packets per
// second and a 1-second interval, going from 5000 to 7500 grows by 2500 and sets the flag; going
// on to 7900 grows by 400 and clears it.
void check_port(uint32_t ltl, const qk_port_stats_t &s)
{
    qk_port_entry_t *e = entry_of(ltl);
    if (!e) {
        STORM_LOG(0x01, "%s: %d: Port entry is NULL for ltl %u\n", __func__, __LINE__, ltl);
        return;
    }
    for (uint32_t k = 0; k < QK_STORM_KINDS; k++) {
        // Rate 0 means no limit. The signed view also makes a stored value above the int64_t
        // maximum negative, which counts as no limit too.
        int64_t rate = (int64_t)qk_port_ld(e->storm_rates[k]);
        if (rate <= 0)
            continue;
        int64_t c = 0, t = 0;
        int r = counter_and_threshold(s, ltl, k, qk_port_ld(e->storm_settings[k]), rate, &c, &t);
        // The kinds after this one are left for the next round as well; those before it keep the
        // result they just got.
        if (r < 0)
            return;
        if (r == 0)
            continue;
        int64_t last = (int64_t)qk_port_ld(e->storm_last[k]);
        // Stored before the verdict and whatever it is, so that the next difference covers one
        // round only.
        qk_port_st(e->storm_last[k], (uint64_t)c);
        // A last value of 0 means no baseline yet: this round only records the counter and leaves
        // the flag alone. Growth equal to the threshold still counts as calm, and so does a
        // counter that went backwards, since its difference is negative.
        if (last > 0 && c - last > t) {
            // Testing the flag first gives one syslog per storm instead of one per round.
            if (!qk_port_ld(e->storm_drop[k])) {
                qk_port_st(e->storm_drop[k], (uint8_t)1);
                STORM_LOG(0x10, "%s: %d: Drop packets at ltl %u due to %s Storm\n", __func__, __LINE__, ltl,
                          storm_name[k]);
                qk_storm_send_syslog(ltl, k + 1, 0);
            }
        } else if (last > 0) {
            if (qk_port_ld(e->storm_drop[k])) {
                qk_port_st(e->storm_drop[k], (uint8_t)0);
                STORM_LOG(0x10, "%s: %d: Allow packets at ltl %u due to %s Storm\n", __func__, __LINE__, ltl,
                          storm_name[k]);
                qk_storm_send_syslog(ltl, k + 1, 1);
            }
        }
    }
}

void periodic_check(uint64_t)
{
    uint32_t ltl = QK_STORM_LTL_START, next = 0;
    // Requiring next to grow ends the walk even if the port lookup starts over or repeats an ltl.
    while (qk_get_next_valid_port(ltl, &next) == 0 && next > ltl) {
        ltl = next;
        qk_port_stats_t s;
        if (qk_get_port_stats(ltl, &s) != 0 || is_channel(ltl))
            continue;
        // A port that has counted nothing at all has nothing to judge and is passed over before
        // its entry is looked up.
        if (!s.rx_pkts && !s.tx_pkts && !s.rx_flood_pkts && !s.tx_flood_pkts && !s.rx_drops && !s.tx_drops)
            continue;
        check_port(ltl, s);
    }
}

// Starts the periodic timer (storm_cfg_lock held): 0, or 1 with no timer.
uint32_t start_timer(const char *fn)
{
    // The period is fixed when the timer starts, so a new interval takes effect only through a
    // stop and a start. One second is passed as 1,000,000.
    timer_id = qk_platform_timer_start_periodic(periodic_check, 0, polling_interval * 1000000u, "dummy");
    if (timer_id == QK_PLATFORM_TIMER_INVALID) {
        STORM_LOG(0x01, "%s: %d: Timer init failed\n", fn, __LINE__);
        return 1;
    }
    return 0;
}

// Runs with storm_cfg_lock held. Forgetting the id makes a second call harmless and lets the
// enable path see that no timer runs.
void stop_timer(void)
{
    if (timer_id != QK_PLATFORM_TIMER_INVALID)
        qk_platform_timer_cancel(timer_id);
    timer_id = QK_PLATFORM_TIMER_INVALID;
}

uint32_t op_get_stats(uint32_t ltl, void *buf)
{
    if (!buf) {
        STORM_LOG(0x01, "%s %d Stats structure is NULL\n", __func__, __LINE__);
        return 1;
    }
    qk_port_entry_t *e = entry_of(ltl);
    if (!e) {
        STORM_LOG(0x01, "%s %d Port entry is NULL for ltl %u\n", __func__, __LINE__, ltl);
        return 1;
    }
    // Zeroed first, so the rx counts read 0 when the port statistics fail; the call still succeeds
    // with the dropped counts.
    qk_storm_stats_t st = {};
    for (uint32_t k = 0; k < QK_STORM_KINDS; k++)
        st.dropped[k] = qk_port_ld(e->storm_counters[k]);
    qk_port_stats_t s;
    if (qk_get_port_stats(ltl, &s) == 0) {
        st.rx_bcast_pkts = s.rx_bcast_pkts;
        st.rx_mcast_pkts = s.rx_mcast_pkts;
        st.rx_flood_pkts = s.rx_flood_pkts;
    }
    // For a channel the members' receive counts are added to the channel's own; the dropped counts
    // remain those of the channel's entry.
    if (is_channel(ltl)) {
        uint32_t members[QK_STORM_PC_MEMBERS];
        uint32_t n = qk_br_port_ops.pc_members(ltl, members, QK_STORM_PC_MEMBERS);
        // The second bound keeps the loop inside the array should the reported number exceed the
        // room given.
        for (uint32_t i = 0; i < n && i < QK_STORM_PC_MEMBERS; i++) {
            qk_port_stats_t ms;
            if (members[i] == 0 || qk_get_port_stats(members[i], &ms) != 0)
                continue;
            st.rx_bcast_pkts += ms.rx_bcast_pkts;
            st.rx_mcast_pkts += ms.rx_mcast_pkts;
            st.rx_flood_pkts += ms.rx_flood_pkts;
        }
    }
    memcpy(buf, &st, sizeof st);
    return 0;
}

uint32_t op_set_rate(uint32_t ltl, void *buf)
{
    if (!buf)
        return 1;
    qk_storm_rate_cfg_t req;
    memcpy(&req, buf, sizeof req);
    return qk_set_storm_control_allowed_rate(ltl, &req);
}

uint32_t op_get_state(uint32_t, void *buf)
{
    if (!buf)
        return 1;
    // Read without storm_cfg_lock, so a query does not wait for an enable or disable that is
    // walking the ports.
    uint32_t v = __atomic_load_n(&is_enabled, __ATOMIC_RELAXED);
    STORM_LOG(0x10, "%s %d state %u\n", __func__, __LINE__, v);
    memcpy(buf, &v, 4);
    return 0;
}

uint32_t op_get_interval(uint32_t, void *buf)
{
    if (!buf)
        return 1;
    uint32_t v = __atomic_load_n(&polling_interval, __ATOMIC_RELAXED);
    STORM_LOG(0x10, "%s %d interval %u\n", __func__, __LINE__, v);
    memcpy(buf, &v, 4);
    return 0;
}

uint32_t op_get_status(uint32_t ltl, void *buf)
{
    if (!buf) {
        STORM_LOG(0x01, "%s %d Status structure is NULL\n", __func__, __LINE__);
        return 1;
    }
    qk_port_entry_t *e = entry_of(ltl);
    if (!e) {
        STORM_LOG(0x01, "%s %d Port entry is NULL for ltl %u\n", __func__, __LINE__, ltl);
        return 1;
    }
    qk_storm_status_t st;
    for (uint32_t k = 0; k < QK_STORM_KINDS; k++)
        st.blocked[k] = qk_port_ld(e->storm_drop[k]);
    memcpy(buf, &st, sizeof st);
    return 0;
}

// Also serves qk_update_storm_config, which reads a channel's limits through it. On failure
// nothing is written to out.
uint32_t get_rate(uint32_t ltl, qk_storm_rate_t *out)
{
    if (!out) {
        STORM_LOG(0x01, "%s %d Structure passed is NULL\n", __func__, __LINE__);
        return 1;
    }
    qk_port_entry_t *e = entry_of(ltl);
    if (!e) {
        STORM_LOG(0x01, "%s %d Port entry is NULL for ltl %u\n", __func__, __LINE__, ltl);
        return 1;
    }
    *out = {qk_port_ld(e->storm_rates[0]),    qk_port_ld(e->storm_rates[1]),    qk_port_ld(e->storm_rates[2]),
            qk_port_ld(e->storm_settings[0]), qk_port_ld(e->storm_settings[1]), qk_port_ld(e->storm_settings[2])};
    STORM_LOG(0x10, "%s: bcast_rate=%ld, mcast_rate=%ld, ucast_rate=%ld %d %d %d\n", __func__,
              (long)out->bcast_rate, (long)out->mcast_rate, (long)out->ucast_rate, out->bcast_type, out->mcast_type,
              out->ucast_type);
    return 0;
}

uint32_t op_get_rate(uint32_t ltl, void *buf)
{
    qk_storm_rate_t r;
    // A null buffer is handed on as a null record, so get_rate logs and fails; rc 0 therefore
    // implies that buf can be written.
    uint32_t rc = get_rate(ltl, buf ? &r : nullptr);
    if (rc == 0)
        memcpy(buf, &r, sizeof r);
    return rc;
}

// The dispatcher calls this kind of handler with the request's ident alone, so ident carries the
// new state here and not an ltl.
uint32_t op_set_storm_control(uint32_t value)
{
    return qk_set_storm_control(value);
}

uint32_t op_set_interval(uint32_t seconds)
{
    return qk_set_storm_control_polling_interval(seconds);
}

// Handlers are not told the buffer's length. The record size in a row is what the dispatcher holds
// a user call's buffer against, so it has to match what the handler copies.
const qk_dpa_op_impl qk_storm_rows[] = {
    {892, "qk_set_storm_control", op_set_storm_control, nullptr, nullptr, nullptr, 0, 0},
    {894, "qk_set_storm_control_polling_interval", op_set_interval, nullptr, nullptr, nullptr, 0, 0},
    {895, "qk_get_storm_control_ltl_stats", nullptr, op_get_stats, nullptr, nullptr, sizeof(qk_storm_stats_t), 0},
    {897, "qk_set_storm_control_allowed_rate", nullptr, op_set_rate, nullptr, nullptr, sizeof(qk_storm_rate_cfg_t),
     0},
    {898, "qk_get_storm_control_state", nullptr, op_get_state, nullptr, nullptr, 4, 0},
    {899, "qk_get_storm_control_periodic_interval", nullptr, op_get_interval, nullptr, nullptr, 4, 0},
    {904, "qk_get_storm_control_ltl_status", nullptr, op_get_status, nullptr, nullptr, sizeof(qk_storm_status_t),
     0},
    {947, "qk_get_storm_control_rate", nullptr, op_get_rate, nullptr, nullptr, sizeof(qk_storm_rate_t), 0},
};

// Makes a second init succeed without registering again, and turns exit without init into a no-op.
bool storm_started;

}  // namespace

// Runs one round at once, whether or not storm control is enabled.
void qk_storm_control_periodic_check(uint64_t unused)
{
    periodic_check(unused);
}

uint32_t qk_storm_control_ops_init(void)
{
    if (storm_started)
        return 0;
    // The lock comes before the rows, because a registered operation may be called at once and
    // take it.
    if (qk_spin_lock_init(&storm_cfg_lock, QK_STORM_LOCK_RANK) != 0)
        return 1;
    if (qk_dpa_op_register(qk_storm_rows, (uint32_t)std::size(qk_storm_rows)) != 0) {
        qk_spin_lock_destroy(&storm_cfg_lock);
        return 1;
    }
    // Starts disabled with no timer; the checks begin with qk_set_storm_control(1).
    is_enabled = 0;
    polling_interval = 1;
    timer_id = QK_PLATFORM_TIMER_INVALID;
    storm_started = true;
    return 0;
}

void qk_storm_control_ops_exit(void)
{
    if (!storm_started)
        return;
    qk_storm_control_exit();
    qk_dpa_op_unregister(qk_storm_rows, (uint32_t)std::size(qk_storm_rows));
    // Destroyed after the rows are gone, since the handlers for state and interval take this lock.
    qk_spin_lock_destroy(&storm_cfg_lock);
    storm_started = false;
}

// Stops the checks only: the ports' drop flags, rates and last counters stay as they are.
void qk_storm_control_exit(void)
{
    if (!storm_started)
        return;
    qk_spin_lock(&storm_cfg_lock);
    stop_timer();
    __atomic_store_n(&is_enabled, 0u, __ATOMIC_RELAXED);
    qk_spin_unlock(&storm_cfg_lock);
}

// Forgets the baselines and releases the dropped kinds of the ports after the start ltl, channels
// included. The configured rates and types stay, so checking can resume with them.
uint32_t qk_storm_control_reset_all_ltl(void)
{
    uint32_t ltl = QK_STORM_LTL_START, next = 0;
    while (qk_get_next_valid_port(ltl, &next) == 0 && next > ltl) {
        ltl = next;
        qk_port_entry_t *e = entry_of(ltl);
        if (!e) {
            STORM_LOG(0x01, "%s: %d: Port entry is NULL for ltl %u\n", __func__, __LINE__, ltl);
            continue;
        }
        // With the baseline at 0 the next round only records the counters, instead of judging
        // growth gathered over an unknown time.
        for (uint32_t k = 0; k < QK_STORM_KINDS; k++)
            qk_port_st(e->storm_last[k], (uint64_t)0);
        for (uint32_t k = 0; k < QK_STORM_KINDS; k++)
            release_kind(e, k);
    }
    return 0;
}

uint32_t qk_set_storm_control(uint32_t value)
{
    STORM_LOG(0x10, "Enter %s %d\n", __func__, __LINE__);
    qk_spin_lock(&storm_cfg_lock);
    uint32_t rc = 0;
    // Repeating the current state leaves timer, flags and baselines untouched.
    if (value == is_enabled) {
        qk_spin_unlock(&storm_cfg_lock);
        return 0;
    }
    __atomic_store_n(&is_enabled, value, __ATOMIC_RELAXED);
    if (value == 1) {
        // A live timer is kept, so a second one is never started beside it.
        if (timer_id != QK_PLATFORM_TIMER_INVALID) {
            STORM_LOG(0x10, "%s %d Storm control is already enabled\n", __func__, __LINE__);
        } else {
            // Comes before the timer starts, so that its first round finds no baseline from an
            // earlier run.
            qk_storm_control_reset_all_ltl();
            rc = start_timer(__func__);
            if (rc == 0)
                STORM_LOG(0x10, "%s %d Storm control enabled\n", __func__, __LINE__);
        }
    } else if (value == 0) {
        // The timer goes first: a round after the reset could mark a kind again, with no later
        // round to release it.
        stop_timer();
        qk_storm_control_reset_all_ltl();
        STORM_LOG(0x10, "%s %d Storm control disabled\n", __func__, __LINE__);
    }
    qk_spin_unlock(&storm_cfg_lock);
    return rc;
}

uint32_t qk_set_storm_control_polling_interval(uint32_t seconds)
{
    STORM_LOG(0x10, "Enter %s\n", __func__);
    if (seconds == 0)
        seconds = 1;
    qk_spin_lock(&storm_cfg_lock);
    if (seconds == polling_interval) {
        qk_spin_unlock(&storm_cfg_lock);
        return 0;
    }
    __atomic_store_n(&polling_interval, seconds, __ATOMIC_RELAXED);
    uint32_t rc = 0;
    // While disabled the new interval is only stored, and the next enable uses it.
    if (is_enabled == 1) {
        stop_timer();
        // Thresholds scale with the interval: at 1000 packets per second, going from 1 to 5
        // seconds raises them from 1000 to 5000. Old baselines would set growth over one period
        // against the threshold of another.
        qk_storm_control_reset_all_ltl();
        rc = start_timer(__func__);
    }
    qk_spin_unlock(&storm_cfg_lock);
    if (rc == 0)
        STORM_LOG(0x10, "%s: %d: Timer value set to %d\n", __func__, __LINE__, seconds);
    return rc;
}

uint32_t qk_set_storm_control_allowed_rate(uint32_t ltl, const qk_storm_rate_cfg_t *req)
{
    STORM_LOG(0x10, "Enter %s %d\n", __func__, __LINE__);
    qk_port_entry_t *e = entry_of(ltl);
    if (!e) {
        STORM_LOG(0x01, "%s: %d: Port entry is NULL for ltl %u\n", __func__, __LINE__, ltl);
        return 1;
    }
    // A null request or a type outside 1..9 changes nothing and still returns 0; only a missing
    // port entry is an error.
    int k = req ? kind_of_type(req->type) : -1;
    if (k < 0)
        return 0;
    // Only the slot of the type's own kind is written, so a multicast limit leaves the broadcast
    // and unicast ones alone. The type tells the unit in which the rate is later read.
    qk_port_st(e->storm_rates[k], req->rate);
    qk_port_st(e->storm_settings[k], req->type);
    if (k == 0)
        STORM_LOG(0x10, "%s: %d: ltl:%u, bcast_rate:%lu, bcast_type:%d\n", __func__, __LINE__, ltl,
                  (unsigned long)req->rate, req->type);
    else if (k == 1)
        STORM_LOG(0x10, "%s: %d: ltl:%u, mcast_rate:%lu, mcast_type:%d\n", __func__, __LINE__, ltl,
                  (unsigned long)req->rate, req->type);
    else
        STORM_LOG(0x10, "%s: %d: ltl:%u, ucast_rate:%lu, uucast_type:%d\n", __func__, __LINE__, ltl,
                  (unsigned long)req->rate, req->type);
    return 0;
}

// Takes the kind as 1..3, not a rate type 1..9. An invalid kind is logged and returns 0.
uint32_t qk_reset_storm_control_allowed_rate(uint32_t ltl, uint32_t kind)
{
    qk_port_entry_t *e = entry_of(ltl);
    if (!e) {
        STORM_LOG(0x01, "%s: %d: Port entry is NULL for ltl %u\n", __func__, __LINE__, ltl);
        return 1;
    }
    if (kind < 1 || kind > QK_STORM_KINDS) {
        STORM_LOG(0x01, "%s Invalid type\n", __func__);
        return 0;
    }
    uint32_t k = kind - 1;
    qk_port_st(e->storm_settings[k], 0u);
    qk_port_st(e->storm_rates[k], (uint64_t)0);
    qk_port_st(e->storm_last[k], (uint64_t)0);
    STORM_LOG(0x10, "%s: Resetting %s ltl: %d\n", __func__, k == 0 ? "BCAST" : k == 1 ? "MCAST" : "UCAST", ltl);
    // The flag has to be released here, because the periodic check skips a kind without a rate and
    // would never clear it.
    release_kind(e, k);
    return 0;
}

void qk_reset_storm_control_port(uint32_t ltl)
{
    STORM_LOG(0x10, "%s: Resetting ltl: %d\n", __func__, ltl);
    for (uint32_t kind = 1; kind <= QK_STORM_KINDS; kind++)
        qk_reset_storm_control_allowed_rate(ltl, kind);
}

// Op 2 clears the member's limits; any other value copies those of the channel pc_ltl to it.
void qk_update_storm_config(uint32_t member, uint32_t pc_ltl, uint32_t op)
{
    STORM_LOG(0x10, "%s\n", __func__);
    if (op == 2) {
        qk_reset_storm_control_port(member);
        STORM_LOG(0x10, "%s Storm Config Reset on ltl %d\n", __func__, member);
    } else {
        qk_storm_rate_t r;
        if (get_rate(pc_ltl, &r) != 0) {
            STORM_LOG(0x10, "%s: could not get status for ltl %d\n", __func__, member);
            return;
        }
        // The member takes every kind the channel limits.
        const qk_storm_rate_cfg_t kinds[QK_STORM_KINDS] = {
            {r.bcast_rate, r.bcast_type, 0}, {r.mcast_rate, r.mcast_type, 0}, {r.ucast_rate, r.ucast_type, 0}};
        const char *const fail[QK_STORM_KINDS] = {"%s Bcast storm cfg failure\n", "%s Mcast storm cfg failure\n",
                                                  "%s Ucast storm cfg failure\n"};
        // A kind without rate or type on the channel is skipped, so the member keeps whatever it
        // had for that kind. A failure is logged and the remaining kinds are still tried.
        for (uint32_t k = 0; k < QK_STORM_KINDS; k++)
            if (kinds[k].rate && kinds[k].type && qk_set_storm_control_allowed_rate(member, &kinds[k]) != 0)
                STORM_LOG(0x01, fail[k], __func__);
    }
    STORM_LOG(0x10, "%s done\n", __func__);
}
