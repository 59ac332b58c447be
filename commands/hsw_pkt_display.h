// The captured packets: display in brief or detailed form, and export as a
// classic pcap file.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_pktlog_entry.h>

// The fixed part of an entry of operation 262; the frame bytes follow.
inline constexpr uint32_t QK_PKTLOG_ENTRY_FIXED = sizeof(qk_pktlog_entry);

// Offsets of the entry's fields (little-endian).
enum : uint32_t {
    QK_PE_SECONDS = offsetof(qk_pktlog_entry, seconds),
    QK_PE_MICROSECONDS = offsetof(qk_pktlog_entry, microseconds),
    QK_PE_ENTRY = offsetof(qk_pktlog_entry, entry),
    QK_PE_CPU = offsetof(qk_pktlog_entry, cpu),
    QK_PE_PKT_LEN = offsetof(qk_pktlog_entry, pkt_len),
    QK_PE_CAPTURED = offsetof(qk_pktlog_entry, captured),
    QK_PE_BUF_LEN = offsetof(qk_pktlog_entry, buf_len),
    QK_PE_MAPPED_LEN = offsetof(qk_pktlog_entry, mapped_len),
    QK_PE_ORIG_SRC_LTL = offsetof(qk_pktlog_entry, orig_src_ltl),
    QK_PE_SRC_LTL = offsetof(qk_pktlog_entry, src_ltl),
    QK_PE_DST_PC_LTL = offsetof(qk_pktlog_entry, dst_pc_ltl),
    QK_PE_DST_LTL = offsetof(qk_pktlog_entry, dst_ltl),
    QK_PE_HWBD = offsetof(qk_pktlog_entry, hwbd),
    QK_PE_VLAN = offsetof(qk_pktlog_entry, vlan),
    QK_PE_COS = offsetof(qk_pktlog_entry, cos),
    QK_PE_STAGE = offsetof(qk_pktlog_entry, stage),
    QK_PE_PKT_FLAGS = offsetof(qk_pktlog_entry, pkt_flags),
    QK_PE_FLAGS = offsetof(qk_pktlog_entry, flags),
    QK_PE_IP_SRC = offsetof(qk_pktlog_entry, ip_src),
    QK_PE_IP_DST = offsetof(qk_pktlog_entry, ip_dst),
    QK_PE_ENCAP_TYPE = offsetof(qk_pktlog_entry, encap_type),
    QK_PE_ENCAP_ID = offsetof(qk_pktlog_entry, encap_id),
    QK_PE_IP_PROTO = offsetof(qk_pktlog_entry, ip_proto),
    QK_PE_IPV4_VALID = offsetof(qk_pktlog_entry, ipv4_valid),
    QK_PE_JMD = offsetof(qk_pktlog_entry, jmd_tagged),
    QK_PE_VXLAN_JMD = offsetof(qk_pktlog_entry, vxlan_jmd_tagged),
    QK_PE_IN_SGT = offsetof(qk_pktlog_entry, in_sgt),
    QK_PE_DERIVED_SGT = offsetof(qk_pktlog_entry, derived_sgt),
    QK_PE_MESSAGE = offsetof(qk_pktlog_entry, message),
};

// The classic pcap file's headers (this host's byte order, little-endian).
struct qk_pcap_file_header {
    uint32_t magic;
    uint16_t version_major;
    uint16_t version_minor;
    int32_t thiszone;
    uint32_t sigfigs;
    uint32_t snaplen;
    uint32_t linktype;
};
static_assert(sizeof(qk_pcap_file_header) == 24);
struct qk_pcap_record_header {
    uint32_t seconds;
    uint32_t microseconds;
    uint32_t incl_len;
    uint32_t orig_len;
};
static_assert(sizeof(qk_pcap_record_header) == 16);
inline constexpr uint32_t QK_PCAP_MAGIC = 0xa1b2c3d4;
inline constexpr uint32_t QK_PCAP_LINKTYPE_ETHERNET = 1;

// The lookup tables of service-access points and control-message opcodes.
struct qk_hzq_str_row {
    uint32_t key;
    char name[52];
};
extern const qk_hzq_str_row qk_hzq_sap_to_str_table[];
extern const qk_hzq_str_row qk_hzq_opcode_to_str_table[];
// The SAP's name (at most 49 characters) into buffer (50 bytes or more).
void qk_get_hzq_sap_str(uint32_t sap, char *buffer);

int hsw_pkt_cmd_display(char *args);
int hsw_pkt_cmd_pcap(char *args);
// Prints an entry (fixed part and frame bytes): format 1 brief, 2 detailed.
void hsw_pktlog_print_packet(const uint8_t *entry, int format);
void hsw_pktlog_print_packet_detailed(const uint8_t *entry);
