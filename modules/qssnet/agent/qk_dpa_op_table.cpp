// The operation table: one row per opcode 0-1133 with its handler's name and
// mode as fixed data (qk_dpa_op_table.def), and the handler entries that the
// subsystems register at their start. The lookup reads a row's entry with an
// acquire load and takes no lock; registration is serialised by its own lock.
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <mutex>

#include <hsw/qkdebug_level.h>

#include "agent/qk_dpa_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "agent/qk_agent_log.h"

namespace {

struct qk_dpa_op_t {
    const char *name;   // null: no operation
    uint32_t mode;      // 0 in an empty row
};

struct qk_dpa_op_row {
    uint32_t opcode;
    const char *name;
    uint32_t mode;
};

constexpr qk_dpa_op_row qk_dpa_op_rows[] = {
#define QK_DPA_OP(op, fn, m) {op, #fn, m},
#include "qk_dpa_op_table.def"
#undef QK_DPA_OP
};

constexpr bool qk_dpa_op_rows_ascending(void)
{
    for (size_t i = 1; i < std::size(qk_dpa_op_rows); i++)
        if (qk_dpa_op_rows[i].opcode <= qk_dpa_op_rows[i - 1].opcode)
            return false;
    return true;
}
static_assert(qk_dpa_op_rows_ascending(), "one line per opcode, in ascending order");

constexpr std::array<qk_dpa_op_t, QK_DPA_OP_TABLE_ROWS> qk_dpa_op_data_make(void)
{
    std::array<qk_dpa_op_t, QK_DPA_OP_TABLE_ROWS> t{};
    for (const qk_dpa_op_row &r : qk_dpa_op_rows)
        t[r.opcode] = {r.name, r.mode};
    return t;
}

constexpr auto qk_dpa_op_data = qk_dpa_op_data_make();
static_assert(std::size(qk_dpa_op_rows) == 954);
static_assert(qk_dpa_op_data[0].name == nullptr && qk_dpa_op_data[1133].name == nullptr);

// The registered entries, by opcode.
std::atomic<const qk_dpa_op_impl *> qk_dpa_op_handlers[QK_DPA_OP_TABLE_ROWS];

// The call counters: every look-up of a valid opcode, including those that
// fail later; the increments take no lock, so concurrent calls may lose
// counts.
std::atomic<uint32_t> qk_dpa_op_stats[QK_DPA_NUM_OPCODES];

void qk_dpa_op_stats_count(uint32_t opcode)
{
    qk_dpa_op_stats[opcode].store(qk_dpa_op_stats[opcode].load(std::memory_order_relaxed) + 1,
                                  std::memory_order_relaxed);
}
std::mutex qk_dpa_op_register_lock;

void qk_dpa_host_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void qk_dpa_host_log(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    qk_platform_host_log_vprint(format, ap);
    va_end(ap);
}

// Whether the entry's handler members match its row's mode: exactly the
// member of the mode's calling form is set.
bool qk_dpa_op_form_matches(const qk_dpa_op_impl *op, uint32_t mode)
{
    int set = (op->fn_key != nullptr) + (op->fn_buf != nullptr) + (op->fn_count != nullptr) +
              (op->fn_buf2 != nullptr);
    if (set != 1)
        return false;
    if (mode & QK_DPA_FLAG_COUNT)
        return op->fn_count != nullptr;
    if (mode & QK_DPA_FLAG_BUF2)
        return op->fn_buf2 != nullptr;
    if (mode & QK_DPA_FLAG_KEY_ONLY)
        return op->fn_key != nullptr;
    return op->fn_buf != nullptr;
}

// Why the entry cannot be registered, or null.
const char *qk_dpa_op_refusal(const qk_dpa_op_impl *op)
{
    if (op->opcode >= QK_DPA_NUM_OPCODES || !qk_dpa_op_data[op->opcode].name)
        return "opcode not in the table";
    if (!op->name || strcmp(op->name, qk_dpa_op_data[op->opcode].name) != 0)
        return "name differs from the table's";
    if (!qk_dpa_op_form_matches(op, qk_dpa_op_data[op->opcode].mode))
        return "handler does not match the mode";
    if (qk_dpa_op_handlers[op->opcode].load(std::memory_order_relaxed))
        return "row already has a handler";
    return nullptr;
}

}  // namespace

const char *qk_dpa_op_name(uint32_t opcode)
{
    return opcode < QK_DPA_OP_TABLE_ROWS ? qk_dpa_op_data[opcode].name : nullptr;
}

uint32_t qk_dpa_op_mode(uint32_t opcode)
{
    return opcode < QK_DPA_OP_TABLE_ROWS ? qk_dpa_op_data[opcode].mode : 0;
}

int qk_dpa_op_register(const qk_dpa_op_impl *ops, uint32_t n)
{
    if (!ops && n)
        return -1;
    std::lock_guard<std::mutex> guard(qk_dpa_op_register_lock);
    for (uint32_t i = 0; i < n; i++) {
        const char *why = qk_dpa_op_refusal(&ops[i]);
        // An opcode twice in one batch.
        for (uint32_t j = 0; !why && j < i; j++)
            if (ops[j].opcode == ops[i].opcode)
                why = "row already has a handler";
        if (why) {
            DPA_LOG(QKDEBUG_ERROR, "%s: opcode %u (%s): %s\n", __func__, (unsigned)ops[i].opcode,
                    ops[i].name ? ops[i].name : "(null)", why);
            return -1;
        }
    }
    for (uint32_t i = 0; i < n; i++)
        qk_dpa_op_handlers[ops[i].opcode].store(&ops[i], std::memory_order_release);
    return 0;
}

void qk_dpa_op_unregister(const qk_dpa_op_impl *ops, uint32_t n)
{
    if (!ops)
        return;
    std::lock_guard<std::mutex> guard(qk_dpa_op_register_lock);
    for (uint32_t i = 0; i < n; i++) {
        if (ops[i].opcode >= QK_DPA_OP_TABLE_ROWS)
            continue;
        const qk_dpa_op_impl *expected = &ops[i];
        qk_dpa_op_handlers[ops[i].opcode].compare_exchange_strong(expected, nullptr, std::memory_order_release);
    }
}

uint32_t qk_dpa_op_stats_get(uint32_t opcode)
{
    return opcode < QK_DPA_NUM_OPCODES ? qk_dpa_op_stats[opcode].load(std::memory_order_relaxed) : 0;
}

void qk_dpa_op_stats_clear(void)
{
    for (auto &c : qk_dpa_op_stats)
        c.store(0, std::memory_order_relaxed);
}

const qk_dpa_op_impl *qk_dpa_op_table_lookup(uint32_t opcode)
{
    if (opcode >= QK_DPA_NUM_OPCODES) {
        qk_dpa_host_log("%s: Invalid opcode: %u\n", __func__, opcode);
        return nullptr;
    }
    qk_dpa_op_stats_count(opcode);
    const qk_dpa_op_impl *op = qk_dpa_op_handlers[opcode].load(std::memory_order_acquire);
    if (!op) {
        const char *name = qk_dpa_op_data[opcode].name;
        qk_dpa_host_log("%s: Opcode %u (function %s) is NULL\n", __func__, opcode, name ? name : "NULL");
    }
    return op;
}
