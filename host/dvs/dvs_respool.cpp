// Resource pools of the stand-in host: up to 64 named pools per host, each
// with a tag (8..71, above the host's traffic kinds) that frames carry. A port's pool configuration is a
// share of the port's speed and a queue length. On an uplink whose backend
// sends through a Linux interface (afpacket), scheduling is the interface's
// root HTB qdisc (handle 1:, parent class 1:ff at the port's speed) with one
// class 1:<tag> per pool (rate = the share of the speed, ceil = the speed,
// a pfifo leaf of the queue length), programmed with tc; tagged frames leave
// with the class's socket priority and the pool statistics are the class's
// counters. Other backends count the pool's frames in the host.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dvs/dvs_internal.h"
#include "dvs/vmk_uplink.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_hostlog.h"
#include "vmk/vmk_pkt.h"

extern char **environ;

namespace {

struct dvs_pool {
    std::string name;
};

struct dvs_port_pool_cfg {
    uint32_t bw = 0;  // percent of the port's speed
    uint32_t qlen = 0;
};

struct dvs_port_pools {
    bool sched_active = false;
    std::string shaper;  // the interface whose HTB carries the pools ("": none)
    uint32_t speed = 0;  // Mbit/s the HTB was made for
    std::map<uint16_t, dvs_port_pool_cfg> cfg;
};

// The class of the port's speed the pools' classes borrow from (above every pool id).
constexpr const char *DVS_HTB_PARENT = "1:ff";

std::mutex respool_lock;
std::map<uint16_t, dvs_pool> pools;  // by tag
std::map<vmk_SwitchPortID, dvs_port_pools> port_pools;

// The interface a port's backend sends through the kernel's queues on.
std::string shaper_device(const dvs_port &p)
{
    const std::string &s = p.backend_spec;
    const std::string kind = "afpacket:";
    if (s.compare(0, kind.size(), kind) != 0)
        return "";
    std::string ifname = s.substr(kind.size());
    return ifname.substr(0, ifname.find('/'));
}

// Runs tc with these arguments (no shell); out gets its output when given.
bool run_tc(const std::vector<std::string> &args, std::string *out = nullptr)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("tc"));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int pipefd[2] = {-1, -1};
    if (pipe(pipefd) != 0)
        return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "tc", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(pipefd[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        text.append(buf, (size_t)n);
    close(pipefd[0]);
    if (rc != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) {
        std::string cmd = "tc";
        for (const std::string &a : args)
            cmd += " " + a;
        hsw_hostlog_printf("dvs: \"%s\" failed: %s", cmd.c_str(), text.c_str());
    }
    if (out)
        *out = text;
    return ok;
}

std::string classid(uint16_t tag)
{
    char b[16];
    snprintf(b, sizeof b, "1:%x", tag);
    return b;
}

std::string kbit(uint64_t k)
{
    return std::to_string(k ? k : 1) + "kbit";
}

uint32_t port_speed(const dvs_port &p)
{
    std::lock_guard<std::mutex> g(p.attr_lock);
    return p.link.speed ? p.link.speed : 1000;
}

bool program_class(const dvs_port_pools &pp, uint16_t tag, const dvs_port_pool_cfg &c)
{
    uint64_t speed_k = (uint64_t)pp.speed * 1000;
    uint64_t rate_k = speed_k * std::min<uint32_t>(c.bw, 100) / 100;
    if (!run_tc({"class", "replace", "dev", pp.shaper, "parent", DVS_HTB_PARENT, "classid", classid(tag), "htb", "rate",
                 kbit(rate_k), "ceil", kbit(speed_k)}))
        return false;
    char handle[16];
    snprintf(handle, sizeof handle, "%x:", 0x100u + tag);
    std::vector<std::string> leaf = {"qdisc", "replace", "dev", pp.shaper, "parent", classid(tag), "handle", handle,
                                     "pfifo"};
    if (c.qlen != 0 && c.qlen != 0xffffffffu) {
        leaf.push_back("limit");
        leaf.push_back(std::to_string(c.qlen));
    }
    return run_tc(leaf);
}

// Parses "Sent B bytes P pkt (dropped D," of tc -s class show.
bool parse_class_stats(const std::string &text, uint64_t *bytes, uint64_t *pkts, uint64_t *dropped)
{
    size_t at = text.find("Sent ");
    if (at == std::string::npos)
        return false;
    unsigned long long b = 0, p = 0, d = 0;
    if (sscanf(text.c_str() + at, "Sent %llu bytes %llu pkt (dropped %llu", &b, &p, &d) != 3)
        return false;
    *bytes = b;
    *pkts = p;
    *dropped = d;
    return true;
}

}  // namespace

VMK_ReturnStatus vmk_PortsetAddResPool(const char *psName, const char *poolName, vmk_PortsetResPoolID *id)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortsetAddResPool"))
        return st;
    if (!psName || !poolName || !id)
        return VMK_BAD_PARAM;
    if (!dvs_portset_lookup(psName))
        return VMK_NOT_FOUND;
    std::lock_guard<std::mutex> g(respool_lock);
    for (uint16_t tag = 1; tag <= DVS_RESPOOL_TAGS; tag++) {
        if (pools.count(tag))
            continue;
        pools[tag] = {poolName};
        *id = tag;
        hsw_hostlog_printf("dvs: resource pool %s added (tag %u)", poolName, tag);
        return VMK_OK;
    }
    return VMK_NO_RESOURCES;
}

VMK_ReturnStatus vmk_PortsetRemoveResPool(const char *psName, vmk_PortsetResPoolID id)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortsetRemoveResPool"))
        return st;
    if (!psName || !dvs_portset_lookup(psName))
        return VMK_NOT_FOUND;
    std::lock_guard<std::mutex> g(respool_lock);
    uint16_t tag = (uint16_t)id;
    if (id == 0 || id > DVS_RESPOOL_TAGS || !pools.count(tag))
        return VMK_NOT_FOUND;
    // A pool still configured on a port goes from the port as well.
    for (auto &[port, pp] : port_pools) {
        if (!pp.cfg.erase(tag))
            continue;
        if (std::shared_ptr<dvs_port> p = dvs_port_lookup(port))
            p->pool_mask.fetch_and(~(1ull << (tag - 1)), std::memory_order_relaxed);
        if (!pp.shaper.empty())
            run_tc({"class", "del", "dev", pp.shaper, "classid", classid(tag)});
    }
    hsw_hostlog_printf("dvs: resource pool %s removed", pools[tag].name.c_str());
    pools.erase(tag);
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortsetPortActivateResPoolsSched(vmk_SwitchPortID port)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortsetPortActivateResPoolsSched"))
        return st;
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p)
        return VMK_NOT_FOUND;
    std::lock_guard<std::mutex> g(respool_lock);
    dvs_port_pools &pp = port_pools[port];
    if (pp.sched_active)
        return VMK_OK;
    pp.shaper = shaper_device(*p);
    pp.speed = port_speed(*p);
    if (!pp.shaper.empty()) {
        std::string s = kbit((uint64_t)pp.speed * 1000);
        if (!run_tc({"qdisc", "replace", "dev", pp.shaper, "root", "handle", "1:", "htb"}) ||
            !run_tc({"class", "replace", "dev", pp.shaper, "parent", "1:", "classid", DVS_HTB_PARENT, "htb", "rate", s, "ceil",
                     s})) {
            port_pools.erase(port);
            return VMK_FAILURE;
        }
    }
    pp.sched_active = true;
    hsw_hostlog_printf("dvs: port %u: resource-pool scheduling on%s%s", port, pp.shaper.empty() ? "" : " ",
                       pp.shaper.c_str());
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortsetPortApplyResPoolCfg(vmk_SwitchPortID port, vmk_PortsetResPoolID id,
                                                const vmk_PortsetResPoolCfg *cfg)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortsetPortApplyResPoolCfg"))
        return st;
    if (!cfg)
        return VMK_BAD_PARAM;
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p)
        return VMK_NOT_FOUND;
    std::lock_guard<std::mutex> g(respool_lock);
    uint16_t tag = (uint16_t)id;
    auto it = port_pools.find(port);
    if (id == 0 || id > DVS_RESPOOL_TAGS || !pools.count(tag) || it == port_pools.end() || !it->second.sched_active)
        return VMK_NOT_FOUND;
    dvs_port_pools &pp = it->second;
    if (cfg->bandwidth == 0)
        return VMK_BAD_PARAM;
    dvs_port_pool_cfg c = {cfg->bandwidth, cfg->queueLength};
    if (!pp.shaper.empty() && !program_class(pp, tag, c))
        return VMK_FAILURE;
    pp.cfg[tag] = c;
    p->pool_mask.fetch_or(1ull << (tag - 1), std::memory_order_release);
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortsetPortRemoveResPoolCfg(vmk_SwitchPortID port, vmk_PortsetResPoolID id)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortsetPortRemoveResPoolCfg"))
        return st;
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    std::lock_guard<std::mutex> g(respool_lock);
    uint16_t tag = (uint16_t)id;
    auto it = port_pools.find(port);
    if (id == 0 || id > DVS_RESPOOL_TAGS || it == port_pools.end() || !it->second.cfg.erase(tag))
        return VMK_NOT_FOUND;
    if (p) {
        p->pool_mask.fetch_and(~(1ull << (tag - 1)), std::memory_order_release);
        for (auto &c : p->pool_stats[tag])
            c.store(0, std::memory_order_relaxed);
    }
    if (!it->second.shaper.empty())
        run_tc({"class", "del", "dev", it->second.shaper, "classid", classid(tag)});
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortsetPortGetResPoolStats(vmk_SwitchPortID port, vmk_PortsetResPoolID id,
                                                vmk_PortsetResPoolStats *stats)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PortsetPortGetResPoolStats"))
        return st;
    if (!stats)
        return VMK_BAD_PARAM;
    std::shared_ptr<dvs_port> p = dvs_port_lookup(port);
    if (!p)
        return VMK_NOT_FOUND;
    std::string shaper;
    uint16_t tag = (uint16_t)id;
    {
        std::lock_guard<std::mutex> g(respool_lock);
        auto it = port_pools.find(port);
        if (id == 0 || id > DVS_RESPOOL_TAGS || it == port_pools.end() || !it->second.cfg.count(tag))
            return VMK_NOT_FOUND;
        shaper = it->second.shaper;
    }
    *stats = {};
    if (shaper.empty()) {
        const auto &c = p->pool_stats[tag];
        stats->pktsOut = c[0].load(std::memory_order_relaxed);
        stats->bytesOut = c[1].load(std::memory_order_relaxed);
        stats->pktsDropped = c[2].load(std::memory_order_relaxed);
        stats->bytesDropped = c[3].load(std::memory_order_relaxed);
    } else {
        std::string text;
        uint64_t bytes = 0, pkts = 0, dropped = 0;
        if (!run_tc({"-s", "class", "show", "dev", shaper, "classid", classid(tag)}, &text) ||
            !parse_class_stats(text, &bytes, &pkts, &dropped))
            return VMK_FAILURE;
        stats->pktsOut = pkts;
        stats->bytesOut = bytes;
        stats->pktsDropped = dropped;
        // tc gives no dropped bytes: the class's mean frame size stands in.
        stats->bytesDropped = pkts ? dropped * (bytes / pkts) : 0;
    }
    stats->pktsIn = stats->pktsOut;
    stats->bytesIn = stats->bytesOut;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortsetGetResPoolTag(const char *psName, vmk_PortsetResPoolID id, uint16_t *tag)
{
    if (!psName || !tag)
        return VMK_BAD_PARAM;
    std::lock_guard<std::mutex> g(respool_lock);
    if (id == 0 || id > DVS_RESPOOL_TAGS || !pools.count((uint16_t)id))
        return VMK_NOT_FOUND;
    *tag = (uint16_t)(id + DVS_RESPOOL_TAG_BASE);
    return VMK_OK;
}

VMK_ReturnStatus vmk_PortsetPutResPoolTag(const char *psName, uint16_t)
{
    return psName ? VMK_OK : VMK_BAD_PARAM;
}

VMK_ReturnStatus vmk_PktResPoolTagSet(vmk_PktHandle *pkt, uint16_t tag)
{
    if (!pkt)
        return VMK_BAD_PARAM;
    vmk_PktResPoolTagSet(pkt, (uint32_t)tag);
    return VMK_OK;
}

uint16_t vmk_PktResPoolTagGet(vmk_PktHandle *pkt)
{
    return (uint16_t)vmk_PktResPoolTagGet(static_cast<const vmk_PktHandle *>(pkt));
}

// The pool whose tag a frame carries, 0 for none (a traffic kind's tag).
static uint32_t pool_of_tag(uint32_t tag)
{
    return tag > DVS_RESPOOL_TAG_BASE && tag <= DVS_RESPOOL_TAG_BASE + DVS_RESPOOL_TAGS ? tag - DVS_RESPOOL_TAG_BASE
                                                                                         : 0;
}

uint32_t dvs_respool_priority(const dvs_port &p, uint32_t tag)
{
    uint32_t id = pool_of_tag(tag);
    if (id == 0 || !(p.pool_mask.load(std::memory_order_acquire) & (1ull << (id - 1))))
        return 0;
    return DVS_RESPOOL_PRIORITY_MAJOR | id;
}

void dvs_respool_count(dvs_port &p, uint32_t tag, uint32_t len, bool sent)
{
    uint32_t id = pool_of_tag(tag);
    if (id == 0)
        return;
    auto &c = p.pool_stats[id];
    c[sent ? 0 : 2].fetch_add(1, std::memory_order_relaxed);
    c[sent ? 1 : 3].fetch_add(len, std::memory_order_relaxed);
}

void dvs_respool_port_gone(vmk_SwitchPortID port)
{
    std::lock_guard<std::mutex> g(respool_lock);
    auto it = port_pools.find(port);
    if (it == port_pools.end())
        return;
    if (!it->second.shaper.empty() && it->second.sched_active)
        run_tc({"qdisc", "del", "dev", it->second.shaper, "root"});
    port_pools.erase(it);
}
