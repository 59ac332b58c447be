// The OpFlex policy in the data path until it is built: the EPP, EPCP,
// domain-definition and SPAN-group updates of the controller are logged and
// dropped; the EPP helpers the port agent calls make an access-port profile
// from a system profile's answer; the configuration bitsets, the domain
// definition and the local VLAN table hold nothing. Until the EPP update is
// decoded, the EPP of an EPG may be handed in through the FIFO
// "/tmp/qwpactl" under the host root, one line each:
//
//   epp alias=A|eppdn=DN vlan=N    the EPP of an EPG: its profile, on VLAN N
//
// Main thread only.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_table.h"
#include "agents/port/qk_portagent.h"
#include "agents/port/qk_ppid.h"
#include "agents/port/qk_qwpa_sm.h"
#include "opflex/qk_qwpa_dispatch.h"
#include "opflex/qk_qwpa_later.h"
#include "opflex/qk_qwpa_svc.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "seams/dpa_seam.h"
#include "seams/qk_seams_log.h"
#include "uw/host_root.h"

DPA_SEAM_ABSENT("OpFlex policy in the data path");

namespace {

constexpr const char *QWPA_CTL_PATH = "/tmp/qwpactl";
constexpr size_t QWPA_CTL_TAKE_MAX = 16384;
int ctl_fd = -1;

void dropped(const char *what)
{
    QWPA_LOG(QKDEBUG_LOG, "%s: not built in this daemon; update dropped\n", what);
}

qk_profile_cfg *prof_of(const qk_attach_data_t *d)
{
    if (!d)
        return nullptr;
    return d->use_eppdn ? qk_find_prof_by_eppdn(d->eppdn) : qk_find_prof_by_alias(d->profile_alias);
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

// The FIFO: the daemon's own, written by nobody else.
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
        if (line.compare(0, 4, "epp ") == 0)
            answer_epp(line + " ");
        else
            QWPA_LOG(QKDEBUG_ERROR, "%s: bad line %s\n", "qk_qwpa_ctl_read", line.c_str());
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

void quill_moss_epp_update(opflex::OpflexPolicyMe *, uint32_t) { dropped("quill_moss_epp_update"); }
void quill_moss_epcp_update(opflex::OpflexPolicyMe *, uint32_t) { dropped("quill_moss_epcp_update"); }
void qk_qwpa_apply_dom_def(const void *) { dropped("qk_qwpa_process_dom_def"); }
void qk_span_store_srcgrp(const void *) { dropped("qk_span_store_srcgrp"); }
void qk_span_store_destgrp(const void *) { dropped("qk_span_store_destgrp"); }
void qk_apply_span_policies(void) {}
void qk_qwpa_request_useg_info(const qk_qwpa_port_trans_resp_t *) {}
void qk_qwpa_forget_domain_def(void) {}
int qk_qwpa_cfg_bm_init(void) { return 0; }
void qk_qwpa_cfg_bm_exit(void) {}
void qk_qwpa_free_all_local_vlan_entries(void) {}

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
