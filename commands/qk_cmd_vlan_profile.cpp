/*
 * Prints VLANs, port profiles, private VLANs and system profiles as text. The two brief listings
 * share a walk over hash buckets that asks for a bucket's record count, then fetches the records
 * in bulk. The single-VLAN show fetches one fixed record first, and its counts decide whether
 * member lists are fetched in batches. Private VLANs are read entry by entry from a key, either in
 * one loop or, for the remote command line, one entry a call with the resume position left in
 * hsw_rcli_more_output. System profiles are counted first and then fetched in one buffer.
 */
#include "qk_cmd_vlan_profile.h"

#include <cstdlib>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_pvlan_req.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_addr.h"
#include "qk_cmd_helpers.h"
#include "qk_hswcmd_indirect.h"

namespace {

// Command-API operations of the daemon's VLAN and port-profile tables.
enum : uint16_t {
    API_GET_VLAN_COUNT_PER_HASH = 2,
    API_GET_VLAN_BULK = 3,
    API_GET_VLAN_INFO = 4,
    API_GET_PP_COUNT_PER_HASH = 5,
    API_GET_PP_BULK = 6,
    API_GET_PP_IN_VLAN = 9,
    API_GET_INTF_IN_VLAN = 11,
};
// These go through qk_dpa_call_indirect1, while the API_ numbers above go through
// qk_hswcmd_call_indirect1; the two sets are not interchangeable.
enum : uint16_t {
    OP_GET_NEXT_PVLAN = 241,
    OP_GET_PROFILE_COUNT = 300,
    OP_GET_PROFILE_DATA = 301,
};

// Request and reply of the count operation: bucket says where to look, and a returned count of 0
// ends the walk.
struct qk_bucket_cursor {
    uint32_t bucket;
    uint32_t count;
};
static_assert(sizeof(qk_bucket_cursor) == 8);

// Records lie back to back after the bulk buffer's first 4 bytes, so the size asserted here is
// also the step from one record to the next.
struct qk_vlan_bulk_rec {
    uint32_t vlan;
    uint32_t state;
    uint32_t on_dp;
};
static_assert(sizeof(qk_vlan_bulk_rec) == 12);

// The id takes bytes 0-3, the name bytes 4-83 and the state is the byte at 84.
constexpr uint32_t PP_REC_SIZE = 88;
constexpr uint32_t PP_NAME = 4, PP_STATE = 84;

// The layout of the reply, so fields must not move or grow: 4 + 1 + 1 + 2 + 4 single bytes + 4
// counts of 4 make 28.
struct __attribute__((packed)) qk_vlan_info {
    uint32_t vlan;
    uint8_t state;
    uint8_t type;  // 1 normal, 2 primary, 3 secondary
    uint16_t primary;
    uint8_t igmp;
    uint8_t link_local;
    uint8_t fast_leave;
    uint8_t explicit_tracking;
    uint32_t pp_count;
    uint32_t encap_count;
    uint32_t intf_count;
    uint32_t nw_count;
};
static_assert(sizeof(qk_vlan_info) == 28);

// One batch of member ids for a VLAN: cursor is the position to start from, and an id of 0 marks
// an empty slot.
constexpr uint32_t BATCH_SLOTS = 20;
struct qk_vlan_batch {
    uint32_t vlan;
    uint32_t cursor;
    uint32_t id[BATCH_SLOTS];
};
static_assert(sizeof(qk_vlan_batch) == 88);

// Indexed by the entry's type. Types 1 and 2 print a blank name, and pvlan_type_name keeps larger
// values out of the array.
constexpr const char *pvlan_type_string[6] = {"NORMAL", "", "", "PRIMARY", "ISOLATED", "COMMUNITY"};
// The highest end of range each private VLAN listing accepts: the local loop stops at 4095, the
// remote form at 9300.
constexpr uint32_t PVLAN_LOCAL_END = 4095, PVLAN_REMOTE_END = 9300;

constexpr uint32_t PROFILE_SIZE = 600;
constexpr uint32_t PROFILE_NAME = 64;
constexpr uint32_t PROFILE_TAGGED = 88, PROFILE_TAGGED_LEN = 512;
// These are indexes of 4-byte words, not byte offsets: PROF_ID at 16 is byte 64, just after the
// name, and PROF_MODE at 21 ends at byte 87, just before the tagged list at 88. That list's 512
// bytes complete the 600.
enum : uint32_t { PROF_ID = 16, PROF_VLAN, PROF_DUPLEX, PROF_SPEED, PROF_MTU, PROF_MODE };

const char *pvlan_type_name(uint32_t type) { return type < 6 ? pvlan_type_string[type] : "UNKNOWN"; }

// The bucket walk of a count and a bulk operation: row prints each record.
// -1 (the show fails) when a call or the memory failed.
template <typename Row>
int bucket_walk(uint16_t count_op, uint16_t bulk_op, uint32_t rec_size, const char *count_fail,
                 const char *alloc_fail, const char *bulk_fail, Row row)
{
    // The walk starts at bucket 0. Each pass uses the bucket number as the count call leaves it,
    // then goes on from the one after.
    qk_bucket_cursor c = {0, 0};
    for (;;) {
        c.count = 0;
        uint32_t n = 1;
        if (qk_hswcmd_call_indirect1(count_op, 0, QK_DPA_FLAG_OUT, &c, sizeof c, &n) != 0) {
            hsw_rcli_printf("%s", count_fail);
            return -1;
        }
        if (c.count == 0)
            return 0;
        // The buffer is the bucket number followed by the records: three records of 12 bytes need
        // 4 + 36 = 40 bytes.
        uint32_t size = 4 + c.count * rec_size;
        auto *bulk = static_cast<uint8_t *>(calloc(1, size));
        if (!bulk) {
            hsw_rcli_printf("%s", alloc_fail);
            return -1;
        }
        // The first 4 bytes tell the bulk operation which bucket to return, so they must be set
        // before the call.
        memcpy(bulk, &c.bucket, 4);
        // The buffer's length in bytes goes in through count, with an element size of 0 and
        // QK_DPA_FLAG_COUNT set.
        uint32_t count = size;
        if (qk_hswcmd_call_indirect1(bulk_op, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, bulk, 0,
                                     &count) != 0) {
            hsw_rcli_printf("%s", bulk_fail);
            free(bulk);
            return -1;
        }
        // The loop runs on the number from the count call. The buffer was zeroed, so a record the
        // bulk call did not fill prints as zeros.
        for (uint32_t i = 0; i < c.count; i++)
            row(bulk + 4 + i * rec_size);
        free(bulk);
        c.bucket++;
    }
}

// The ids of a VLAN's members, 20 a batch: false after a failed batch.
bool member_list(uint16_t op, uint32_t vlan, uint32_t total, bool break_at_eleven, const char *fail)
{
    qk_vlan_batch b = {};
    b.vlan = vlan;
    uint32_t start = 0, printed = 0;
    do {
        // Without clearing, ids of the previous batch could be printed again from slots this reply
        // leaves alone.
        memset(b.id, 0, sizeof b.id);
        b.cursor = start;
        uint32_t n = 1;
        if (qk_hswcmd_call_indirect1(op, 0, QK_DPA_FLAG_OUT, &b, sizeof b, &n) != 0) {
            hsw_rcli_printf("%s", fail);
            return false;
        }
        // All slots are looked at, because a 0 is skipped and does not end the batch.
        for (uint32_t i = 0; i < BATCH_SLOTS; i++) {
            if (!b.id[i])
                continue;
            hsw_rcli_printf("%d ", (int)b.id[i]);
            printed++;
            // Breaks the line after the eleventh slot, indented 24 columns to line up under the
            // list's heading; an empty eleventh slot gives no break.
            if (break_at_eleven && i == 10)
                hsw_rcli_printf("\n%24s", "");
        }
        if (printed < total)
            hsw_rcli_printf("\n%24s", "");
        else
            hsw_rcli_printf("\n");
        // The cursor advances by slots, not by ids printed. With a total of 45, batches start at
        // 0, 20 and 40, and 60 ends the loop. The body runs at least once, so callers skip it for
        // a count of 0.
        start += BATCH_SLOTS;
    } while (start < total);
    return true;
}

// Prints entry and gives the next key.
uint32_t pvlan_row(const qk_pvlan_req &e, uint32_t key)
{
    hsw_rcli_printf("%5d %5d %9s\n", e.vlan, e.primary, pvlan_type_name(e.type));
    // Gives the key to ask with next. Asked with 10, an entry 10 gives 11, so the loop cannot stay
    // on it, and an entry 15 gives 15.
    return e.vlan == key ? key + 1 : e.vlan;
}

uint32_t pvlan_next(uint32_t key, qk_pvlan_req *e)
{
    *e = {};
    uint32_t n = 1;
    // Both callers take any nonzero result as the end of the list, so a failed call ends the show
    // quietly.
    return qk_dpa_call_indirect1(OP_GET_NEXT_PVLAN, key, QK_DPA_FLAG_OUT, e, sizeof *e, &n);
}

uint32_t prof_word(const uint8_t *p, uint32_t word)
{
    // Copied byte by byte, so the profile pointer needs no 4-byte alignment.
    uint32_t v;
    memcpy(&v, p + 4 * word, 4);
    return v;
}

}  // namespace

int qk_show_vlan_brief(char *)
{
    hsw_rcli_printf(" Vlan id   Vlan State    Created on DP\n");
    int rc = bucket_walk(API_GET_VLAN_COUNT_PER_HASH, API_GET_VLAN_BULK, sizeof(qk_vlan_bulk_rec),
                "qk_get_vlan_count_per_hash failed\n", "Memory allocation for vlan_bulk failed\n",
                "qk_get_vlan_bulk failed\n", [](const uint8_t *p) {
                    qk_vlan_bulk_rec r;
                    memcpy(&r, p, sizeof r);
                    hsw_rcli_printf(" %-11d %-15s %-8s\n", (int)r.vlan, r.state ? "active" : "in-active",
                                    r.on_dp ? "Yes" : "No");
                });
    return rc;
}

int qk_show_pp_brief(char *)
{
    hsw_rcli_printf(" PP id    PP Name                      PP State\n");
    int rc = bucket_walk(API_GET_PP_COUNT_PER_HASH, API_GET_PP_BULK, PP_REC_SIZE, "qk_get_pp_count_per_hash failed\n",
                "Memory allocation for pp_bulk failed\n", "qk_get_pp_bulk failed\n", [](const uint8_t *p) {
                    uint32_t id;
                    memcpy(&id, p, 4);
                    // 84 - 4 + 1 = 81 bytes, the extra one a terminator for a name that fills its
                    // field.
                    char name[PP_STATE - PP_NAME + 1] = {};
                    memcpy(name, p + PP_NAME, PP_STATE - PP_NAME);
                    hsw_rcli_printf(" %-8d %-28s %-12s\n", (int)id, name, p[PP_STATE] ? "Active" : "In-active");
                });
    return rc;
}

// Shows one VLAN, taken from the first word; further words are ignored. A bad number or a failed
// first call returns -1, but a member list that fails later ends the output early with 0.
int qk_show_vlan_info(char *args)
{
    if (!args)
        return 0;
    char text[QK_CMD_ARGS_MAX + 1];
    // strtok_r writes into its text, so it works on a copy. strncpy leaves no terminator when the
    // text fills the limit, hence the explicit one.
    strncpy(text, args, QK_CMD_ARGS_MAX);
    text[QK_CMD_ARGS_MAX] = '\0';
    char *save = nullptr;
    char *w = strtok_r(text, " \n", &save);
    qk_vlan_info info = {};
    uint32_t vlan;
    if (!qk_cmd_number(w, "VLAN", 1, 4095, &vlan))
        return -1;
    info.vlan = vlan;
    uint32_t n = 1;
    if (qk_hswcmd_call_indirect1(API_GET_VLAN_INFO, 0, QK_DPA_FLAG_OUT, &info, sizeof info, &n) != 0) {
        hsw_rcli_printf("Call to hswcmd_qk_get_vlan_info failed\n");
        return -1;
    }
    hsw_rcli_printf("Vlan %d\n", (int)info.vlan);
    hsw_rcli_printf("    State - %s\n", info.state ? "UP" : "DOWN");
    // The primary VLAN is printed only for primary and secondary VLANs. A type outside 1-3 prints
    // no type line.
    if (info.type == 2 || info.type == 3) {
        hsw_rcli_printf(info.type == 2 ? "    Type - Primary\n" : "    Type - Secondary\n");
        hsw_rcli_printf("    Primary VLAN - %d\n", info.primary);
    } else if (info.type == 1) {
        hsw_rcli_printf("    Type - Normal\n");
    }
    hsw_rcli_printf("    IGMP Snooping Config\n");
    hsw_rcli_printf("        State - %s\n", info.igmp ? "UP" : "DOWN");
    hsw_rcli_printf("        Link Local Grp Support - %s\n", info.link_local ? "Yes" : "No");
    hsw_rcli_printf("        Fast Leave Enabled - %s\n", info.fast_leave ? "Yes" : "No");
    hsw_rcli_printf("        Exp Tracking Enabled - %s\n", info.explicit_tracking ? "Yes" : "No");
    hsw_rcli_printf("    Port Profile count - %d\n", (int)info.pp_count);
    if (info.pp_count) {
        hsw_rcli_printf("    Port Profile list - ");
        if (!member_list(API_GET_PP_IN_VLAN, info.vlan, info.pp_count, true,
                         "Call to hswcmd_qk_get_pp_in_vlan failed\n"))
            return 0;
    }
    hsw_rcli_printf("    Encap Profile count - %d\n", (int)info.encap_count);
    hsw_rcli_printf("    Interface count - %d\n", (int)info.intf_count);
    if (info.intf_count) {
        hsw_rcli_printf("    Interface list - ");
        if (!member_list(API_GET_INTF_IN_VLAN, info.vlan, info.intf_count, false,
                         "Call to hswcmd_qk_get_intf_in_vlan failed\n"))
            return 0;
    }
    hsw_rcli_printf("    Network count - %d\n", (int)info.nw_count);
    return 0;
}

// One call of the remote listing: prints at most one entry and leaves the position for the next
// call in hsw_rcli_more_output, 0 at the end. The words are an optional start and count, then
// "cookie" and its value.
int qk_pvlan_list_fromdpa_dump(char *args)
{
    uint32_t start = 0, length = PVLAN_REMOTE_END, cookie = 0;
    bool have_cookie = false;
    if (args) {
        char text[QK_CMD_ARGS_MAX + 1];
        strncpy(text, args, QK_CMD_ARGS_MAX);
        text[QK_CMD_ARGS_MAX] = '\0';
        char *save = nullptr;
        int argc = 0;
        for (char *w = strtok_r(text, " \n", &save); w; w = strtok_r(nullptr, " \n", &save)) {
            if (strncmp(w, "cookie", 6) == 0) {
                char *c = strtok_r(nullptr, " \n", &save);
                if (!c) {
                    hsw_rcli_printf("Invalid arg\n");
                    return -1;
                }
                if (!qk_cmd_number(c, "cookie", 0, UINT32_MAX, &cookie))
                    return -1;
                have_cookie = true;
                break;
            }
            // The first word is the start; every later one is read as the count, so the last of
            // them holds.
            if (argc == 0 ? !qk_cmd_number(w, "start VLAN", 0, 4095, &start)
                          : !qk_cmd_number(w, "count", 0, UINT32_MAX, &length))
                return -1;
            argc++;
        }
    }
    // Added in 64 bits, since a count near UINT32_MAX would wrap: start 4000 with count 4294967295
    // is then cut to 9300 instead of ending up below the start.
    const uint64_t last = (uint64_t)start + length;
    const uint32_t end = last > PVLAN_REMOTE_END ? PVLAN_REMOTE_END : (uint32_t)last;
    // A follow-up call repeats the same start, so the larger of start and cookie is where to
    // resume.
    uint32_t pos = cookie > start ? cookie : start;
    // Only the first call, with no cookie or a cookie of 0, prints the heading; otherwise it would
    // appear before each entry.
    if (!have_cookie || cookie == 0)
        hsw_rcli_printf("svlan pvlan      type\n");
    qk_pvlan_req e;
    if (pvlan_next(pos, &e) != 0) {
        hsw_rcli_more_output = 0;
        return 0;
    }
    hsw_rcli_printf("%5d %5d %9s\n", e.vlan, e.primary, pvlan_type_name(e.type));
    // For start 100 and count 50 the end is 150: an entry 120 leaves 120 as the next cookie, and
    // an entry 160 leaves 0.
    hsw_rcli_more_output = end >= e.vlan ? e.vlan : 0;
    return 0;
}

int qssnet_cmd_pvlan_list(char *args)
{
    if (hsw_rcli_fromdpa)
        return qk_pvlan_list_fromdpa_dump(args);
    uint32_t start = 0, end = PVLAN_LOCAL_END;
    if (args) {
        char *second = qk_find_next_arg(args);
        if (!qk_cmd_number(args, "start VLAN", 0, 4095, &start))
            return -1;
        if (second) {
            uint32_t n;
            if (!qk_cmd_number(second, "count", 0, UINT32_MAX, &n))
                return -1;
            uint64_t e = (uint64_t)start + n;
            // The sum is held to 4095, so start 4000 with count 500 ends there; start 100 with
            // count 10 ends at 110.
            end = e >= 4096 ? PVLAN_LOCAL_END : (uint32_t)e;
        }
    }
    hsw_rcli_printf("svlan pvlan      type\n");
    uint32_t key = start;
    qk_pvlan_req e;
    while (pvlan_next(key, &e) == 0) {
        key = pvlan_row(e, key);
        // Compares the next key, after the row is printed. The loop also ends when no entry is
        // returned.
        if (end < key)
            break;
    }
    return 0;
}

// Prints count records of PROFILE_SIZE bytes each; the caller must own a buffer at least that
// long.
void display_profile(const uint8_t *profiles, uint32_t count)
{
    hsw_rcli_printf("%-19s%5s%6s%6s  %-9s%-7s%-8s%-s\n", "Name", "ID", "VLAN", "MTU", "Mode", "Duplex", "Speed",
                    "Tagged VLANs");
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *p = profiles + (size_t)i * PROFILE_SIZE;
        // Each buffer has one zero byte more than its field, so text that fills the field is still
        // terminated.
        char name[PROFILE_NAME + 1] = {}, tagged[PROFILE_TAGGED_LEN + 1] = {};
        memcpy(name, p, PROFILE_NAME);
        memcpy(tagged, p + PROFILE_TAGGED, PROFILE_TAGGED_LEN);
        hsw_rcli_printf("%-19s", name);
        hsw_rcli_printf("%5d", (int)prof_word(p, PROF_ID));
        hsw_rcli_printf("%6d  ", (int)prof_word(p, PROF_VLAN));
        hsw_rcli_printf("%5d  ", (int)prof_word(p, PROF_MTU));
        hsw_rcli_printf("%-9s", prof_word(p, PROF_MODE) ? "Trunk" : "Access");
        hsw_rcli_printf("%-7s", prof_word(p, PROF_DUPLEX) == 2 ? "Full" : "Half");
        uint32_t speed = prof_word(p, PROF_SPEED);
        // A speed of 1 means automatic, and 10, 100 and 1000 print as they are; other values, 0
        // included, print as Invalid.
        if (speed == 1)
            hsw_rcli_printf("%-8s", "Auto");
        else if (speed == 10 || speed == 100 || speed == 1000)
            hsw_rcli_printf("%-8d", (int)speed);
        else
            hsw_rcli_printf("%-8s", "Invalid");
        hsw_rcli_printf("%-s\n", tagged);
    }
}

int qk_show_system_profile(char *)
{
    uint32_t count = 0, n = 1;
    if (qk_dpa_call_indirect1(OP_GET_PROFILE_COUNT, 0, QK_DPA_FLAG_OUT, &count, sizeof count, &n) != 0)
        return 0;
    // Refuses a count whose data would not fit one call, which also keeps the byte product below
    // from overflowing. An empty list prints no heading either.
    if (count == 0 || count > QK_DPA_MAX_DATA_SIZE / PROFILE_SIZE)
        return 0;
    auto *buf = static_cast<uint8_t *>(calloc(count, PROFILE_SIZE));
    if (!buf)
        return 0;
    n = count * PROFILE_SIZE;
    // The table is printed only after a successful fetch, and the buffer is freed either way. The
    // command returns 0 even when a step failed.
    if (qk_dpa_call_indirect1(OP_GET_PROFILE_DATA, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, buf, 0, &n) == 0)
        display_profile(buf, count);
    free(buf);
    return 0;
}
