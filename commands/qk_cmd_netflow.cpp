// NetFlow commands: the monitors of the lookup table with their cache
// settings, the counters of the data path's NetFlow sessions, status
// codes, packet path, packet store and cache, and the ports carrying
// monitors; each pages for the supervisor's remote command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"
#include "qk_cmd_netflow.h"

namespace {

enum : uint16_t {
    OP_NEXT_VALID_PORT = 25,
    OP_GET_MONITOR = 291,
    OP_GET_INTERFACE = 292,
    OP_SESSION_STATS = 293,
    OP_NEXT_MONITOR = 376,
    OP_LOOKUP_TABLE = 469,
};
constexpr uint32_t MON_LEN = 100, INTF_LEN = 156, STATS_LEN = 780, FIRST = 65535, NO_PORT = 0xffffffffu;
constexpr uint32_t COUNTERS = 97;
static_assert(4 + 8 * COUNTERS == STATS_LEN);

const char *const FNF_STATUS[] = {
    "FNF_STATUS_SUCCESS", "FNF_STATUS_FAILURE", "FNF_STATUS_MEM_FAIL", "FNF_STATUS_INV_ARG",
    "FNF_STATUS_INV_TIMER", "FNF_STATUS_INV_TIMER_VALUE", "FNF_STATUS_INV_REFRESHER",
    "FNF_STATUS_INV_REFRESH_VALUE", "FNF_STATUS_ALREADY_EXISTS", "FNF_STATUS_DOESNT_EXIST",
    "FNF_STATUS_NOT_REGISTERED", "FNF_STATUS_NOT_INITIALISED", "FNF_STATUS_COUNLDNT_SEND", "FNF_STATUS_IN_USE",
    "FNF_STATUS_MAX_DESTINATIONS", "FNF_STATUS_EXPORTER_NOT_ACTIVATED", "FNF_STATUS_MAX_EXPORTERS",
    "FNF_STATUS_MAX_MONITORS", "FNF_STATUS_WALK_ABORTED", "FNF_STATUS_PERMANENT", "FNF_STATUS_PERMANENT_FULL",
    "FNF_STATUS_LOCKED", "FNF_STATUS_NOT_LOCKED", "FNF_STATUS_NOT_HASHED", "FNF_STATUS_NO_FREE_FLOWS",
    "FNF_STATUS_BEING_DELETED", "FNF_STATUS_DELETED", "FNF_STATUS_NO_FLOW_DEF", "FNF_STATUS_INV_FLOW_DEF",
    "FNF_STATUS_FIELD_UNSUPPORTED", "FNF_STATUS_FIELD_UNAVAILABLE", "FNF_STATUS_CANT_START_PROT_STATS",
    "FNF_STATUS_SAMPLER", "FNF_STATUS_NO_SAMPLER", "FNF_STATUS_SAMPLER_INCOMPLETE_CONFIG",
    "FNF_STATUS_SAMPLER_NOT_UPDATED", "FNF_STATUS_FULL", "FNF_STATUS_NO_CEF", "FNF_STATUS_ASYNC",
    "FNF_STATUS_TOO_LARGE", "FNF_STATUS_INV_FEAT_POINT",
};
static_assert(std::size(FNF_STATUS) == 41);

const char *const CACHE_TYPE[] = {"INVALID", "normal", "permanent", "immediate", "workspace", "MAX"};

// Labels of counters 0-20 and 62-96.
const char *const SESSION[] = {"Session Opens", "Session Verify", "Session Commit", "Session Abort",
                               "Session Add Monitor", "Session Del Monitor", "Get Cache stats", "Get CPU stats",
                               "Show Cache", "Ager Polls", "Module Cleanup"};
const char *const SESSION_FAIL[] = {"Opens Failures", "Verify Failures", "Commit Failures", "Abort Failures",
                                    "Add Monitor Failures", "Del Monitor Failures", "Get Cache stats Failures",
                                    "Get CPU stats Failures", "Show Cache Failures", "Ager Polls Failures"};
const char *const PACKET_PATH[] = {
    "No Free Flows", "Lost Flows", "Ingress Pak Store Missing", "Ingress Feature Store Missing",
    "Ingress Permanent Full", "Ingress Memory Failure", "Ingress Multicast Packets", "Ingress Non-IP Packets",
    "Ingress Lock Failure", "Ingress Policy not found", "Post Ingress Pak Store Missing",
    "Post Ingress Feature Store Missing", "Post Ingress Permanent Full", "Post Ingress Multicast Packets",
    "Post Ingress Non-IP Packets", "Post Ingress Lock Failure", "Post Ingress Policy not found",
    "Egress Permanent Full", "Egress Memory Failure", "Egress Multicast Packets", "Egress Non-IP Packets",
    "Egress Lock Failure", "Egress Policy not found"};
const char *const PAK_STORE[] = {"Client Ref In Use", "Client Ref Null", "Pak Ref Null", "Alloc Client Ref Null",
                                 "Clear Client Ref Null", "Alloc Fail", "Central Info Mismatch"};
const char *const CACHE[] = {"No Free Entry", "Being Deleted", "Emergency Age Failure", "Normal Ager Failure",
                             "No Ager Offset"};
static_assert(std::size(SESSION) == 11 && std::size(SESSION_FAIL) == 10 && std::size(PACKET_PATH) == 23 &&
              std::size(PAK_STORE) == 7 && std::size(CACHE) == 5);

uint32_t word(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The cursor after "cookie" for the remote command line: 0 and *value, 1
// when the argument is not a cookie (nothing printed), -1 for "cookie"
// without a word (the error printed).
int cookie(const char *args, uint32_t *value, const char *error = "Error : no cookie param received \n")
{
    if (!args || strncmp(args, "cookie", 6) != 0)
        return 1;
    const char *p = args + 6;
    while (*p == ' ' || *p == '\t')
        p++;
    if (!qk_cmd_number(p, "cookie", 0, UINT32_MAX, value)) {
        hsw_rcli_printf("%s", error);
        return -1;
    }
    return 0;
}

void counters(const uint8_t *rec, uint32_t first, const char *const *labels, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        uint64_t v;
        memcpy(&v, rec + 4 + 8 * (first + i), 8);
        hsw_rcli_printf("%36s: %llu\n", labels[i], (unsigned long long)v);
    }
}

}  // namespace

const char *get_str_fnf_status(uint32_t status)
{
    return status < std::size(FNF_STATUS) ? FNF_STATUS[status] : "Invalid status";
}

const char *get_str_cache_type(uint32_t type)
{
    return type < std::size(CACHE_TYPE) ? CACHE_TYPE[type] : "INVALID";
}

int qk_nf_show_monitor(char *args)
{
    uint32_t cursor = FIRST;
    // The supervisor's first page comes without an argument; a later one
    // names the last monitor shown as its cookie.
    if (hsw_rcli_fromdpa && args && *args && cookie(args, &cursor) != 0)
        return -1;
    uint32_t table = 0, count = 1;
    if (qk_dpa_call_indirect1(OP_LOOKUP_TABLE, 0, QK_DPA_FLAG_OUT, &table, sizeof table, &count) != 0)
        return -1;
    for (;;) {
        uint32_t next = cursor;
        count = 1;
        if (qk_dpa_call_indirect1(OP_NEXT_MONITOR, table, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &next, sizeof next,
                                  &count) != 0) {
            if (hsw_rcli_fromdpa)
                hsw_rcli_more_output = 0;
            return 0;
        }
        cursor = next;
        uint8_t m[MON_LEN] = {};
        memcpy(m + 4, &next, 4);
        count = 1;
        if (qk_dpa_call_indirect1(OP_GET_MONITOR, table, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, m, sizeof m, &count) != 0)
            continue;
        char name[65] = {};
        memcpy(name, m + 8, 64);
        const char *state = word(m + 84) == 0 ? "not allocated" : word(m + 88) ? "being_deleted" : "allocated";
        hsw_rcli_printf("Flow Monitor %s:\n", name);
        hsw_rcli_printf("\tTable ID  : %d\n", (int)table);
        hsw_rcli_printf("\tMonitor ID: %d\n", (int)word(m + 4));
        hsw_rcli_printf("\tUse Count: %d\n", (int)word(m + 72));
        hsw_rcli_printf("\tInactive Timeout: %d\n", (int)word(m + 92));
        hsw_rcli_printf("\tActive Timeout: %d\n", (int)word(m + 96));
        hsw_rcli_printf("\tCache Type: %s\n", get_str_cache_type(word(m + 76)));
        hsw_rcli_printf("\tCache State: %s\n", state);
        if (hsw_rcli_fromdpa) {
            hsw_rcli_more_output = word(m + 4);
            return 0;
        }
    }
}

int qk_nf_show_stats(char *args)
{
    uint32_t page = 5;
    if (hsw_rcli_fromdpa) {
        page = 1;
        if (cookie(args, &page) < 0)
            return -1;
    }
    uint8_t rec[STATS_LEN] = {};
    uint32_t count = 1;
    bool read = qk_dpa_call_indirect1(OP_SESSION_STATS, 0, QK_DPA_FLAG_OUT, rec, sizeof rec, &count) == 0;
    if (read && (page == 1 || page == 5)) {
        hsw_rcli_printf("Netflow DPA-DP Session statistics:\n");
        counters(rec, 0, SESSION, std::size(SESSION));
        hsw_rcli_printf("\nNetflow DPA-DP Session Failure statistics:\n");
        counters(rec, 11, SESSION_FAIL, std::size(SESSION_FAIL));
        if (hsw_rcli_fromdpa) {
            hsw_rcli_more_output = 2;
            return 0;
        }
    }
    if (read && (page == 2 || page == 5)) {
        for (uint32_t c = 0; c < std::size(FNF_STATUS); c++) {
            uint64_t v;
            memcpy(&v, rec + 4 + 8 * (21 + c), 8);
            if (v)
                hsw_rcli_printf("%36s: %llu\n", get_str_fnf_status(c), (unsigned long long)v);
        }
        if (hsw_rcli_fromdpa) {
            hsw_rcli_more_output = 3;
            return 0;
        }
    }
    if (read && (page == 3 || page == 5)) {
        hsw_rcli_printf("\nNetflow Packet Path Failure statistics:\n");
        counters(rec, 62, PACKET_PATH, std::size(PACKET_PATH));
        if (hsw_rcli_fromdpa) {
            hsw_rcli_more_output = 4;
            return 0;
        }
    }
    if (read && (page == 4 || page == 5)) {
        hsw_rcli_printf("\nNetflow Packet Store Failure statistics:\n");
        counters(rec, 85, PAK_STORE, std::size(PAK_STORE));
        hsw_rcli_printf("\nNetflow Cache failure statistics:\n");
        counters(rec, 92, CACHE, std::size(CACHE));
    }
    if (hsw_rcli_fromdpa)
        hsw_rcli_more_output = 0;
    return 0;
}

int qk_nf_show_interface(char *args)
{
    uint32_t ltl = NO_PORT;
    if (hsw_rcli_fromdpa && cookie(args, &ltl, "Error : no cookie param received ") < 0)
        return -1;
    for (;;) {
        uint32_t next = 0, count = 1;
        if (qk_dpa_call_indirect1(OP_NEXT_VALID_PORT, ltl, QK_DPA_FLAG_OUT, &next, sizeof next, &count) != 0 ||
            (ltl != NO_PORT && next <= ltl))
            break;
        ltl = next;
        uint8_t r[INTF_LEN] = {};
        count = 1;
        if (qk_dpa_call_indirect1(OP_GET_INTERFACE, ltl, QK_DPA_FLAG_OUT, r, sizeof r, &count) != 0 ||
            word(r + 8) != 1)
            continue;
        hsw_rcli_printf("Interface: LTL%d\n", (int)word(r + 4));
        // Input at 16 (forward reference at 80), output at 88 (152).
        for (uint32_t at : {16u, 88u}) {
            char name[65] = {};
            memcpy(name, r + at, 64);
            if (!name[0])
                continue;
            hsw_rcli_printf(word(r + at + 64) ? "\tMonitor: %s(forward reference)\n" : "\tMonitor: %s\n", name);
            hsw_rcli_printf(at == 16 ? "\tDirection: Input\n" : "\tDirection: Output\n");
        }
        if (hsw_rcli_fromdpa) {
            hsw_rcli_more_output = ltl;
            return 0;
        }
    }
    if (hsw_rcli_fromdpa)
        hsw_rcli_more_output = 0;
    return 0;
}
