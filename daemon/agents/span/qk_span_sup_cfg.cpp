// The supervisor's SPAN sessions (SAP 174): each session object decoded
// into a session record and handed to the table update, or deleted.
#include <cstring>

#include "agents/span/qk_span_agent.h"
#include "agents/span/qk_span_log.h"
#include "agents/span/span_cfg.h"
#include "bitset.h"
#include "codec/cdm_msgs.h"
#include "codec/cfg_items_msgs.h"

namespace {

// The configuration type of a SPAN object: the distribution agent keeps no
// handler of its own for it.
constexpr uint32_t QK_CFG_TYPE_SPAN = 6;
constexpr uint32_t OID_TYPE_SPAN = 2;
enum : uint32_t { NODE_SOURCE = 1, NODE_DEST = 2 };
enum : uint32_t { NODE_INTF = 1, NODE_VLAN = 2, NODE_PP = 3 };

// A node's id is decoded only for node types 1 to 3: another type leaves
// the message undecodable (the decoder does not report its converter's
// refusal).
bool nodes_decoded(const eth_span_cdm_session_cfg_t *msg)
{
    for (uint32_t i = 0; i < msg->num_nodes; i++)
        if (msg->nodes[i].kind < NODE_INTF || msg->nodes[i].kind > NODE_PP)
            return false;
    return true;
}

}  // namespace

void qk_populate_span_session_cfg(const eth_span_cdm_session_cfg_t *msg, qk_span_ssn_cfg *cfg)
{
    const char *fn = "qk_populate_span_session_cfg";
    if (msg->type == 0) {
        cfg->ssn_type = QK_SPAN_TYPE_LOCAL;
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d Session type : LOCAL\n", fn, __LINE__);
    } else if (msg->type == 1) {
        cfg->ssn_type = QK_SPAN_TYPE_ERSPAN;
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d Session type : ERSPAN_SRC\n", fn, __LINE__);
        cfg->erspan_id = msg->erspan.erspan_id;
        cfg->erspan_dest_ip = msg->erspan.dip;
        cfg->erspan_mtu = msg->erspan.mtu;
        cfg->erspan_ttl = msg->erspan.ttl;
        cfg->erspan_dscp = msg->erspan.dscp;
        cfg->erspan_ipp = msg->erspan.ip_prec;
        cfg->erspan_hdrver = msg->erspan.hdr_ver;
    } else {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:%d Invalid session type\n", fn, __LINE__);
    }
    // The filter's bitset (a byte count, then its bytes, most significant
    // bit first) into the record's bit array.
    struct {
        uint32_t size;
        uint8_t bits[512];
    } filter;
    static_assert(sizeof filter == sizeof msg->vlan_filter);
    memcpy(&filter, msg->vlan_filter, sizeof filter);
    if (filter.size > sizeof filter.bits)
        filter.size = sizeof filter.bits;
    bitset_to_bitarray(reinterpret_cast<const bitset *>(&filter), cfg->filter, sizeof cfg->filter);
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d Number of span src/dst nodes - %d\n", fn, __LINE__, (int)msg->num_nodes);
    for (uint32_t i = 0; i < msg->num_nodes; i++) {
        const eth_span_cdm_config_node_t &n = msg->nodes[i];
        if (n.role == NODE_SOURCE) {
            qk_int32_list_t *rx = nullptr, *tx = nullptr;
            if (n.kind == NODE_INTF) {
                SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d Interface     : 0x%x\n", fn, __LINE__, n.id);
                rx = &cfg->rx_intf_srcs;
                tx = &cfg->tx_intf_srcs;
            } else if (n.kind == NODE_VLAN) {
                SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Vlan          : %d\n", (int)n.id);
                rx = &cfg->rx_vlan_srcs;
                tx = &cfg->tx_vlan_srcs;
            } else if (n.kind == NODE_PP) {
                SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Port-profile  : 0x%x\n", n.id);
                rx = &cfg->rx_pp_srcs;
                tx = &cfg->tx_pp_srcs;
            } else {
                SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Invalid source type\n");
                continue;
            }
            if (n.direction < 1 || n.direction > 3) {
                SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:%d Invalid direction\n", fn, __LINE__);
                continue;
            }
            if (n.direction & 1)
                qk_int32_list_add(rx, n.id);
            if (n.direction & 2)
                qk_int32_list_add(tx, n.id);
        } else if (n.role == NODE_DEST) {
            if (n.kind == NODE_INTF)
                qk_int32_list_add(&cfg->dst_intfs, n.id);
            else if (n.kind == NODE_PP)
                qk_int32_list_add(&cfg->dst_pps, n.id);
            else
                SPAN_AGENT_LOG(QKDEBUG_DEBUG, "Invalid destination type\n");
        }
    }
}

int qk_parse_span_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = __func__;
    SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d In span parsing\n", fn, __LINE__);
    if (!holder || !op || op->oid.type != OID_TYPE_SPAN) {
        SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:%d Invalid arguments\n", fn, __LINE__);
        return (int)CDM_ERR_INVALID_ARG;
    }
    uint32_t ssn_id = op->oid.id.num;
    if (op->cmd == CDM_OID_OP_ADD) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d UPDATE config\n", fn, __LINE__);
        if (!data) {
            SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:%d Invalid arguments\n", fn, __LINE__);
            return (int)CDM_ERR_INVALID_ARG;
        }
        eth_span_cdm_session_cfg_t *msg = nullptr;
        if (eth_span_cdm_session_cfg_to_struct(&msg, data, (int)len, 0) != 0 || !msg || !nodes_decoded(msg)) {
            SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:%d Failed to convert tlv_array to ssn_cfg struct\n", fn, __LINE__);
            if (msg)
                tlvu_free(msg);
            return -1;
        }
        qk_span_ssn_cfg *cfg = nullptr;
        if (qk_allocate_span_session_cfg(&cfg) != 0) {
            SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s:%d Failed to allocate session config\n", fn, __LINE__);
            tlvu_free(msg);
            return -1;
        }
        cfg->ssn_id = ssn_id;
        qk_populate_span_session_cfg(msg, cfg);
        tlvu_free(msg);
        if (qk_update_span_hashtable(ssn_id, cfg) != 0)
            return -1;
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d Updated Session %d to hashtable\n", fn, __LINE__, (int)ssn_id);
        qk_print_span_session_cfg(qk_get_span_session_cfg(ssn_id));
        holder->cfg_type = QK_CFG_TYPE_SPAN;
        return 0;
    }
    if (op->cmd == CDM_OID_OP_DEL) {
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d DELETE config\n", fn, __LINE__);
        int rc = qk_span_cfg_delete(ssn_id);
        SPAN_AGENT_LOG(QKDEBUG_DEBUG, "%s:%d qk_span_cfg_delete returned %d\n", fn, __LINE__, rc);
        holder->cfg_type = QK_CFG_TYPE_SPAN;
        return rc;
    }
    SPAN_AGENT_LOG(QKDEBUG_ERROR, "%s: Unsupported CDM OP - %d\n", fn, (int)op->cmd);
    return 0;
}
