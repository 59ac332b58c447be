// The ppid table: numbering of profile names, lookups, frees, the per-entry
// event history and the dumps.
#include <cstring>

#include "aipc/dpa_platform_timer.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "qk_ppid.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"

// Maps profile names to ppid entries and owns the life of those entries. In leaf mode qk_get_ppid
// finds or creates an entry, and otherwise it reads the number out of the name without touching
// the table. Name lookups go through the hash by a truncated key, while lookups by number or table
// id scan the buckets. The table holds pointers to entries from qk_agent_heap, so an entry pointer
// is good only until one of the free functions runs. The number 0 means failure throughout.
qk_mempool_t *qk_ppid_mempool;
qk_hash_tbl_t *qk_ppid_table;

namespace {

// Next number; never reset while the daemon runs.
uint32_t ppid_maker = 1;

// The key as stored: at most 511 characters.
struct key_text {
    char text[QK_PPID_NAME_SIZE];
    uint32_t len;
    explicit key_text(const char *name)
    {
        len = (uint32_t)strnlen(name, QK_PPID_NAME_SIZE - 1);
        memcpy(text, name, len);
        text[len] = 0;
    }
};

qk_ppid_entry *read_entry(const key_text &k)
{
    qk_ppid_entry *e = nullptr;
    if (!qk_ppid_table || qk_hash_tbl_read(qk_ppid_table, k.text, k.len, &e) != 0)
        return nullptr;
    return e;
}

// Calls fn for every entry, bucket by bucket, until it answers true.
template <typename F>
qk_ppid_entry *walk(F fn)
{
    if (!qk_ppid_table)
        return nullptr;
    for (uint32_t b = 0; b < qk_ppid_table->count; b++) {
        qk_char_list_t *l = &qk_ppid_table->buckets[b];
        // The next step needs the current key, so fn may free the entry's memory but must leave
        // the key in the bucket.
        for (const char *k = qk_char_list_find_next(l, nullptr); k; k = qk_char_list_find_next(l, k)) {
            qk_ppid_entry *e = nullptr;
            if (qk_char_list_get_data(l, k, &e) && e && fn(e))
                return e;
        }
    }
    return nullptr;
}

// Supervisor mode: the number is the last dash-separated piece of the name.
uint32_t sup_ppid(const char *fn, const char *name)
{
    // strtok_r writes into its input, so it works on a copy. strncpy adds no terminator when the
    // name fills the bound, hence the explicit zero after it.
    char copy[QK_PPID_SUP_NAME_MAX + 1];
    strncpy(copy, name, QK_PPID_SUP_NAME_MAX);
    copy[QK_PPID_SUP_NAME_MAX] = 0;
    const char *last = nullptr;
    char *save = nullptr;
    for (char *t = strtok_r(copy, "-", &save); t; t = strtok_r(nullptr, "-", &save))
        last = t;
    if (!last) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid port group alias %s", fn, name);
        return 0;
    }
    uint32_t v = 0;
    // Reading stops at the first character that is not a digit: "pg-7-120" gives 120, "pg-12x"
    // gives 12, and "pg-web" gives 0, the same value as a failure.
    for (const char *c = last; *c >= '0' && *c <= '9'; c++)
        v = v * 10 + (uint32_t)(*c - '0');
    return v;
}

void cancel_timer(qk_ppid_entry *e)
{
    if (e->resend_timer) {
        dpa_platform_timer_cancel(e->resend_timer);
        // Zeroing the handle makes a second call harmless and lets the dump report the timer as
        // off.
        e->resend_timer = 0;
    }
}

}  // namespace

uint32_t qk_get_ppid(const char *name, qk_ppid_entry **out)
{
    const char *fn = "qk_get_ppid";
    if (out)
        *out = nullptr;
    if (!name || !name[0]) {
        PA_LOG(QKDEBUG_ERROR, "%s: NULL or empty profile name", fn);
        return 0;
    }
    // Outside leaf mode no entry exists for the caller: the number can be non-zero while *out
    // stays null.
    if (!qk_dpa_get_leaf_mode())
        return sup_ppid(fn, name);
    // Only a warning: a 600-character name counts as 512 here, is logged, and continues with its
    // first 511 characters.
    if (strnlen(name, QK_PPID_NAME_SIZE) > QK_PPID_NAME_SIZE - 1)
        PA_LOG(QKDEBUG_LOG, "DPA_PORT_WARN %s: Truncating profile name: %s", fn, name);
    key_text k(name);
    if (qk_ppid_entry *e = read_entry(k)) {
        PA_LOG(QKDEBUG_DEBUG, "%s: found entry, ppid %d, name %s, p_entry %p", fn, (int)e->ppid, e->name, (void *)e);
        if (out)
            *out = e;
        return e->ppid;
    }
    auto *e = static_cast<qk_ppid_entry *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_ppid_entry)));
    if (!e) {
        PA_LOG(QKDEBUG_ERROR, "%s: heap alloc failed", fn);
        return 0;
    }
    // Zeroing gives the new entry an empty history, no timer, class 0 and table id 0.
    memset(e, 0, sizeof *e);
    // The number is used up even if the insert below fails, so gaps in the numbering are normal.
    e->ppid = ppid_maker++;
    memcpy(e->name, k.text, k.len + 1);
    PA_LOG(QKDEBUG_DEBUG, "%s: new entry ppid %d name %s", fn, (int)e->ppid, e->name);
    // The address of the pointer is passed because the table's value is the pointer itself. On
    // failure the entry is freed here, as nothing else refers to it.
    if (!qk_ppid_table || qk_hash_tbl_add(qk_ppid_table, e->name, k.len, &e) != 0) {
        PA_LOG(QKDEBUG_ERROR, "%s: failed to add ppid %d, name %s to table", fn, (int)e->ppid, e->name);
        qk_heap_free(qk_agent_heap, e);
        return 0;
    }
    if (out)
        *out = e;
    return e->ppid;
}

// Unlike qk_get_ppid, this never creates an entry and does not look at leaf mode; an unknown name
// gives 0 and a null *out.
uint32_t qk_lookup_ppid(const char *name, qk_ppid_entry **out)
{
    if (out)
        *out = nullptr;
    if (!name || !name[0]) {
        PA_LOG(QKDEBUG_DEBUG, "%s: NULL or empty profile name", "qk_lookup_ppid");
        return 0;
    }
    qk_ppid_entry *e = read_entry(key_text(name));
    if (!e)
        return 0;
    if (out)
        *out = e;
    return e->ppid;
}

qk_ppid_entry *qk_find_vovad_ppid_entry(const char *name)
{
    const char *fn = "qk_find_vovad_ppid_entry";
    if (!name || !name[0]) {
        PA_LOG(QKDEBUG_ERROR, "%s: NULL or empty profile name", fn);
        return nullptr;
    }
    qk_ppid_entry *e = read_entry(key_text(name));
    if (e)
        PA_LOG(QKDEBUG_DEBUG, "%s: found entry, ppid %d, name %s, p_entry 0x%p", fn, (int)e->ppid, e->name,
               (void *)e);
    return e;
}

// A linear scan over the buckets, because the hash is keyed by name; its cost grows with the
// table.
qk_ppid_entry *qk_retrieve_ppid_entry(uint32_t ppid)
{
    return walk([ppid](qk_ppid_entry *e) { return e->ppid == ppid; });
}

int qk_validate_table_id(uint64_t table_id)
{
    // New entries carry table id 0 until it is set, so a query for 0 matches any of them.
    return walk([table_id](qk_ppid_entry *e) { return e->table_id == table_id; }) ? 1 : 0;
}

void qk_set_ppid_class(uint32_t ppid, uint32_t obj_class)
{
    // An unknown number is ignored without a log line.
    if (qk_ppid_entry *e = qk_retrieve_ppid_entry(ppid)) {
        e->obj_class = obj_class;
        PA_LOG(QKDEBUG_NOTICE, "%s ppid: %d class: %d", "qk_set_ppid_class", (int)ppid, (int)obj_class);
    }
}

void qk_free_ppid_entry(qk_ppid_entry *e)
{
    const char *fn = "qk_free_ppid_entry";
    if (!e) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid entry", fn);
        return;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Freeing entry: %u", fn, e->ppid);
    // The timer handle is stored in the entry, so it has to be cancelled while the entry still
    // exists.
    cancel_timer(e);
    // The key is read from the entry's own name, so removal must come before the memory is freed.
    if (qk_ppid_table)
        qk_hash_tbl_remove(qk_ppid_table, e->name, (uint32_t)strlen(e->name));
    qk_heap_free(qk_agent_heap, e);
}

void qk_free_ppid_entry_by_name(const char *name)
{
    const char *fn = "qk_free_ppid_entry_by_name";
    if (!name || !name[0]) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid profile name", fn);
        return;
    }
    qk_ppid_entry *e = read_entry(key_text(name));
    if (!e) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Couldn't find entry: %s; returning", fn, name);
        return;
    }
    qk_free_ppid_entry(e);
}

void qk_free_ppid_entry_by_ppid(uint32_t ppid)
{
    const char *fn = "qk_free_ppid_entry_by_ppid";
    if (ppid == 0) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid ppid", fn);
        return;
    }
    qk_ppid_entry *e = qk_retrieve_ppid_entry(ppid);
    if (!e) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Couldn't find entry: %u; returning", fn, ppid);
        return;
    }
    qk_free_ppid_entry(e);
}

void qk_free_all_ppid_entries(void)
{
    if (!qk_ppid_table)
        return;
    // Only the entries are freed during the walk; their keys stay so that it can continue. Until
    // the removal below, the table holds pointers to freed memory and must not be searched.
    walk([](qk_ppid_entry *e) {
        cancel_timer(e);
        qk_heap_free(qk_agent_heap, e);
        return false;
    });
    qk_hash_tbl_remove_entries(qk_ppid_table);
}
