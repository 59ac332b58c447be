// The library instance and API: the instance table, the registrations, the
// requests to the controller and their channel gate, the queries, the
// device opaque data parser and the TLS material files.
#include "opflex/sdk/opflex_lib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "opflex/sdk/opflex_codec.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/poll_loop.h"
#include "opflex/sdk/stream_ssl.h"
#include "opflex/sdk/logging.h"
#include "opflex/sdk/qwproto.h"
#include "uw/host_root.h"

namespace opflex {

// The log module that ALOG names in each call, so the level set on it governs the messages logged
// in this file.
vlog_module opflex_api_module = {"opflexApi", -1};
#define ALOG(LEVEL, ...) vlog(&opflex_api_module, LEVEL, __VA_ARGS__)

namespace {

constexpr const char *SDK_VERSION = "1.0.1.7";
static_assert(sizeof "1.0.1.7" == 8, "the version text has seven characters");
constexpr size_t DOD_MAX = 16384;

// The instance table is static, so a handle is a pointer into it and is never freed. opflexInit
// clears and reuses a record in place, which means an old handle to the same slot then shows the
// new instance.
opflexInst gopflexInst[OPFLEX_MAX_INSTANCES];
opflexHdl gopflexHdl;
// Starts at the base id, then opflexInit stores the instance's IP word here. opflex_current uses
// just the low byte as the table index.
uint32_t slot_id = OPFLEX_BASE_ID;
// Kept static because the bridge is handed a pointer to this text, not to a local of
// opflexDeviceParamsSet.
char controller_target[64];

struct cert_buf {
    uint8_t data[OPFLEX_CERT_LEN];
    uint32_t length;
};
cert_buf certs[3];  // crt, csr, key

// Reads the four bytes at offset 2 of the address with memcpy, since they need not be aligned. The
// bytes are not swapped, so on a little-endian machine addr[2] becomes the low byte of the result.
uint32_t addr_ip(const uint8_t *addr)
{
    uint32_t ip;
    memcpy(&ip, addr + 2, sizeof ip);
    return ip;
}

// The caller owns the new subject; send_ep destroys it once the element has been sent.
void *make_subject(uint8_t type, uint8_t op)
{
    void *s = factoryMo(MO_CLASS_OPFLEX_SUBJECT);
    moSetU8(s, GID_SUBJECT_SCOPE_TYPE, type);
    moSetU8(s, GID_SUBJECT_SCOPE_OP, op);
    return s;
}

// A transition element of the subject and data object, sent to every channel;
// all of it freed.
int send_ep(opflexHdl hdl, void *ep, uint8_t type, uint8_t op, void *c1, void *c2)
{
    auto *me = static_cast<OpflexFaeTransitionMe *>(factoryOpflexFaeTransitionMe());
    me->subject = make_subject(type, op);
    // The endpoint is stamped with the discovery interface id at the moment of sending, replacing
    // any value the caller put there.
    moSetU32(ep, GID_IDEP_PCIFID, opflexGetDiscIfId());
    me->data = ep;
    if (c1)
        configSetAddMo(&me->config, c1);
    if (c2)
        configSetAddMo(&me->config, c2);
    opflexTransmitCheck(hdl, me, -1);
    // The config set is taken down before the counters it refers to. The counters, subject and
    // endpoint are then destroyed one by one, and the element last, so callers must not touch ep,
    // c1 or c2 after send_ep.
    destroyConfigSet(&me->config);
    destroyMo(c1);
    destroyMo(c2);
    destroyMo(me->subject);
    destroyMo(ep);
    destroyOpflexFaeTransitionMe(me);
    // The result of the transmit is not passed on: an element that was skipped or did not fit
    // still yields OPFLEX_OK.
    return OPFLEX_OK;
}

uint8_t ep_op(const void *ep)
{
    return (getMoControlBits(ep) & MO_CTRL_OUT_OF_SCOPE) ? OPFLEX_OP_OUT_SCOPE : OPFLEX_OP_IN_SCOPE;
}

// One TLS material file: the daemon's own regular file, owner only, never
// through a link.
bool write_material(const char *host_path, const cert_buf &b)
{
    std::string path = hsw_host_path(host_path);
    hsw_host_mkdirs(host_path);
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from hanging on a FIFO without a reader. O_TRUNC is left out on purpose of order: nothing
    // may be emptied before the checks on the open descriptor pass.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    struct stat st;
    // The link count must be 1, so a file that also has another name through a hard link is
    // refused before its mode or content changes.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        return false;
    }
    // The mode given to open applies just to a newly created file, so an existing one gets 0600
    // here, before any key bytes are written.
    bool ok = fchmod(fd, 0600) == 0 && ftruncate(fd, 0) == 0;
    // A write may take fewer bytes than asked, so the loop goes on from the offset reached; an
    // error or a zero count ends it as a failure.
    for (size_t off = 0; ok && off < b.length;) {
        ssize_t n = write(fd, b.data + off, b.length - off);
        if (n <= 0) {
            ok = false;
            break;
        }
        off += (size_t)n;
    }
    // fsync stands first in the condition so that it runs even after a failed write, while the
    // earlier failure is still kept in ok.
    ok = fsync(fd) == 0 && ok;
    close(fd);
    return ok;
}

}  // namespace

// ---- the handshake's view of the instance --------------------------------------

opflexInst *opflex_current(void)
{
    return &gopflexInst[slot_id & 0xff];
}

opflexHdl opflex_current_handle(void)
{
    return gopflexHdl;
}

void opflex_set_slot_id(uint32_t id)
{
    slot_id = id;
}

uint32_t opflex_get_slot_id(void)
{
    return slot_id;
}

// The certificate, request and key buffers (opflex_lib_handshake.cpp reads
// into them).
uint8_t *opflex_cert_buffer(int which, uint32_t **length)
{
    *length = &certs[which].length;
    // The index must be 0, 1 or 2, as it is not checked. The pointers lead into static storage:
    // the caller fills the data, updates the length in place and frees neither.
    return certs[which].data;
}

void opflex_lib_reset(void)
{
    memset(gopflexInst, 0, sizeof gopflexInst);
    gopflexHdl = nullptr;
    slot_id = OPFLEX_BASE_ID;
    for (cert_buf &c : certs) {
        memset(c.data, 0, sizeof c.data);
        // The length restarts as the full capacity of the buffer, not as zero.
        c.length = OPFLEX_CERT_LEN;
    }
    opflex_settings_init();
    opflex_handshake_reset();
}

// ---- life cycle ---------------------------------------------------------------

int opflexInit(opflexHdl *out, uint32_t base_id, const uint8_t addr[OPFLEX_ADDR_LEN], const uint8_t mac[8],
               uint32_t encap_type, uint32_t vnid, const char *bridge_name, int reinit)
{
    const char *fn = "opflexInit";
    uint32_t ip = addr_ip(addr);
    if (!ip)
        ALOG(VLL_INFO, "%s: got zero ip based opflexInit\n", fn);
    // The third address byte picks the instance within the base. The range check that follows
    // keeps the table index valid, and on failure *out and the current instance stay as they were.
    uint32_t id = base_id + addr[2];
    if (id < OPFLEX_BASE_ID || id >= OPFLEX_BASE_ID + OPFLEX_MAX_INSTANCES) {
        ALOG(VLL_INFO, "%s: invalid instanceId %u\n", fn, id);
        return OPFLEX_EINVAL;
    }
    opflexInst *rec = &gopflexInst[id - OPFLEX_BASE_ID];
    // The timer is the one field that outlives the memset below; it is put back once the record is
    // filled.
    opflex_timer_t timer = rec->timer;
    if (timer)
        ALOG(VLL_INFO, "%s: using existing timer %p\n", fn, timer);
    // This also clears the callback pointers, the parameters and the heartbeat flags, so the
    // platform, device and parameter registrations must follow each opflexInit, including a
    // reinit.
    memset(rec, 0, sizeof *rec);
    rec->id = id;
    *out = rec;
    // Only a different previous instance has its timer stopped. When the same record is
    // initialized again, its timer is carried over instead.
    if (gopflexHdl && gopflexHdl != rec && gopflexHdl->timer && gopflexHdl->platform_cbs &&
        gopflexHdl->platform_cbs->timer_stop) {
        ALOG(VLL_INFO, "%s: stopping timer %p of previous instance\n", fn, gopflexHdl->timer);
        gopflexHdl->platform_cbs->timer_stop(gopflexHdl->timer);
        gopflexHdl->timer = nullptr;
    }
    gopflexHdl = rec;
    memcpy(rec->addr, addr, OPFLEX_ADDR_LEN);
    memcpy(rec->mac, mac, 6);
    rec->encap_type = encap_type;
    rec->vnid = vnid;
    rec->timer = timer;
    // The negotiated feature mask is kept and copied to the channels only on a reinit with a
    // nonzero IP and at least two controllers. Otherwise the features start over from the full
    // set.
    if (opflexGetNumControllers() >= 2 && reinit && ip) {
        for (int ch = 0; ch < OPFLEX_NUM_CHANNELS; ch++)
            opflexSetChannelFeatures(ch, opflexFeatureMask());
    } else {
        opflexSetFeatures(OPFLEX_ALL_FEATURES);
        for (int ch = 0; ch < OPFLEX_NUM_CHANNELS; ch++)
            opflexSetChannelFeatures(ch, OPFLEX_ALL_FEATURES);
    }
    // From here on opflex_current, and with it the allocation wrappers and the queries, resolves
    // through the new address.
    slot_id = ip;
    installOpflexPolicyMeCallback(opflexPolicyMeCb);
    bridge_init(bridge_name);
    // The object and method tables are set up on a first start only; a reinit keeps them and asks
    // for discovery again.
    if (!reinit) {
        opflexCbInit();
    } else if (bridge_retrigger_discovery() == 0) {
        ALOG(VLL_INFO, "%s:reinit - retrigger discovery (retriggered)\n", fn);
        // The interface ids are cleared only when discovery really restarts, as it has to learn
        // them anew. If it does not, the known ids must survive.
        opflexSetPeerIfId(0, 0);
        opflexSetPeerIfId(1, 0);
        opflexSetDiscIfId(0);
    } else {
        ALOG(VLL_INFO, "%s:reinit - retrigger discovery (NOT retriggered) discIfId 0x%x pc0 0x%x pc1 0x%x\n", fn,
             opflexGetDiscIfId(), opflexGetPeerIfId(0), opflexGetPeerIfId(1));
    }
    opflex_cert_pending = 1;
    ALOG(VLL_INFO, "%s: instanceId %u handle %p\n", fn, id, (void *)rec);
    return OPFLEX_OK;
}

// Only the pointer is stored, so the table must live as long as the instance uses it. A null table
// leaves the earlier registration in place and still reports success.
int opflexPlatformCbsRegister(opflexHdl hdl, const opflexPlatformCbs *cbs)
{
    if (!hdl)
        return OPFLEX_ENOHDL;
    if (cbs)
        hdl->platform_cbs = cbs;
    return OPFLEX_OK;
}

int opflexDeviceCbsRegister(opflexHdl hdl, const opflexDeviceCbs *cbs)
{
    if (!hdl)
        return OPFLEX_ENOHDL;
    if (!cbs) {
        ALOG(VLL_INFO, "%s: No callbacks registered\n", "opflexDeviceCbsRegister");
        return OPFLEX_OK;
    }
    hdl->device_cbs = cbs;
    // The command handler is copied out of the table now, so changing cmd_request in the table
    // later has no effect on the installed callback.
    installOpflexCmdReqMeCallback(cbs->cmd_request);
    return OPFLEX_OK;
}

int opflexDeviceParamsSet(opflexHdl hdl, const opflexDeviceParams *params)
{
    if (!hdl)
        return OPFLEX_ENOHDL;
    if (!params)
        return OPFLEX_OK;
    hdl->params = *params;
    char ip[sizeof params->controller_ip + 1] = {}, port[sizeof params->controller_port + 1] = {};
    memcpy(ip, params->controller_ip, sizeof params->controller_ip);
    memcpy(port, params->controller_port, sizeof params->controller_port);
    snprintf(controller_target, sizeof controller_target, "dtcp:%s:%s", ip, port);
    bridge_controller_set(controller_target);
    return OPFLEX_OK;
}

int opflexRun(opflexHdl hdl)
{
    if (!hdl)
        return OPFLEX_ENOHDL;
    opflex_deferred_restart();
    bridge_run();
    return OPFLEX_OK;
}

int opflexShutdown(opflexHdl hdl)
{
    if (!hdl)
        return OPFLEX_ENOHDL;
    // Without platform callbacks the shutdown stops here, before the bridge or any other part is
    // closed.
    if (!hdl->platform_cbs) {
        ALOG(VLL_ERR, "%s: no device platform cbs\n", "opflexShutdown");
        return OPFLEX_ENOHDL;
    }
    if (hdl->timer && hdl->platform_cbs->timer_destroy)
        hdl->platform_cbs->timer_destroy(hdl->timer);
    bridge_exit();
    // Their blocks come from the platform heap, which the host releases next:
    // the TLS context goes with the names of its key, certificate and CA
    // files (the next TLS open loads them again).
    stream_ssl_exit();
    poll_loop_exit();
    opflex_util_exit();
    return OPFLEX_OK;
}

// ---- requests -------------------------------------------------------------------

int opflexNotifyEpTransition(opflexHdl hdl, void *ep)
{
    if (!hdl)
        return OPFLEX_ENOHDL;
    if (!ep)
        return OPFLEX_EINVAL;
    return send_ep(hdl, ep, OPFLEX_SCOPE_EP, ep_op(ep), nullptr, nullptr);
}

// Differs from opflexNotifyEpTransition only in the subject type, and takes over the endpoint in
// the same way.
int opflexTriggerEpPolicyDownload(opflexHdl hdl, void *ep)
{
    if (!hdl)
        return OPFLEX_ENOHDL;
    if (!ep)
        return OPFLEX_EINVAL;
    return send_ep(hdl, ep, OPFLEX_SCOPE_EPCP, ep_op(ep), nullptr, nullptr);
}

int opflexReportStats(opflexHdl hdl, void *ep, void *cntr1, void *cntr2)
{
    if (!hdl)
        return OPFLEX_ENOHDL;
    // The counters are consumed even when the endpoint is missing; with a null handle nothing is
    // destroyed.
    if (!ep) {
        destroyMo(cntr1);
        destroyMo(cntr2);
        return OPFLEX_EINVAL;
    }
    return send_ep(hdl, ep, OPFLEX_SCOPE_EP, OPFLEX_OP_CHG_SCOPE, cntr1, cntr2);
}

// Unlike the endpoint requests, this does not destroy the element, so it remains the caller's.
int opflexNotifyEvent(opflexHdl hdl, OpflexFaeTransitionMe *me)
{
    if (!hdl)
        return OPFLEX_ENOHDL;
    if (!me)
        return OPFLEX_EINVAL;
    opflexTransmitCheck(hdl, me, -1);
    return OPFLEX_OK;
}

int opflexNotifyFault(opflexHdl hdl, OpflexFaeTransitionMe *me)
{
    return opflexNotifyEvent(hdl, me);
}

int opflexNotifyCmdResp(void *resp)
{
    auto *me = static_cast<OpflexCmdRespMe *>(factoryOpflexCmdRespMe());
    me->mo = resp;
    // The response goes to the single channel given by opflexGetChannel, not to both, and always
    // through the current instance.
    opflexTransmitCheck(gopflexHdl, me, opflexGetChannel());
    destroyOpflexCmdRespMe(me);
    return OPFLEX_OK;
}

int opflexTransmit(opflexHdl hdl, void *me, int channel)
{
    if (!hdl)
        return OPFLEX_ENOHDL;
    uint8_t *buf = nullptr;
    uint32_t len = 0;
    opflexSerialize(me, &buf, &len);
    // A zero length means the element has no encoder or does not fit the buffer. Nothing was
    // allocated then, so there is nothing to free.
    if (len == 0) {
        ALOG(VLL_ERR, "%s: serialize failed\n", "opflexTransmit");
        return OPFLEX_ENOMEM;
    }
    qwproto_send(buf, len, channel);
    xfree(buf);
    return OPFLEX_OK;
}

int opflexTransmitCheck(opflexHdl hdl, void *me, int channel)
{
    const char *fn = "opflexTransmitCheck";
    if (!hdl) {
        ALOG(VLL_INFO, "%s: Null opflexHdl\n", fn);
        return OPFLEX_ENOHDL;
    }
    // Channel -1 passes as soon as either channel has finished its first heartbeat. For a named
    // channel the range test comes first, so first_hb_done is never indexed with anything but 0 or
    // 1.
    bool go = channel == -1 ? (hdl->first_hb_done[0] || hdl->first_hb_done[1])
                            : (channel == 0 || channel == 1) && hdl->first_hb_done[channel];
    if (!go) {
        ALOG(VLL_DBG, "%s: skip opflexTransmit for channel %d\n", fn, channel);
        // Skipping counts as success, so a caller cannot tell from the result that nothing was
        // sent.
        return OPFLEX_OK;
    }
    return opflexTransmit(hdl, me, channel);
}

// ---- queries and settings -----------------------------------------------------

int opflexGetChannelStatus(uint32_t *chan0, uint32_t *chan1)
{
    const opflexInst *i = opflex_current();
    if (chan0)
        *chan0 = i->status[0];
    if (chan1)
        *chan1 = i->status[1];
    return OPFLEX_OK;
}

int opflexGetFeatures(uint64_t *features)
{
    if (features)
        *features = opflexFeatureMask();
    return OPFLEX_OK;
}

int opflexGetChannelFeatures(int channel, uint64_t *features)
{
    if ((channel != 0 && channel != 1) || !features)
        return OPFLEX_EINVAL;
    *features = opflexChannelFeatureMask(channel);
    return OPFLEX_OK;
}

namespace {
uint64_t downgrade[OPFLEX_NUM_CHANNELS] = {OPFLEX_ALL_FEATURES, OPFLEX_ALL_FEATURES};
}

uint64_t opflex_downgrade_mask(int channel)
{
    return channel == 0 || channel == 1 ? downgrade[channel] : OPFLEX_ALL_FEATURES;
}

// A reset ignores the features argument and lifts the restriction. Otherwise bits outside
// OPFLEX_ALL_FEATURES are dropped, so a mask can only narrow the known set.
int opflexDowngradeChannelFeatures(int channel, uint64_t features, int reset)
{
    if (channel != 0 && channel != 1)
        return OPFLEX_EINVAL;
    downgrade[channel] = reset ? OPFLEX_ALL_FEATURES : (features & OPFLEX_ALL_FEATURES);
    return OPFLEX_OK;
}

const char *opflexGetSdkVersion(void)
{
    return SDK_VERSION;
}

int opflexSetDevSwVersion(opflexHdl hdl, const char *text, uint32_t length)
{
    if (!hdl)
        return OPFLEX_ENOHDL;
    // Too long a text is refused rather than cut, and the earlier version stays. A zero length
    // clears the version, and text may then be null.
    if (length > OPFLEX_SW_VERSION_LEN || (length && !text))
        return OPFLEX_EINVAL;
    memset(hdl->sw_version, 0, sizeof hdl->sw_version);
    hdl->sw_version_len = length;
    if (length)
        memcpy(hdl->sw_version, text, length);
    return OPFLEX_OK;
}

int opflexGetTransport(uint32_t *transport)
{
    if (transport)
        *transport = opflex_current()->params.transport;
    return OPFLEX_OK;
}

int opflexGetSerType(uint32_t *type)
{
    if (type)
        *type = opflex_current()->params.ser_type;
    return OPFLEX_OK;
}

// Returns the level in force before switching the logging off; the caller hands that value to
// opflexRestoreSerDeserLogging.
int opflexSaveSerDeserLogging(void)
{
    int level = opflexSerDeserLogLevelGet();
    opflexSerDeserLogLevelSet(VLL_OFF);
    return level;
}

int opflexRestoreSerDeserLogging(int level)
{
    opflexSerDeserLogLevelSet(level);
    return opflexSerDeserLogLevelGet();
}

// Yields null when the current instance has no platform callbacks or no allocator among them. As
// the callbacks are looked up on each call, a block should be freed while the same instance is
// current.
void *opflexMalloc(size_t size)
{
    const opflexPlatformCbs *p = opflex_current()->platform_cbs;
    return p && p->malloc_fn ? p->malloc_fn(size) : nullptr;
}

void *opflexRealloc(void *block, size_t size)
{
    const opflexPlatformCbs *p = opflex_current()->platform_cbs;
    return p && p->realloc_fn ? p->realloc_fn(block, size) : nullptr;
}

void *opflexCalloc(size_t count, size_t size)
{
    const opflexPlatformCbs *p = opflex_current()->platform_cbs;
    return p && p->calloc_fn ? p->calloc_fn(count, size) : nullptr;
}

void opflexFree(void *block)
{
    const opflexPlatformCbs *p = opflex_current()->platform_cbs;
    if (p && p->free_fn)
        p->free_fn(block);
}

int opflexWriteSslFiles(void)
{
    // The order must match the certs array: certificate, request, key.
    static const char *const paths[] = {"/tmp/server.crt", "/tmp/server.csr", "/tmp/server.key"};
    static const char *const errors[] = {"Unable to create server.crt", "Unable to create server.csr",
                                         "Unable to create server.key"};
    // Stops at the first failure; files written before it remain.
    for (int i = 0; i < 3; i++)
        if (!write_material(paths[i], certs[i])) {
            ALOG(VLL_ERR, "%s\n", errors[i]);
            return -1;
        }
    return 0;
}

int opflexDodParse(const char *text, opflexDod *out)
{
    if (!text || !out)
        return 0;
    ALOG(VLL_INFO, "Parsing config data %s\n", text);
    std::string s(text, strnlen(text, DOD_MAX));
    size_t at = 0;
    // Parsing can add to a result that already holds entries, so the caller must have initialized
    // out. cur is the entry that id and encap apply to, and starts at the last one present.
    int cur = out->count > 0 ? out->count - 1 : -1;
    // The text alternates type and body, separated by '#'. For
    // "dod#version=1#epg#name=web,encap=vlan-100" the first round sets version to 1, and the
    // second adds an entry "web" with encap type 1 and value 100. An empty type or body ends the
    // parsing, keeping what was read so far.
    for (;;) {
        size_t h1 = s.find('#', at);
        if (h1 == std::string::npos)
            break;
        std::string type = s.substr(at, h1 - at);
        size_t h2 = s.find('#', h1 + 1);
        std::string body = s.substr(h1 + 1, h2 == std::string::npos ? std::string::npos : h2 - h1 - 1);
        if (type.empty() || body.empty())
            break;
        for (size_t p = 0; p <= body.size();) {
            size_t comma = body.find(',', p);
            std::string item = body.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
            size_t eq = item.find('=');
            // Items without '=' or with nothing after it are skipped.
            if (eq != std::string::npos && eq + 1 < item.size()) {
                std::string k = item.substr(0, eq), v = item.substr(eq + 1);
                if (type == "dod") {
                    if (k == "version")
                        out->version = atoi(v.c_str());
                    else if (k == "control-protocol")
                        out->control_protocol = v == "openflex-1.0" ? 1 : 0;
                } else if (type == "discovery") {
                    unsigned a, b, c, d, port;
                    if (k == "target" && sscanf(v.c_str(), "%u.%u.%u.%u:%u", &a, &b, &c, &d, &port) == 5) {
                        out->disc_ip = (a & 0xff) << 24 | (b & 0xff) << 16 | (c & 0xff) << 8 | (d & 0xff);
                        out->disc_port = (int32_t)port;
                        ALOG(VLL_INFO, " DISC (ip 0x%x port %d) %u.%u.%u.%u:%u\n", out->disc_ip, out->disc_port, a,
                             b, c, d, port);
                    }
                } else if (k == "name") {
                    // A name opens a new entry, so it must come before its id and encap; cur
                    // carries over from one section to the next.
                    if (out->count < (int32_t)OPFLEX_DOD_ENTRIES) {
                        cur = out->count++;
                        memset(&out->entries[cur], 0, sizeof out->entries[cur]);
                        opflex_strlcpy(out->entries[cur].name, v.c_str(), OPFLEX_DOD_TEXT);
                    } else {
                        // With the table full, this makes the id and encap of the dropped entry be
                        // ignored instead of overwriting the last stored one.
                        cur = -1;
                    }
                } else if (cur >= 0 && k == "id") {
                    opflex_strlcpy(out->entries[cur].id, v.c_str(), OPFLEX_DOD_TEXT);
                } else if (cur >= 0 && k == "encap") {
                    opflexDodEntry &e = out->entries[cur];
                    struct {
                        const char *prefix;
                        uint32_t type;
                    } kinds[] = {{"vlan-", 1}, {"vxlan-", 2}, {"nvgre-", 3}};
                    // Cleared first, so a value with none of the known prefixes ends as type 0,
                    // value 0.
                    e.encap_type = 0;
                    e.encap_value = 0;
                    for (auto &kd : kinds)
                        if (v.rfind(kd.prefix, 0) == 0) {
                            e.encap_type = kd.type;
                            e.encap_value = (uint32_t)strtoul(v.c_str() + strlen(kd.prefix), nullptr, 10);
                        }
                    ALOG(VLL_INFO, "%s: ENCAP (%u, %u)\n", "opflexDodParse", e.encap_type, e.encap_value);
                }
            }
            if (comma == std::string::npos)
                break;
            // After a trailing comma p equals the body size; the loop then sees one empty item,
            // skips it and ends.
            p = comma + 1;
        }
        if (h2 == std::string::npos)
            break;
        at = h2 + 1;
    }
    ALOG(VLL_INFO, "End of parsing: device opaque data rc %d\n", 0);
    return 0;
}

}  // namespace opflex
