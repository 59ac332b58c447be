// The event log and the port log of the data path, and the logging macro's
// back end (qk_platform_log_vprint).
//
// Writers run on any CPU and never sleep: a writer formats its entry on its
// own stack, then claims a slot and copies the entry in under the ring's
// claim lock, a spin lock held for the few instructions of the append step.
#include "platform/qk_kernel_log.h"

#include <cstdio>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "platform/qk_platform_vmk.h"
#include "qkdebug_flags.h"
#include "vmk/vmk.h"

// Holds the two logs, each a store with its own ring, initialised flag and claim lock, and offers
// the calls that write, control and read them. A buffer has to be installed before init, because
// init builds the ring over the installed area, and installing a different area clears the flag
// until the next init. Messages of the logging macro go to a ring first and, if stored there, may
// be copied to the host log within a line limit. Control calls change the ring under its claim
// lock, and the entry reader works from a snapshot of the ring that it checks again before
// copying.
qk_log_store_t qk_log = {QK_LOG_BEGIN_MAGIC, 0, 1, 1, {}, QK_LOG_END_MAGIC, NULL};
qk_log_store_t qk_portlog = {QK_PORTLOG_BEGIN_MAGIC, 0, 1, 1, {}, QK_PORTLOG_END_MAGIC, NULL};

// Second in which the current host-log window began; qk_log_rate_allows moves it forward.
uint32_t log_ts_sec = 0;
uint32_t log_ts_usec = 0;
// Lines counted in that window after the one that opened it. It is changed with relaxed atomics
// and no lock, so the limit is approximate when several CPUs log at once.
uint32_t log_count_in_interval = 0;

// Per store: its claim lock and the size of its installed ring area.
struct qk_log_writer_t {
    qk_log_claim_t claim;
    // Bytes between the two guards, not counting them. It is handed to the ring's creation and
    // compared when a buffer is installed to detect a different area.
    uint32_t area_size;
};
static qk_log_writer_t qk_log_writer;
static qk_log_writer_t qk_portlog_writer;

// Longest host-log copy of a message.
static constexpr size_t QK_LOG_HOST_LINE_MAX = 1024;

// ---------------------------------------------------------------------------
// Claim lock and append step
// ---------------------------------------------------------------------------

void qk_log_claim_take(qk_log_claim_t *claim)
{
    for (;;) {
        // The exchange returns the previous value, so only the caller that changed 0 to 1 owns the
        // lock. Acquire makes the previous holder's ring changes visible to it.
        if (claim->taken.exchange(1, std::memory_order_acquire) == 0)
            return;
        // Waiting on plain loads lets the waiting CPUs share the cache line; repeated exchanges
        // would keep pulling it away from the holder. The lock is not recursive, so taking it
        // twice on one path spins forever.
        while (claim->taken.load(std::memory_order_relaxed) != 0) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }
}

void qk_log_claim_give(qk_log_claim_t *claim)
{
    // Release publishes the ring changes made under the lock to the next holder.
    claim->taken.store(0, std::memory_order_release);
}

// Hands out the next slot's payload, just after the slot header, or null. The caller must hold the
// ring's claim lock until the payload is filled, because the counters already include the entry
// when this returns.
uint8_t *qk_log_ring_claim_slot(qk_cbuf_t *ring)
{
    // A stopped ring counts the entry as dropped and leaves the position unchanged, so the entries
    // it holds stay as they are.
    if (!ring->running) {
        ring->dropped++;
        return NULL;
    }
    uint32_t i = ring->index;
    ring->count++;
    ring->index = i + 1;
    // The index wraps as soon as the last slot is handed out. With total 4 and index 3, slot 3 is
    // used for this entry, the index goes back to 0 and lap_base records the count at which the
    // new lap begins.
    if (ring->index >= ring->total) {
        ring->lap_base = ring->count;
        ring->index = 0;
    }
    // A ring with total 0 ends here as an overflow, since i is 0 and not below total; no address
    // is formed from its buffer.
    if (i >= ring->total) {
        ring->overflows++;
        return NULL;
    }
    // The cast makes the offset a size_t product, so it cannot wrap at 32 bits.
    uint8_t *slot = ring->buffer + (size_t)i * ring->slot_size;
    memset(slot, 0, QK_CBUF_SLOT_HEADER_SIZE);
    // The entry that passes the limit is still stored and is the last one. With stop_at 10, the
    // entry that brings count to 11 gets its slot, and the next call finds the ring stopped.
    if (ring->count > ring->stop_at)
        ring->running = 0;
    return slot + QK_CBUF_SLOT_HEADER_SIZE;
}

static uint32_t qk_log_store_initialised(const qk_log_store_t *store)
{
    // Pairs with the release store in qk_log_store_set_initialised: a caller that sees 1 also sees
    // the ring that was created before the flag was set.
    return std::atomic_ref<const uint32_t>(store->initialised).load(std::memory_order_acquire);
}

static void qk_log_store_set_initialised(qk_log_store_t *store, uint32_t on)
{
    std::atomic_ref<uint32_t>(store->initialised).store(on, std::memory_order_release);
}

static qk_log_writer_t *qk_log_writer_of(const qk_log_store_t *store)
{
    return store == &qk_log ? &qk_log_writer : &qk_portlog_writer;
}

// Stores a finished entry: the slot's entry, or null when it was not stored.
// count_levels: the entry was made here (the daemon's are not counted).
static qk_log_entry_t *qk_log_store_put(qk_log_store_t *store, const qk_log_entry_t *entry,
                                        bool count_levels)
{
    if (!qk_log_store_initialised(store))
        return NULL;
    // The claim covers both the slot and the copy into it, so a reader holding the lock never sees
    // a half-written entry.
    qk_log_claim_scope guard(&qk_log_writer_of(store)->claim);
    uint8_t *slot = qk_log_ring_claim_slot(&store->ring);
    if (slot == NULL)
        return NULL;
    memcpy(slot, entry, sizeof(*entry));
    if (count_levels) {
        // Both stores count here, each under its own claim lock.
        if (entry->level == QKDEBUG_ERROR)
            std::atomic_ref<uint32_t>(qk_dbg_count.errors).fetch_add(1, std::memory_order_relaxed);
        else if (entry->level == QKDEBUG_WARNING)
            std::atomic_ref<uint32_t>(qk_dbg_count.warnings).fetch_add(1, std::memory_order_relaxed);
    }
    // This points into the ring, where a later writer can reuse the slot once the lock is
    // released. Use it as a sign that the entry was stored, not as lasting data.
    return (qk_log_entry_t *)slot;
}

static qk_log_entry_t *qk_log_store_vprint(qk_log_store_t *store, uint32_t module, int32_t level,
                                           const char *format, va_list args)
{
    // Checked before formatting to save that work when the log is off; qk_log_store_put checks
    // again before it claims a slot.
    if (!qk_log_store_initialised(store))
        return NULL;
    qk_log_entry_t entry;
    qk_log_entry_vformat(&entry, (uint16_t)qk_platform_current_cpu(), module, (uint32_t)level, format,
                         args);
    return qk_log_store_put(store, &entry, true);
}

// One of the log's own messages (module 0, level 0) into a store.
__attribute__((format(printf, 2, 3))) static qk_log_entry_t *qk_log_print_to(qk_log_store_t *store,
                                                                           const char *format, ...)
{
    va_list args;
    va_start(args, format);
    qk_log_entry_t *e = qk_log_store_vprint(store, QK_LOG_MODULE_LOG, 0, format, args);
    va_end(args);
    return e;
}

// Port-log entry: the message, then the text rewritten as "[ltl:%d]%s".
static qk_log_entry_t *qk_portlog_store_vprint_ltl(uint32_t module, int32_t level, uint32_t ltl,
                                                   const char *format, va_list args)
{
    if (!qk_log_store_initialised(&qk_portlog))
        return NULL;
    qk_log_entry_t entry;
    qk_log_entry_vformat(&entry, (uint16_t)qk_platform_current_cpu(), module, (uint32_t)level, format,
                         args);
    // The extra 24 bytes hold the longest prefix, 17 characters for a negative ten-digit number. A
    // second buffer is needed because snprintf must not read from the text it is writing. LTL 18
    // with the text \"up\" becomes \"[ltl:18]up\"; if the result is too long, the end of the
    // message is cut and the prefix stays.
    char text[QK_LOG_TEXT_SIZE + 24];
    snprintf(text, sizeof(text), "[ltl:%d]%s", (int)ltl, entry.text);
    memcpy(entry.text, text, QK_LOG_TEXT_SIZE - 1);
    entry.text[QK_LOG_TEXT_SIZE - 1] = '\0';
    return qk_log_store_put(&qk_portlog, &entry, true);
}

// ---------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------

qk_log_entry_t *qk_log_print(uint32_t module, int32_t level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    qk_log_entry_t *e = qk_log_store_vprint(&qk_log, module, level, format, args);
    va_end(args);
    return e;
}

qk_log_entry_t *qk_portlog_print(uint32_t module, int32_t level, const char *format, ...)
{
    // This writer alone reports a missing log through qk_print; the others just return null.
    if (!qk_log_store_initialised(&qk_portlog)) {
        qk_print("%s: portlog NOT yet INITIALIZED\n\n", __func__);
        return NULL;
    }
    va_list args;
    va_start(args, format);
    qk_log_entry_t *e = qk_log_store_vprint(&qk_portlog, module, level, format, args);
    va_end(args);
    return e;
}

qk_log_entry_t *qk_portlog_print_ltl(uint32_t module, int32_t level, uint32_t ltl, const char *format,
                                     ...)
{
    va_list args;
    va_start(args, format);
    qk_log_entry_t *e = qk_portlog_store_vprint_ltl(module, level, ltl, format, args);
    va_end(args);
    return e;
}

uint32_t qk_add_log_entry(uint32_t which, void *entry)
{
    qk_log_store_t *store = which == QK_LOG_WHICH_EVENT ? &qk_log : &qk_portlog;
    // Forwarding to the port log through this call also needs the event log to be initialised;
    // qk_add_portlog_entry does not ask for that.
    if (entry == NULL || !qk_log_store_initialised(store) ||
        (store == &qk_portlog && !qk_log_store_initialised(&qk_log)))
        return QK_LOG_FORWARD_FAILED;
    qk_log_entry_t copy;
    uint32_t module = QK_LOG_MODULE_DAEMON;
    // The module is replaced in the caller's buffer as well as in the copy, so forwarded entries
    // carry the daemon's module whatever they came with. memcpy makes no assumption about the
    // buffer's alignment.
    memcpy((uint8_t *)entry + offsetof(qk_log_entry_t, module), &module, sizeof(module));
    memcpy(&copy, entry, sizeof(copy));
    // The caller's text may fill the whole field without a terminating zero, and readers treat it
    // as a string.
    copy.text[QK_LOG_TEXT_SIZE - 1] = '\0';
    return qk_log_store_put(store, &copy, false) != NULL ? 0 : QK_LOG_FORWARD_FAILED;
}

uint32_t qk_add_portlog_entry(void *entry)
{
    if (entry == NULL || !qk_log_store_initialised(&qk_portlog))
        return QK_LOG_FORWARD_FAILED;
    qk_log_entry_t copy;
    uint32_t module = QK_LOG_MODULE_DAEMON;
    memcpy((uint8_t *)entry + offsetof(qk_log_entry_t, module), &module, sizeof(module));
    memcpy(&copy, entry, sizeof(copy));
    copy.text[QK_LOG_TEXT_SIZE - 1] = '\0';
    return qk_log_store_put(&qk_portlog, &copy, false) != NULL ? 0 : QK_LOG_FORWARD_FAILED;
}

// ---------------------------------------------------------------------------
// The logging macro's back end
// ---------------------------------------------------------------------------

bool qk_log_rate_allows(void)
{
    uint32_t now = 0;
    qk_platform_current_time(&now, NULL);
    std::atomic_ref<uint32_t> start(log_ts_sec);
    std::atomic_ref<uint32_t> lines(log_count_in_interval);
    // A window covers its starting second and the next one: opened at second 100, it still holds
    // at 101, and a line at 102 opens a new one. That opening line is allowed without being
    // counted.
    if (start.load(std::memory_order_relaxed) + 1 < now) {
        lines.store(0, std::memory_order_relaxed);
        start.store(now, std::memory_order_relaxed);
        return true;
    }
    // fetch_add returns the count before this line, so the values 0 to QK_LOG_WINDOW_LINES - 2
    // pass. Together with the opening line that makes QK_LOG_WINDOW_LINES lines per window.
    // Refused lines are counted too.
    return lines.fetch_add(1, std::memory_order_relaxed) <= QK_LOG_WINDOW_LINES - 2;
}

// The host-log copy: the message with one more line feed than the ring copy.
static void qk_log_host_copy(const char *format, va_list args)
{
    char line[QK_LOG_HOST_LINE_MAX];
    // Formatting into a local buffer first lets the extra line feed be added; a message over 1023
    // characters is cut. Passing the result through \"%s\" keeps any percent sign in it from being
    // read as a format.
    vsnprintf(line, sizeof(line), format, args);
    vmk_LogNoLevel(VMK_LOG_URGENCY_WARNING, "%s\n", line);
}

void qk_platform_log_vprint(qk_log_route route, uint32_t module, uint32_t level, uint32_t ltl,
                            const char *format, va_list args)
{
    va_list host_args;
    // Storing the message consumes args, so the host copy needs its own list, taken before the
    // first use and ended on every path.
    va_copy(host_args, args);
    qk_log_entry_t *stored =
        route == QK_LOG_ROUTE_PORT
            ? qk_portlog_store_vprint_ltl(module, (int32_t)level, ltl, format, args)
            : qk_log_store_vprint(&qk_log, module, (int32_t)level, format, args);
    // A message that was not stored in the ring is not printed either.
    bool print = stored != NULL;
    // The quiet route reaches the host log only while qk_debug_log_file is non-zero; the ring
    // entry is kept either way.
    if (print && route == QK_LOG_ROUTE_EVENT_QUIET &&
        std::atomic_ref<uint32_t>(qk_debug_log_file).load(std::memory_order_relaxed) == 0)
        print = false;
    // The rate check comes last because it counts the line: messages that would not be printed
    // anyway must not use up the window.
    if (print && qk_log_rate_allows())
        qk_log_host_copy(format, host_args);
    va_end(host_args);
}

void qk_platform_host_log_vprint(const char *format, va_list args)
{
    // Goes straight to the host log: no ring entry, no rate limit and no added line feed.
    vmk_LogNoLevelV(VMK_LOG_URGENCY_WARNING, format, args);
}

// ---------------------------------------------------------------------------
// Store control
// ---------------------------------------------------------------------------

static void qk_log_store_set_buffer(qk_log_store_t *store, void *buffer, uint32_t size, uint64_t begin,
                                    uint64_t end)
{
    // The buffer holds a leading guard of QK_LOG_GUARD_SIZE bytes, then size bytes for the ring,
    // then the end guard. The caller must therefore allocate more than size. A null buffer
    // withdraws the area.
    uint8_t *b = (uint8_t *)buffer;
    if (b != NULL) {
        for (int i = 0; i < 8; i++) {
            // Written lowest byte first, one byte at a time, so the guards look the same at any
            // alignment; the end guard directly follows the ring area.
            b[i] = (uint8_t)(begin >> (8 * i));
            b[QK_LOG_GUARD_SIZE + size + i] = (uint8_t)(end >> (8 * i));
        }
    }
    qk_log_claim_scope guard(&qk_log_writer_of(store)->claim);
    uint8_t *area = b != NULL ? b + QK_LOG_GUARD_SIZE : NULL;
    uint32_t area_size = b != NULL ? size : 0;
    // A ring made over the previous area cannot be used over another one (nor
    // over a buffer that was withdrawn and freed): it needs a new init.
    if (area != store->buffer || area_size != qk_log_writer_of(store)->area_size)
        qk_log_store_set_initialised(store, 0);
    // Installing the same area and size again leaves the flag as it was, so a running log goes on
    // with its entries.
    store->buffer = area;
    qk_log_writer_of(store)->area_size = area_size;
}

void qk_log_set_buffer_ptr(void *buffer, uint32_t size)
{
    qk_log_store_set_buffer(&qk_log, buffer, size, QK_LOG_GUARD_BEGIN, QK_LOG_GUARD_END);
}

void qk_portlog_set_buffer_ptr(void *buffer, uint32_t size)
{
    qk_log_store_set_buffer(&qk_portlog, buffer, size, QK_PORTLOG_GUARD_BEGIN, QK_PORTLOG_GUARD_END);
}

// Creates the ring over the installed area and starts it: 0 or -1.
static int qk_log_store_create(qk_log_store_t *store, const char *name)
{
    qk_log_writer_t *w = qk_log_writer_of(store);
    qk_log_claim_scope guard(&w->claim);
    // The ring's bookkeeping lives in the store and only its slots lie in the installed area, one
    // log entry each. The lock keeps control calls and readers from seeing a ring that is only
    // partly set up.
    if (qk_cbuf_create(&store->ring, name, 0, sizeof(qk_log_entry_t), store->buffer, w->area_size) != 0)
        return -1;
    qk_cbuf_start(&store->ring, 0);
    return 0;
}

uint32_t qk_log_init(void)
{
    // A second init changes nothing and reports success, so the entries already stored survive it.
    if (qk_log_store_initialised(&qk_log))
        return 0;
    if (qk_log_store_create(&qk_log, "log") != 0) {
        qk_print("%s: Failed to initialize log.\n\n", __func__);
        return 0xFFFFFFFF;
    }
    // The flag is set only after the ring exists, and before the first message, which would
    // otherwise be refused.
    qk_log_store_set_initialised(&qk_log, 1);
    qk_log_print(QK_LOG_MODULE_LOG, 0, "Initialized log\n");
    return 0;
}

uint32_t qk_portlog_init(void)
{
    if (qk_log_store_initialised(&qk_portlog)) {
        qk_print("%s: Portlog already INITIALIZED.\n\n", __func__);
        // The port log's init also reports its outcome to the event log; those lines are simply
        // not stored if the event log is not up.
        qk_log_print(QK_LOG_MODULE_LOG, 0, "%s: Portlog already INITIALIZED.\n", __func__);
        return 0;
    }
    if (qk_log_store_create(&qk_portlog, "portlog") != 0) {
        qk_print("%s: Failed to initialize portlog.\n\n", __func__);
        qk_log_print(QK_LOG_MODULE_LOG, 0, "%s: Failed to initialize portlog.\n", __func__);
        return 0xFFFFFFFF;
    }
    qk_print("%s: INITIALIZED portlog.\n\n", __func__);
    qk_log_print(QK_LOG_MODULE_LOG, 0, "%s: INITIALIZED portlog.\n", __func__);
    qk_log_store_set_initialised(&qk_portlog, 1);
    qk_portlog_print(QK_LOG_MODULE_LOG, 0, "Initialized portlog\n");
    return 0;
}

uint32_t qk_log_exit(void)
{
    // Only the flag is cleared. The buffer stays installed and the ring is untouched, so stored
    // entries can still be read until a new init builds the ring again.
    qk_log_store_set_initialised(&qk_log, 0);
    return 0;
}

uint32_t qk_portlog_exit(void)
{
    qk_log_store_set_initialised(&qk_portlog, 0);
    return 0;
}

// Start with n: no limit for 0 and all ones, else stop after n + 1 more
// entries (the "Started" entry counts against the limit).
static void qk_log_store_start(qk_log_store_t *store, uint32_t n)
{
    bool unlimited = n == 0 || n == 0xFFFFFFFF;
    {
        // The inner block ends the claim before the message is printed. The message takes the same
        // lock and would spin forever if it were still held.
        qk_log_claim_scope guard(&qk_log_writer_of(store)->claim);
        qk_cbuf_start(&store->ring, unlimited ? 0 : n + 1);
    }
    if (unlimited)
        qk_log_print_to(store, "Started log\n");
    else
        qk_log_print_to(store, "Started log - will stop after next %d entries\n", (int)(n + 1));
}

void qk_log_start(uint32_t entries)
{
    qk_log_store_start(&qk_log, entries);
}

void qk_portlog_start(uint32_t entries)
{
    qk_log_store_start(&qk_portlog, entries);
}

int qk_log_stop_after(uint32_t entries)
{
    // The marker is written before the limit is set, so it does not use up one of the entries. It
    // also has to come before the guard, as it takes the claim lock itself.
    qk_log_print(QK_LOG_MODULE_LOG, 0, "Marker - log will stop after next %d entries\n", (int)entries);
    qk_log_claim_scope guard(&qk_log_writer.claim);
    return qk_cbuf_stop_after(&qk_log.ring, entries);
}

static int qk_log_store_suspend(qk_log_store_t *store)
{
    qk_log_claim_scope guard(&qk_log_writer_of(store)->claim);
    return qk_cbuf_suspend(&store->ring);
}

static void qk_log_store_resume(qk_log_store_t *store)
{
    qk_log_claim_scope guard(&qk_log_writer_of(store)->claim);
    qk_cbuf_resume(&store->ring);
}

int qk_log_suspend(void)
{
    // The message goes first because a suspended ring would drop it.
    qk_log_print(QK_LOG_MODULE_LOG, 0, "Suspending log\n");
    return qk_log_store_suspend(&qk_log);
}

int qk_portlog_suspend(void)
{
    qk_portlog_print(QK_LOG_MODULE_LOG, 0, "Suspending log\n");
    return qk_log_store_suspend(&qk_portlog);
}

void qk_log_resume(void)
{
    // The other way round from suspending: the ring must run again before the message can be
    // stored.
    qk_log_store_resume(&qk_log);
    qk_log_print(QK_LOG_MODULE_LOG, 0, "Resumed log\n");
}

void qk_portlog_resume(void)
{
    qk_log_store_resume(&qk_portlog);
    qk_portlog_print(QK_LOG_MODULE_LOG, 0, "Resumed portlog\n");
}

// Pauses the ring without adding an entry, so its contents stay exactly as they were.
int qk_log_suspend_noprint(void)
{
    return qk_log_store_suspend(&qk_log);
}

void qk_log_resume_noprint(void)
{
    qk_log_store_resume(&qk_log);
}

int qk_portlog_suspend_noprint(void)
{
    return qk_log_store_suspend(&qk_portlog);
}

void qk_portlog_resume_noprint(void)
{
    qk_log_store_resume(&qk_portlog);
}

void qk_log_clear(void)
{
    qk_log_claim_scope guard(&qk_log_writer.claim);
    qk_cbuf_clear(&qk_log.ring);
}

void qk_log_dump(void) {}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

static qk_log_store_t *qk_log_store_of_key(uint32_t key)
{
    // Key 0 is the event log; any other key selects the port log.
    return key == 0 ? &qk_log : &qk_portlog;
}

uint32_t qk_get_log_info(uint32_t key, void *buffer)
{
    if (buffer == NULL)
        return QK_DPA_STATUS_INVALID;
    qk_log_store_t *store = qk_log_store_of_key(key);
    qk_log_info_t info = {};
    {
        // The fields are read under one claim so that they belong to the same moment. The copy to
        // the caller's buffer is made after the lock is released, which keeps the hold time short.
        qk_log_claim_scope guard(&qk_log_writer_of(store)->claim);
        const qk_cbuf_t *r = &store->ring;
        info.total = r->total;
        info.running = r->running;
        info.count = r->count;
        info.lap_base = r->lap_base;
        info.overflows = r->overflows;
        info.dropped = r->dropped;
        info.stop_at = r->stop_at;
    }
    memcpy(buffer, &info, sizeof(info));
    return 0;
}

uint32_t qk_get_portlog_info(uint32_t key, void *buffer)
{
    // The key decides which log is reported, not the name of the call.
    return qk_get_log_info(key, buffer);
}

uint32_t qk_get_log_entry(uint32_t key, void *buffer)
{
    if (buffer == NULL)
        return QK_DPA_STATUS_INVALID;
    qk_log_store_t *store = qk_log_store_of_key(key);
    qk_log_entry_rec_t out;
    // The record is both input and output: its cursor says where to read on and comes back
    // advanced, so repeated calls with the same record walk the ring. A ring without slots, or a
    // read that yields no entry, gives QK_DPA_STATUS_NOPORT and leaves the caller's record
    // unchanged.
    memcpy(&out, buffer, sizeof(out));
    qk_log_claim_t *claim = &qk_log_writer_of(store)->claim;
    qk_log_entry_t entry;
    for (;;) {
        // The ring reader runs on a copy of the ring's state, outside the
        // claim lock (it may log); the entry is then copied under the lock
        // unless a writer has overwritten its slot meanwhile.
        qk_cbuf_t ring;
        {
            qk_log_claim_scope guard(claim);
            ring = store->ring;
        }
        if (ring.total == 0)
            return QK_DPA_STATUS_NOPORT;
        // Taken afresh from the record on each pass, as out.cursor changes only on success; a
        // retry therefore starts from the caller's position.
        uint64_t cursor = out.cursor;
        uint8_t *slot;
        qk_cbuf_status st = qk_cbuf_read_next(&ring, &cursor, &slot);
        if (st != QK_CBUF_OK)
            return QK_DPA_STATUS_NOPORT;
        // Held to the end of the loop body. Both continue and break release it, so the next pass
        // can take it again for a new snapshot.
        qk_log_claim_scope guard(claim);
        if (store->ring.buffer != ring.buffer || store->ring.count < ring.count ||
            store->ring.count - cursor > store->ring.total)
            continue;  // cleared, re-created or overtaken: the reader reads again
        memcpy(&entry, slot + QK_CBUF_SLOT_HEADER_SIZE, sizeof(entry));
        out.cursor = cursor;
        break;
    }
    out.seconds = entry.seconds;
    out.microseconds = entry.microseconds;
    out.module = entry.module;
    out.level = entry.level;
    out.cpu = entry.cpu;
    memcpy(out.text, entry.text, sizeof(out.text));
    out.text[QK_LOG_TEXT_SIZE - 1] = '\0';
    memcpy(buffer, &out, sizeof(out));
    return 0;
}

uint32_t qk_get_portlog_entry(uint32_t key, void *buffer)
{
    return qk_get_log_entry(key, buffer);
}

uint32_t qk_get_log_entries(uint32_t key, void *buffer, uint32_t *count)
{
    (void)key;
    (void)buffer;
    (void)count;
    return QK_DPA_STATUS_INVALID;
}

uint32_t qk_get_portlog_entries(uint32_t key, void *buffer, uint32_t *count)
{
    (void)key;
    (void)buffer;
    (void)count;
    return QK_DPA_STATUS_INVALID;
}

// The u64 argument of the set operations; 0 when absent.
static uint64_t qk_set_log_arg(const void *buffer)
{
    // The same buffer carries the argument in and, for command 2, the result out. memcpy is used
    // so that it need not be aligned.
    uint64_t arg = 0;
    if (buffer != NULL)
        memcpy(&arg, buffer, sizeof(arg));
    return arg;
}

static void qk_set_log_result(void *buffer, int result)
{
    if (buffer == NULL)
        return;
    // The sign is extended to 64 bits, so a result of -1 reads back as -1 and not as 4294967295.
    int64_t value = (int64_t)(int32_t)result;
    memcpy(buffer, &value, sizeof(value));
}

uint32_t qk_set_log(uint32_t command, void *buffer)
{
    uint32_t arg = (uint32_t)qk_set_log_arg(buffer);
    switch (command) {
    case 1:
        qk_log_start(arg);
        return 0;
    case 2:
        // Argument 0 suspends the log at once, any other value lets that many entries through
        // first. The outcome goes into the buffer, while the operation itself returns 0.
        qk_set_log_result(buffer, arg != 0 ? qk_log_stop_after(arg) : qk_log_suspend());
        return 0;
    case 3:
        qk_log_resume();
        return 0;
    case 4:
        qk_log_clear();
        return 0;
    case 5:
        qk_log_suspend_noprint();
        return 0;
    case 6:
        qk_log_resume_noprint();
        return 0;
    default:
        return QK_DPA_STATUS_INVALID;
    }
}

uint32_t qk_set_portlog(uint32_t command, void *buffer)
{
    uint32_t arg = (uint32_t)qk_set_log_arg(buffer);
    switch (command) {
    case 1:
        qk_portlog_start(arg);
        return 0;
    case 2:
        // The port log takes no entry count here: whatever the argument is, it is suspended at
        // once. Command 4, which clears the event log, is not offered and ends in the default
        // case.
        qk_set_log_result(buffer, qk_portlog_suspend());
        return 0;
    case 3:
        qk_portlog_resume();
        return 0;
    case 5:
        qk_portlog_suspend_noprint();
        return 0;
    case 6:
        qk_portlog_resume_noprint();
        return 0;
    default:
        return QK_DPA_STATUS_INVALID;
    }
}

uint32_t qk_hsw_get_printk_counts(uint32_t key, void *buffer)
{
    (void)key;
    if (buffer == NULL) {
        QK_LOG(qk_debug_print_qkbase, QKDEBUG_ERROR, "%s: invalid arg\n", __func__);
        return 0xFFFFFFFF;
    }
    qk_dbg_count_t counts;
    // The two counters are loaded one after the other without a lock, so a message logged in
    // between may show up in only one of them.
    counts.errors = std::atomic_ref<uint32_t>(qk_dbg_count.errors).load(std::memory_order_relaxed);
    counts.warnings = std::atomic_ref<uint32_t>(qk_dbg_count.warnings).load(std::memory_order_relaxed);
    memcpy(buffer, &counts, sizeof(counts));
    return 0;
}

uint32_t qk_hsw_clear_printk_counts(uint32_t key, void *buffer)
{
    (void)key;
    (void)buffer;
    // Writers may be counting meanwhile: an error counted after this store stays in the counter
    // for the next reading.
    std::atomic_ref<uint32_t>(qk_dbg_count.errors).store(0, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(qk_dbg_count.warnings).store(0, std::memory_order_relaxed);
    return 0;
}
