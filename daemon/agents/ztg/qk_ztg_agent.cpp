// The security-group agent's frame: its state, start and stop, the opcode
// table, the data-path call, the SXP settings' print, and the parse of the
// SAP 400 configuration objects (global objects and per-port commands).
#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/ztg/qk_ztg.h"
#include "agents/ztg/qk_ztg_agent.h"
#include "agents/ztg/ztg_cfg.h"
#include "dpa_call.h"
#include "dpa_platform_timer.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "tlvu.h"

// Starts and stops the security-group agent and turns configuration objects into settings.
// qk_ztg_sxp_parse_config is the entry for configuration and splits by object type: global and
// policy objects go to global_step, interface and profile objects to port_step. global_step
// applies a value at once, to ztg_sxp_conf and to the data path, while port_step just fills the
// caller's record and names the changed item in cfg_type. The globals here are shared with the
// agent's other files, and qk_ztg_agent_init has to run before the lists and the statistics timer
// exist.
qk_ztg_sxp_global_config_t ztg_sxp_conf;
// The binding version that the data path holds. It starts at 0 and moves on when an update has
// been programmed, so sync requests can quote it.
uint32_t ipsgt_version;
// Each pool feeds one of the lists below. A non-null pointer is what qk_ztg_agent_exit takes as
// the sign that pool and list have to be destroyed.
qk_mempool_t *qk_stats_rbacl_id_name;
qk_mempool_t *qk_stats_sgt_name;
qk_int32_list_t rbacl_root_node_id_list;
qk_int32_list_t sgt_dgt_rbacl_list;
char g_rbacl_name[128];
// 0 means that no timer is running.
uint64_t ztg_stats_timer;

namespace {

// The lists' entries hold a 128-byte name behind this build's entry head.
constexpr uint32_t ZTG_LIST_DATA = 128, ZTG_LIST_OBJ = QK_INT32_LIST_ENTRY_SIZE + ZTG_LIST_DATA;
// 300,000,000 microseconds are 300 seconds, so the statistics timer fires every five minutes.
constexpr uint32_t ZTG_STATS_PERIOD_US = 300000000;
constexpr int ZTG_PARSE_INVALID = (int)CDM_ERR_INVALID_ARG;

// Compared with the object's user_type in global_step. The value 4 has no name here, so setting
// such an object ends in the unknown-type branch with -1.
enum : uint8_t {
    ZTG_CDM_USER_TYPE_ENABLE = 0,
    ZTG_CDM_USER_TYPE_DEVICE_TRACK = 1,
    ZTG_CDM_USER_TYPE_DEVICE_SGT = 2,
    ZTG_CDM_USER_TYPE_STATS_ENABLE = 3,
    ZTG_CDM_USER_TYPE_RBACL = 5,
    ZTG_CDM_USER_TYPE_RBACL_MAPPING = 6,
};

// Values of the key field in a decoded per-port command. Each one selects which fields of the port
// record port_step writes.
enum : uint8_t {
    ZTG_CMD_KEY_ZTG1_SGT = 1,
    ZTG_CMD_KEY_SGT_MANUAL = 2,
    ZTG_CMD_KEY_SGT_STATIC = 3,
    ZTG_CMD_KEY_SGT_DYNAMIC = 4,
    ZTG_CMD_KEY_SGT_PROPAGATE = 5,
    ZTG_CMD_KEY_RBACL_ENFORCE = 6,
    ZTG_CMD_KEY_SGT_DYNAMIC_POLICY = 7,
};

// The zero opcode at the end stops the registration loop in qk_ztg_agent_init, so new rows must go
// before it.
const qk_agent_handler_entry_t ztg_opcodes[] = {
    {HZQ_OPC_ZTG_SXP_GLOBAL, qk_ztg_sxp_hdl_global_config},
    {HZQ_OPC_ZTG_SXP_SGT, qk_ztg_sxp_hdl_sgt_config},
    {HZQ_OPC_ZTG_SXP_CMD, qk_ztg_sxp_hdl_cmd},
    {HZQ_OPC_ZTG_RBACL_STATS_REQ, qk_ztg_rbacl_stats_req_handler},
    {HZQ_OPC_ZTG_RBACL_STATS_CLR, qk_ztg_rbacl_stats_clr_handler},
    {HZQ_OPC_ZTG_IPSGT_VERSION, qk_ztg_ipsgt_version_handler},
    {HZQ_OPC_ZTG_IPSGT_UPDATE, qk_ztg_ipsgt_entry_update_handler},
    {0, nullptr},
};

// A one-byte global object (enable, device tracking, statistics): decoded
// into *value. 0, or -1 with the object's texts logged.
template <typename M>
int decode_byte_object(const char *fn, const char *what, const void *data, uint32_t len,
                       int (*sz)(const void *, int), int (*dec)(M **, const void *, int, int),
                       uint8_t M::*field, uint8_t *value)
{
    // The decoded size comes from the data itself, and a result below 1 means it could not be
    // sized. Nothing has been allocated yet, so this exit has nothing to free.
    int size = sz(data, (int)len);
    if (size < 1) {
        ZTG_LOG(ZTG_EP, "DPA_INTERNAL_ERR %s: error in getting struct size-%d\n", fn, size);
        ZTG_LOG(ZTG_ERR, "%s: Size error\n", fn);
        return -1;
    }
    M *m = static_cast<M *>(qk_heap_alloc(qk_agent_heap, (uint32_t)size));
    if (!m) {
        ZTG_LOG(ZTG_EP, "DPA_NO_MEMORY %s: error in allocating memory for %s\n", fn, what);
        ZTG_LOG(ZTG_ERR, "%s: Cfg alloc error\n", fn);
        return -1;
    }
    memset(m, 0, (uint32_t)size);
    // In-place decoding fills the block allocated above, which is why it goes back to the agent
    // heap on both outcomes. port_step decodes the other way and lets the decoder allocate.
    int rc = dec(&m, data, (int)len, TLVU_DECODE_IN_PLACE);
    if (rc != 0) {
        qk_heap_free(qk_agent_heap, m);
        ZTG_LOG(ZTG_EP, "DPA_INTERNAL_ERR %s: error in unTLVizing %s - %d\n", fn, what, rc);
        ZTG_LOG(ZTG_ERR, "%s: unTLVing error %d\n", fn, rc);
        return -1;
    }
    *value = m->*field;
    qk_heap_free(qk_agent_heap, m);
    return 0;
}

// These small wrappers give the decoders of the three messages the one signature that
// decode_byte_object takes as function pointers.
int sz_enable(const void *d, int l) { return qk_ztg_enable_msg_get_struct_sz(d, l); }
int dec_enable(qk_ztg_enable_msg_t **m, const void *d, int l, int f) { return qk_ztg_enable_msg_to_struct(m, d, l, f); }
int sz_track(const void *d, int l) { return qk_ztg_device_track_msg_get_struct_sz(d, l); }
int dec_track(qk_ztg_device_track_msg_t **m, const void *d, int l, int f)
{
    return qk_ztg_device_track_msg_to_struct(m, d, l, f);
}
int sz_stats(const void *d, int l) { return qk_ztg_stats_enable_msg_get_struct_sz(d, l); }
int dec_stats(qk_ztg_stats_enable_msg_t **m, const void *d, int l, int f)
{
    return qk_ztg_stats_enable_msg_to_struct(m, d, l, f);
}

// Sends a one-byte switch with key 0, as it belongs to no port. The call's status is not handed
// back.
void push_byte(uint16_t op, uint8_t value)
{
    qk_ztg_dp_call(op, 0, QK_DPA_FLAG_IN, &value, 1, nullptr);
}

// Handles one global or policy object. A delete just puts the matching item number into cfg_type
// and leaves the settings and the data path as they are, so acting on it is up to the caller. A
// set needs data, which is why the null check comes after the delete branch.
int global_step(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = "qk_ztg_sxp_hdl_cdm_global_config";
    ZTG_LOG(ZTG_DBG, "%s: Enter\n", fn);
    const uint8_t ut = op->oid.user_type;
    if (op->cmd == CDM_OID_OP_DEL) {
        struct del_row {
            uint8_t ut;
            uint32_t item;
            const char *text;
        };
        static const del_row rows[] = {
            {ZTG_CDM_USER_TYPE_ENABLE, 19, "%s:DEL ZTG_ENABLE config\n"},
            {ZTG_CDM_USER_TYPE_DEVICE_TRACK, 17, "%s:DEL DEVICE_TRACK config\n"},
            {ZTG_CDM_USER_TYPE_DEVICE_SGT, 18, "%s:DEL ZTG_DEVICE_SGT config\n"},
            {ZTG_CDM_USER_TYPE_STATS_ENABLE, 20, "%s:DEL ZTG_STATS_ENABLE config\n"},
            {ZTG_CDM_USER_TYPE_RBACL, 22, "%s:DEL RBACL config\n"},
            {ZTG_CDM_USER_TYPE_RBACL_MAPPING, 21, "%s:DEL RBACL_MAPPING config\n"},
        };
        for (const del_row &r : rows)
            if (r.ut == ut) {
                holder->cfg_type = r.item;
                ZTG_LOG(ZTG_DBG, r.text, fn);
                // The two RBACL types leave at once; the other types go on to the common exit
                // line. A user type without a row also returns 0, with cfg_type untouched.
                if (ut == ZTG_CDM_USER_TYPE_RBACL || ut == ZTG_CDM_USER_TYPE_RBACL_MAPPING)
                    return 0;
            }
        ZTG_LOG(ZTG_DBG, "%s:[Exiting]\n", fn);
        return 0;
    }
    if (!data) {
        ZTG_LOG(ZTG_ERR, "%s: invalid tlv arg\n", fn);
        return ZTG_PARSE_INVALID;
    }
    uint8_t v = 0;
    switch (ut) {
    case ZTG_CDM_USER_TYPE_ENABLE:
        if (decode_byte_object<qk_ztg_enable_msg_t>(fn, "enable_msg", data, len, sz_enable, dec_enable,
                                                    &qk_ztg_enable_msg_t::enable, &v) != 0)
            return -1;
        // The setting is stored before the export is called, because the export depends on SXP
        // being enabled and device tracking being on. Here 0 is the enabled state, so the export
        // is called for either value and left to decide for itself.
        ztg_sxp_conf.sxp_state = v;
        push_byte(ZTG_OP_SXP_ENABLE, v);
        qk_ztg_sxp_bulk_exp_on_global();
        break;
    case ZTG_CDM_USER_TYPE_DEVICE_TRACK:
        if (decode_byte_object<qk_ztg_device_track_msg_t>(fn, "device_track_msg", data, len, sz_track, dec_track,
                                                          &qk_ztg_device_track_msg_t::device_track, &v) != 0)
            return -1;
        ztg_sxp_conf.device_tracking = v;
        push_byte(ZTG_OP_SXP_DEVICE_TRACK, v);
        // Unlike sxp_state, this flag is on when non-zero, so switching tracking off starts no
        // export.
        if (v)
            qk_ztg_sxp_bulk_exp_on_global();
        break;
    case ZTG_CDM_USER_TYPE_DEVICE_SGT:
        ZTG_LOG(ZTG_DBG, "%s: ZTG_CDM_USER_TYPE_DEVICE_SGT is not supported\n", fn);
        ztg_sxp_conf.device_sgt = 0;
        break;
    case ZTG_CDM_USER_TYPE_STATS_ENABLE:
        ZTG_LOG(ZTG_DBG, "qkztgagent: received  ZTG_CDM_USER_TYPE_STATS_ENABLE \n");
        if (decode_byte_object<qk_ztg_stats_enable_msg_t>(fn, "statsenable_msg", data, len, sz_stats, dec_stats,
                                                          &qk_ztg_stats_enable_msg_t::stats_enable, &v) != 0)
            return -1;
        ZTG_LOG(ZTG_DBG, "[%s]: Stats is :[%s]\n", fn, v ? "Enabled" : "Disabled");
        ztg_sxp_conf.rbacl_stats = v;
        push_byte(ZTG_OP_RBACL_STATS_ENABLE, v);
        if (v == 0) {
            ZTG_LOG(ZTG_DBG, "Clearing stats \n");
            // The opcode handler is called directly to drop the counters once statistics are off.
            // There is no request and no payload here, so it has to go on working with both null.
            qk_ztg_rbacl_stats_clr_handler(nullptr, 0, nullptr, 0);
        }
        break;
    case ZTG_CDM_USER_TYPE_RBACL:
        ZTG_LOG(ZTG_DBG, "qkztgagent: received  ZTG_CDM_USER_TYPE_RBACL \n");
        // A failing policy handler is logged and not passed on, so the object still counts as
        // handled and the step returns 0. The mapping case below does the same.
        if (qk_ztg_rbacl_handler(op, data, len) != 0)
            ZTG_LOG(ZTG_EP, "%s: ZTG_CDM_USER_TYPE_RBACL_FAIL\n", fn);
        break;
    case ZTG_CDM_USER_TYPE_RBACL_MAPPING:
        ZTG_LOG(ZTG_DBG, "qkztgagent: received  ZTG_CDM_USER_TYPE_RBACL_MAPPING \n");
        if (qk_ztg_rbacl_mapping_handler(op, data, len) != 0)
            ZTG_LOG(ZTG_EP, "%s: ZTG_CDM_USER_TYPE_RBACL_MAPPING_FAIL\n", fn);
        break;
    default:
        ZTG_LOG(ZTG_ERR, "%s: Unknown user_type %d\n", fn, (int)ut);
        return -1;
    }
    holder->cfg_type = QK_PORT_ZTG_SGT_CFG;
    ZTG_LOG(ZTG_DBG, "%s: Feature enable config update successful\n", fn);
    qk_ztg_sxp_print_conf();
    return 0;
}

// The holder's record is untyped, so kind alone decides the cast and must be the object's own
// type. Anything but a profile is taken as an interface, which holds because
// qk_ztg_sxp_parse_config lets just these two through.
qk_prof_intf_cfg *port_record(uint8_t kind, void *rec)
{
    if (kind == CDM_OID_TYPE_PROFILE)
        return &static_cast<qk_profile_cfg *>(rec)->cfg;
    return &static_cast<qk_interface_cfg *>(rec)->cfg;
}

// Decodes one per-port command into the record that the caller placed in holder->cfg. Nothing is
// sent to the data path from here: cfg_type tells the caller which item changed. The record must
// exist beforehand, and a null one returns 1 before any decoding.
int port_step(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = "qk_ztg_sxp_hdl_cdm_sgt_config";
    if (!data) {
        ZTG_LOG(ZTG_ERR, "%s: invalid tlv arg\n", fn);
        return ZTG_PARSE_INVALID;
    }
    const uint8_t kind = op->oid.type;
    if (kind == CDM_OID_TYPE_PROFILE) {
        ZTG_LOG(ZTG_DBG, "%s:CDM_OID_TYPE_PROFILE\n", fn);
        if (!holder->cfg) {
            ZTG_LOG(ZTG_ERR, "%s: prof_cfg is NULL\n", fn);
            return 1;
        }
        ZTG_LOG(ZTG_DBG, "ppid: %d\n", (int)static_cast<qk_profile_cfg *>(holder->cfg)->pp_id);
    } else {
        ZTG_LOG(ZTG_DBG, "%s:CDM_OID_TYPE_INTF\n", fn);
        if (!holder->cfg) {
            ZTG_LOG(ZTG_ERR, "%s: intf_cfg is NULL\n", fn);
            return 1;
        }
        ZTG_LOG(ZTG_DBG, "ifindex: %d\n", (int)static_cast<qk_interface_cfg *>(holder->cfg)->if_index);
    }
    ztg_xlate_cmd_params_t *cmd = nullptr;
    // With a null pointer and flag 0 the decoder allocates the command itself, so it is released
    // with tlvu_free and not through the agent heap.
    if (ztg_xlate_cmd_params_to_struct(&cmd, data, (int)len, 0) != 0 || !cmd) {
        tlvu_free(cmd);
        ZTG_LOG(ZTG_ERR, "%s: cmd_params_to_struct failed.\n", fn);
        return 1;
    }
    ZTG_LOG(ZTG_DBG, "%s: ZTG port config unTLVized Success\n", fn);
    qk_prof_intf_cfg *c = port_record(kind, holder->cfg);
    switch (cmd->key) {
    case ZTG_CMD_KEY_ZTG1_SGT:
    case ZTG_CMD_KEY_SGT_STATIC:
    case ZTG_CMD_KEY_SGT_DYNAMIC_POLICY:
        ZTG_LOG(ZTG_DBG, "CMD KEY is %s\n",
                cmd->key == ZTG_CMD_KEY_ZTG1_SGT ? "ZTG_CMD_KEY_ZTG1_SGT"
                : cmd->key == ZTG_CMD_KEY_SGT_STATIC ? "ZTG_CMD_KEY_SGT_STATIC"
                                             : "ZTG_CMD_KEY_SGT_DYNAMIC_POLICY");
        // Three keys share these two fields. For key 3 with sgt 100 and value 1, the record gets
        // SGT 100 and trust 1, and cfg_type becomes 50.
        c->sgt = cmd->sgt;
        c->sgt_trust = cmd->value;
        ZTG_LOG(ZTG_DBG, "sgt = %d (%x), trust: %d\n", (int)cmd->sgt, (unsigned)cmd->sgt, (int)cmd->value);
        holder->cfg_type = QK_PORT_ZTG_SGT_CFG;
        break;
    case ZTG_CMD_KEY_SGT_MANUAL:
        ZTG_LOG(ZTG_DBG, "CMD KEY is ZTG_CMD_KEY_SGT_MANUAL\n");
        c->ztg_enable = cmd->value;
        ZTG_LOG(ZTG_DBG, "enable = %d\n", (int)cmd->value);
        holder->cfg_type = QK_PORT_ZTG_ENABLE_CFG;
        break;
    case ZTG_CMD_KEY_SGT_DYNAMIC:
        ZTG_LOG(ZTG_DBG, "CMD KEY is ZTG_CMD_KEY_SGT_DYNAMIC\n");
        // The name may fill its whole array, so the last byte is forced to zero before it is
        // printed as a string. This key changes neither the record nor cfg_type.
        cmd->peer_dev[sizeof cmd->peer_dev - 1] = 0;
        ZTG_LOG(ZTG_DBG, "peer dev = %s\n", reinterpret_cast<const char *>(cmd->peer_dev));
        break;
    case ZTG_CMD_KEY_SGT_PROPAGATE:
        ZTG_LOG(ZTG_DBG, "CMD KEY is ZTG_CMD_KEY_SGT_PROPAGATE\n");
        c->ztg_propagate = cmd->value;
        ZTG_LOG(ZTG_DBG, "propagate = %d\n", (int)cmd->value);
        holder->cfg_type = QK_PORT_ZTG_PROPAGATE_CFG;
        break;
    case ZTG_CMD_KEY_RBACL_ENFORCE:
        ZTG_LOG(ZTG_DBG, "CMD KEY is ZTG_CMD_KEY_RBACL_ENFORCE\n");
        c->ztg_enforce = cmd->value;
        ZTG_LOG(ZTG_DBG, "enforce = %d\n", (int)cmd->value);
        holder->cfg_type = QK_PORT_ZTG_ENFORCE_CFG;
        break;
    default:
        // An unknown key is no error: the step returns 0 and leaves the record and cfg_type as
        // they were.
        ZTG_LOG(ZTG_DBG, "CMD KEY is INVALID \n");
        break;
    }
    tlvu_free(cmd);
    ZTG_LOG(ZTG_DBG, "%s:Exit\n", fn);
    return 0;
}

}  // namespace

// Keeps the agent's files on one path to the data path. inout carries the length for calls made
// with QK_DPA_FLAG_COUNT; the plain calls pass null.
uint32_t qk_ztg_dp_call(uint16_t op, uint32_t key, uint8_t flags, void *buf, uint32_t len, uint32_t *inout)
{
    return qk_dpa_call_indirect1(op, key, flags, buf, len, inout);
}

void qk_ztg_sxp_print_conf(void)
{
    ZTG_LOG(ZTG_DBG, "Current ZTG SXP Configuration:\n");
    ZTG_LOG(ZTG_DBG, "SXP is %s\n", ztg_sxp_conf.sxp_state == 0 ? "Enabled" : "Disabled");
    ZTG_LOG(ZTG_DBG, "Device tracking  is %s\n", ztg_sxp_conf.device_tracking ? "Enabled" : "Disabled");
    ZTG_LOG(ZTG_DBG, "Rbacl Stats is %s\n", ztg_sxp_conf.rbacl_stats ? "Enabled" : "Not Enabled");
}

void init_ztgsxp_conf(void)
{
    // For sxp_state 1 means off, the reverse of the flags below: the print shows 0 as enabled, and
    // the export retry gives up on any other value. The agent therefore starts with everything
    // switched off.
    ztg_sxp_conf.sxp_state = 1;
    ztg_sxp_conf.device_tracking = 0;
    ztg_sxp_conf.device_sgt = 0;
    ztg_sxp_conf.rbacl_stats = 0;
    qk_ztg_enable_cfg_delete(nullptr);
    qk_ztg_stats_enable_cfg_delete(nullptr);
    qk_ztg_devsgt_cfg_delete(nullptr);
    qk_ztg_devtrack_cfg_delete(nullptr);
}

// Registers the opcodes, sets the defaults, then builds pools, lists and timer, and last asks for
// the bindings. The first failing step returns -1 and the later ones are not run.
int qk_ztg_agent_init(void)
{
    const char *fn = "qk_ztg_agent_init";
    ZTG_LOG(ZTG_EP, "DPA_INTERNAL_WARN %s: init entered\n", fn);
    ipsgt_version = 0;
    for (const qk_agent_handler_entry_t *r = ztg_opcodes; r->opcode; r++) {
        ZTG_LOG(ZTG_EP, "DPA_INTERNAL_WARN %s: calling install agent handler\n", fn);
        if (qk_install_agent_handler(r->opcode, r->handler) != 0) {
            ZTG_LOG(ZTG_EP, "DPA_INTERNAL_ERR %s: failed to register handler for opcode %d\n", fn, (int)r->opcode);
            return -1;
        }
    }
    init_ztgsxp_conf();
    // One pool object must hold the list's entry head plus its 128 data bytes, so this size and
    // the one given to the list creation below have to change together.
    qk_stats_rbacl_id_name = qk_mempool_create("RBACL LIST", ZTG_LIST_OBJ);
    if (!qk_stats_rbacl_id_name) {
        ZTG_LOG(ZTG_ERR, "%s allocating qk_stats_rbacl_id_name failed\n", fn);
        return -1;
    }
    qk_stats_sgt_name = qk_mempool_create("SGTDGT LIST", ZTG_LIST_OBJ);
    if (!qk_stats_sgt_name) {
        ZTG_LOG(ZTG_ERR, "%s allocating qk_stats_sgt_name failed\n", fn);
        return -1;
    }
    ZTG_LOG(ZTG_DBG, "qkztgagent init: create root_node_id_list\n");
    qk_int32_list_create_data(&rbacl_root_node_id_list, ZTG_LIST_DATA, qk_stats_rbacl_id_name);
    qk_int32_list_create_data(&sgt_dgt_rbacl_list, ZTG_LIST_DATA, qk_stats_sgt_name);
    ztg_stats_timer = dpa_platform_timer_start_periodic(qkztgagent_stats_timer_hdl, nullptr, ZTG_STATS_PERIOD_US,
                                                        "RBACL_STATS_TIMER");
    if (ztg_stats_timer == 0) {
        ZTG_LOG(ZTG_ERR, "%s Starting periodic timer failed\n", fn);
        return -1;
    }
    // The version is still 0 here, so a full download is requested. The result does not decide the
    // start: if the request is lost, a later version publish that differs from 0 asks again.
    qk_ztg_request_ipsgt_sync(1);
    ZTG_LOG(ZTG_DBG, "%s: init exiting\n", fn);
    return 0;
}

void qk_ztg_agent_exit(void)
{
    ZTG_LOG(ZTG_DBG, "%s: exiting\n", "qk_ztg_agent_exit");
    // Lists go before their pools, because their entries were taken from them.
    if (qk_stats_rbacl_id_name)
        qk_int32_list_destroy(&rbacl_root_node_id_list);
    if (qk_stats_sgt_name)
        qk_int32_list_destroy(&sgt_dgt_rbacl_list);
    if (qk_stats_rbacl_id_name)
        qk_mempool_destroy(qk_stats_rbacl_id_name);
    if (qk_stats_sgt_name)
        qk_mempool_destroy(qk_stats_sgt_name);
    // Clearing the pointers and the timer handle makes a second call find nothing left to do.
    qk_stats_rbacl_id_name = qk_stats_sgt_name = nullptr;
    if (ztg_stats_timer)
        dpa_platform_timer_cancel(ztg_stats_timer);
    ztg_stats_timer = 0;
}

int qk_ztg_sxp_parse_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = "qk_ztg_sxp_parse_config";
    // data is not checked here, since a global delete may come without it; the two steps test it
    // where they need it.
    if (!holder || !op) {
        ZTG_LOG(ZTG_ERR, "%s: invalid args", fn);
        return ZTG_PARSE_INVALID;
    }
    if (op->cmd == CDM_OID_OP_DEL)
        ZTG_LOG(ZTG_DBG, "%s: delete global ztg config. CDM_OID_OP_DEL\n", fn);
    ZTG_LOG(ZTG_DBG, "%s: opcode 0x%x, oid.type 0x%x, oid.user_type 0x%x\n", fn, (unsigned)op->cmd,
            (unsigned)op->oid.type, (unsigned)op->oid.user_type);
    switch (op->oid.type) {
    case CDM_OID_TYPE_GLOBAL:
    case CDM_OID_TYPE_POLICY:
        return global_step(data, len, op, holder);
    case CDM_OID_TYPE_INTF:
    case CDM_OID_TYPE_PROFILE:
        return port_step(data, len, op, holder);
    default:
        ZTG_LOG(ZTG_ERR, "%s: Unknown ZTG config type", fn);
        return -1;
    }
}
