// The AIPC binding to the host's control-packet device: the device record,
// destination MACs per slot, active nodes, the domain id, the 802.3 +
// LLC/SNAP header, the configuration packets, the device write and the
// two-supervisor multiplexer.
#pragma once
#include <cstdint>

#include "aipc.h"

// The send path accepts unicast slots 1 to 234, so a table of 235 rows can be indexed by slot with
// row 0 left over.
inline constexpr uint32_t AIPC_NUM_DEST_MACS = 235;
inline constexpr uint32_t AIPC_MAX_ACTIVE_NODES = 928;
inline constexpr uint16_t AIPC_SNAP_PID = 0x0120;
// The join and leave codes travel in the offset field of a configuration packet, where rcv_cfg
// compares them with the received value.
inline constexpr uint32_t AIPC_MCAST_JOIN = 0x40084134;
inline constexpr uint32_t AIPC_MCAST_LEAVE = 0x40084135;
inline constexpr uint32_t AIPC_VSUP_MASTER = 0xE901;
inline constexpr uint32_t AIPC_VSUP_SLAVE = 0xEA01;

extern uint8_t aipc_dest_mac_addrs[AIPC_NUM_DEST_MACS][6];
extern uint32_t aipc_active_nodes[AIPC_MAX_ACTIVE_NODES];
extern uint32_t aipc_num_active_nodes;
extern uint32_t aipc_remote_mac_learning;
// While this is nonzero, aipc_send frees the packet it was given and returns -107. aipc_xmt does
// not test it, and acknowledgements and retransmissions go through that function directly.
extern uint32_t aipc_is_eobc_failed;
extern const uint8_t aipc_snap_id_new[5];
extern const uint8_t aipc_llc_snap_header[8];

typedef int (*aipc_send_pak_fn)(qk_upacket_t *pak);
extern aipc_send_pak_fn aipc_send_pak;

// Multiplexer entries.
struct dqk_sup_t {
    uint32_t sup_node_id;
    uint32_t sup_node_id_orig;
    uint32_t flags;
    uint8_t mac[6];
};
extern dqk_sup_t dqk_sup[2];

// Device binding.
int aipc_qk_set_device(aipc_dev_t *dev);
void aipc_qk_get_mac_address(uint8_t *out);
// A negative return leaves the packet with the caller, and aipc_xmt frees it then. After any other
// return the caller must not touch the packet again.
int aipc_qk_send_pak(qk_upacket_t *pak);
int aipc_qk_set_local_address(void);
int aipc_qk_set_remote_address(void);
int aipc_qk_device_up(void);
int aipc_qk_device_down(void);
void aipc_qk_enable(void);
void aipc_qk_disable(void);
uint32_t aipc_qk_get_mtu(void);
void aipc_qk_set_mtu(uint32_t mtu);
uint32_t aipc_qk_get_header_length(void);
void aipc_qk_set_header_length(uint32_t len);
void aipc_qk_set_mac_address(const uint8_t *mac);
int aipc_register_send_function(aipc_send_pak_fn fn);
int aipc_unregister_send_function(aipc_send_pak_fn fn);
void aipc_set_eobc_status(uint32_t failed);

// Destination MACs, nodes and the domain.
uint32_t aipc_dest_mac_index(uint32_t node);
int aipc_get_dest_mac_addrs(uint32_t node, uint8_t *out);
int aipc_set_dest_mac_addrs(uint32_t node, uint32_t kind, const uint8_t *mac);
int aipc_add_node(uint32_t node);
int aipc_del_node(uint32_t node);
int aipc_is_node_active(uint32_t node);
int is_in_aipc_mcast(uint32_t group, uint32_t node);
int is_lcl_in_aipc_mcast(uint32_t group);
void aipc_update_domain_id(uint32_t id);
// A nonzero result makes a send fail with -22 before a message id is taken.
int aipc_verify_domain_id(void);
// Clears the node table and fills the destination MACs with all-ones.
void aipc_qk_reset_tables(void);

// Frames and packets.
int compose_aipc_datalink_hdr(qk_upacket_t *pak, uint32_t node);
int aipc_generate_cfg_pkt(uint32_t node, uint32_t command);
int aipc_qk_send_config_packet(void);
int aipc_generate_mcast_cfg_pkt(uint32_t member, uint32_t group, uint32_t command);
int strip_aipc_headers(qk_upacket_queue_t *q);
// Returns 0 on success. On any other result the retransmission handler sends the source queue
// itself, which uses it up.
int clone_aipc_packet(qk_upacket_queue_t *src, qk_upacket_queue_t *dst);
void hton_aipc_lcl_addr(uint8_t *dst, const aipc_my_addr_t *src);
void ntoh_aipc_lcl_addr(aipc_my_addr_t *dst, const uint8_t *src);

// Multiplexer.
void aipc_mux_init(void);
int qk_set_aipc_mux_sup_node_id(uint32_t unused, const uint8_t *mac, uint32_t vnode, uint32_t node);
int qk_get_aipc_mux_sup_mac(uint32_t vnode, uint8_t *out);
void aipc_mux_xmt(qk_upacket_t *pak);
void aipc_mux_rcv(qk_upacket_t *pak);
void aipc_mux_dump_debug(void);
void aipc_dump_debug(void);
void aipc_dump_dest_mac_tbl(void);
