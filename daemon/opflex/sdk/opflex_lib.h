// The OpFlex agent library's public face: the 256 instance records, the
// platform and device callback tables, the life cycle, the requests to the
// controller, the channel handshake and heartbeats, and the queries and
// settings. Every entry point returns a small result code and never blocks.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "opflex/sdk/opflex_api.h"
#include "opflex/sdk/opflex_model.h"
#include "opflex/sdk/opflex_settings.h"

namespace opflex {

// Result codes.
enum : int {
    OPFLEX_OK = 0,
    OPFLEX_EINVAL = 1,
    OPFLEX_ENOMEM = 2,
    OPFLEX_ENOHDL = 8,
    OPFLEX_ENOCBS = 10,
    OPFLEX_ETIMER = 11,
};

constexpr uint32_t OPFLEX_BASE_ID = 1000;
constexpr uint32_t OPFLEX_MAX_INSTANCES = 256;
constexpr uint32_t OPFLEX_ADDR_LEN = 19;
constexpr uint32_t OPFLEX_SW_VERSION_LEN = 128;
constexpr uint32_t OPFLEX_CERT_LEN = 1024;
constexpr uint32_t OPFLEX_TIMER_PERIOD_S = 30;
constexpr uint32_t OPFLEX_INVALID_DVS_HB = 60;
constexpr uint32_t OPFLEX_INIT_MAX_MISS = 9;
// The feature word of a channel: only ever combined with AND.
typedef uint64_t opflexFeatures;
constexpr opflexFeatures OPFLEX_ALL_FEATURES = 7;

// Channel statuses.
enum opflexChannelStatus : uint32_t {
    OPFLEX_CHAN_DISCOVERING = 0,
    OPFLEX_CHAN_SEND_DISCOVER = 1,
    OPFLEX_CHAN_RECV_DISCOVER = 2,
    OPFLEX_CHAN_DISCOVERED = 3,
    OPFLEX_CHAN_VERSION_MISMATCH = 4,
    OPFLEX_CHAN_DISCONNECTED = 5,
    OPFLEX_CHAN_CONNECTING = 6,
    OPFLEX_CHAN_SEND_HELLO = 7,
    OPFLEX_CHAN_RECV_HELLO = 8,
    OPFLEX_CHAN_SEND_ID = 9,
    OPFLEX_CHAN_SEND_FUNC = 10,
    OPFLEX_CHAN_CONNECTED = 11,
    OPFLEX_CHAN_ACTIVE = 12,
    OPFLEX_CHAN_INACTIVE = 13,
    OPFLEX_CHAN_CONN_ATTEMPT = 14,
    OPFLEX_CHAN_INVALID_DVS = 15,
};

// Scope types and operations of a subject.
enum : uint8_t {
    OPFLEX_SCOPE_UNKNOWN = 0,
    OPFLEX_SCOPE_IDENTITY = 1,
    OPFLEX_SCOPE_FUNCTION = 2,
    OPFLEX_SCOPE_EP = 7,
    OPFLEX_SCOPE_HB = 11,
    OPFLEX_SCOPE_EPCP = 13,
};
enum : uint8_t {
    OPFLEX_OP_IN_SCOPE = 1,
    OPFLEX_OP_CHG_SCOPE = 2,
    OPFLEX_OP_OUT_SCOPE = 3,
};

// Global ids of the properties the library sets and reads.
enum : uint32_t {
    GID_SUBJECT_SCOPE_TYPE = 918,
    GID_SUBJECT_SCOPE_OP = 919,
    GID_SUBJECT_MODTS = 7,
    GID_IDEP_PCIFID = 15334,
    GID_ODEV_DEVID = 938,
    GID_ODEV_LNODEDN = 940,
    GID_ODEV_IP = 941,
    GID_ODEV_MAC = 942,
    GID_ODEV_ENCAP = 943,
    GID_ODEV_NUMHB = 947,
    GID_ODEV_HB_STATUS = 948,
    GID_ODEV_HB_PERIOD = 15358,
    GID_ODEV_HB_MAX_MISS = 15213,
    GID_ODEV_PCIFID = 15335,
    GID_ODEV_UUID = 18689,
    GID_ODEV_VERSION = 20368,
    GID_ODEV_FEATURES = 20339,
    GID_ODEVCAP_VERSION = 953,
    GID_ODEVCAP_DEVID = 954,
    GID_ODEVCAP_FEATURES = 18695,
    GID_ODEVCAP_LNODEDN = 955,
};

// The parameters the agent hands over (272 bytes).
struct opflexDeviceParams {
    char controller_ip[64];
    char controller_port[32];
    uint32_t transport;  // 1 TLS
    uint32_t ser_type;
    char dvs_name[128];
    char uuid[40];
};
static_assert(sizeof(opflexDeviceParams) == 272);

typedef void *opflex_timer_t;
struct opflex_timespec {
    uint32_t sec;
    uint32_t nsec;
};
typedef int (*opflex_timer_handler)(void *arg);

// The platform's callbacks, in slot order.
struct opflexPlatformCbs {
    int (*timer_create)(opflex_timer_t *out, int periodic, const opflex_timespec *period, void *arg,
                        opflex_timer_handler handler);
    int (*timer_destroy)(opflex_timer_t timer);
    int (*timer_start)(opflex_timer_t timer);
    int (*timer_stop)(opflex_timer_t timer);
    int (*cert_read)(const char *name, uint32_t *length, uint8_t *buffer);
    void *(*realloc_fn)(void *block, size_t size);
    void *(*malloc_fn)(size_t size);
    void *(*calloc_fn)(size_t count, size_t size);
    int (*free_fn)(void *block);
};

struct opflexInst;
typedef opflexInst *opflexHdl;

// The agent's callbacks, in slot order.
struct opflexDeviceCbs {
    int (*status_change)(opflexHdl hdl, uint32_t status);
    void (*unused)(void);
    int (*policy_update)(int channel, OpflexPolicyMe *me);
    me_callback_fn cmd_request;
};

struct opflexInst {
    uint32_t id;
    opflexDeviceParams params;
    const opflexDeviceCbs *device_cbs;
    const opflexPlatformCbs *platform_cbs;
    uint32_t sw_version_len;
    char sw_version[OPFLEX_SW_VERSION_LEN];
    uint8_t addr[OPFLEX_ADDR_LEN];
    uint8_t mac[8];
    uint32_t encap_type;
    uint32_t vnid;
    uint32_t mono_ticks;
    uint32_t mono_nsec;
    opflex_timer_t timer;
    uint32_t hb_sent[OPFLEX_NUM_CHANNELS];
    uint32_t hb_acked[OPFLEX_NUM_CHANNELS];
    uint32_t last_policy_tick[OPFLEX_NUM_CHANNELS];
    uint32_t first_hb_done[OPFLEX_NUM_CHANNELS];
    uint32_t status[OPFLEX_NUM_CHANNELS];
};

// Device opaque data, parsed.
constexpr uint32_t OPFLEX_DOD_ENTRIES = 64;
constexpr uint32_t OPFLEX_DOD_TEXT = 64;
struct opflexDodEntry {
    char name[OPFLEX_DOD_TEXT];
    char id[OPFLEX_DOD_TEXT];
    uint32_t encap_type;  // 0 none, 1 VLAN, 2 VXLAN, 3 NVGRE
    uint32_t encap_value;
};
struct opflexDod {
    int32_t version;
    int32_t control_protocol;
    int32_t count;
    uint32_t disc_ip;  // host order
    int32_t disc_port;
    opflexDodEntry entries[OPFLEX_DOD_ENTRIES];
};

// ---- life cycle ---------------------------------------------------------------

int opflexInit(opflexHdl *out, uint32_t base_id, const uint8_t addr[OPFLEX_ADDR_LEN], const uint8_t mac[8],
               uint32_t encap_type, uint32_t vnid, const char *bridge_name, int reinit);
int opflexPlatformCbsRegister(opflexHdl hdl, const opflexPlatformCbs *cbs);
int opflexDeviceCbsRegister(opflexHdl hdl, const opflexDeviceCbs *cbs);
int opflexDeviceParamsSet(opflexHdl hdl, const opflexDeviceParams *params);
int opflexRun(opflexHdl hdl);
int opflexShutdown(opflexHdl hdl);
// Every instance and setting back to zero (the process's start state).
void opflex_lib_reset(void);

// ---- requests -------------------------------------------------------------------

int opflexNotifyEpTransition(opflexHdl hdl, void *ep);
int opflexTriggerEpPolicyDownload(opflexHdl hdl, void *ep);
int opflexReportStats(opflexHdl hdl, void *ep, void *cntr1, void *cntr2);
int opflexNotifyEvent(opflexHdl hdl, OpflexFaeTransitionMe *me);
int opflexNotifyFault(opflexHdl hdl, OpflexFaeTransitionMe *me);
int opflexNotifyCmdResp(void *resp);
int opflexTransmit(opflexHdl hdl, void *me, int channel);
int opflexTransmitCheck(opflexHdl hdl, void *me, int channel);

// ---- handshake ----------------------------------------------------------------

int opflexNotifyFunction(void);
int opflexTriggerHB(int first, int channel);
int opflexIsChannelDown(opflexHdl hdl, int channel);
void opflexPolicyMeCb(void *me);
int opflexTimerHandler(void *hdl);
// The heartbeat thresholds (library-wide).
uint32_t opflexGetHbPeriod(void);
uint32_t opflexGetHbMaxMiss(void);

// ---- queries and settings -----------------------------------------------------

int opflexGetChannelStatus(uint32_t *chan0, uint32_t *chan1);
int opflexGetFeatures(opflexFeatures *features);
int opflexGetChannelFeatures(int channel, opflexFeatures *features);
int opflexDowngradeChannelFeatures(int channel, opflexFeatures features, int reset);
const char *opflexGetSdkVersion(void);
int opflexSetDevSwVersion(opflexHdl hdl, const char *text, uint32_t length);
int opflexGetSerType(uint32_t *type);
int opflexSaveSerDeserLogging(void);
int opflexRestoreSerDeserLogging(int level);
int opflexDodParse(const char *text, opflexDod *out);
void *opflexCalloc(size_t count, size_t size);
int opflexWriteSslFiles(void);
// The current instance (row slot id & 0xff), never null.
opflexInst *opflex_current(void);
// The handle of the last successful opflexInit, or null.
opflexHdl opflex_current_handle(void);
void opflex_set_slot_id(uint32_t id);

// ---- between the instance (opflex_lib.cpp) and its handshake -------------------

struct vlog_module;
// The library API's log module, its lines "opflexApi|...".
extern vlog_module opflex_api_module;
// Set by opflexInit: the handshake still has certificates to read.
extern int opflex_cert_pending;
// The certificate, request and key buffers (which: 0 to 2) and the word
// of their length, that the handshake reads into.
uint8_t *opflex_cert_buffer(int which, uint32_t **length);
// The features a channel keeps after its downgrades (all for another channel).
opflexFeatures opflex_downgrade_mask(int channel);
// The handshake's state back to its start (at the library's reset).
void opflex_handshake_reset(void);
// Stops the periodic timer a restart left behind and creates the new one.
void opflex_deferred_restart(void);

}  // namespace opflex
