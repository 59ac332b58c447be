// Supervisor type and API version from the supervisor version string, the av
// mark, and the host's side of a supervisor upgrade.
#include <cctype>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "qk_cpminfo_api.h"
#include "dpa_call.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "framework/qk_framework_log.h"

namespace {

constexpr uint32_t V1_COMPARE_LEN = 11;

// The supervisor version string (key 1), terminated; false when unread.
bool read_cpm_version(char (&buf)[QK_CPM_VERSION_SIZE])
{
    memset(buf, 0, sizeof buf);
    uint32_t count = sizeof buf;
    if (qk_dpa_call_indirect1(QK_OP_GET_CARD_VERSION, 1, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, buf, 0, &count) !=
        QK_DPA_STATUS_OK) {
        CPM_LOG(QKDEBUG_ERROR, "Could not get Card Version from DP");
        return false;
    }
    buf[sizeof buf - 1] = 0;
    return true;
}

qk_cpm_info_t *av_record(void)
{
    qk_cpm_info_t *found = nullptr;
    qk_cpm_for_each(
        [](qk_cpm_info_t *rec, void *arg) {
            if (!(rec->flags & QK_CPM_FLAG_AV))
                return 0;
            *(qk_cpm_info_t **)arg = rec;
            return 1;
        },
        &found);
    return found;
}

uint32_t set_upgrade_stage(uint32_t stage)
{
    uint32_t count = 1;
    return qk_dpa_call_indirect1(QK_OP_SET_UPGRADE_STAGE, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &stage, sizeof stage,
                                 &count);
}

}  // namespace

int32_t qk_get_cpm_type(void)
{
    char v[QK_CPM_VERSION_SIZE];
    if (!read_cpm_version(v))
        return -1;
    CPM_LOG(QKDEBUG_DEBUG, "Got HSW Version : %s", v);
    const char *s = strchr(v, 'S');
    const char *vv = strchr(v, 'V');
    if (s) {
        CPM_LOG(QKDEBUG_DEBUG, "String matched with 'S'");
        if (vv && vv == s + 1) {
            CPM_LOG(QKDEBUG_DEBUG, "String matched with 'SV'");
            return QK_CPM_TYPE_TQL;
        }
    } else if (strchr(v, 'N')) {
        CPM_LOG(QKDEBUG_DEBUG, "String matched with 'N'");
        return QK_CPM_TYPE_WKN;
    }
    CPM_LOG(QKDEBUG_DEBUG, "Could not get CPM Type from CPM Version %s: assuming TQL", v);
    return QK_CPM_TYPE_TQL;
}

int32_t qk_get_pri_cpm_api(void)
{
    char v[QK_CPM_VERSION_SIZE];
    if (!read_cpm_version(v))
        return QK_CPM_API_UNKNOWN;
    char word[QK_CPM_VERSION_SIZE] = {};
    for (size_t i = 0; i < sizeof word - 1 && v[i] && !isspace((unsigned char)v[i]); i++)
        word[i] = v[i];
    CPM_LOG(QKDEBUG_DEBUG, "Extracted CPM Version %s", word);
    return strncmp(word, QK_CPM_V1_RELEASE, V1_COMPARE_LEN) == 0 ? QK_CPM_API_V1 : QK_CPM_API_V0;
}

int32_t qk_get_cpm_api_version(const uint8_t *mac)
{
    if (!mac)
        return QK_CPM_API_UNKNOWN;
    uint8_t pri[6], sec[6];
    qk_get_pri_cpm_mac(pri);
    qk_get_sec_cpm_mac(sec);
    if (memcmp(mac, pri, 6) == 0)
        return qk_get_pri_cpm_api();
    if (memcmp(mac, sec, 6) == 0)
        return QK_CPM_API_V0;
    const qk_cpm_info_t *av = av_record();
    if (av && memcmp(av->mac, mac, 6) == 0)
        return QK_CPM_API_V1;
    return QK_CPM_API_UNKNOWN;
}

int qk_is_av_cpm_present(uint8_t *mac_out)
{
    const qk_cpm_info_t *av = av_record();
    if (!av)
        return 0;
    if (mac_out)
        memcpy(mac_out, av->mac, 6);
    return 1;
}

int qk_hsw_in_av_mode(void)
{
    return qk_get_pri_cpm_api() == QK_CPM_API_V1 || qk_is_av_cpm_present(nullptr) == 1 ? 1 : 0;
}

int qk_is_av_and_bl_cpm_present(void)
{
    struct walk {
        uint8_t pri[6], sec[6];
        bool av, bl;
    } w = {};
    qk_get_pri_cpm_mac(w.pri);
    qk_get_sec_cpm_mac(w.sec);
    qk_cpm_for_each(
        [](qk_cpm_info_t *rec, void *arg) {
            auto *w = (walk *)arg;
            if ((rec->flags & QK_CPM_FLAG_AV) && memcmp(rec->mac, w->pri, 6) == 0)
                w->av = true;
            if (!(rec->flags & QK_CPM_FLAG_AV) && memcmp(rec->mac, w->sec, 6) == 0)
                w->bl = true;
            return 0;
        },
        &w);
    return w.av && w.bl ? 1 : 0;
}

int qk_upgrade_start(void)
{
    uint32_t st = set_upgrade_stage(1);
    if (st != QK_DPA_STATUS_OK)
        CPM_LOG(QKDEBUG_ERROR, "Error in setting Upgrade stage to start");
    return (int)st;
}

int qk_is_upgrade_in_progress(void)
{
    uint32_t stage = 0, count = 1;
    if (qk_dpa_call_indirect1(QK_OP_GET_UPGRADE_STAGE, 0, QK_DPA_FLAG_OUT, &stage, sizeof stage, &count) !=
        QK_DPA_STATUS_OK) {
        CPM_LOG(QKDEBUG_ERROR, "Error in getting upgrade stage");
        return 0;
    }
    qk_hsw_rt_info.upgrade_in_progress = stage == 1 ? 1 : 0;
    return (int)qk_hsw_rt_info.upgrade_in_progress;
}

void qk_upgrade_cpm_mac(const uint8_t *mac)
{
    if (!mac) {
        CPM_LOG(QKDEBUG_WARNING, "Upgrade CPM MAC is NULL");
        return;
    }
    qk_set_sec_cpm_mac(mac);
}

uint32_t qk_upgrade_complete(void)
{
    if (qk_get_pri_cpm_api() == QK_CPM_API_V1) {
        char empty[QK_CPM_VERSION_SIZE] = {};
        uint32_t count = sizeof empty;
        if (qk_dpa_call_indirect1(QK_OP_SET_CARD_VERSION, 1, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, empty, 0, &count) !=
            QK_DPA_STATUS_OK)
            CPM_LOG(QKDEBUG_ERROR, "Could not re-set Card CPM Version in DP");
    }
    uint8_t sec[6];
    qk_get_sec_cpm_mac(sec);
    qk_set_sec_cpm_mac(nullptr);
    qk_set_pri_cpm_mac(sec);
    if (set_upgrade_stage(0) != QK_DPA_STATUS_OK)
        CPM_LOG(QKDEBUG_ERROR, "Failed to set upg stage to default");
    return qk_dpa_call_indirect_simple(QK_OP_STUN_REMOVE_SEC_CPM, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0);
}

int qk_upgrade_config_check(const uint8_t *mac)
{
    if (!mac)
        return 0;
    if (const qk_cpm_info_t *av = av_record())
        return memcmp(av->mac, mac, 6);
    if (qk_get_pri_cpm_api() == QK_CPM_API_V1) {
        uint8_t pri[6];
        qk_get_pri_cpm_mac(pri);
        return memcmp(pri, mac, 6) != 0 ? 1 : 0;
    }
    return 0;
}

int qk_cpm_is_config_owner_change_allowed(const uint8_t *mac, int skip)
{
    const qk_cpm_info_t *rec = qk_cpm_info_find(mac);
    if (!rec)
        return 0;
    uint32_t active = qk_get_active_cpm_connections();
    if (active == 0)
        return 0;
    if (!skip && qk_upgrade_config_check(mac) != 0)
        return 0;
    return active == 1 || rec->role == QK_CPM_ROLE_DQK_MASTER ? 1 : 0;
}
