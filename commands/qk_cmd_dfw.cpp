// Distributed-firewall flow commands: the globals, single flows of a port
// (show, set, delete), the feature and port enables, the maximum flows, the
// worker threads' start and a bucket's flow count.
#include "qk_cmd_dfw.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"

namespace {

enum : uint16_t {
    OP_DFW_ENTRY = 1087,
    OP_DFW_BUCKET = 1088,
    OP_DFW_GLOBALS = 1089,
    OP_DFW_PORT_GLOBALS = 1090,
    OP_DFW_PORT_ENABLE = 1091,
    OP_DFW_FEATURE_ENABLE = 1092,
};
// These go into the action byte of a qk_dfw_globals_t and tell the data path what the record asks
// for. Starting threads goes with the port operation, the other two with the card-wide one.
constexpr uint8_t ACTION_START_THREADS = 6, ACTION_GET_GLOBALS = 9, ACTION_SET_MAX = 10;
// The limit holds for read and write threads together.
constexpr uint32_t MAX_THREADS = 20;

// Passes exactly one record of len bytes. With both flags set the reply overwrites the request in
// the same buffer.
uint32_t call(uint16_t op, uint32_t key, uint8_t flags, void *buf, uint32_t len)
{
    uint32_t count = 1;
    return qk_dpa_call_indirect1(op, key, flags, buf, len, &count);
}

}  // namespace

// Serves show, add and delete alike, whatever its name says: the op byte in the record decides,
// with 0 to add, 1 to delete and 2 to show. The answer replaces the record's contents, so the
// caller must print the request beforehand.
uint32_t dpa_qk_vovad_get_dfw_entry(uint32_t key, qk_dfw_entry_rec_t *rec)
{
    return call(OP_DFW_ENTRY, key, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec, sizeof *rec);
}

namespace {

const char *feature_name(uint32_t state)
{
    switch (state) {
    case 0:
        return "DISABLED";
    case 1:
        return "ENABLED";
    case 2:
        return "LEARN_ONLY";
    default:
        return "Unknown";
    }
}

// The words of an argument text.
struct words {
    // Pointers into the caller's text, which must outlive this object. The words are not cut
    // apart: each pointer runs on to the end of the text. The 12 slots exceed the nine words of
    // the longest command, so a surplus word is still counted and can be reported as too many.
    const char *w[12];
    int n = 0;
    explicit words(const char *args)
    {
        // Leading spaces are skipped first; null or blank text leaves n at 0, which count_ok
        // reports as no parameters.
        const char *p = args;
        while (p && *p == ' ')
            p++;
        if (p && *p == '\0')
            p = nullptr;
        for (; p && n < 12; p = qk_find_next_arg(p))
            w[n++] = p;
    }
};

// A number word within [min, max]; *ok goes false when it is refused (why
// goes with the command's failure).
uint32_t number(const char *word, const char *what, int64_t min, int64_t max, bool *ok)
{
    // A refused word yields 0, which must not be used before ok has been tested. ok is never set
    // back to true, so one flag can gather several numbers and be checked once after the last.
    uint32_t v = 0;
    if (!qk_cmd_number(word, what, min, max, &v))
        *ok = false;
    return v;
}

bool keyword(const char *word, const char *kw)
{
    // Compares just the keyword's own length, because word runs on into the rest of the line. A
    // longer word that begins with the keyword passes as well.
    return strncmp(word, kw, strlen(kw)) == 0;
}

// The parameter count check: false (the message and the usage printed)
// unless exactly `want` words were given.
bool count_ok(const words &a, int want, const char *usage)
{
    if (a.n == 0)
        hsw_rcli_printf("No valid parameters specified.\n");
    else if (a.n < want)
        hsw_rcli_printf("Too few parameters to the command.\n");
    else if (a.n > want)
        hsw_rcli_printf("Too many parameters to the command.\n");
    else
        return true;
    hsw_rcli_printf("%s\n", usage);
    return false;
}

const char *const SET_ENTRY_USAGE =
    "Usage: hswcmd set dfw entry ltl <ltl>                    sip <sip> dip <dip> sp <sp> dp <dp>";
const char *const DELETE_ENTRY_USAGE =
    "Usage: hswcmd delete dfw entry ltl <ltl>                    sip <sip> dip <dip> sp <sp> dp <dp>";
const char *const SHOW_ENTRY_USAGE = "Usage: show dfw entry ltl <ltl> sip <sip> dip <dip> sp <sp> dp <dp>";

// The nine words of the entry commands into the record: false after a
// usage error.
bool entry_args(char *args, const char *usage, uint8_t op, qk_dfw_entry_rec_t *r)
{
    // The text starts after the word "ltl", so the LTL's number is word 0: in "<ltl> sip <sip> dip
    // <dip> sp <sp> dp <dp>" the keywords stand at 1, 3, 5 and 7 and the values at 0, 2, 4, 6 and
    // 8. The count must be checked first, since the slots past n are not set.
    words a(args);
    if (!count_ok(a, 9, usage))
        return false;
    if (!keyword(a.w[1], "sip") || !keyword(a.w[3], "dip") || !keyword(a.w[5], "sp") || !keyword(a.w[7], "dp")) {
        hsw_rcli_printf("%s\n", usage);
        return false;
    }
    // Each address is copied out on its own, as the pointer in the word list carries the following
    // words with it.
    char addr[32];
    uint32_t sip = 0, dip = 0;
    strncpy_until_space(addr, sizeof addr, a.w[2]);
    if (qk_parse_ip_address(&sip, addr) != 0) {
        hsw_rcli_printf("Failed to parse sip address\n%s\n", usage);
        return false;
    }
    strncpy_until_space(addr, sizeof addr, a.w[4]);
    if (qk_parse_ip_address(&dip, addr) != 0) {
        hsw_rcli_printf("Failed to parse dip address\n%s\n", usage);
        return false;
    }
    // The record is cleared here, so everything the command does not set goes to the data path as
    // 0. On an earlier error the record is left untouched.
    memset(r, 0, sizeof *r);
    bool ok = true;
    r->ltl = number(a.w[0], "LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &ok);
    r->op = op;
    // The record holds the addresses with their bytes reversed from the parser's result:
    // 0x0A000001 becomes 0x0100000A.
    r->sip = __builtin_bswap32(sip);
    r->dip = __builtin_bswap32(dip);
    r->sp = (uint16_t)number(a.w[6], "source port", 0, 65535, &ok);
    r->dp = (uint16_t)number(a.w[8], "destination port", 0, 65535, &ok);
    // The commands take no protocol word: a flow is always looked up, added or deleted as TCP,
    // protocol number 6.
    r->proto = 6;
    if (!ok)
        hsw_rcli_printf("%s\n", usage);
    return ok;
}

// Set and delete: the trace line, the call, the answer line.
int entry_change(char *args, const char *usage, uint8_t op, const char *verb, const char *done, const char *failed)
{
    qk_dfw_entry_rec_t *r = static_cast<qk_dfw_entry_rec_t *>(calloc(1, sizeof(qk_dfw_entry_rec_t)));
    if (!r)
        return 1;
    int rc = 1;
    if (entry_args(args, usage, op, r)) {
        char s[16], d[16];
        qk_format_ipv4(r->sip, s);
        qk_format_ipv4(r->dip, d);
        // Printed before the call, while the record still holds what the user asked for.
        hsw_rcli_printf("%s DFW Entry LTL: %d SIP: %s DIP: %s SP: %d DP: %d,            Proto: %d\n", verb,
                        (int)r->ltl, s, d, r->sp, r->dp, r->proto);
        if (dpa_qk_vovad_get_dfw_entry(r->ltl, r) == 0) {
            hsw_rcli_printf("%s\n", done);
            rc = 0;
        } else {
            hsw_rcli_printf("%s\n", failed);
        }
    }
    free(r);
    return rc;
}

}  // namespace

int qk_show_dfwflow_globals(char *)
{
    // The record is both question and answer: only the action is filled in, and the reply puts the
    // figures in the same structure.
    qk_dfw_globals_t g = {};
    g.action = ACTION_GET_GLOBALS;
    if (call(OP_DFW_GLOBALS, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &g, sizeof g) != 0) {
        hsw_rcli_printf("Failed to get DFW Globals\n");
        return 1;
    }
    hsw_rcli_printf("Show DFW GLobals\n");
    hsw_rcli_printf("\tDFW Feature Enable: %s\n", feature_name(g.feature_state));
    hsw_rcli_printf("\tDFW Total Flows   : %d\n", (int)g.total_flows);
    hsw_rcli_printf("\tDFW Flows Allowed : %d\n", (int)g.max_flows);
    hsw_rcli_printf("\tDFW Current Time  : %d\n", (int)g.now);
    return 0;
}

int qk_show_dfwflow_entry(char *args)
{
    qk_dfw_entry_rec_t *r = static_cast<qk_dfw_entry_rec_t *>(calloc(1, sizeof(qk_dfw_entry_rec_t)));
    if (!r)
        return 1;
    int rc = 1;
    // The 2 asks for the entry to be shown. Everything printed below, the addresses included, is
    // taken from the record after the reply.
    if (entry_args(args, SHOW_ENTRY_USAGE, 2, r)) {
        if (dpa_qk_vovad_get_dfw_entry(r->ltl, r) != 0) {
            hsw_rcli_printf("Failed to get DFW Entry\n");
        } else {
            char s[16], d[16];
            qk_format_ipv4(r->sip, s);
            qk_format_ipv4(r->dip, d);
            hsw_rcli_printf("DFW Entry is: LTL: %d SIP: %s DIP: %s SP: %d DP: %d, Proto: %d\n\ttime_stamp: %d\n "
                            "\thit_counter: %d\n \tseq_number: %d\n \tflags: %x\n",
                            (int)r->ltl, s, d, r->sp, r->dp, r->proto, (int)r->time_stamp, (int)r->hit_counter,
                            (int)r->seq, r->flags);
            rc = 0;
        }
    }
    free(r);
    return rc;
}

int qk_set_dfwflow_entry(char *args)
{
    return entry_change(args, SET_ENTRY_USAGE, 0, "Add", "DFW Entry added ", "Failed to add DFW Entry");
}

int qk_delete_dfwflow_entry(char *args)
{
    return entry_change(args, DELETE_ENTRY_USAGE, 1, "Delete", "DFW Entry deleted ", "Failed to delete DFW Entry");
}

int qk_dfwflow_enable_feature(char *args)
{
    words a(args);
    if (!count_ok(a, 1, "Usage: set dfw feature enable <0/1> "))
        return -1;
    bool ok = true;
    // The state is passed on as typed, anything from 0 to 255, and not reduced to on or off: 2 is
    // what feature_name calls LEARN_ONLY. A bad argument returns -1, a refused call 1.
    uint8_t state = (uint8_t)number(a.w[0], "state", 0, 255, &ok);
    if (!ok)
        return -1;
    if (call(OP_DFW_FEATURE_ENABLE, 0, QK_DPA_FLAG_IN, &state, 1) != 0) {
        hsw_rcli_printf("Failed to set DFW feature to :%d \n", state);
        return 1;
    }
    hsw_rcli_printf("Set DFW Feature to %d \n", state);
    return 0;
}

int qk_dfwflow_enable_port(char *args)
{
    const char *usage = "Usage: set dfw port enable <0/1> ltl <ltl>";
    words a(args);
    if (!count_ok(a, 3, usage))
        return -1;
    if (!keyword(a.w[1], "ltl")) {
        hsw_rcli_printf("%s\n", usage);
        return -1;
    }
    bool ok = true;
    // Any value other than 0 switches the port's firewall on.
    uint8_t value = number(a.w[0], "value", 0, UINT32_MAX, &ok) != 0;
    uint32_t ltl = number(a.w[2], "LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &ok);
    // One test covers both numbers. It must come before the call, since a refused LTL has left 0
    // in ltl, which would be taken for a real key.
    if (!ok) {
        hsw_rcli_printf("%s\n", usage);
        return -1;
    }
    if (call(OP_DFW_PORT_ENABLE, ltl, QK_DPA_FLAG_IN, &value, 1) != 0) {
        hsw_rcli_printf("Failed to set DFW feature to :%d on port: %d\n", value, (int)ltl);
        return 1;
    }
    hsw_rcli_printf("Set DFW Feature to %d on ltl: %d\n", value, (int)ltl);
    return 0;
}

int qk_dfw_set_max_flows(char *args)
{
    words a(args);
    if (!count_ok(a, 1, "Usage: hswdebug set dfw max-flows <max-flows> "))
        return 1;
    bool ok = true;
    uint32_t max = number(a.w[0], "max-flows", 0, UINT32_MAX, &ok);
    if (!ok)
        return 1;
    hsw_rcli_printf("Set DFW max flows to: %d\n", (int)max);
    // Only the action and the new maximum are set; the other fields go out as 0.
    qk_dfw_globals_t g = {};
    g.action = ACTION_SET_MAX;
    g.max_flows = max;
    if (call(OP_DFW_GLOBALS, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &g, sizeof g) != 0) {
        hsw_rcli_printf("Failed to get DFW Globals\n");
        return 1;
    }
    hsw_rcli_printf("DFW max flows set to: %d\n", (int)max);
    return 0;
}

int qk_start_dfw_threads(char *args)
{
    const char *usage = "Usage: hswcmd start dfw threads ltl <ltl> write <num> read <num> ";
    words a(args);
    // The text starts after the word "ltl": the LTL's number, "write", its number, "read" and its
    // number make five words.
    if (!count_ok(a, 5, usage))
        return 1;
    if (!keyword(a.w[1], "write") || !keyword(a.w[3], "read")) {
        hsw_rcli_printf("%s\n", usage);
        return 1;
    }
    bool ok = true;
    uint32_t ltl = number(a.w[0], "LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &ok);
    uint32_t w = number(a.w[2], "write threads", 0, UINT32_MAX, &ok);
    uint32_t r = number(a.w[4], "read threads", 0, UINT32_MAX, &ok);
    if (!ok) {
        hsw_rcli_printf("%s\n", usage);
        return 1;
    }
    // Added in 64 bits, because both numbers may be as large as 32 bits allow: 4294967295 + 1
    // would wrap to 0 and pass the limit. A sum of exactly 20 is accepted.
    if ((uint64_t)w + r > MAX_THREADS) {
        hsw_rcli_printf("No of write (%d) and read (%d) threads more than supported limit of %d\n", (int)w, (int)r,
                        (int)MAX_THREADS);
        hsw_rcli_printf("%s\n", usage);
        return 1;
    }
    hsw_rcli_printf("Start DFW Threads for LTL: %d Write: %d Read: %d\n", (int)ltl, (int)w, (int)r);
    qk_dfw_globals_t g = {};
    g.action = ACTION_START_THREADS;
    g.read_threads = r;
    g.write_threads = w;
    // The LTL is the key, so the threads are started for that port, and the record carries only
    // the action and the two thread counts.
    if (call(OP_DFW_PORT_GLOBALS, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &g, sizeof g) != 0) {
        hsw_rcli_printf("Failed to Start DFW threads\n");
        return 1;
    }
    hsw_rcli_printf("Started DFW threads\n");
    return 0;
}

int qk_show_dfwflow_bucket(char *args)
{
    const char *usage = "Usage: show dfwflow bucket <bucket-num> ltl <ltl>";
    hsw_rcli_printf("%s: Args=(%s)\n", __func__, args ? args : "");
    words a(args);
    if (!count_ok(a, 3, usage))
        return -1;
    if (!keyword(a.w[1], "ltl")) {
        hsw_rcli_printf("%s\n", usage);
        return -1;
    }
    bool ok = true;
    uint32_t bucket = number(a.w[0], "bucket", 0, UINT32_MAX, &ok);
    uint32_t ltl = number(a.w[2], "LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &ok);
    if (!ok) {
        hsw_rcli_printf("%s\n", usage);
        return -1;
    }
    hsw_rcli_printf("Show Num entries in Bucket: %d on LTL: %d\n", (int)bucket, (int)ltl);
    uint16_t flows = 0;
    if (call(OP_DFW_BUCKET, ltl, QK_DPA_FLAG_OUT, &flows, sizeof flows) != 0) {
        hsw_rcli_printf("Failed to get Bucket Entries\n");
        return 1;
    }
    hsw_rcli_printf("No of Flows: %d\n", flows);
    return 0;
}

int qk_show_dfwflow_bucketwise(char *args)
{
    hsw_rcli_printf("%s: Args=(%s)\n", __func__, args ? args : "");
    words a(args);
    if (!count_ok(a, 1, "Usage: show dfwflows bucketwise ltl <ltl> "))
        return 1;
    bool ok = true;
    uint32_t ltl = number(a.w[0], "LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &ok);
    if (!ok)
        return 1;
    uint16_t flows = 0;
    if (call(OP_DFW_BUCKET, ltl, QK_DPA_FLAG_OUT, &flows, sizeof flows) != 0) {
        hsw_rcli_printf("Failed to get DFW Entries\n");
        return 1;
    }
    return 0;
}

int qk_show_dfwflow_all(char *)
{
    return 0;
}

int qk_show_num_ltl_dfwflow(char *)
{
    return 0;
}

int qk_flush_dfwflow_all(char *)
{
    return 0;
}

int qk_flush_dfwflow_port(char *)
{
    return 0;
}
