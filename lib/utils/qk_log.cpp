// Log entries, printed lines and the logging macro's body in both builds; in
// the user world also the daemon's log front end: formatters, forwarding into
// the data path's event and port logs, and the daemon's copy of the log-store
// control.
#include "qk_log.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "qk_build.h"
#include "qkdebug_flags.h"

qk_dbg_count_t qk_dbg_count;
// Nonzero makes qk_log_vemit print messages on standard output.
uint32_t qk_debug_log_file;

// Text that doesn't fit is cut and still terminated. The arguments are used up here, so a caller
// that needs them again must pass a copy.
void qk_log_entry_vformat(qk_log_entry_t *entry, uint16_t cpu, uint32_t module, uint32_t level,
                          const char *format, va_list args)
{
    qk_platform_current_time(&entry->seconds, &entry->microseconds);
    entry->cpu = cpu;
    entry->level = (uint16_t)level;
    entry->module = module;
    vsnprintf(entry->text, sizeof entry->text, format, args);
}

// ctime_r writes "Www Mmm dd hh:mm:ss yyyy"; cutting at 19 drops the year and starting at 4 drops
// the weekday. In UTC, 5 seconds and 42 microseconds give "Jan  1 00:00:05.000042: ". The result
// is snprintf's: the full length, even when buf was too small.
int qk_log_timestamp(char *buf, size_t size, uint32_t seconds, uint32_t microseconds)
{
    time_t t = seconds;
    char text[32];
    // The substitute has the same column layout, so the cut at 19 and the start at 4 hold for it
    // too.
    if (!ctime_r(&t, text))
        strcpy(text, "??? ??? ?? ??:??:?? ????\n");
    text[19] = '\0';
    return snprintf(buf, size, "%s.%06u: ", text + 4, microseconds);
}

// The log-file limit of the daemon's standard output.
static constexpr long QK_LOG_FILE_LIMIT = 1048576;
// Off in the tools, whose standard output is the operator's.
static int qk_print_rewinds = 1;

void qk_print_set_rewind(int on) { qk_print_rewinds = on; }

// The user world's printed line: its time stamp now, then both on standard
// output.
static void qk_print_stamp(char *stamp, size_t size)
{
    uint32_t sec, usec;
    qk_platform_current_time(&sec, &usec);
    qk_log_timestamp(stamp, size, sec, usec);
}

static void qk_print_line(const char *stamp, const char *line)
{
    // Holding the stream's lock over both writes keeps another thread's line from landing between
    // stamp and text.
    flockfile(stdout);
    fputs(stamp, stdout);
    fputs(line, stdout);
    fflush(stdout);
    // On a pipe or terminal ftell gives -1, so no rewind is tried. In a file, the first line that
    // ends beyond 1048576 bytes sends the next one to the start; the file is not shortened, so
    // older lines remain after the newest.
    if (qk_print_rewinds && ftell(stdout) > QK_LOG_FILE_LIMIT)
        rewind(stdout);
    funlockfile(stdout);
}

void qk_vprint(const char *format, va_list args)
{
    if constexpr (qk_build_datapath) {
        qk_platform_host_log_vprint(format, args);
    } else {
        // A longer message is cut to 1023 characters, which can cost it its newline; none is
        // added.
        char line[1024];
        char stamp[40];
        qk_print_stamp(stamp, sizeof stamp);
        vsnprintf(line, sizeof line, format, args);
        qk_print_line(stamp, line);
    }
}

void qk_print(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    qk_vprint(format, ap);
    va_end(ap);
}

#if !QK_BUILD_DATAPATH
// ---------------------------------------------------------------------------
// The daemon's front end (the data path has its own writers and stores)
// ---------------------------------------------------------------------------

qk_log_store_t qk_log;
qk_log_store_t qk_portlog;

// Formatter results: valid until the next call (the daemon never initialises
// its stores, so these stay unused and every forwarded entry is built on the
// caller's stack).
static qk_log_entry_t dpa_log_entry;
static qk_log_entry_t dpa_portlog_entry;
static uint32_t qk_log_buffer_size = QK_LOG_DAEMON_BUFFER_SIZE;
static uint32_t qk_portlog_buffer_size = QK_LOG_DAEMON_BUFFER_SIZE;

static qk_log_forward_fn qk_log_forward;
// Set while this thread is inside the hook. Being per thread, it doesn't stop other threads from
// forwarding at the same time.
static thread_local int qk_log_forwarding;

// The release store pairs with the acquire load in qk_log_send. Setting null turns forwarding off,
// and sends then report QK_LOG_FORWARD_FAILED.
void qk_log_set_forward(qk_log_forward_fn fn)
{
    __atomic_store_n(&qk_log_forward, fn, __ATOMIC_RELEASE);
}

// Only errors and warnings are counted. The callers count after formatting into a static entry, so
// messages met before the store is initialised are not in these numbers.
static void qk_log_count(uint32_t level)
{
    if (level == QKDEBUG_ERROR)
        __atomic_add_fetch(&qk_dbg_count.errors, 1, __ATOMIC_RELAXED);
    else if (level == QKDEBUG_WARNING)
        __atomic_add_fetch(&qk_dbg_count.warnings, 1, __ATOMIC_RELAXED);
}

// Null means that nothing was formatted or counted; qk_log_vforward then builds the entry itself.
static qk_log_entry_t *qk_log_vprint(uint32_t module, int32_t level, const char *format,
                                     va_list args)
{
    if (!qk_log.initialised)
        return nullptr;
    qk_log_entry_vformat(&dpa_log_entry, 0, module, (uint32_t)level, format, args);
    qk_log_count((uint32_t)level);
    return &dpa_log_entry;
}

qk_log_entry_t *qk_log_print(uint32_t module, int32_t level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    qk_log_entry_t *e = qk_log_vprint(module, level, format, ap);
    va_end(ap);
    return e;
}

// Rewrites the entry's text as "[ltl:%d]%s", truncated to 127 characters.
static void qk_log_prefix_ltl(qk_log_entry_t *entry, uint32_t ltl)
{
    char text[QK_LOG_TEXT_SIZE];
    // The text is saved first because the prefix is written over it.
    memcpy(text, entry->text, sizeof text);
    int n = snprintf(entry->text, sizeof entry->text, "[ltl:%d]", (int)ltl);
    if (n > 0 && (size_t)n < sizeof entry->text) {
        // One byte is kept for the terminator. The prefix "[ltl:12]" takes 8 characters, which
        // leaves 127 - 8 = 119 for the message; the rest is cut.
        size_t room = sizeof entry->text - 1 - (size_t)n;
        size_t len = strnlen(text, room);
        memcpy(entry->text + n, text, len);
        entry->text[n + len] = '\0';
    }
}

static void qk_portlog_entry_vformat(qk_log_entry_t *entry, uint32_t module, int32_t level,
                                     uint32_t ltl, const char *format, va_list args)
{
    qk_log_entry_vformat(entry, 0, module, (uint32_t)level, format, args);
    qk_log_prefix_ltl(entry, ltl);
}

static qk_log_entry_t *qk_portlog_vprint_ltl(uint32_t module, int32_t level, uint32_t ltl,
                                             const char *format, va_list args)
{
    if (!qk_portlog.initialised)
        return nullptr;
    qk_portlog_entry_vformat(&dpa_portlog_entry, module, level, ltl, format, args);
    qk_log_count((uint32_t)level);
    return &dpa_portlog_entry;
}

qk_log_entry_t *qk_portlog_print_ltl(uint32_t module, int32_t level, uint32_t ltl,
                                     const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    qk_log_entry_t *e = qk_portlog_vprint_ltl(module, level, ltl, format, ap);
    va_end(ap);
    return e;
}

// Adds no ltl prefix, and unlike qk_portlog_print_ltl it prints a notice when the store is not
// initialised.
qk_log_entry_t *qk_portlog_print(uint32_t module, int32_t level, const char *format, ...)
{
    if (!qk_portlog.initialised) {
        qk_print("%s: portlog NOT yet INITIALIZED\n", __func__);
        return nullptr;
    }
    va_list ap;
    va_start(ap, format);
    qk_log_entry_vformat(&dpa_portlog_entry, 0, module, (uint32_t)level, format, ap);
    va_end(ap);
    qk_log_count((uint32_t)level);
    return &dpa_portlog_entry;
}

// Sends an entry through the forwarding hook, never re-entering itself.
static uint32_t qk_log_send(uint32_t which, qk_log_entry_t *entry)
{
    // Loaded once, so the pointer tested is the pointer called even if another thread replaces the
    // hook meanwhile.
    qk_log_forward_fn fn = __atomic_load_n(&qk_log_forward, __ATOMIC_ACQUIRE);
    // A message logged by the hook itself comes back here on the same thread; failing it ends what
    // would be an endless recursion.
    if (!fn || qk_log_forwarding)
        return QK_LOG_FORWARD_FAILED;
    qk_log_forwarding = 1;
    uint32_t status = fn(which, entry);
    qk_log_forwarding = 0;
    return status;
}

// A given entry is sent as it stands and the format and arguments are not read. Otherwise the
// entry is built on the stack, so it is valid only until the hook returns, and threads don't share
// it.
static uint32_t qk_log_vforward(qk_log_entry_t *entry, uint32_t which, uint32_t module,
                                int32_t level, uint32_t ltl, const char *format, va_list args)
{
    if (entry)
        return qk_log_send(which, entry);
    qk_log_entry_t fresh;
    // Formatting leaves the bytes behind the text's terminator unwritten; clearing keeps old stack
    // contents out of the entry.
    memset(&fresh, 0, sizeof fresh);
    if (which == QK_LOG_WHICH_PORT)
        qk_portlog_entry_vformat(&fresh, module, level, ltl, format, args);
    else
        qk_log_entry_vformat(&fresh, 0, module, (uint32_t)level, format, args);
    return qk_log_send(which, &fresh);
}

// Takes the result of qk_log_print with the same message: null there means the message is
// formatted here, so the caller passes module, level and format both times.
uint32_t qk_log_print_to_dp(qk_log_entry_t *entry, uint32_t module, int32_t level,
                            const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    uint32_t status = qk_log_vforward(entry, QK_LOG_WHICH_EVENT, module, level, 0, format, ap);
    va_end(ap);
    return status;
}

// The ltl counts only when entry is null; a given entry already has its text.
uint32_t qk_portlog_print_ltl_to_dp(qk_log_entry_t *entry, uint32_t module, int32_t level,
                                    uint32_t ltl, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    uint32_t status = qk_log_vforward(entry, QK_LOG_WHICH_PORT, module, level, ltl, format, ap);
    va_end(ap);
    return status;
}

// Where this thread's printed log lines are copied as well; none by default.
static thread_local qk_log_copy_target_t qk_log_copy_target;

// Affects the calling thread alone; null ends the copying.
void qk_log_set_copy_target(qk_log_copy_target_t target) { qk_log_copy_target = target; }

// The printed copy of a message, with the time-stamp prefix.
static void qk_log_print_copy(uint32_t ltl, int port, const char *format, va_list args)
{
    char text[1024 + 16], stamp[40];
    int at = port ? snprintf(text, sizeof text, "[ltl:%d]", (int)ltl) : 0;
    // The prefix is at most 17 characters, as in "[ltl:-2147483648]", so the remaining size can't
    // go below zero.
    vsnprintf(text + at, sizeof text - (size_t)at, format, args);
    // One stamp serves both outputs, so the printed line and the copy target's line show the same
    // time.
    qk_print_stamp(stamp, sizeof stamp);
    qk_print_line(stamp, text);
    if (qk_log_copy_target)
        qk_log_copy_target(stamp, text);
}

// Picks between forwarding and printing. Port messages and debug-level ones are forwarded in any
// case and also printed when qk_debug_log_file is set. Other event messages take one way only:
// with the flag set, an error on the event route is printed and not forwarded; with it clear, it
// is forwarded and not printed.
void qk_log_vemit(qk_log_route route, uint32_t module, uint32_t level, uint32_t ltl,
                  const char *format, va_list args)
{
    va_list a1, a2, a3;
    // An argument list can be read only once, and up to three steps read it: formatting,
    // forwarding and printing. Each has its own copy, and each copy needs its va_end.
    va_copy(a1, args);
    va_copy(a2, args);
    va_copy(a3, args);
    int port = route == QK_LOG_ROUTE_PORT;
    qk_log_entry_t *e = port ? qk_portlog_vprint_ltl(module, (int32_t)level, ltl, format, a1)
                             : qk_log_vprint(module, (int32_t)level, format, a1);
    uint32_t which = port ? QK_LOG_WHICH_PORT : QK_LOG_WHICH_EVENT;
    if (port || level == QKDEBUG_DEBUG) {
        // Always forwarded; printed as well with the debug log file on.
        qk_log_vforward(e, which, module, (int32_t)level, ltl, format, a2);
        if (qk_debug_log_file)
            qk_log_print_copy(ltl, port, format, a3);
    } else if (qk_debug_log_file) {
        qk_log_print_copy(ltl, port, format, a3);
    } else {
        qk_log_vforward(e, which, module, (int32_t)level, ltl, format, a2);
    }
    va_end(a1);
    va_end(a2);
    va_end(a3);
}

// ---------------------------------------------------------------------------
// The daemon's copy of the store control
// ---------------------------------------------------------------------------

void qk_log_set_buffer_ptr(void *buffer, uint32_t size)
{
    // Only notes the buffer and its size; qk_log_init hands them to the ring, so this has to be
    // called before it.
    qk_log.buffer = (uint8_t *)buffer;
    qk_log_buffer_size = size;
}

void qk_portlog_set_buffer_ptr(void *buffer, uint32_t size)
{
    qk_portlog.buffer = (uint8_t *)buffer;
    qk_portlog_buffer_size = size;
}

// A failed ring leaves initialised at its old value, so the formatters go on returning null and
// entry reads go on answering 4.
static int qk_log_store_create(qk_log_store_t *store, const char *name, uint32_t size,
                               uint64_t begin, uint64_t end)
{
    if (qk_cbuf_create(&store->ring, name, 0, sizeof(qk_log_entry_t), store->buffer, size) != 0)
        return -1;
    store->begin_magic = begin;
    store->end_magic = end;
    store->version_major = 1;
    store->version_minor = 1;
    // From here on the formatters use the static entries instead of returning null.
    store->initialised = 1;
    qk_cbuf_start(&store->ring, 0);
    return 0;
}

uint32_t qk_log_init(void)
{
    // A second call does nothing and succeeds, so the ring isn't made again over a log in use.
    if (qk_log.initialised)
        return 0;
    if (qk_log_store_create(&qk_log, "log", qk_log_buffer_size, QK_LOG_BEGIN_MAGIC,
                            QK_LOG_END_MAGIC) != 0) {
        qk_print("%s: Failed to initialize log.\n", __func__);
        return 0xFFFFFFFF;
    }
    qk_log_print(QK_LOG_MODULE_LOG, 0, "Initialized log\n");
    return 0;
}

uint32_t qk_portlog_init(void)
{
    // A repeated call also returns 0, but unlike qk_log_init it reports itself.
    if (qk_portlog.initialised) {
        qk_print("%s: Portlog already INITIALIZED.\n", __func__);
        qk_log_print(QK_LOG_MODULE_LOG, 0, "%s: Portlog already INITIALIZED.\n", __func__);
        return 0;
    }
    if (qk_log_store_create(&qk_portlog, "portlog", qk_portlog_buffer_size,
                            QK_PORTLOG_BEGIN_MAGIC, QK_PORTLOG_END_MAGIC) != 0) {
        qk_print("%s: Failed to initialize portlog.\n", __func__);
        qk_log_print(QK_LOG_MODULE_LOG, 0, "%s: Failed to initialize portlog.\n", __func__);
        return 0xFFFFFFFF;
    }
    qk_print("%s: INITIALIZED portlog.\n", __func__);
    qk_log_print(QK_LOG_MODULE_LOG, 0, "%s: INITIALIZED portlog.\n", __func__);
    qk_portlog_print(QK_LOG_MODULE_LOG, 0, "Initialized portlog\n");
    return 0;
}

// Clears only the flag: ring and buffer stay as they are, formatters return null again, and a
// later qk_log_init makes the ring anew.
uint32_t qk_log_exit(void)
{
    qk_log.initialised = 0;
    return 0;
}

uint32_t qk_portlog_exit(void)
{
    qk_portlog.initialised = 0;
    return 0;
}

void qk_log_start(uint32_t n)
{
    // Both values start the log with a limit of 0. The largest is caught here because n + 1 would
    // wrap; n = 9 passes a limit of 10.
    if (n == 0 || n == 0xFFFFFFFF) {
        qk_cbuf_start(&qk_log.ring, 0);
        qk_log_print(QK_LOG_MODULE_LOG, 0, "Started log\n");
    } else {
        qk_cbuf_start(&qk_log.ring, n + 1);
        qk_log_print(QK_LOG_MODULE_LOG, 0, "Started log - will stop after next %d entries\n",
                     (int)(n + 1));
    }
}

void qk_portlog_start(uint32_t n)
{
    if (n == 0 || n == 0xFFFFFFFF) {
        qk_cbuf_start(&qk_portlog.ring, 0);
        qk_portlog_print(QK_LOG_MODULE_LOG, 0, "Started log\n");
    } else {
        qk_cbuf_start(&qk_portlog.ring, n + 1);
        qk_portlog_print(QK_LOG_MODULE_LOG, 0, "Started log - will stop after next %d entries\n",
                         (int)(n + 1));
    }
}

int qk_log_stop_after(uint32_t n)
{
    // The marker is made before the limit is set, while the ring still runs as before.
    qk_log_print(QK_LOG_MODULE_LOG, 0, "Marker - log will stop after next %d entries\n", (int)n);
    return qk_cbuf_stop_after(&qk_log.ring, n);
}

int qk_log_suspend(void)
{
    // The message comes before the suspend, and in qk_log_resume after the resume, so both are
    // made while the ring is not suspended.
    qk_log_print(QK_LOG_MODULE_LOG, 0, "Suspending log\n");
    return qk_cbuf_suspend(&qk_log.ring);
}

int qk_portlog_suspend(void)
{
    qk_portlog_print(QK_LOG_MODULE_LOG, 0, "Suspending log\n");
    return qk_cbuf_suspend(&qk_portlog.ring);
}

void qk_log_resume(void)
{
    qk_cbuf_resume(&qk_log.ring);
    qk_log_print(QK_LOG_MODULE_LOG, 0, "Resumed log\n");
}

void qk_portlog_resume(void)
{
    qk_cbuf_resume(&qk_portlog.ring);
    qk_portlog_print(QK_LOG_MODULE_LOG, 0, "Resumed portlog\n");
}

// The variants without a message serve commands 5 and 6 of the set functions.
int qk_log_suspend_noprint(void) { return qk_cbuf_suspend(&qk_log.ring); }
void qk_log_resume_noprint(void) { qk_cbuf_resume(&qk_log.ring); }
int qk_portlog_suspend_noprint(void) { return qk_cbuf_suspend(&qk_portlog.ring); }
void qk_portlog_resume_noprint(void) { qk_cbuf_resume(&qk_portlog.ring); }
void qk_log_clear(void) { qk_cbuf_clear(&qk_log.ring); }
void qk_log_dump(void) {}

// A null buffer counts as argument 0, so command 1 without a buffer starts the log without a
// limit. The copy also works for a buffer that is not aligned for 64 bits.
static uint64_t qk_log_arg(const void *buffer)
{
    uint64_t v = 0;
    if (buffer)
        memcpy(&v, buffer, sizeof v);
    return v;
}

static void qk_log_put_result(void *buffer, int result)
{
    if (!buffer)
        return;
    // Widened with its sign, so a result of -1 fills all eight bytes the caller reads back.
    int64_t v = result;
    memcpy(buffer, &v, sizeof v);
}

uint32_t qk_set_log(uint32_t command, void *buffer)
{
    // Read before the command is looked at, so a buffer that isn't null must hold eight readable
    // bytes even for commands without an argument.
    uint64_t arg = qk_log_arg(buffer);
    switch (command) {
    case 1:
        qk_log_start((uint32_t)arg);
        return 0;
    case 2:
        // An argument of 0 suspends at once; 5 stops the log after 5 more entries. The result
        // overwrites the argument in the same buffer.
        qk_log_put_result(buffer, (uint32_t)arg ? qk_log_stop_after((uint32_t)arg)
                                                : qk_log_suspend());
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
        return 2;
    }
}

// Command 2 ignores its argument and suspends at once, and command 4 is answered with 2 like an
// unknown one.
uint32_t qk_set_portlog(uint32_t command, void *buffer)
{
    switch (command) {
    case 1:
        qk_portlog_start((uint32_t)qk_log_arg(buffer));
        return 0;
    case 2:
        qk_log_put_result(buffer, qk_portlog_suspend());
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
        return 2;
    }
}

uint32_t qk_get_log_info(uint32_t key, void *buffer)
{
    if (!buffer)
        return 2;
    // Key 0 is the event log, and any other key the port log.
    const qk_cbuf_t *r = key == 0 ? &qk_log.ring : &qk_portlog.ring;
    qk_log_info_t info;
    info.total = r->total;
    info.running = r->running;
    info.count = r->count;
    info.lap_base = r->lap_base;
    info.overflows = r->overflows;
    info.dropped = r->dropped;
    info.stop_at = r->stop_at;
    // Filled locally and copied whole, so the caller's buffer needs the size of qk_log_info_t but
    // no alignment.
    memcpy(buffer, &info, sizeof info);
    return 0;
}

uint32_t qk_get_portlog_info(uint32_t key, void *buffer) { return qk_get_log_info(key, buffer); }

// The record goes both ways: the caller's cursor comes in with it and goes back with the entry's
// fields, so passing the same buffer again continues the reading. On answer 4 the buffer is not
// written, and the caller keeps the cursor it had.
uint32_t qk_get_log_entry(uint32_t key, void *buffer)
{
    if (!buffer)
        return 2;
    qk_log_store_t *store = key == 0 ? &qk_log : &qk_portlog;
    qk_log_entry_rec_t rec;
    memcpy(&rec, buffer, sizeof rec);
    if (!store->initialised)
        return 4;
    uint8_t *slot;
    qk_cbuf_status st = qk_cbuf_read_next(&store->ring, &rec.cursor, &slot);
    if (st != QK_CBUF_OK)
        return 4;
    qk_log_entry_t e;
    // The entry lies behind the slot's header; it is copied out before its fields are used.
    memcpy(&e, slot + QK_CBUF_SLOT_HEADER_SIZE, sizeof e);
    rec.seconds = e.seconds;
    rec.microseconds = e.microseconds;
    rec.module = e.module;
    rec.level = e.level;
    rec.cpu = e.cpu;
    memcpy(rec.text, e.text, sizeof rec.text);
    // Ends the text even if the bytes copied from the slot hold no terminator.
    rec.text[sizeof rec.text - 1] = '\0';
    memcpy(buffer, &rec, sizeof rec);
    return 0;
}

uint32_t qk_get_portlog_entry(uint32_t key, void *buffer) { return qk_get_log_entry(key, buffer); }

// Reading several entries in one call is refused with 2, and neither the buffer nor the count is
// touched.
uint32_t qk_get_log_entries(uint32_t, void *, uint32_t *) { return 2; }
uint32_t qk_get_portlog_entries(uint32_t, void *, uint32_t *) { return 2; }

#else
// ---------------------------------------------------------------------------
// Data path: the macro's body is the data path's event log (qk_platform.h)
// ---------------------------------------------------------------------------

void qk_log_vemit(qk_log_route route, uint32_t module, uint32_t level, uint32_t ltl,
                  const char *format, va_list args)
{
    // Here the choice between forwarding and printing is left to the platform, and the arguments
    // are passed on without copies because they are read by one call.
    qk_platform_log_vprint(route, module, level, ltl, format, args);
}
#endif

// Passes ltl 0, so in the user world a message sent this way on the port route begins with
// "[ltl:0]"; qk_portlog_emit is the one that carries a real value.
void qk_log_emit(qk_log_route route, uint32_t module, uint32_t level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    qk_log_vemit(route, module, level, 0, format, ap);
    va_end(ap);
}

void qk_portlog_emit(uint32_t module, uint32_t level, uint32_t ltl, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    qk_log_vemit(QK_LOG_ROUTE_PORT, module, level, ltl, format, ap);
    va_end(ap);
}
