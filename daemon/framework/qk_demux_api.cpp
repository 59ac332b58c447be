// The demultiplexer: fan-out of host notifications to the connected
// supervisors through the API table of each one's version.
#include "qk_demux_api.h"

#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "qk_cpminfo_api.h"
#include "dpa_call.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "framework/qk_framework_log.h"

const qk_demux_api_info_t *api_info_tbl[QK_DEMUX_API_VERSIONS];

namespace {

constexpr uint32_t MAX_CONNECTED = 2;

// How a fan-out reports: the text for a supervisor of no known version
// (none: skipped silently), and whether it logs its progress.
struct fan_out_texts {
    const char *bad_version;
    bool progress;
};

// Calls send for each connected supervisor of a registered version; send
// checks its own slot of the table.
template <class Send>
int fan_out(const char *fn, fan_out_texts texts, int32_t filter, Send send)
{
    uint8_t macs[MAX_CONNECTED][6];
    uint32_t n = 0;
    if (qk_get_cpm_mac_info(macs, &n) != 0) {
        DEMUX_LOG(QKDEBUG_ERROR, "DPA_INVALID_ARG %s : Could not get CPM MAC Info", fn);
        return -1;
    }
    if (texts.progress) {
        DEMUX_LOG(QKDEBUG_ERROR, "DPA_INTERNAL_WARN cpm mac info is fine");
        DEMUX_LOG(QKDEBUG_ERROR, "DPA_INTERNAL_WARN num_conns is %d", (int)n);
    }
    if (n == 0) {
        DEMUX_LOG(QKDEBUG_DEBUG, "%s : No CPMS to notify", fn);
        return 0;
    }
    for (uint32_t i = 0; i < n; i++) {
        int32_t v = qk_get_cpm_api_version(macs[i]);
        if (texts.progress)
            DEMUX_LOG(QKDEBUG_ERROR, "DPA_INTERNAL_WARN api_version is %d", (int)v);
        if (v < 0 || v >= (int32_t)QK_DEMUX_API_VERSIONS) {
            if (texts.bad_version)
                DEMUX_LOG(QKDEBUG_ERROR, texts.bad_version, fn, qk_print_mac(macs[i]));
            continue;
        }
        if (filter != (int32_t)QK_DEMUX_API_FILTER_ALL && filter >= 0 && v != filter)
            continue;
        const qk_demux_api_info_t *info = api_info_tbl[v];
        if (!info) {
            qk_assert_bad_final("(info = api_info_tbl[api_version]) != NULL", __FILE__, __LINE__, fn);
            DEMUX_LOG(QKDEBUG_ERROR, "DPA_INTERNAL_ERR %s %d QK_ASSERT FAILURE", fn, __LINE__);
            continue;
        }
        send(info, macs[i]);
    }
    return 0;
}

constexpr fan_out_texts BAD_VERSION = {"DPA_INVALID_ARG %s : Invalid API version for %s", false};

int att_notify(const char *fn, void *record, const uint8_t *mac, bool attach)
{
    (void)fn;
    int32_t v = qk_get_cpm_api_version(mac);
    if (attach)
        DEMUX_LOG(QKDEBUG_DEBUG, "Got API version %d", (int)v);
    if (v < 0 || v >= (int32_t)QK_DEMUX_API_VERSIONS) {
        DEMUX_LOG(QKDEBUG_ERROR, "DPA_INVALID_ARG Could not get API version for %s", qk_print_mac(mac));
        return -1;
    }
    uint32_t node = qk_get_dest_cpm_nodeid(nullptr, mac);
    const qk_demux_api_info_t *info = api_info_tbl[v];
    qk_demux_att_fn send = info ? (attach ? info->send_attach_pending : info->send_detach_pending) : nullptr;
    return send ? send(record, node) : -1;
}

}  // namespace

int qk_demux_api_register(const qk_demux_api_info_t *table)
{
    if (!table || table->api_version < 0 || table->api_version >= (int32_t)QK_DEMUX_API_VERSIONS ||
        api_info_tbl[table->api_version])
        return -1;
    api_info_tbl[table->api_version] = table;
    return 0;
}

void qk_demux_api_clear(void)
{
    memset(api_info_tbl, 0, sizeof api_info_tbl);
}

void qk_demux_send_nodeid_req(const uint8_t *mac)
{
    const char *fn = "qk_demux_send_nodeid_req";
    static const uint8_t zero[6] = {};
    const uint8_t *m = mac ? mac : zero;
    DEMUX_LOG(QKDEBUG_DEBUG, "%s mac: %s", fn, qk_print_mac(m));
    int32_t v = qk_get_cpm_api_version(m);
    uint32_t mode = 0, count = 1;
    if (qk_dpa_call_indirect1(QK_OP_GET_CARD_TUNNEL_MODE, 0, QK_DPA_FLAG_OUT, &mode, sizeof mode, &count) ==
            QK_DPA_STATUS_OK &&
        mode == QK_TUNNEL_MODE_L3) {
        v = QK_CPM_API_V0;
    } else if (v == QK_CPM_API_UNKNOWN) {
        DEMUX_LOG(QKDEBUG_ERROR, "DPA_INVALID_ARG API Verion invalid for %s", qk_print_mac(m));
        return;
    }
    const qk_demux_api_info_t *info = v >= 0 && v < (int32_t)QK_DEMUX_API_VERSIONS ? api_info_tbl[v] : nullptr;
    if (!info || !info->send_nodeid_req) {
        DEMUX_LOG(QKDEBUG_ERROR, "DPA_INVALID_ARG Send NODEID Callback does not exist for API %d", (int)v);
        return;
    }
    info->send_nodeid_req();
}

int qk_demux_send_attach_pending_notify(void *record, const uint8_t *mac)
{
    return att_notify("qk_demux_send_attach_pending_notify", record, mac, true);
}

int qk_demux_send_detach_pending_notify(void *record, const uint8_t *mac)
{
    return att_notify("qk_demux_send_detach_pending_notify", record, mac, false);
}

int qk_demux_check_n_send_cpm_heartbeat(uint32_t *last)
{
    if (!last)
        return -1;
    uint32_t now = qk_cpm_now();
    if ((int32_t)(now - *last) <= 0) {
        DEMUX_LOG(QKDEBUG_DEBUG, "No need to send CPM Heartbeat");
        return 0;
    }
    *last = now;
    return fan_out("qk_demux_check_n_send_cpm_heartbeat", BAD_VERSION, (int32_t)QK_DEMUX_API_FILTER_ALL,
                   [](const qk_demux_api_info_t *info, const uint8_t *mac) {
                       if (info->send_heartbeat)
                           info->send_heartbeat(qk_get_dest_cpm_nodeid(nullptr, mac));
                   });
}

int qk_demux_send_smac_new_learn_notify(void *entry, uint32_t filter)
{
    return fan_out("qk_demux_send_smac_new_learn_notify", BAD_VERSION, (int32_t)filter,
                   [entry](const qk_demux_api_info_t *info, const uint8_t *mac) {
                       if (info->send_smac_new_learn)
                           info->send_smac_new_learn(entry, qk_get_dest_cpm_nodeid(nullptr, mac));
                   });
}

int qk_demux_send_vmotion_event_notify(uint32_t kind, uint32_t port, uint32_t first, const char *text,
                                       uint32_t second)
{
    return fan_out("qk_demux_send_vmotion_event_notify", {"DPA_INVALID_ARG %s :i Invalid API version for %s", false},
                   (int32_t)QK_DEMUX_API_FILTER_ALL, [&](const qk_demux_api_info_t *info, const uint8_t *mac) {
                       if (info->send_vmotion_event)
                           info->send_vmotion_event(kind, port, (uint8_t)first, text, (uint8_t)second,
                                                    qk_get_dest_cpm_nodeid(nullptr, mac));
                   });
}

int qk_demux_send_link_notif(void)
{
    uint32_t pos = 0;
    return fan_out("qk_demux_send_link_notif", {nullptr, false}, (int32_t)QK_DEMUX_API_FILTER_ALL,
                   [&pos](const qk_demux_api_info_t *info, const uint8_t *mac) {
                       pos++;
                       if (!info->send_link_notif)
                           return;
                       if (!qk_cpm_info_find(mac))
                           DEMUX_LOG(QKDEBUG_ERROR, "DPA_INVALID_ARG %s: Cannot get cpm_info for cpm in %d",
                                     "qk_demux_send_link_notif", (int)pos);
                   });
}

int qk_demux_send_smac_aged_notify(void *entry)
{
    const char *fn = "qk_demux_send_smac_aged_notify";
    DEMUX_LOG(QKDEBUG_ERROR, "DPA_INTERNAL_WARN in %s", fn);
    return fan_out(fn, {BAD_VERSION.bad_version, true}, (int32_t)QK_DEMUX_API_FILTER_ALL,
                   [entry](const qk_demux_api_info_t *info, const uint8_t *mac) {
                       if (!info->send_smac_aged)
                           return;
                       uint32_t node = qk_get_dest_cpm_nodeid(nullptr, mac);
                       DEMUX_LOG(QKDEBUG_ERROR, "DPA_INTERNAL_WARN cpm nodeid is %d", (int)node);
                       info->send_smac_aged(entry, node);
                   });
}
