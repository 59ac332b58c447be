// The protocol object and the switch unit. One "_dummy" switch: its first
// controller is the discovery target the host set; discovery replaces it by
// the discovered "tcp:" or "ssl:" targets; a rediscovery puts it back. The
// management listener "punix:RUNDIR/NAME.mgmt" is a service of every
// controller set before discovery completes. Main thread only.
#include "opflex/sdk/qwproto.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "opflex/sdk/dconn.h"
#include "opflex/sdk/event_counters.h"
#include "opflex/sdk/opflex_api.h"
#include "opflex/sdk/opflex_codec.h"
#include "opflex/sdk/opflex_settings.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/poll_loop.h"
#include "opflex/sdk/logging.h"
#include "uw/host_root.h"

COVERAGE_DEFINE(bridge_reconfigure);

namespace opflex {

// The discovered controllers (the table hides the wire record's name here).
static bridge_controller_rec qwp_controller[QWP_MAX_CONTROLLERS];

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

std::map<std::string, qwproto *> all_qwprotos;
std::vector<const qwproto_class *> qwproto_classes;
qwproto_cfg_setup_fn dp_cfg_setup;
qwproto_host_state_fn host_state_setup;
qwproto_dp_iface_fn dp_iface_create;
qwproto_dp_iface_fn dp_iface_destroy;

struct bridge_rec {
    std::string name;
    std::string type;
    bridge_switch_cfg *cfg;
    qwproto *qwp;
    bool discovery_complete;
    unsigned retrigger_count;
};

std::map<std::string, bridge_rec *> all_bridges;
const char *bridge_controller;
bridge_rec *dummy_br;
int br_non_dummy_count;
bool attach_dummy, detach_dummy, bridge_reconfigure_pending, reconfiguring, bridge_retrigger_disc;
bool create_once = true;
uint32_t qwp_num_controllers;
bool qwp_controller_addition_pending;
std::vector<bridge_switch_cfg *> cfgs;  // every configuration record made (freed at exit)
// The statistics timer and the database limiter: never moved from the
// earliest time, so every wait wakes at once.
long long stats_timer = LLONG_MIN;
long long db_limiter = LLONG_MIN;

vlog_rate_limit unix_rl = VLOG_RATE_LIMIT_INIT(1, 5);

// The first class that lists the type, or null.
const qwproto_class *qwproto_class_find(const char *type)
{
    for (const qwproto_class *c : qwproto_classes) {
        std::set<std::string> types;
        c->enumerate_types(&types);
        if (types.count(type))
            return c;
    }
    QLOG(VLL_WARN, "unknown datapath type %s", type);
    return nullptr;
}

}  // namespace

int qwproto_create(const char *name, const char *type, qwproto **out)
{
    auto *p = static_cast<qwproto *>(xzalloc(sizeof(qwproto)));
    p->name = xstrdup(name);
    p->type = xstrdup(qwproto_normalize_type(type));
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

int qwproto_delete(const char *name, const char *type)
{
    const qwproto_class *c = qwproto_class_find(qwproto_normalize_type(type));
    if (!c)
        return EAFNOSUPPORT;
    return c->del(qwproto_normalize_type(type), name);
}

int qwproto_run(qwproto *p)
{
    connmgr_run(p->mgr, handle_openflex);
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

void qwproto_get_qwproto_controller_info(qwproto *p, std::map<std::string, qwproto_controller_info> *info)
{
    connmgr_get_controller_info(p->mgr, info);
}

void qwproto_free_qwproto_controller_info(std::map<std::string, qwproto_controller_info> *info)
{
    connmgr_free_controller_info(info);
}

const char *qwproto_normalize_type(const char *type)
{
    return type && *type ? type : "system";
}

int qwproto_class_no_delete(const char *, const char *)
{
    return EACCES;
}

int qwproto_class_register(const qwproto_class *cls)
{
    for (const qwproto_class *c : qwproto_classes)
        if (c == cls)
            return EEXIST;
    qwproto_classes.push_back(cls);
    return 0;
}

int qwproto_class_unregister(const qwproto_class *cls)
{
    for (size_t i = 0; i < qwproto_classes.size(); i++)
        if (qwproto_classes[i] == cls) {
            qwproto_classes.erase(qwproto_classes.begin() + (long)i);
            return 0;
        }
    QLOG(VLL_WARN, "attempted to unregister an qwproto class that is not registered");
    return EAFNOSUPPORT;
}

int qwproto_enumerate_types(std::set<std::string> *types)
{
    for (const qwproto_class *c : qwproto_classes)
        c->enumerate_types(types);
    return (int)qwproto_classes.size();
}

int qwproto_enumerate_names(const char *type, std::set<std::string> *names)
{
    const qwproto_class *c = qwproto_class_find(type);
    return c ? c->enumerate_names(type, names) : EAFNOSUPPORT;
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

int qwproto_register_dp_iface_create(qwproto_dp_iface_fn fn)
{
    dp_iface_create = fn;
    return 0;
}

int qwproto_register_dp_iface_destroy(qwproto_dp_iface_fn fn)
{
    dp_iface_destroy = fn;
    return 0;
}

qwproto_cfg_setup_fn qwproto_dp_cfg_setup_hook(void) { return dp_cfg_setup; }
qwproto_host_state_fn qwproto_host_state_setup_hook(void) { return host_state_setup; }
qwproto_dp_iface_fn qwproto_dp_iface_create_hook(void) { return dp_iface_create; }
qwproto_dp_iface_fn qwproto_dp_iface_destroy_hook(void) { return dp_iface_destroy; }

void handle_opflex_message(ofconn *conn, ofpbuf *msg)
{
    const char *fn = "handle_opflex_message";
    if (msg->size < IFM_HEADER_LEN) {
        QLOG(VLL_DBG, "%s: Discarding non-method message\n", fn);
        return;
    }
    uint32_t length = ifm_hdr_length(msg->data);
    if (length <= 31) {
        QLOG(VLL_DBG, "%s: Discarding non-method message\n", fn);
        return;
    }
    if ((uint64_t)length + IFM_HEADER_LEN != msg->size) {
        QLOG(VLL_INFO, "%s: message of %zu bytes with payload length %u dropped\n", fn, msg->size, length);
        return;
    }
    int channel;
    if (conn && conn == ofconn_opflex)
        channel = 0;
    else if (conn && conn == ofconn_opflex_other)
        channel = 1;
    else {
        QLOG(VLL_INFO, "%s: message on ofconn %p, not a policy channel, dropped\n", fn, (void *)conn);
        return;
    }
    QLOG(VLL_DBG, "%s: Got opflex message on ofconn %p(%p,%p,%d) pl %p pls %d\n", fn, (void *)conn,
         (void *)ofconn_opflex, (void *)ofconn_opflex_other, channel, (void *)(msg->data + IFM_HEADER_LEN),
         (int)length);
    opflexReceive(msg->data + IFM_HEADER_LEN, length, channel);
}

bool handle_openflex(ofconn *conn, ofpbuf *msg)
{
    handle_opflex_message(conn, msg);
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

bridge_switch_cfg *new_switch_cfg(const char *name)
{
    auto *cfg = new bridge_switch_cfg;
    cfgs.push_back(cfg);
    cfg->name = name;
    cfg->datapath_type = "system";
    return cfg;
}

std::vector<const bridge_controller_rec *> bridge_get_controllers(const bridge_rec *br)
{
    std::vector<const bridge_controller_rec *> out;
    if (br->discovery_complete) {
        BLOG(VLL_DBG, "%s: %s Skipping discovery already complete\n", "bridge_get_controllers", br->name.c_str());
        return out;
    }
    const auto &cs = br->cfg->controllers;
    if (cs.size() == 1 && cs[0].target == "none")
        return out;
    if (!cs.empty())
        BLOG(VLL_DBG, "Found controller[0] %s\n", cs[0].target.c_str());
    for (const bridge_controller_rec &c : cs)
        out.push_back(&c);
    return out;
}

// The management listener, then the switch's accepted controllers.
std::vector<qwproto_controller> remotes_of(const bridge_rec *br, std::string *mgmt)
{
    std::vector<qwproto_controller> v;
    v.push_back(bridge_qwproto_controller_for_mgmt(br->name.c_str(), mgmt));
    std::string allowed = std::string("unix:") + host_rundir() + "/" + br->name + ".controller";
    for (const bridge_controller_rec *c : bridge_get_controllers(br)) {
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
        v.push_back(bridge_qwproto_controller_from_opflexrec(*c));
    }
    return v;
}

void set_fail_mode(bridge_rec *br)
{
    const std::optional<std::string> &m = br->cfg->fail_mode;
    qwproto_set_fail_mode(br->qwp, !m || *m == "standalone" ? QWPROTO_FAIL_STANDALONE : QWPROTO_FAIL_SECURE);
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
    std::vector<qwproto_controller> v;
    for (uint32_t i = 0; i < qwp_num_controllers; i++) {
        v.push_back(bridge_qwproto_controller_from_opflexrec(qwp_controller[i]));
        BLOG(VLL_INFO, "Setting qwp controller[%u] %s for %s\n", i, v[i].target, br->name.c_str());
    }
    if (!br->discovery_complete)
        qwproto_set_controllers(br->qwp, v.data(), v.size());
    br->discovery_complete = true;
    br->retrigger_count = 0;
    bridge_retrigger_disc = false;
    BLOG(VLL_INFO, "%s: %s discovery complete\n", "bridge_trigger_qwp_controller_add", br->name.c_str());
}

bridge_rec *bridge_create(bridge_switch_cfg *cfg)
{
    if (br_non_dummy_count > 0) {
        BLOG(VLL_WARN, "%s: Br count %d, cannot create anymore\n", "bridge_create", br_non_dummy_count);
        return nullptr;
    }
    auto *br = new bridge_rec{};
    br->name = cfg->name;
    br->type = qwproto_normalize_type(cfg->datapath_type.c_str());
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

// Makes the protocol objects match the switches: instances of the classes
// that no switch of that name and type has go, and every switch without a
// protocol object gets one.
void bridge_reconfigure_qwprotos(void)
{
    std::set<std::string> types;
    qwproto_enumerate_types(&types);
    for (const std::string &type : types) {
        std::set<std::string> names;
        qwproto_enumerate_names(type.c_str(), &names);
        for (const std::string &name : names) {
            auto it = all_bridges.find(name);
            if (it == all_bridges.end() || it->second->type != type)
                qwproto_delete(name.c_str(), type.c_str());
        }
    }
    std::vector<bridge_rec *> failed;
    for (auto &kv : all_bridges) {
        bridge_rec *br = kv.second;
        if (br->qwp)
            continue;
        BLOG(VLL_INFO, "%s: Creating a new qwproto name %s type %s\n", "bridge_reconfigure", br->name.c_str(),
             br->type.c_str());
        int rv = qwproto_create(br->name.c_str(), br->type.c_str(), &br->qwp);
        if (rv) {
            BLOG(VLL_ERR, "failed to create bridge %s: %s", br->name.c_str(), opflex_retval_to_string(rv));
            failed.push_back(br);
        }
    }
    for (bridge_rec *br : failed)
        bridge_destroy(br);
}

// Calls fn with the key and value (null without "=") of every pair of
// every rule; a rule type without a body ends the parse. Stops early when
// fn returns false.
template <typename Fn>
void parse_config_data(const char *data, Fn fn)
{
    BLOG(VLL_INFO, "Parsing config data %s\n", data);
    std::string s(data);
    size_t at = 0;
    for (;;) {
        size_t h1 = s.find('#', at);
        if (h1 == std::string::npos)
            return;
        std::string type = s.substr(at, h1 - at);
        size_t h2 = s.find('#', h1 + 1);
        std::string body = s.substr(h1 + 1, h2 == std::string::npos ? std::string::npos : h2 - h1 - 1);
        if (type.empty() || body.empty())
            return;
        BLOG(VLL_INFO, "rule_type = %s\n", type.c_str());
        BLOG(VLL_INFO, "rule body = %s\n", body.c_str());
        size_t kat = 0;
        for (;;) {
            size_t comma = body.find(',', kat);
            std::string kv = body.substr(kat, comma == std::string::npos ? std::string::npos : comma - kat);
            BLOG(VLL_INFO, "kv = %s\n", kv.c_str());
            size_t eq = kv.find('=');
            std::string key = kv.substr(0, eq);
            std::string val = eq == std::string::npos ? "" : kv.substr(eq + 1);
            BLOG(VLL_INFO, " key=%s val=%s\n", key.empty() ? "null" : key.c_str(),
                 eq == std::string::npos ? "null" : val.c_str());
            if (!fn(key, eq == std::string::npos ? nullptr : val.c_str()))
                return;
            if (comma == std::string::npos)
                break;
            kat = comma + 1;
        }
        if (h2 == std::string::npos)
            return;
        at = h2 + 1;
    }
}

}  // namespace

qwproto_controller bridge_qwproto_controller_from_opflexrec(const bridge_controller_rec &rec)
{
    qwproto_controller d{};
    d.target = rec.target.c_str();
    d.max_backoff = rec.max_backoff ? (int)(*rec.max_backoff / 1000) : DEFAULT_MAX_BACKOFF;
    d.probe_interval = rec.inactivity_probe ? (int)(*rec.inactivity_probe / 1000) : DEFAULT_PROBE;
    d.band = rec.connection_mode && *rec.connection_mode != "in-band" ? BAND_OUT : BAND_IN;
    d.rate_limit = rec.rate_limit ? *rec.rate_limit : 0;
    d.burst_limit = rec.burst_limit ? *rec.burst_limit : 0;
    d.enable_async_msgs = !rec.enable_async_msgs || *rec.enable_async_msgs;
    d.dscp = CONTROLLER_DSCP;
    return d;
}

qwproto_controller bridge_qwproto_controller_for_mgmt(const char *name, std::string *target)
{
    *target = std::string("punix:") + host_rundir() + "/" + name + ".mgmt";
    qwproto_controller d{};
    d.target = target->c_str();
    d.max_backoff = 0;
    d.probe_interval = MGMT_PROBE;
    d.band = BAND_OUT;
    d.enable_async_msgs = true;
    d.rate_limit = 0;
    d.burst_limit = 0;
    d.dscp = CONTROLLER_DSCP;
    return d;
}

int bridge_configdata_get_discovery_target(const char *data, std::string *target)
{
    bool found = false;
    parse_config_data(data, [&](const std::string &key, const char *val) {
        if (key == "target" && val) {
            *target = val;
            found = true;
        }
        return !found;
    });
    return found ? 0 : -1;
}

int bridge_host_configdata_get_controller_target(const char *data, char (*slots)[BRIDGE_TARGET_SLOT], int *count)
{
    const char *fn = "bridge_host_configdata_get_controller_target";
    *count = 0;
    parse_config_data(data, [&](const std::string &key, const char *val) {
        if (key == "target" && val && strlen(val) < BRIDGE_TARGET_SLOT) {
            opflex_strlcpy(slots[*count], val, BRIDGE_TARGET_SLOT);
            BLOG(VLL_INFO, "%s: ct[%d] %s\n", fn, *count, slots[*count]);
            ++*count;
        }
        return *count < BRIDGE_MAX_HOST_TARGETS;
    });
    return *count ? 0 : -1;
}

int bridge_init(const char *)
{
    dconn_register_add_controller_trigger([](const qwp_controller_list *l) { bridge_add_controller_trigger(l); });
    qwproto_register_dp_cfg_setup(bridge_cfg_setup);
    qwproto_register_host_state_setup(bridge_host_state_setup);
    return 0;
}

void bridge_controller_set(const char *target)
{
    bridge_controller = target;
}

int bridge_cfg_setup(const char *name, const char *data, qwproto **out)
{
    bridge_switch_cfg *cfg = new_switch_cfg(name);
    std::string target;
    bool have = false;
    if (data)
        have = bridge_configdata_get_discovery_target(data, &target) == 0;
    else if (bridge_controller) {
        target = bridge_controller;
        have = true;
    }
    if (have) {
        BLOG(VLL_INFO, "Got discovery target %s from config\n", target.c_str());
        bridge_controller_rec rec;
        rec.target = target;
        cfg->controllers.push_back(rec);
    }
    bridge_rec *br = bridge_create(cfg);
    if (!br) {
        BLOG(VLL_ERR, "%s: bridge creation failed\n", "bridge_cfg_setup");
        return -1;
    }
    BLOG(VLL_INFO, "%s: Creating a new qwproto name %s type %s\n", "bridge_cfg_setup", name, br->type.c_str());
    int rv = qwproto_create(br->name.c_str(), br->type.c_str(), &br->qwp);
    if (rv) {
        BLOG(VLL_ERR, "qwproto creation failure for bridge %s rv %d\n", name, rv);
        exit(-1);
    }
    BLOG(VLL_INFO, "Created bridge %p qwproto %p rv %d\n", (void *)br, (void *)br->qwp, rv);
    if (out)
        *out = br->qwp;
    bridge_reconfigure_pending = true;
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
    bridge_switch_cfg *cfg = new_switch_cfg(name);
    if (data) {
        char slots[BRIDGE_MAX_HOST_TARGETS][BRIDGE_TARGET_SLOT];
        int n = 0;
        if (bridge_host_configdata_get_controller_target(data, slots, &n) == 0)
            for (int i = 0; i < n; i++) {
                BLOG(VLL_INFO, "Got controller target(%d) %s from config\n", i, slots[i]);
                bridge_controller_rec rec;
                rec.target = slots[i];
                cfg->controllers.push_back(rec);
            }
    }
    it->second->cfg = cfg;
    BLOG(VLL_INFO, "Updated bridge %p qwproto %p\n", (void *)it->second, (void *)it->second->qwp);
    bridge_reconfigure_pending = true;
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
        snprintf(target, sizeof target, t == 1 ? "ssl:%d.%d.%d.%d:%d" : "tcp:%d.%d.%d.%d:%d", (int)(ip >> 24),
                 (int)(ip >> 16 & 0xff), (int)(ip >> 8 & 0xff), (int)(ip & 0xff), (int)list->ctlr[i].port);
        qwp_controller[i] = bridge_controller_rec{};
        qwp_controller[i].target = target;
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
            bridge_retrigger_disc = true;
            return 0;
        }
        last = br->retrigger_count;
    }
    BLOG(VLL_INFO, "%s: discovery already in progress, skip retrigger(%u)\n", "bridge_retrigger_discovery", last);
    return 1;
}

int bridge_run(void)
{
    const char *fn = "bridge_run";
    if (!bridge_controller)
        return 0;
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
    if (bridge_reconfigure_pending) {
        bridge_reconfigure_pending = false;
        COVERAGE_INC(bridge_reconfigure);
        reconfiguring = true;
        BLOG(VLL_INFO, "bridge reconfiguration begin\n");
        bridge_reconfigure_qwprotos();
    }
    if (qwp_controller_addition_pending)
        for (auto &kv : all_bridges)
            bridge_trigger_qwp_controller_add(kv.second);
    if (bridge_retrigger_disc) {
        bridge_retrigger_disc = false;
        for (auto &kv : all_bridges)
            bridge_do_retrigger_discovery(kv.second);
    }
    for (auto &kv : all_bridges)
        qwproto_run(kv.second->qwp);
    if (reconfiguring) {
        BLOG(VLL_INFO, "%s: bridge reconfigure continue without cfg\n", fn);
        for (auto &kv : all_bridges)
            bridge_configure_remotes(kv.second);
        daemonize_complete();
        reconfiguring = false;
        BLOG(VLL_INFO, "%s: reconfiguration complete\n", fn);
    }
    return 0;
}

void bridge_wait(void)
{
    if (reconfiguring)
        poll_immediate_wake();
    if (all_bridges.empty())
        return;
    for (auto &kv : all_bridges)
        qwproto_wait(kv.second->qwp);
    poll_timer_wait_until(stats_timer);
    poll_timer_wait_until(db_limiter);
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
    for (bridge_switch_cfg *c : cfgs)
        delete c;
    cfgs.clear();
    dummy_br = nullptr;
    br_non_dummy_count = 0;
    attach_dummy = detach_dummy = bridge_reconfigure_pending = reconfiguring = bridge_retrigger_disc = false;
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
