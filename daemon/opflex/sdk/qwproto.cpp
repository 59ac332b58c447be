// The protocol object and the switch unit. One "_dummy" switch: its first
// controller is the discovery target the host set; discovery replaces it by
// the discovered "tcp:" or "ssl:" targets; a rediscovery puts it back. The
// management listener "punix:RUNDIR/NAME.mgmt" is a service of every
// controller set before discovery completes. Main thread only.
#include "opflex/sdk/qwproto.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "opflex/sdk/dconn.h"
#include "opflex/sdk/opflex_api.h"
#include "opflex/sdk/opflex_codec.h"
#include "opflex/sdk/opflex_settings.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/logging.h"
#include "uw/host_root.h"

namespace opflex {

namespace {

vlog_module qwproto_module = {"qwproto", -1};
vlog_module bridge_module = {"bridge", -1};
#define QLOG(LEVEL, ...) vlog(&qwproto_module, LEVEL, __VA_ARGS__)
#define BLOG(LEVEL, ...) vlog(&bridge_module, LEVEL, __VA_ARGS__)

constexpr int BAND_IN = 0;
constexpr int BAND_OUT = 1;
constexpr uint8_t CONTROLLER_DSCP = 48;
constexpr int DEFAULT_MAX_BACKOFF = 8;
constexpr int DEFAULT_PROBE = 5;
constexpr int MGMT_PROBE = 60;
constexpr unsigned RETRIGGER_LIMIT = 10;
constexpr const char *DUMMY = "_dummy";
constexpr int MAX_HOST_TARGETS = 16;
constexpr size_t MAX_TARGET_LEN = 511;

std::map<std::string, qwproto *> all_qwprotos;
qwproto_cfg_setup_fn dp_cfg_setup;
qwproto_host_state_fn host_state_setup;

struct ctrl_cfg {
    std::string target;
};
struct switch_cfg {
    std::string name;
    std::string type = "system";
    std::string fail_mode;  // empty: none
    std::vector<ctrl_cfg> controllers;
};
struct bridge_rec {
    std::string name;
    std::string type;
    switch_cfg *cfg;
    qwproto *qwp;
    bool discovery_complete;
    unsigned retrigger_count;
};

std::map<std::string, bridge_rec *> all_bridges;
const char *bridge_controller;
bridge_rec *dummy_br;
int br_non_dummy_count;
bool attach_dummy, detach_dummy, reconfigure_pending, reconfiguring, retrigger_disc;
bool create_once = true;
std::string qwp_targets[QWP_MAX_CONTROLLERS];
uint32_t qwp_num_controllers;
bool qwp_controller_addition_pending;
std::vector<switch_cfg *> cfgs;  // every configuration record made (freed at exit)

vlog_rate_limit unix_rl = VLOG_RATE_LIMIT_INIT(1, 5);

// ---- the protocol object ---------------------------------------------------------

qwproto_controller describe(const ctrl_cfg &c)
{
    qwproto_controller d{};
    d.target = c.target.c_str();
    d.max_backoff = DEFAULT_MAX_BACKOFF;
    d.probe_interval = DEFAULT_PROBE;
    d.band = BAND_IN;
    d.enable_async_msgs = true;
    d.rate_limit = 0;
    d.burst_limit = 0;
    d.dscp = CONTROLLER_DSCP;
    return d;
}

}  // namespace

int qwproto_create(const char *name, const char *type, qwproto **out)
{
    auto *p = static_cast<qwproto *>(xzalloc(sizeof(qwproto)));
    p->name = xstrdup(name);
    p->type = xstrdup(type && *type ? type : "system");
    p->mgr = connmgr_create(p, name, name);
    all_qwprotos[name] = p;
    *out = p;
    return 0;
}

void qwproto_destroy(qwproto *p)
{
    if (!p)
        return;
    QLOG(VLL_INFO, "%s: flushing all flows\n", p->name);
    QLOG(VLL_INFO, "%s: Ignore flushing all flows\n", p->name);
    connmgr_destroy(p->mgr);
    auto it = all_qwprotos.find(p->name);
    if (it != all_qwprotos.end() && it->second == p)
        all_qwprotos.erase(it);
    xfree(p->name);
    xfree(p->type);
    xfree(p);
}

int qwproto_delete(const char *, const char *)
{
    return EAFNOSUPPORT;
}

int qwproto_run(qwproto *p)
{
    connmgr_run(p->mgr, handle_opflex_message);
    return 0;
}

void qwproto_wait(qwproto *p)
{
    connmgr_wait(p->mgr, true);
}

int qwproto_run_fast(qwproto *) { return 0; }

void qwproto_set_controllers(qwproto *p, const qwproto_controller *controllers, size_t n)
{
    connmgr_set_controllers(p->mgr, controllers, n);
}

void qwproto_set_fail_mode(qwproto *p, int mode)
{
    connmgr_set_fail_mode(p->mgr, mode);
}

void qwproto_reconnect_controllers(qwproto *p)
{
    connmgr_reconnect(p->mgr);
}

bool qwproto_is_alive(const qwproto *p)
{
    return connmgr_has_controllers(p->mgr);
}

qwproto *qwproto_lookup(const char *name)
{
    auto it = all_qwprotos.find(name);
    return it == all_qwprotos.end() ? nullptr : it->second;
}

int qwproto_register_dp_cfg_setup(qwproto_cfg_setup_fn fn)
{
    dp_cfg_setup = fn;
    return 0;
}

int qwproto_register_host_state_setup(qwproto_host_state_fn fn)
{
    host_state_setup = fn;
    return 0;
}

bool handle_opflex_message(ofconn *conn, ofpbuf *msg)
{
    const char *fn = "handle_opflex_message";
    if (msg->size < IFM_HEADER_LEN) {
        QLOG(VLL_DBG, "%s: Discarding non-method message\n", fn);
        return true;
    }
    uint32_t length = ifm_hdr_length(msg->data);
    if (length <= 31) {
        QLOG(VLL_DBG, "%s: Discarding non-method message\n", fn);
        return true;
    }
    if ((uint64_t)length + IFM_HEADER_LEN != msg->size) {
        QLOG(VLL_INFO, "%s: message of %zu bytes with payload length %u dropped\n", fn, msg->size, length);
        return true;
    }
    int channel;
    if (conn && conn == ofconn_opflex)
        channel = 0;
    else if (conn && conn == ofconn_opflex_other)
        channel = 1;
    else {
        QLOG(VLL_INFO, "%s: message on ofconn %p, not a policy channel, dropped\n", fn, (void *)conn);
        return true;
    }
    QLOG(VLL_DBG, "%s: Got opflex message on ofconn %p(%p,%p,0) pl %p pls %d\n", fn, (void *)conn,
         (void *)ofconn_opflex, (void *)ofconn_opflex_other, (void *)(msg->data + IFM_HEADER_LEN), (int)length);
    opflexReceive(msg->data + IFM_HEADER_LEN, length, channel);
    return true;
}

void opflexReceive(const uint8_t *payload, uint32_t length, int channel)
{
    QLOG(VLL_DBG, "%s: pl %p pls %d\n", "opflexReceive", (const void *)payload, (int)length);
    opflexSetChannel(channel);
    void *me = opflexDeserialize(payload, length);
    if (!me) {
        QLOG(VLL_INFO, "%s: unable to allocate method\n", "opflexReceive");
        return;
    }
    callbackMe(me);
    destroyMe(me);
}

void qwproto_send(const uint8_t *payload, uint32_t length, int channel)
{
    const char *fn = "qwproto_send";
    if (!ofconn_opflex && !ofconn_opflex_other) {
        QLOG(VLL_INFO, "%s: ofconn_opflex/other is NULL, skipping send\n", fn);
        return;
    }
    ofconn *slots[2] = {ofconn_opflex, ofconn_opflex_other};
    for (int ch = 0; ch < 2; ch++) {
        if ((channel != ch && channel != -1) || !slots[ch])
            continue;
        ofpbuf *buf = nullptr;
        auto *h = static_cast<uint8_t *>(make_ifm_xid(length + IFM_HEADER_LEN, IFMP_TYPE_DATA, 0, &buf));
        memcpy(h + IFM_HEADER_LEN, payload, length);
        QLOG(ch == 0 ? VLL_DBG : VLL_INFO, "%s: Sending on %d opflex %p buf %p\n", fn, ch, (void *)slots[ch],
             (void *)buf);
        ofconn_send(slots[ch], buf, nullptr);
    }
}

// ---- the switch unit -------------------------------------------------------------

namespace {

// The run directory as a host path (Unix socket names are host paths).
std::string host_rundir(void)
{
    std::string dir = opflex_rundir(), root = hsw_host_root();
    if (!root.empty() && dir.compare(0, root.size(), root) == 0)
        dir.erase(0, root.size());
    return dir;
}

qwproto_controller mgmt_controller(const std::string &name, std::string *target)
{
    *target = std::string("punix:") + host_rundir() + "/" + name + ".mgmt";
    qwproto_controller d{};
    d.target = target->c_str();
    d.max_backoff = 0;
    d.probe_interval = MGMT_PROBE;
    d.band = BAND_OUT;
    d.enable_async_msgs = true;
    d.dscp = CONTROLLER_DSCP;
    return d;
}

// Path names equal with runs of "/" as one.
bool same_path(const char *a, const char *b)
{
    for (;;) {
        if (*a == '/' && *b == '/') {
            while (*a == '/')
                a++;
            while (*b == '/')
                b++;
            continue;
        }
        if (*a != *b)
            return false;
        if (!*a)
            return true;
        a++;
        b++;
    }
}

std::vector<const ctrl_cfg *> bridge_get_controllers(const bridge_rec *br)
{
    std::vector<const ctrl_cfg *> out;
    if (br->discovery_complete) {
        BLOG(VLL_DBG, "%s: %s Skipping discovery already complete\n", "bridge_get_controllers", br->name.c_str());
        return out;
    }
    const auto &cs = br->cfg->controllers;
    if (cs.size() == 1 && cs[0].target == "none")
        return out;
    if (!cs.empty())
        BLOG(VLL_DBG, "Found controller[0] %s\n", cs[0].target.c_str());
    for (const ctrl_cfg &c : cs)
        out.push_back(&c);
    return out;
}

// The management listener, then the switch's accepted controllers.
std::vector<qwproto_controller> remotes_of(const bridge_rec *br, std::string *mgmt)
{
    std::vector<qwproto_controller> v;
    v.push_back(mgmt_controller(br->name, mgmt));
    std::string allowed = std::string("unix:") + host_rundir() + "/" + br->name + ".controller";
    for (const ctrl_cfg *c : bridge_get_controllers(br)) {
        const std::string &t = c->target;
        bool is_punix = t.rfind("punix:", 0) == 0, is_unix = t.rfind("unix:", 0) == 0;
        if (is_punix || is_unix) {
            const char *path = t.c_str() + (is_punix ? 6 : 5);
            if (!same_path(path, allowed.c_str() + 5)) {
                vlog_rl(&bridge_module, VLL_ERR, &unix_rl,
                        "bridge %s: Not adding Unix domain socket controller \"%s\" due to possibility for "
                        "remote exploit.  Instead, specify whitelisted \"%s\" or connect to \"unix:%s/%s.mgmt\" "
                        "(which is always available without special configuration).",
                        br->name.c_str(), t.c_str(), allowed.c_str(), host_rundir().c_str(), br->name.c_str());
                continue;
            }
        }
        v.push_back(describe(*c));
    }
    return v;
}

void set_fail_mode(bridge_rec *br)
{
    const std::string &m = br->cfg->fail_mode;
    qwproto_set_fail_mode(br->qwp, m.empty() || m == "standalone" ? QWPROTO_FAIL_STANDALONE : QWPROTO_FAIL_SECURE);
}

void bridge_configure_remotes(bridge_rec *br)
{
    std::string mgmt;
    std::vector<qwproto_controller> v = remotes_of(br, &mgmt);
    if (br->discovery_complete)
        BLOG(VLL_DBG, "%s: %s skipping set controllers discovery complete", "bridge_configure_remotes",
             br->name.c_str());
    else
        qwproto_set_controllers(br->qwp, v.data(), v.size());
    set_fail_mode(br);
}

void bridge_do_retrigger_discovery(bridge_rec *br)
{
    BLOG(VLL_INFO, "%s: retriggering discovery\n", "bridge_do_retrigger_discovery");
    br->discovery_complete = false;
    std::string mgmt;
    std::vector<qwproto_controller> v = remotes_of(br, &mgmt);
    qwproto_set_controllers(br->qwp, v.data(), v.size());
    set_fail_mode(br);
}

void bridge_trigger_qwp_controller_add(bridge_rec *br)
{
    qwp_controller_addition_pending = false;
    std::vector<ctrl_cfg> recs(qwp_num_controllers);
    std::vector<qwproto_controller> v;
    for (uint32_t i = 0; i < qwp_num_controllers; i++) {
        recs[i].target = qwp_targets[i];
        BLOG(VLL_INFO, "Setting qwp controller[%u] %s for %s\n", i, recs[i].target.c_str(), br->name.c_str());
    }
    for (const ctrl_cfg &r : recs)
        v.push_back(describe(r));
    if (!br->discovery_complete)
        qwproto_set_controllers(br->qwp, v.data(), v.size());
    br->discovery_complete = true;
    br->retrigger_count = 0;
    retrigger_disc = false;
    BLOG(VLL_INFO, "%s: %s discovery complete\n", "bridge_trigger_qwp_controller_add", br->name.c_str());
}

bridge_rec *bridge_create(switch_cfg *cfg)
{
    if (br_non_dummy_count > 0) {
        BLOG(VLL_WARN, "%s: Br count %d, cannot create anymore\n", "bridge_create", br_non_dummy_count);
        return nullptr;
    }
    auto *br = new bridge_rec{};
    br->name = cfg->name;
    br->type = cfg->type.empty() ? "system" : cfg->type;
    br->cfg = cfg;
    all_bridges[br->name] = br;
    if (br->name != DUMMY)
        br_non_dummy_count++;
    BLOG(VLL_INFO, "Bridge created for %s at %p with cfg %p\n", br->name.c_str(), (void *)br, (void *)cfg);
    return br;
}

void bridge_destroy(bridge_rec *br)
{
    auto it = all_bridges.find(br->name);
    if (it != all_bridges.end() && it->second == br)
        all_bridges.erase(it);
    qwproto_destroy(br->qwp);
    if (br->name != DUMMY) {
        BLOG(VLL_INFO, "%s: removed the switch %s, attach dummy!\n", "bridge_destroy", br->name.c_str());
        attach_dummy = true;
        br_non_dummy_count--;
    } else if (dummy_br == br) {
        dummy_br = nullptr;
    }
    delete br;
}

// The rules of configuration data: type#body#type#body..., each body k=v,...
std::vector<std::pair<std::string, std::string>> parse_rules(const char *data)
{
    std::vector<std::pair<std::string, std::string>> rules;
    BLOG(VLL_INFO, "Parsing config data %s\n", data);
    std::string s(data);
    size_t at = 0;
    for (;;) {
        size_t h1 = s.find('#', at);
        if (h1 == std::string::npos)
            break;
        std::string type = s.substr(at, h1 - at);
        size_t h2 = s.find('#', h1 + 1);
        std::string body = s.substr(h1 + 1, h2 == std::string::npos ? std::string::npos : h2 - h1 - 1);
        if (type.empty() || body.empty())
            break;
        BLOG(VLL_INFO, "rule_type = %s\n", type.c_str());
        BLOG(VLL_INFO, "rule body = %s\n", body.c_str());
        rules.emplace_back(type, body);
        if (h2 == std::string::npos)
            break;
        at = h2 + 1;
    }
    return rules;
}

std::vector<std::string> config_targets(const char *data, size_t max)
{
    std::vector<std::string> out;
    for (const auto &r : parse_rules(data)) {
        size_t at = 0;
        while (at <= r.second.size() && out.size() < max) {
            size_t comma = r.second.find(',', at);
            std::string kv = r.second.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            BLOG(VLL_INFO, "kv = %s\n", kv.c_str());
            size_t eq = kv.find('=');
            std::string key = kv.substr(0, eq);
            std::string val = eq == std::string::npos ? "" : kv.substr(eq + 1);
            BLOG(VLL_INFO, " key=%s val=%s\n", key.empty() ? "null" : key.c_str(),
                 eq == std::string::npos ? "null" : val.c_str());
            if (key == "target" && eq != std::string::npos && val.size() <= MAX_TARGET_LEN)
                out.push_back(val);
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
    }
    return out;
}

}  // namespace

int bridge_parse_config_target(const char *data, char *out, size_t size)
{
    std::vector<std::string> t = config_targets(data, 1);
    if (t.empty())
        return -1;
    opflex_strlcpy(out, t[0].c_str(), size);
    return 0;
}

void bridge_init(const char *)
{
    qwproto_register_dp_cfg_setup(bridge_cfg_setup);
    qwproto_register_host_state_setup(bridge_host_state_setup);
    dconn_register_add_controller_trigger([](const qwp_controller_list *l) { bridge_add_controller_trigger(l); });
}

void bridge_controller_set(const char *target)
{
    bridge_controller = target;
}

int bridge_cfg_setup(const char *name, const char *data, qwproto **out)
{
    auto *cfg = new switch_cfg;
    cfgs.push_back(cfg);
    cfg->name = name;
    std::string target;
    if (data) {
        std::vector<std::string> t = config_targets(data, 1);
        if (!t.empty())
            target = t[0];
    } else if (bridge_controller) {
        target = bridge_controller;
    }
    if (!target.empty()) {
        BLOG(VLL_INFO, "Got discovery target %s from config\n", target.c_str());
        cfg->controllers.push_back({target});
    }
    bridge_rec *br = bridge_create(cfg);
    if (!br) {
        BLOG(VLL_ERR, "%s: bridge creation failed\n", "bridge_cfg_setup");
        return -1;
    }
    BLOG(VLL_INFO, "%s: Creating a new qwproto name %s type %s\n", "bridge_cfg_setup", name, br->type.c_str());
    int rv = qwproto_create(br->name.c_str(), br->type.c_str(), &br->qwp);
    BLOG(VLL_INFO, "Created bridge %p qwproto %p rv %d\n", (void *)br, (void *)br->qwp, rv);
    if (out)
        *out = br->qwp;
    reconfigure_pending = true;
    if (br->name == DUMMY) {
        dummy_br = br;
        BLOG(VLL_INFO, "%s: Dummy switch created %s\n", "bridge_cfg_setup", name);
    } else {
        detach_dummy = true;
        BLOG(VLL_INFO, "%s: First switch created %s\n", "bridge_cfg_setup", name);
    }
    return 0;
}

int bridge_host_state_setup(const char *name, const char *data)
{
    BLOG(VLL_INFO, "%s: switchname %s config %s\n", "bridge_host_state_setup", name, data ? data : "");
    auto it = all_bridges.find(name);
    if (it == all_bridges.end()) {
        BLOG(VLL_ERR, "%s: No bridge with name %s\n", "bridge_host_state_setup", name);
        return -1;
    }
    auto *cfg = new switch_cfg;
    cfgs.push_back(cfg);
    cfg->name = name;
    if (data) {
        std::vector<std::string> t = config_targets(data, MAX_HOST_TARGETS);
        for (size_t i = 0; i < t.size(); i++) {
            BLOG(VLL_INFO, "Got controller target(%zu) %s from config\n", i, t[i].c_str());
            cfg->controllers.push_back({t[i]});
        }
    }
    it->second->cfg = cfg;
    BLOG(VLL_INFO, "Updated bridge %p qwproto %p\n", (void *)it->second, (void *)it->second->qwp);
    reconfigure_pending = true;
    return 0;
}

int bridge_add_controller_trigger(const qwp_controller_list *list)
{
    uint32_t t = 0;
    opflexGetTransport(&t);
    uint32_t n = list->num_controllers < QWP_MAX_CONTROLLERS ? list->num_controllers : QWP_MAX_CONTROLLERS;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t ip = list->ctlr[i].ip;
        char target[64];
        snprintf(target, sizeof target, "%s:%d.%d.%d.%d:%d", t == 1 ? "ssl" : "tcp", (int)(ip >> 24),
                 (int)(ip >> 16 & 0xff), (int)(ip >> 8 & 0xff), (int)(ip & 0xff), (int)list->ctlr[i].port);
        qwp_targets[i] = target;
        BLOG(VLL_INFO, "qwp controller(%u) target set to %s\n", i, target);
    }
    qwp_num_controllers = n;
    int rc = opflexSetNumControllers(n);
    qwp_controller_addition_pending = true;
    return rc;
}

int bridge_retrigger_discovery(void)
{
    unsigned last = 0;
    for (auto &kv : all_bridges) {
        bridge_rec *br = kv.second;
        if (br->discovery_complete || ++br->retrigger_count > RETRIGGER_LIMIT) {
            BLOG(VLL_INFO, "%s: we have a br that completed discovery, retrigger\n", "bridge_retrigger_discovery");
            br->discovery_complete = false;
            br->retrigger_count = 0;
            retrigger_disc = true;
            return 0;
        }
        last = br->retrigger_count;
    }
    BLOG(VLL_INFO, "%s: discovery already in progress, skip retrigger(%u)\n", "bridge_retrigger_discovery", last);
    return 1;
}

void bridge_run(void)
{
    const char *fn = "bridge_run";
    if (!bridge_controller)
        return;
    if (detach_dummy && dummy_br) {
        all_bridges.erase(DUMMY);
        detach_dummy = false;
        BLOG(VLL_INFO, "%s: switch created, detach dummy! %p\n", fn, (void *)dummy_br);
    }
    if (attach_dummy && dummy_br) {
        all_bridges[DUMMY] = dummy_br;
        attach_dummy = false;
        BLOG(VLL_INFO, "%s: Attaching bridge %p\n", fn, (void *)dummy_br);
    }
    if (create_once) {
        create_once = false;
        bridge_cfg_setup(DUMMY, nullptr, nullptr);
    }
    if (reconfigure_pending) {
        reconfigure_pending = false;
        reconfiguring = true;
        BLOG(VLL_INFO, "bridge reconfiguration begin\n");
        for (auto &kv : all_bridges)
            if (!kv.second->qwp) {
                BLOG(VLL_INFO, "%s: Creating a new qwproto name %s type %s\n", fn, kv.first.c_str(),
                     kv.second->type.c_str());
                qwproto_create(kv.first.c_str(), kv.second->type.c_str(), &kv.second->qwp);
            }
    }
    if (qwp_controller_addition_pending)
        for (auto &kv : all_bridges)
            bridge_trigger_qwp_controller_add(kv.second);
    if (retrigger_disc) {
        retrigger_disc = false;
        for (auto &kv : all_bridges)
            bridge_do_retrigger_discovery(kv.second);
    }
    for (auto &kv : all_bridges)
        qwproto_run(kv.second->qwp);
    if (reconfiguring) {
        BLOG(VLL_INFO, "%s: bridge reconfigure continue without cfg\n", fn);
        for (auto &kv : all_bridges)
            bridge_configure_remotes(kv.second);
        reconfiguring = false;
        BLOG(VLL_INFO, "%s: reconfiguration complete\n", fn);
    }
}

void bridge_wait(void)
{
    for (auto &kv : all_bridges)
        qwproto_wait(kv.second->qwp);
}

void bridge_exit(void)
{
    std::vector<bridge_rec *> all;
    for (auto &kv : all_bridges)
        all.push_back(kv.second);
    if (dummy_br && !all_bridges.count(DUMMY))
        all.push_back(dummy_br);
    for (bridge_rec *br : all)
        bridge_destroy(br);
    for (switch_cfg *c : cfgs)
        delete c;
    cfgs.clear();
    dummy_br = nullptr;
    br_non_dummy_count = 0;
    attach_dummy = detach_dummy = reconfigure_pending = reconfiguring = retrigger_disc = false;
    qwp_num_controllers = 0;
    qwp_controller_addition_pending = false;
    bridge_controller = nullptr;
    create_once = true;
}

qwproto *bridge_dummy_qwproto(void)
{
    return dummy_br ? dummy_br->qwp : nullptr;
}

bool bridge_discovery_complete(void)
{
    return dummy_br && dummy_br->discovery_complete;
}

}  // namespace opflex
