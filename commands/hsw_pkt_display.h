// The captured packets: display in brief or detailed form, and export as a
// classic pcap file.
#pragma once
#include <cstdint>

// The fixed part of an entry of operation 262; the frame bytes follow.
inline constexpr uint32_t QK_PKTLOG_ENTRY_FIXED = 208;

// Offsets of the entry's fields (little-endian).
enum : uint32_t {
    QK_PE_SECONDS = 0,
    QK_PE_MICROSECONDS = 4,
    QK_PE_ENTRY = 8,
    QK_PE_CPU = 22,
    QK_PE_PKT_LEN = 24,
    QK_PE_CAPTURED = 28,
    QK_PE_BUF_LEN = 32,
    QK_PE_MAPPED_LEN = 36,
    QK_PE_ORIG_SRC_LTL = 72,
    QK_PE_SRC_LTL = 76,
    QK_PE_DST_PC_LTL = 80,
    QK_PE_DST_LTL = 84,
    QK_PE_HWBD = 90,
    QK_PE_VLAN = 92,
    QK_PE_COS = 98,
    QK_PE_STAGE = 114,
    QK_PE_PKT_FLAGS = 116,
    QK_PE_FLAGS = 118,
    QK_PE_IP_SRC = 120,
    QK_PE_IP_DST = 124,
    QK_PE_ENCAP_TYPE = 128,
    QK_PE_ENCAP_ID = 132,
    QK_PE_IP_PROTO = 136,
    QK_PE_IPV4_VALID = 137,
    QK_PE_JMD = 138,
    QK_PE_VXLAN_JMD = 139,
    QK_PE_IN_SGT = 140,
    QK_PE_DERIVED_SGT = 142,
    QK_PE_MESSAGE = 144,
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
