// The OpFlex policy agent's services to the port agent until it is built,
// over a controller stand-in: a port transition is handed to the stand-in at
// once (nothing leaves the host) under the port's sequence number, and the
// stand-in's answers are read from its FIFO "/tmp/qwpactl" under the host
// root, one line each:
//
//   ack MAC [eppdn=DN] [table=N] [seq=N]  accept the port's attach (by EPP DN)
//   nack MAC                       refuse it
//   detach-ack MAC                 answer the port's detach
//   epp alias=A|eppdn=DN vlan=N    the EPP of an EPG: its profile, on VLAN N
//   stale MAC                      the controller finds the endpoint stale
//
// An answer goes through the agent's own entry points (the port transition
// answer, the EPP download, the stale-endpoint report) with the sequence
// number the port holds, or the one the line gives. The later parts the
// agent's start and channel handling call (pending queue, attach resend,
// statistics report, domain definition, configuration bitsets, local VLAN
// table, policy updates) do nothing. Main thread only.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "opflex/qwpa_cfg.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_table.h"
#include "framework/qk_agent.h"
#include "opflex/qk_qwpa_port.h"
#include "opflex/qk_qwpa_svc.h"
#include "opflex/qk_qwpa_later.h"
#include "agents/port/qk_portagent.h"
#include "agents/port/qk_ppid.h"
#include "agents/port/qk_qwpa_sm.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uw/host_root.h"
#include "seams/qk_seams_log.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("policy controller");

namespace {

constexpr const char *QWPA_CTL_PATH = "/tmp/qwpactl";
constexpr size_t QWPA_CTL_TAKE_MAX = 16384;
constexpr uint32_t QWPA_RESEND_MIN_MS = 60000;
constexpr uint32_t QWPA_RESEND_RANGE_MS = 241000;
constexpr uint32_t QWPA_TRAN_ATTACH = 1;
constexpr uint32_t QWPA_TRAN_DETACH = 2;

uint32_t seq_counter = 1;
uint32_t xmit_slots;
uint32_t inval_seq_num_cnt;
uint32_t resend_cnt;
int ctl_fd = -1;

// Sequence numbers 0 and 1 mean "no transaction" and "waiting for an EPP".
uint32_t next_seq()
{
    if (++seq_counter < 2)
        seq_counter = 2;
    return seq_counter;
}

const char *mac_text(const uint8_t *m, char *buf, size_t n)
{
    snprintf(buf, n, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return buf;
}

// The port's attach or detach reaches the controller stand-in.
int send_transition(qk_attach_info *info, uint32_t opc)
{
    if (!info || !info->att_data)
        return -1;
    const qk_attach_data_t *d = info->att_data;
    uint32_t seq = next_seq();
    info->qwpa_tran_opc = opc;
    qk_qwpa_port_set_seq_num(info, seq);
    xmit_slots++;
    char m[18];
    QWPA_LOG(QKDEBUG_LOG, "%s ifindex 0x%x mac %s %s %s seq %u\n", opc == QWPA_TRAN_ATTACH ? "PORT-ATTACH" : "PORT-DETACH",
             info->if_index, mac_text(d->mac, m, sizeof m), d->use_eppdn ? "eppdn" : "alias",
             d->use_eppdn ? d->eppdn : d->profile_alias, seq);
    qk_port_rec_opflex_event(qk_get_ltl_from_attinfo(info),
                             opc == QWPA_TRAN_ATTACH ? QK_QWPA_TE_ATTACH_NOTIF_SENT : QK_QWPA_TE_DETACH_NOTIF_SENT);
    return 0;
}

int transition_timeout(void *arg)
{
    auto *info = static_cast<qk_attach_info *>(arg);
    qk_qwpa_port_transition_timeout_hdlr(info);
    return 0;
}

qk_profile_cfg *prof_of(const qk_attach_data_t *d)
{
    if (!d)
        return nullptr;
    return d->use_eppdn ? qk_find_prof_by_eppdn(d->eppdn) : qk_find_prof_by_alias(d->profile_alias);
}

bool parse_mac(const char *s, uint8_t *mac)
{
    unsigned v[6];
    if (!s || sscanf(s, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; i++) {
        if (v[i] > 0xff)
            return false;
        mac[i] = (uint8_t)v[i];
    }
    return true;
}

// The record of the MAC whose transition opc is outstanding (any, when
// the answer names its sequence number).
qk_attach_info *find_by_mac(const uint8_t *mac, uint32_t opc, bool any)
{
    for (qk_attach_info *i = attach_list.first; i; i = i->list.next)
        if (i->att_data && memcmp(i->att_data->mac, mac, 6) == 0 && i->qwpa_tran_opc == opc &&
            (any || i->qwpa_seq_num >= 2))
            return i;
    return nullptr;
}

// "key=value" words after the command: the value of key, or "".
std::string word(const std::string &line, const std::string &key)
{
    std::string k = " " + key + "=";
    size_t at = line.find(k);
    if (at == std::string::npos)
        return "";
    size_t from = at + k.size();
    return line.substr(from, line.find(' ', from) - from);
}

void answer_transition(const std::string &cmd, const std::string &line, const uint8_t *mac)
{
    bool detach = cmd == "detach-ack";
    std::string seq = word(line, "seq");
    qk_attach_info *i = find_by_mac(mac, detach ? QWPA_TRAN_DETACH : QWPA_TRAN_ATTACH, !seq.empty());
    if (!i) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: no outstanding %s for %s\n", "qk_qwpa_ctl_read", detach ? "detach" : "attach",
                 line.c_str());
        return;
    }
    static qk_qwpa_port_trans_resp_t resp;
    memset(&resp, 0, sizeof resp);
    resp.seq_num = seq.empty() ? i->qwpa_seq_num : (uint32_t)strtoul(seq.c_str(), nullptr, 0);
    resp.ifindex = i->if_index;
    memcpy(resp.mac, mac, 6);
    qk_qwpa_copy_text(resp.alias, i->att_data->profile_alias, sizeof resp.alias);
    resp.transitionStatus = cmd == "nack" ? 2 : 1;
    resp.isDetach = detach;
    std::string dn = word(line, "eppdn");
    if (detach && i->att_data->use_eppdn)
        dn = i->att_data->eppdn;
    qk_qwpa_copy_text(resp.eppdn, dn.c_str(), sizeof resp.eppdn);
    resp.useEppdn = !dn.empty();
    std::string table = word(line, "table");
    resp.tableId = table.empty() ? 0 : strtoull(table.c_str(), nullptr, 0);
    qk_qwpa_process_port_trans_resp(&resp, 0);
}

void answer_epp(const std::string &line)
{
    static qk_opflex_epp_spec spec;
    memset(&spec, 0, sizeof spec);
    std::string alias = word(line, "alias"), dn = word(line, "eppdn"), vlan = word(line, "vlan");
    if ((alias.empty() && dn.empty()) || vlan.empty()) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: bad EPP %s\n", "qk_qwpa_ctl_read", line.c_str());
        return;
    }
    qk_qwpa_copy_text(spec.alias, alias.c_str(), sizeof spec.alias);
    qk_qwpa_copy_text(spec.eppdn, dn.c_str(), sizeof spec.eppdn);
    spec.use_eppdn = alias.empty();
    spec.admin_state = 1;
    spec.port_mode = QK_PORT_MODE_ACCESS;
    spec.sw_mode = 2;
    spec.encap_type = 1;
    spec.encap_value = (uint32_t)strtoul(vlan.c_str(), nullptr, 0) & 0xffff;
    if (!qk_qwpa_add_vnic_prof(&spec)) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: profile of %s not made\n", "qk_qwpa_ctl_read", line.c_str());
        return;
    }
    qk_qwpa_process_epp_download(&spec);
}

void run_line(const std::string &line)
{
    std::string cmd = line.substr(0, line.find(' '));
    if (cmd == "epp") {
        answer_epp(line);
        return;
    }
    uint8_t mac[6];
    size_t sp = line.find(' ');
    std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1);
    if (!parse_mac(arg.c_str(), mac)) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: bad line %s\n", "qk_qwpa_ctl_read", line.c_str());
        return;
    }
    if (cmd == "ack" || cmd == "nack" || cmd == "detach-ack") {
        answer_transition(cmd, line + " ", mac);
    } else if (cmd == "stale") {
        for (qk_attach_info *i = attach_list.first; i; i = i->list.next)
            if (i->att_data && memcmp(i->att_data->mac, mac, 6) == 0 && (i->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE)) {
                qk_handle_stale_ep(i->if_index, mac);
                return;
            }
        QWPA_LOG(QKDEBUG_ERROR, "%s: no port for %s\n", "qk_qwpa_ctl_read", line.c_str());
    } else {
        QWPA_LOG(QKDEBUG_ERROR, "%s: bad line %s\n", "qk_qwpa_ctl_read", line.c_str());
    }
}

// The stand-in's FIFO: the daemon's own, written by nobody else.
int ctl_open()
{
    std::string path = hsw_host_path(QWPA_CTL_PATH);
    hsw_host_mkdirs(QWPA_CTL_PATH);
    for (int pass = 0; pass < 2; pass++) {
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & 022) == 0)
            return fd;
        if (fd >= 0)
            close(fd);
        if (pass == 0 && ((unlink(path.c_str()) != 0 && errno != ENOENT) || mkfifo(path.c_str(), 0700) != 0))
            return -1;
    }
    return -1;
}

}  // namespace

int qk_qwpa_ctl_read(void)
{
    if (ctl_fd < 0 && (ctl_fd = ctl_open()) < 0)
        return 0;
    std::string in;
    char buf[512];
    for (ssize_t r; in.size() < QWPA_CTL_TAKE_MAX && (r = read(ctl_fd, buf, sizeof buf)) > 0;)
        in.append(buf, (size_t)r);
    if (in.empty())
        return 0;
    int ran = 0;
    for (size_t at = 0; at < in.size();) {
        size_t nl = in.find('\n', at);
        std::string line = in.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? in.size() : nl + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0'))
            line.pop_back();
        if (line.empty())
            continue;
        QWPA_LOG(QKDEBUG_LOG, "%s: %s\n", "qk_qwpa_ctl_read", line.c_str());
        run_line(line);
        ran = 1;
    }
    return ran;
}

void qk_qwpa_ctl_close(void)
{
    if (ctl_fd >= 0)
        close(ctl_fd);
    ctl_fd = -1;
}

int qk_opflex_add_ep(qk_attach_info *info) { return send_transition(info, QWPA_TRAN_ATTACH) == 0 ? 1 : -1; }
int qk_opflex_add_reported_ep(qk_attach_info *) { return 0; }
int qk_opflex_add_tunnel_ep(qk_attach_info *) { return 0; }
int qk_opflex_remove_ep(qk_attach_info *info) { return send_transition(info, QWPA_TRAN_DETACH); }

int qk_qwpa_setup_for_epp(qk_attach_info *info, int changed)
{
    if (!info)
        return -1;
    xmit_slots++;
    if (changed)
        return send_transition(info, QWPA_TRAN_ATTACH);
    info->qwpa_seq_num = 1;
    uint32_t period_us = ((uint32_t)random() % QWPA_RESEND_RANGE_MS + QWPA_RESEND_MIN_MS) * 1000u;
    int rc = qk_qwpa_port_start_resend_timer(info->if_index, transition_timeout, period_us);
    if (rc != 0)
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to start alias EPP resend timer for ifindex 0x%x, alias %s\n",
                 "qk_qwpa_setup_for_epp", info->if_index, info->att_data ? info->att_data->profile_alias : "");
    return rc;
}

void qk_qwpa_port_transition_timeout_hdlr(qk_attach_info *info)
{
    if (!info)
        return;
    uint32_t if_index = info->if_index;
    qk_qwpa_port_event_rec_t rec = {info, nullptr, nullptr, 0};
    qk_qwpa_port_fsm(QK_PORT_QWPA_EVENT_QWPA_RETRY, &rec);
    info = qk_port_get_attach(if_index);
    if (!info)
        return;
    info->qwpa_resend_timer = 0;
    info->qwpa_resend_cnt++;
    resend_cnt++;
    send_transition(info, info->qwpa_tran_opc == QWPA_TRAN_DETACH ? QWPA_TRAN_DETACH : QWPA_TRAN_ATTACH);
}

int qk_qwpa_process_epp_download_per_intf(qk_attach_info *info)
{
    const char *fn = "qk_qwpa_process_epp_download_per_intf";
    if (!info)
        return -1;
    if (info->qwpa_seq_num != 1) {
        QWPA_LOG(QKDEBUG_DEBUG, "%s: Invalid EPP seqnum, not waiting for EPP", fn);
        return 0;
    }
    info->qwpa_seq_num = 0;
    if (info->att_data && !info->att_data->use_eppdn)
        qk_qwpa_release_xmit_slot();
    if (qk_qwpa_port_stop_resend_timer(info) != 0)
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to stop EPP resend timer for ifindex 0x%x, epg %s", fn, info->if_index,
                 info->att_data ? info->att_data->profile_alias : "");
    return 0;
}

void qk_qwpa_process_port_trans_resp(qk_qwpa_port_trans_resp_t *resp, uint32_t chan)
{
    const char *fn = "qk_qwpa_process_port_trans_resp";
    if (!resp)
        return;
    qk_attach_info *info = qk_port_get_attach(resp->ifindex);
    uint32_t ltl = qk_get_ltl_from_attinfo(info);
    int rc = qk_qwpa_port_check_reset_seq_num(info, resp->seq_num, chan);
    if (rc == 2) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid sequence number %u for ifindex 0x%x\n", fn, resp->seq_num, resp->ifindex);
        inval_seq_num_cnt++;
        qk_port_rec_opflex_event(ltl, QK_QWPA_TE_ACK_CB_BAD_SEQNUM);
        return;
    }
    if (rc == 0) {
        if (!info->vtep_ip)
            qk_qwpa_release_xmit_slot();
        if (qk_qwpa_port_stop_resend_timer(info) != 0)
            QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to stop resend timer for ifindex 0x%x", fn, resp->ifindex);
    }
    if (resp->isDetach) {
        qk_port_rec_opflex_event(ltl, QK_QWPA_TE_DETACH_ACK_RECV);
        qk_qwpa_port_process_detach_resp(resp);
    } else {
        qk_qwpa_port_process_attach_resp(resp);
    }
}

void qk_handle_stale_ep(uint32_t if_index, const uint8_t *mac)
{
    char m[18], e[18];
    qk_attach_info *info = qk_port_get_attach(if_index);
    if (!info || !info->att_data) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: No att_info for ifindex 0x%x mac %s\n", "qk_handle_stale_ep", if_index,
                 mac_text(mac, m, sizeof m));
        return;
    }
    if (memcmp(info->att_data->mac, mac, 6) != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "Bad mac for ifindex 0x%x mac %s exp %s\n", if_index, mac_text(mac, m, sizeof m),
                 mac_text(info->att_data->mac, e, sizeof e));
        return;
    }
    opflex_misc_stats.stale_ep_updates++;
    qk_qwpa_port_event_rec_t rec = {info, nullptr, nullptr, 0};
    qk_qwpa_port_fsm(QK_PORT_QWPA_EVENT_STALE_EP, &rec);
}

void qk_qwpa_request_useg_info(const qk_qwpa_port_trans_resp_t *) {}
void qk_qwpa_release_xmit_slot(void)
{
    if (xmit_slots)
        xmit_slots--;
}

// The profile of an EPP: access port on the spec's VLAN, admin up, its
// ppid entry's download complete. The encapsulation is kept for the port
// agent's lookups but not applied: the data path has no EPG record.
qk_profile_cfg *qk_qwpa_add_vnic_prof(qk_opflex_epp_spec *spec)
{
    if (!spec)
        return nullptr;
    const char *name = spec->use_eppdn ? spec->eppdn : spec->alias;
    qk_ppid_entry *e = nullptr;
    uint32_t ppid = qk_get_ppid(name, &e);
    if (!ppid)
        return nullptr;
    qk_profile_cfg *p = qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, ppid);
    if (!p && !(p = qk_alloc_add_profile(ppid)))
        return nullptr;
    p->flags = (p->flags | QK_CFG_FLAG_CHANGED) & ~QK_PROF_FLAG_STALE;
    qk_qwpa_copy_text(p->alias, spec->alias, sizeof p->alias);
    qk_qwpa_copy_text(p->eppdn, spec->eppdn, sizeof p->eppdn);
    p->cfg.admin_state = spec->admin_state;
    p->cfg.mode = spec->port_mode;
    p->cfg.epp_sw_mode = spec->sw_mode;
    p->cfg.epp_encap_type = spec->encap_type;
    p->cfg.epp_encap_val = spec->encap_value;
    for (uint32_t item : {QK_CFG_ADMIN_STATE, QK_CFG_PORT_MODE})
        p->present[item] = p->config_change[item] = 1;
    if (spec->encap_type == 1 && spec->encap_value >= 1 && spec->encap_value <= 4094) {
        p->cfg.access_vlan = (uint16_t)spec->encap_value;
        p->present[QK_CFG_ACCESS_VLAN] = p->config_change[QK_CFG_ACCESS_VLAN] = 1;
    }
    if (e)
        e->download_state = QK_PPID_DOWNLOAD_STATE_COMPLETE;
    qk_set_ppid_class(ppid, QK_QWPA_REQ_EPP);
    return p;
}

void qk_qwpa_build_epp_prof_from_sod(qk_opflex_epp_spec *spec, const qk_sys_prof_cfg_t *answer)
{
    if (!spec || !answer)
        return;
    spec->port_mode = (uint8_t)answer->port_mode;
    spec->sw_mode = (uint8_t)answer->sw_mode;
    spec->encap_type = (uint8_t)answer->cfg_type;
    spec->encap_value = answer->value;
    spec->admin_state = 1;
}

qk_qwpa_cfg_bm *qk_qwpa_cfg_bm_alloc(void)
{
    auto *bm = static_cast<qk_qwpa_cfg_bm *>(calloc(1, sizeof(qk_qwpa_cfg_bm)));
    if (bm)
        bm->size = QK_QWPA_CFG_BM_SZ;
    return bm;
}
void qk_qwpa_cfg_bm_free(qk_qwpa_cfg_bm *bm) { free(bm); }

int qk_qwpa_get_encap_info(const qk_attach_data_t *data, uint32_t *type, uint32_t *value)
{
    qk_profile_cfg *p = prof_of(data);
    if (!p || !type || !value || (p->cfg.epp_encap_type != 1 && p->cfg.epp_encap_type != 2))
        return -1;
    *type = p->cfg.epp_encap_type;
    *value = p->cfg.epp_encap_type == 1 ? (p->cfg.epp_encap_val & 0xffff) : p->cfg.epp_encap_val;
    return 0;
}

int qk_qwpa_send_request(uint32_t, void *, int, int) { return 1; }
int qk_qwpa_is_elem_in_pending_q(uint32_t, uint32_t, uint32_t *notif_opc)
{
    if (notif_opc)
        *notif_opc = 0;
    return 0;
}
void qk_qwpa_cleanup_opflex_ppid_entry(qk_ppid_entry *) {}
uint32_t qk_qwpa_get_global_inval_seq_num_cnt(void) { return inval_seq_num_cnt; }
uint32_t qk_qwpa_get_global_resend_cnt(void) { return resend_cnt; }

// The later parts of the agent.
uint32_t qk_qwpa_remove_profiles_from_pending_q(void) { return 0; }
void qk_qwpa_dequeue_elem_from_pending_q(void) {}
void qk_qwpa_cleanup_pending_q(void) {}
uint32_t qk_qwpa_pending_attach_count(void) { return 0; }
uint32_t qk_qwpa_pending_other_count(void) { return 0; }
void qk_opflex_resend_attaches(void) {}
void qk_qwpa_audit_ports(void) {}
void qk_qwpa_start_stats_report_timer(void) {}
void qk_qwpa_stop_stats_report_timer(void) {}
void qk_qwpa_forget_domain_def(void) {}
void qk_opflex_set_bpdu_config(int) {}
int qk_qwpa_cfg_bm_init(void) { return 0; }
void qk_qwpa_cfg_bm_exit(void) {}
void qk_qwpa_free_all_local_vlan_entries(void) {}
int quill_moss_policy_update(int, opflex::OpflexPolicyMe *) { return 0; }
