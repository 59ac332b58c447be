// Bridge-domain and VLAN shows: handlers of the main command table, the
// bridge-domain record they read, and the printers other shows call.
#pragma once
#include <cstdint>

#include <hsw/qk_bd_info.h>

// The bridge-domain record as the shows read it: qk_cmd_bd_info of
// <hsw/qk_bd_info.h>.

inline constexpr uint32_t QK_BD_LIMIT = 9300;
inline constexpr uint32_t QK_VLAN_LIMIT = 4095;
inline constexpr uint32_t QK_SEG_ID_MAX = 16777216;

int qk_vlan_list_dump(char *args);
int qk_vlan_fromdpa_list_dump(char *args);
int qk_cmd_bd_table_dump(char *args);
int qk_bd_fromdpa_table_dump(char *args);
int qk_bd_table_dump_bdname(char *args);
int qk_segment_table_dump(char *args);
int qk_segment_fromdpa_table_dump(char *args);
int qk_bd_table_dump_dr(char *args);
int qk_bd_fromdpa_table_dump_dr(char *args);

// One domain with its ports and multicast groups: number is a VLAN
// (by_domain 0) or a hardware domain. The status of the record fetch, or 0.
int qk_bd_vlan_dump(uint32_t number, uint32_t by_domain);
// The same in the policy-controller form, with the endpoint groups.
int qk_opflex_bd_epg_dump(uint32_t number, uint32_t by_domain);
// One domain's designated receiver and ports: the record fetch's status.
int qk_bd_dump_dr(uint32_t hwbd);
// The VLAN check report: the VLAN's domain, its ports' states and its MAC
// table; local_mac and primary_mac are 6 bytes. -1 when the VLAN has no
// domain, else 0.
int qk_print_vlan(const char *prefix, uint32_t vlan, const uint8_t *local_mac, const uint8_t *primary_mac);

// A port's learnt addresses as operation 849 gives them: ten entries of
// {address (host order), LTL, hardware domain}, the port's LTL in each.
struct qk_ipdb_port_rec {
    uint32_t ip_addr;
    uint32_t ltl;
    uint32_t bd;
};
static_assert(sizeof(qk_ipdb_port_rec) == 12);
inline constexpr uint32_t QK_IPDB_PORT_RECS = 10;
// Operation 849 on the entries (count: their bytes, in and out), then one row
// per address up to the first of 0; *printed 1 when a row is printed. The
// status of operation 849.
uint32_t qk_show_get_port_data(qk_ipdb_port_rec *entries, uint32_t *count, int *printed);

// Lookups with a record in and out: the hardware domain of a name or
// segment id (0: none), of a VLAN or software domain (status in *st).
uint32_t qk_bd_lookup_name(const char *name, qk_cmd_bd_info *rec);
uint32_t qk_bd_lookup_segid(uint32_t seg_id, qk_cmd_bd_info *rec);
uint32_t qk_bd_lookup_vlan(uint32_t vlan, qk_cmd_bd_info *rec);
// The record of a hardware domain (operation 48): its status.
uint32_t qk_bd_get_info(uint32_t hwbd, qk_cmd_bd_info *rec);
// The next hardware domain after prev (operation 619): false at the end or
// on an answer of 0.
bool qk_bd_next(uint32_t prev, uint32_t *next);
