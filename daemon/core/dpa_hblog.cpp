// The heartbeat log: the last 50 heartbeat requests with their arrival
// times, printed once when the host goes headless and on request by the DPA
// command "show hb_log". Main thread only.
#include "core/dpa_hblog.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "aipc/dpa_aipc_platform.h"
#include "codec/hsw_mgr_msgs.h"
#include "dpa_call.h"
#include "core/dpa_cmd_handlers.h"
#include "qk_mactext.h"

namespace {

constexpr int HB_LOG_ENTRIES = 50;
constexpr int HB_HEADLESS_ENTRIES = 15;
constexpr uint16_t QK_OP_GET_CARD_SWITCH_UUID = 175;
constexpr uint32_t HB_UUID_SIZE = 48;

struct hb_log_entry_t {
    uint32_t time;  // seconds since the epoch; 0: empty
    hsw_mgr_dpa_heartbeat_req_t req;
};

hb_log_entry_t hb_log[HB_LOG_ENTRIES];
uint8_t hb_log_index;
int hb_headless;

const char *hb_role_name(uint32_t role)
{
    switch (role) {
    case 0:
        return "Standalone";
    case 1:
        return "DQK Master";
    case 2:
        return "DQK Slave";
    default:
        return "Unsupported Role";
    }
}

void hb_local_time(time_t t, char *buf, size_t size)
{
    struct tm tm;
    buf[0] = '\0';
    if (localtime_r(&t, &tm))
        strftime(buf, size, "%X", &tm);
}

void hb_rule(void) { printf("=====================================\n"); }

}  // namespace

void qk_dpa_log_hb(const void *request)
{
    hb_headless = 0;
    if (!request)
        return;
    hb_log_index = (uint8_t)((hb_log_index + 1) % HB_LOG_ENTRIES);
    hb_log_entry_t &e = hb_log[hb_log_index];
    e.time = (uint32_t)time(nullptr);
    memcpy(&e.req, request, sizeof e.req);
}

void qk_dpa_print_hb_logs(int count)
{
    if (count < 1)
        count = 1;
    if (count > HB_LOG_ENTRIES)
        count = HB_LOG_ENTRIES;
    int pos = count == HB_LOG_ENTRIES ? hb_log_index : hb_log_index - count;
    if (pos < 0)
        pos += HB_LOG_ENTRIES;
    int printed = 0;
    do {
        pos = (pos + 1) % HB_LOG_ENTRIES;
        const hb_log_entry_t &e = hb_log[pos];
        if (e.time == 0)
            continue;
        if (printed == 0)
            printf("No.           ReqID   Timestamp    CPM Role           MAC\n");
        char at[32], mac[24];
        hb_local_time((time_t)e.time, at, sizeof at);
        const uint8_t *m = e.req.cpm_id.mac.octet;
        qk_mac_format(mac, sizeof mac, m);
        printed++;
        printf("%2d %16llx %11s %11s %17s\n", printed, (unsigned long long)e.req.hb_id, at,
               hb_role_name(e.req.cpm_id.role), mac);
    } while (pos != hb_log_index && printed < count);
    if (printed == 0)
        printf("No heartbeat log found.\n");
    else if (printed < count)
        printf("\n Only %d heartbeat logs found.n", printed);
    fflush(stdout);
}

void qk_dpa_log_headless(void)
{
    if (hb_headless)
        return;
    hb_headless = 1;
    char at[32];
    hb_local_time(time(nullptr), at, sizeof at);
    hb_rule();
    printf("\n");
    printf("HSW has gone headless at %s. Printing upto 15 last heartbeats.\n", at);
    qk_dpa_print_hb_logs(HB_HEADLESS_ENTRIES);
    hb_rule();
    fflush(stdout);
}

int qssdpa_show_hb_log(char *args)
{
    printf("\n");
    hb_rule();
    printf("show hb_log %s.\n", args ? args : "");
    uint32_t card = 0, n = 1;
    qk_dpa_call_indirect1(QK_OP_GET_CARD_NUMBER, 0, QK_DPA_FLAG_OUT, &card, sizeof card, &n);
    printf("Card slot: %d\n", (int)card + 1);
    char uuid[HB_UUID_SIZE + 1];
    memset(uuid, 0, sizeof uuid);
    n = HB_UUID_SIZE;
    if (qk_dpa_call_indirect1(QK_OP_GET_CARD_SWITCH_UUID, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, uuid, 0, &n) ==
        QK_DPA_STATUS_OK)
        printf("UUID: %s\n", uuid);
    time_t now = time(nullptr);
    char when[32];
    printf("Command execution time: %s\n", ctime_r(&now, when) ? when : "");
    int count = HB_LOG_ENTRIES;
    if (args && *args) {
        char word[16] = "", value[32] = "";
        int words = sscanf(args, "%15s %31s", word, value);
        if (strcasecmp(word, "last") != 0) {
            printf("Invalid arguments (%s) to command \"show hb_log\"\n", args);
            hb_rule();
            printf("\n");
            fflush(stdout);
            return 0;
        }
        if (words < 2) {
            printf("Value not specified for 'last' parameter of the command.\n");
            hb_rule();
            printf("\n");
            fflush(stdout);
            return 0;
        }
        unsigned long v = strtoul(value, nullptr, 0);
        if (v == 0) {
            printf("Zero heart beat logs are requested to be displayed\n");
            hb_rule();
            printf("\n");
            fflush(stdout);
            return 0;
        }
        if (v > (unsigned long)HB_LOG_ENTRIES) {
            printf("Invalid last value (%s) passed to command \"show hb_log [last<last>]\"\n", value);
            printf("Logs can be displayed for last 50 heartbeats only.\n");
            v = HB_LOG_ENTRIES;
        }
        count = (int)v;
    }
    printf("Trying to retrieve last %d heart beat logs.\n", count);
    qk_dpa_print_hb_logs(count);
    hb_rule();
    printf("\n");
    fflush(stdout);
    return 0;
}
