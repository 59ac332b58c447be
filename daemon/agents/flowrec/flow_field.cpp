// Flow field types: the table of the 177 field ids, the groups, the names
// built from their words, the derived attributes and the conversion registry.
#include "flow_field.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flow_def.h"
#include "flow_filter.h"
#include "qk_nf_heap.h"

// Holds the static description of each flow field and turns it into a registry that is looked up
// by field id. flow_field_init walks the group and field tables, builds the derived names from
// their words, fills the two pointer arrays and then registers the field-to-field conversions. The
// getters and the width, alignment, sort and show functions read through those arrays, so before
// init, or after flow_field_exit, they see null slots and return their defaults. A field's display
// type number drives most of the derived behaviour: column width, justification, comparison and
// merge function. Conversions live in a separate linked list that is created on the first add and
// torn down by flow_field_exit.
flow_field_info *flow_field_info_list[FLOW_FIELD_SLOTS];
// Indexed by group number starting at 1; slot 0 stays null, because init and exit both begin their
// loops at 1.
flow_field_group_info *flow_field_group_info_list[FLOW_FIELD_GROUP_SLOTS];
// Holds flow_field_convert entries through the link embedded in each one. Its contents are
// meaningful only while flow_field_convert_list_initialised is nonzero.
qklist_header flow_field_convert_list;
// Set after the list has been created and cleared after it has been destroyed, so the list can be
// built again by a later flow_field_add_convert.
uint32_t flow_field_convert_list_initialised;

namespace {

// One compile-time row per field. Init copies the numbers, borrows the cli and desc literals, and
// uses prefix and name only as input for the generated short and long names.
struct field_row {
    uint32_t id;
    // Not unique: ids 130 and 137 both use "interface name", so a search by this text can match
    // two fields.
    const char *cli;
    const char *prefix;
    const char *name;
    // One-based position in group_rows, so 6 means the IPV4 entry. No row uses group 4, MPLS.
    uint32_t group;
    // Bytes in a record. Zero marks a field without a fixed size, such as a packet section or a
    // name, for which callers pass the size to the alignment and width functions.
    uint32_t size;
    // Index into display_names, and also the value that the width, justification, sort and merge
    // code switch on. Changing it changes how values compare, not just how they look.
    uint32_t display;
    // 1 if the field may be a key. The rows with 0 are the minimum and maximum fields, the
    // counters and the two timestamps.
    uint32_t key;
    // Kind of extra parameter the field takes, in the numbering of flow_field_param_to_string: 3
    // on packet sections, 4 and 5 on the IPv4 and IPv6 prefixes and masks, 0 for none.
    uint32_t param;
    const char *desc;  // null: the field's long name describes it
};

// Init files each row under its own id, so row order is free but ids must be unique: a second row
// with the same id would be skipped. Too many rows fail to compile, but a row too few would leave
// a zero-filled one whose null prefix and name reach the string functions in init, so
// FLOW_FIELD_MAX and the rows have to change together.
const field_row field_rows[FLOW_FIELD_MAX] = {
    {1, "misc reserved", "MISC", "RESERVED", 15, 0, 7, 1, 3, "Reserved for client use only"},
    {2, "datalink source-vlan-id", "L2", "SRC_VLAN_ID", 1, 2, 2, 1, 0, "ID of the VLAN that the packet came from"},
    {3, "datalink destination-vlan-id", "L2", "DST_VLAN_ID", 1, 2, 2, 1, 0, nullptr},
    {4, "datalink encap-size", "DATALINK", "ENCAP_SIZE", 3, 2, 2, 1, 0, nullptr},
    {5, "datalink ethertype", "DATALINK", "ETHERTYPE", 3, 2, 2, 1, 0, nullptr},
    {6, "datalink frame-type", "DATALINK", "FRAMETYPE", 3, 1, 2, 1, 0, nullptr},
    {7, "datalink bridge group", "DATALINK", "BRIDGEGROUP", 3, 1, 2, 1, 0, nullptr},
    {8, "datalink length header", "DATALINK", "HEADER_LEN", 3, 1, 2, 1, 0, nullptr},
    {9, "datalink length payload", "DATALINK", "PAYLOAD_LEN", 3, 2, 2, 1, 0, nullptr},
    {10, "datalink section header", "DATALINK", "HEADER_PAKSECT", 3, 0, 7, 1, 3, nullptr},
    {11, "datalink section payload", "DATALINK", "PAYLOAD_PAKSECT", 3, 0, 7, 1, 3, nullptr},
    {12, "datalink dot1q vlan", "DATALINK", "DOT1Q_VLAN", 3, 2, 2, 1, 0, nullptr},
    {13, "datalink dot1q ce-vlan", "DATALINK", "DOT1Q_CE_VLAN", 3, 2, 2, 1, 0, nullptr},
    {14, "datalink dot1q priority", "DATALINK", "DOT1Q_PRIORITY", 3, 1, 2, 1, 0, nullptr},
    {15, "datalink dot1q ce-priority", "DATALINK", "DOT1Q_CE_PRIORITY", 3, 2, 2, 1, 0, nullptr},
    {16, "datalink l2vpn metro vcid", "DATALINK", "METRO_VCID", 3, 4, 2, 1, 0, nullptr},
    {17, "datalink l2vpn metro vctype", "DATALINK", "METRO_VCTYPE", 3, 2, 2, 1, 0, nullptr},
    {18, "datalink l2vpn metro control-word", "DATALINK", "METRO_CONTROL_WORD", 3, 4, 2, 1, 0, nullptr},
    {19, "datalink l2vpn metro peer-id", "DATALINK", "METRO_PEER_ID", 3, 1, 2, 1, 0, nullptr},
    {20, "datalink mac source-address", "MAC", "SRC_ADDR", 2, 6, 9, 1, 0, nullptr},
    {21, "datalink mac destination-address", "MAC", "DST_ADDR", 2, 6, 9, 1, 0, nullptr},
    {22, "datalink mac source address", "DATALINK", "MAC_SRC_ADDR", 3, 6, 9, 1, 0, nullptr},
    {23, "datalink mac destination address", "DATALINK", "MAC_DST_ADDR", 3, 6, 9, 1, 0, nullptr},
    {24, "ip version", "IP", "VERSION", 5, 1, 2, 1, 0, nullptr},
    {25, "ip tos", "IP", "TOS", 5, 1, 8, 1, 0, nullptr},
    {26, "ip dscp", "IP", "DSCP", 5, 1, 8, 1, 0, nullptr},
    {27, "ip precedence", "IP", "PREC", 5, 1, 2, 1, 0, nullptr},
    {28, "ip protocol", "IP", "PROT", 5, 1, 2, 1, 0, nullptr},
    {29, "ip ttl", "IP", "TTL", 5, 1, 2, 1, 0, nullptr},
    {30, "ip ttl minimum", "IP", "TTL_MIN", 5, 1, 2, 0, 0, "Smallest value seen for TTL in the flow"},
    {31, "ip ttl maximum", "IP", "TTL_MAX", 5, 1, 2, 0, 0, nullptr},
    {32, "ip length header", "IP", "LENGTH_HEADER", 5, 1, 2, 1, 0, nullptr},
    {33, "ip length payload", "IP", "LENGTH_PAYLOAD", 5, 2, 2, 1, 0, nullptr},
    {34, "ip length total", "IP", "LENGTH_TOTAL", 5, 2, 2, 1, 0, nullptr},
    {35, "ip length total minimum", "IP", "LENGTH_TOTAL_MIN", 5, 2, 2, 0, 0, nullptr},
    {36, "ip length total maximum", "IP", "LENGTH_TOTAL_MAX", 5, 2, 2, 0, 0, nullptr},
    {37, "ip fragmentation flags", "IP", "FRAG_FLAGS", 5, 1, 8, 1, 0, nullptr},
    {38, "ip fragmentation offset", "IP", "FRAG_OFFSET", 5, 2, 5, 1, 0, nullptr},
    {39, "ip fragmentation id", "IP", "FRAG_ID", 5, 4, 2, 1, 0, nullptr},
    {40, "ip section header", "IP", "HEADER_PAKSECT", 5, 0, 7, 1, 3, nullptr},
    {41, "ip section payload", "IP", "PAYLOAD_PAKSECT", 5, 0, 7, 1, 3, nullptr},
    {42, "routing source as", "IP", "SRC_AS", 5, 2, 2, 1, 0, nullptr},
    {43, "routing destination as", "IP", "DST_AS", 5, 2, 2, 1, 0, nullptr},
    {44, "routing source as peer", "IP", "SRC_PEER_AS", 5, 2, 2, 1, 0, nullptr},
    {45, "routing destination as peer", "IP", "DST_PEER_AS", 5, 2, 2, 1, 0, nullptr},
    {46, "routing source traffic-index", "IP", "SRC_TRAFFIC_INDEX", 5, 1, 2, 1, 0, nullptr},
    {47, "routing destination traffic-index", "IP", "DST_TRAFFIC_INDEX", 5, 1, 2, 1, 0, nullptr},
    {48, "routing forwarding-status", "IP", "FWD_STATUS", 5, 1, 14, 1, 0, "Forwarding status of the packet"},
    {49, "routing is-multicast", "IP", "IS_MULTICAST", 5, 1, 17, 1, 0, nullptr},
    {50, "routing next-hop address ipv4", "IPV4", "NEXT_HOP_ADDR", 6, 4, 12, 1, 0, nullptr},
    {51, "routing next-hop address ipv4 bgp", "IPV4", "NEXT_HOP_ADDR_BGP", 6, 4, 12, 1, 0, nullptr},
    {52, "routing next-hop address ipv6", "IPV6", "NEXT_HOP_ADDR", 7, 16, 13, 1, 0, nullptr},
    {53, "routing next-hop address ipv6 bgp", "IPV6", "NEXT_HOP_ADDR_BGP", 7, 16, 13, 1, 0, nullptr},
    {54, "ipv4 version", "IPV4", "VERSION", 6, 1, 2, 1, 0, nullptr},
    {55, "ipv4 header-length", "IPV4", "HEADER_LEN", 6, 1, 2, 1, 0, "IPv4 header length (IHL in 32 bit words)"},
    {56, "ipv4 length header", "IPV4", "LENGTH_HEADER", 6, 1, 2, 1, 0, nullptr},
    {57, "ipv4 length payload", "IPV4", "LENGTH_PAYLOAD", 6, 2, 2, 1, 0, nullptr},
    {58, "ipv4 length total", "IPV4", "LENGTH_TOTAL", 6, 2, 2, 1, 0, nullptr},
    {59, "ipv4 length total minimum", "IPV4", "LENGTH_TOTAL_MIN", 6, 2, 2, 0, 0, nullptr},
    {60, "ipv4 length total maximum", "IPV4", "LENGTH_TOTAL_MAX", 6, 2, 2, 0, 0, nullptr},
    {61, "ipv4 tos", "IPV4", "TOS", 6, 1, 8, 1, 0, nullptr},
    {62, "ipv4 precedence", "IPV4", "PREC", 6, 1, 2, 1, 0, nullptr},
    {63, "ipv4 dscp", "IPV4", "DSCP", 6, 1, 8, 1, 0, nullptr},
    {64, "ipv4 total-length", "IPV4", "TOTAL_LEN", 6, 2, 2, 1, 0, nullptr},
    {65, "ipv4 total-length minimum", "IPV4", "TOTAL_LEN_MIN", 6, 2, 2, 0, 0, nullptr},
    {66, "ipv4 total-length maximum", "IPV4", "TOTAL_LEN_MAX", 6, 2, 2, 0, 0, nullptr},
    {67, "ipv4 id", "IPV4", "ID", 6, 2, 2, 1, 0, nullptr},
    {68, "ipv4 fragmentation flags", "IPV4", "FRAG_FLAGS", 6, 1, 8, 1, 0, nullptr},
    {69, "ipv4 fragmentation offset", "IPV4", "FRAG_OFFSET", 6, 2, 5, 1, 0, nullptr},
    {70, "ipv4 ttl", "IPV4", "TTL", 6, 1, 2, 1, 0, nullptr},
    {71, "ipv4 ttl minimum", "IPV4", "TTL_MIN", 6, 1, 2, 0, 0, nullptr},
    {72, "ipv4 ttl maximum", "IPV4", "TTL_MAX", 6, 1, 2, 0, 0, nullptr},
    {73, "ipv4 protocol", "IPV4", "PROT", 6, 1, 2, 1, 0, nullptr},
    {74, "ipv4 source address", "IPV4", "SRC_ADDR", 6, 4, 12, 1, 0, nullptr},
    {75, "ipv4 source prefix", "IPV4", "SRC_PREFIX", 6, 4, 12, 1, 4, nullptr},
    {76, "ipv4 source mask", "IPV4", "SRC_MASK", 6, 1, 11, 1, 4, nullptr},
    {77, "ipv4 destination address", "IPV4", "DST_ADDR", 6, 4, 12, 1, 0, nullptr},
    {78, "ipv4 destination prefix", "IPV4", "DST_PREFIX", 6, 4, 12, 1, 4, nullptr},
    {79, "ipv4 destination mask", "IPV4", "DST_MASK", 6, 1, 11, 1, 4, nullptr},
    {80, "ipv4 option map", "IPV4", "OPTION_MAP", 6, 4, 8, 1, 0, nullptr},
    {81, "ipv4 section header", "IPV4", "HEADER_PAKSECT", 6, 0, 7, 1, 3, nullptr},
    {82, "ipv4 section payload", "IPV4", "PAYLOAD_PAKSECT", 6, 0, 7, 1, 3, nullptr},
    {83, "ipv6 version", "IPV6", "VERSION", 7, 1, 2, 1, 0, nullptr},
    {84, "ipv6 traffic-class", "IPV6", "TRAFFIC_CLASS", 7, 1, 8, 1, 0, nullptr},
    {85, "ipv6 dscp", "IPV6", "DSCP", 7, 1, 8, 1, 0, nullptr},
    {86, "ipv6 precedence", "IPV6", "PREC", 7, 1, 2, 1, 0, nullptr},
    {87, "ipv6 flow-label", "IPV6", "FLOW_LABEL", 7, 3, 2, 1, 0, nullptr},
    {88, "ipv6 next-header", "IPV6", "NEXT_HEADER", 7, 1, 2, 1, 0, nullptr},
    {89, "ipv6 protocol", "IPV6", "PROT", 7, 1, 2, 1, 0, nullptr},
    {90, "ipv6 hop-limit", "IPV6", "HOP_LIMIT", 7, 1, 2, 1, 0, nullptr},
    {91, "ipv6 hop-limit minimum", "IPV6", "HOP_LIMIT_MIN", 7, 1, 2, 0, 0, nullptr},
    {92, "ipv6 hop-limit maximum", "IPV6", "HOP_LIMIT_MAX", 7, 1, 2, 0, 0, nullptr},
    {93, "ipv6 length header", "IPV6", "LENGTH_HEADER", 7, 1, 2, 1, 0, "Length of the IPv6 header, not including any extension headers, in bytes."},
    {94, "ipv6 length payload", "IPV6", "LENGTH_PAYLOAD", 7, 2, 2, 1, 0, nullptr},
    {95, "ipv6 length total", "IPV6", "LENGTH_TOTAL", 7, 2, 2, 1, 0, nullptr},
    {96, "ipv6 length total minimum", "IPV6", "LENGTH_TOTAL_MIN", 7, 2, 2, 0, 0, nullptr},
    {97, "ipv6 length total maximum", "IPV6", "LENGTH_TOTAL_MAX", 7, 2, 2, 0, 0, nullptr},
    {98, "ipv6 payload-length", "IPV6", "PAYLOAD_LEN", 7, 2, 2, 1, 0, nullptr},
    {99, "ipv6 extension map", "IPV6", "EXTENSION_MAP", 7, 4, 8, 1, 0, nullptr},
    {100, "ipv6 source address", "IPV6", "SRC_ADDR", 7, 16, 13, 1, 0, nullptr},
    {101, "ipv6 source prefix", "IPV6", "SRC_PREFIX", 7, 16, 13, 1, 5, nullptr},
    {102, "ipv6 source mask", "IPV6", "SRC_MASK", 7, 1, 11, 1, 5, nullptr},
    {103, "ipv6 destination address", "IPV6", "DST_ADDR", 7, 16, 13, 1, 0, nullptr},
    {104, "ipv6 destination prefix", "IPV6", "DST_PREFIX", 7, 16, 13, 1, 5, nullptr},
    {105, "ipv6 destination mask", "IPV6", "DST_MASK", 7, 1, 11, 1, 5, nullptr},
    {106, "ipv6 section header", "IPV6", "HEADER_PAKSECT", 7, 0, 7, 1, 3, nullptr},
    {107, "ipv6 section payload", "IPV6", "PAYLOAD_PAKSECT", 7, 0, 7, 1, 3, nullptr},
    {108, "ipv6 fragmentation flags", "IPV6", "FRAG_FLAGS", 7, 1, 8, 1, 0, nullptr},
    {109, "ipv6 fragmentation offset", "IPV6", "FRAG_OFFSET", 7, 2, 5, 1, 0, nullptr},
    {110, "ipv6 fragmentation id", "IPV6", "FRAG_ID", 7, 4, 2, 1, 0, nullptr},
    {111, "transport source-port", "TRNS", "SRC_PORT", 8, 2, 2, 1, 0, nullptr},
    {112, "transport destination-port", "TRNS", "DST_PORT", 8, 2, 2, 1, 0, nullptr},
    {113, "transport icmp ipv4 type", "ICMP_IPV4", "TYPE", 11, 1, 2, 1, 0, nullptr},
    {114, "transport icmp ipv4 code", "ICMP_IPV4", "CODE", 11, 1, 2, 1, 0, nullptr},
    {115, "transport icmp ipv6 type", "ICMP_IPV6", "TYPE", 12, 1, 2, 1, 0, nullptr},
    {116, "transport icmp ipv6 code", "ICMP_IPV6", "CODE", 12, 1, 2, 1, 0, nullptr},
    {117, "transport igmp type", "IGMP", "TYPE", 13, 1, 2, 1, 0, nullptr},
    {118, "transport tcp source-port", "TCP", "SRC_PORT", 9, 2, 2, 1, 0, nullptr},
    {119, "transport tcp destination-port", "TCP", "DST_PORT", 9, 2, 2, 1, 0, nullptr},
    {120, "transport tcp sequence-number", "TCP", "SEQ_NUM", 9, 4, 2, 1, 0, nullptr},
    {121, "transport tcp acknowledgement-number", "TCP", "ACK_NUM", 9, 4, 2, 1, 0, nullptr},
    {122, "transport tcp header-length", "TCP", "HEADER_LEN", 9, 1, 2, 1, 0, nullptr},
    {123, "transport tcp window-size", "TCP", "WINDOW_SIZE", 9, 2, 2, 1, 0, nullptr},
    {124, "transport tcp urgent-pointer", "TCP", "URGENT_PTR", 9, 2, 2, 1, 0, nullptr},
    {125, "transport tcp flags", "TCP", "FLAGS", 9, 1, 8, 1, 6, nullptr},
    {126, "transport tcp option map", "TCP", "OPTION_MAP", 9, 4, 8, 1, 0, nullptr},
    {127, "transport udp source-port", "UDP", "SRC_PORT", 10, 2, 2, 1, 0, nullptr},
    {128, "transport udp destination-port", "UDP", "DST_PORT", 10, 2, 2, 1, 0, nullptr},
    {129, "transport udp message-length", "UDP", "MSG_LEN", 10, 2, 2, 1, 0, nullptr},
    {130, "interface name", "INTF", "VARNAME", 14, 0, 15, 1, 3, nullptr},
    {131, "interface input netflow", "INTF", "INPUT_NF", 14, 2, 15, 1, 0, nullptr},
    {132, "interface output netflow", "INTF", "OUTPUT_NF", 14, 2, 15, 1, 0, nullptr},
    {133, "interface input", "INTF", "INPUT", 14, 4, 15, 1, 0, nullptr},
    {134, "interface output", "INTF", "OUTPUT", 14, 4, 15, 1, 0, nullptr},
    {135, "interface input snmp", "INTF", "INPUT_SNMP_INDEX", 14, 4, 2, 1, 0, nullptr},
    {136, "interface output snmp", "INTF", "OUTPUT_SNMP_INDEX", 14, 4, 2, 1, 0, nullptr},
    {137, "interface name", "INTF", "NAME", 14, 0, 20, 1, 0, nullptr},
    {138, "interface description", "INTF", "DESC", 14, 0, 20, 1, 0, nullptr},
    {139, "flow direction", "FLOW", "DIRN", 16, 1, 16, 1, 0, nullptr},
    {140, "flow exporter", "FLOW", "EXPORTER_ID", 16, 4, 2, 1, 0, nullptr},
    {141, "flow sampler", "FLOW", "SAMPLER_ID", 16, 4, 2, 1, 0, nullptr},
    {142, "flow sampler algorithm", "FLOW", "SAMPLER_ALGORITHM", 16, 4, 2, 1, 0, nullptr},
    {143, "flow sampler algorithm export", "FLOW", "SAMPLER_ALGORITHM_EXPORT", 16, 1, 2, 1, 0, nullptr},
    {144, "flow sampler interval", "FLOW", "SAMPLER_INTERVAL", 16, 2, 2, 1, 0, nullptr},
    {145, "flow sampler name", "FLOW", "SAMPLER_NAME", 16, 0, 20, 1, 0, nullptr},
    {146, "flow class", "FLOW", "PXT_CLASS_ID", 16, 2, 2, 1, 0, nullptr},
    {147, "flow flags netflow", "FLOW", "NETFLOW_FLAGS", 16, 2, 8, 1, 0, "Flags for internal NetFlow use"},
    {148, "flow flags auxillary", "FLOW", "AUX_FLAGS", 16, 1, 6, 1, 0, "Flags for internal NetFlow use"},
    {149, "flow ztg source group-tag", "FLOW", "ZTG_SRC_GROUP_TAG", 16, 4, 2, 1, 0, nullptr},
    {150, "flow ztg destination group-tag", "FLOW", "ZTG_DST_GROUP_TAG", 16, 4, 2, 1, 0, nullptr},
    {151, "v9-scope system", "V9_SCOPE", "SYSTEM", 17, 4, 12, 1, 0, nullptr},
    {152, "v9-scope interface", "V9_SCOPE", "INTERFACE", 17, 4, 2, 1, 0, nullptr},
    {153, "v9-scope linecard", "V9_SCOPE", "LINECARD", 17, 4, 2, 1, 0, nullptr},
    {154, "v9-scope cache", "V9_SCOPE", "CACHE", 17, 4, 2, 1, 0, nullptr},
    {155, "v9-scope template", "V9_SCOPE", "TEMPLATE", 17, 4, 2, 1, 0, nullptr},
    {156, "counter flows", "CNT", "FLOWS", 18, 4, 1, 0, 0, nullptr},
    {157, "counter bytes", "CNT", "BYTES", 18, 4, 1, 0, 0, nullptr},
    {158, "counter bytes long", "CNT", "BYTES_LONG", 18, 8, 1, 0, 0, "Total number of bytes (64 bit counter)"},
    {159, "counter packets", "CNT", "PKTS", 18, 4, 1, 0, 0, nullptr},
    {160, "counter packets long", "CNT", "PKTS_LONG", 18, 8, 1, 0, 0, nullptr},
    {161, "counter bytes replicated", "CNT", "REP_BYTES", 18, 4, 1, 0, 0, nullptr},
    {162, "counter bytes replicated long", "CNT", "REP_BYTES_LONG", 18, 8, 1, 0, 0, nullptr},
    {163, "counter packets replicated", "CNT", "REP_PKTS", 18, 4, 1, 0, 0, nullptr},
    {164, "counter packets replicated long", "CNT", "REP_PKTS_LONG", 18, 8, 1, 0, 0, nullptr},
    {165, "counter bytes squared long", "CNT", "BYTES_SQUARED_LONG", 18, 8, 1, 0, 0, nullptr},
    {166, "counter bytes permanent", "CNT", "BYTES_LONG_PERM", 18, 8, 1, 0, 0, "Total number of bytes (64 bit counter) (updated)"},
    {167, "counter packets permanent", "CNT", "PKTS_LONG_PERM", 18, 8, 1, 0, 0, nullptr},
    {168, "counter bytes replicated permanent", "CNT", "REP_BYTES_LONG_PERM", 18, 8, 1, 0, 0, nullptr},
    {169, "counter packets replicated permanent", "CNT", "REP_PKTS_LONG_PERM", 18, 8, 1, 0, 0, nullptr},
    {170, "counter bytes squared permanent", "CNT", "BYTES_SQUARED_LONG_PERM", 18, 8, 1, 0, 0, nullptr},
    {171, "counter bytes exported", "CNT", "TOTAL_BYTES_EXPORTED", 18, 8, 1, 0, 0, "Total bytes sent by exporter"},
    {172, "counter packets exported", "CNT", "TOTAL_EXPORT_PKTS_SENT", 18, 8, 1, 0, 0, nullptr},
    {173, "counter flows exported", "CNT", "TOTAL_FLOWS_EXPORTED", 18, 8, 1, 0, 0, nullptr},
    {174, "timestamp sys-uptime first", "TIME", "FIRST", 19, 4, 18, 0, 0, "Time the first packet was seen"},
    {175, "timestamp sys-uptime last", "TIME", "LAST", 19, 4, 19, 0, 0, "Time the most recent packet was seen"},
    {176, "", "MISC", "HARDWARE_FIELD", 15, 0, 6, 1, 1, "Field for platforms to use to represent HW"},
    {177, "datalink vxlan", "DATALINK", "VXLAN_SEG_ID", 3, 8, 2, 1, 0, "The VXLAN segment the packet is on"},
};

// Unlike a field row, this carries no id; the position in the array supplies it.
struct group_row {
    const char *word;
    const char *desc;
};

// Group g is read from index g - 1, and field rows refer to groups by that number. Inserting or
// reordering entries would silently move fields to another group, so new groups belong at the end.
const group_row group_rows[FLOW_FIELD_GROUP_MAX] = {
    {"L2", "Layer 2 fields"},          {"MAC", "MAC fields"},
    {"DATALINK", "Datalink fields"},   {"MPLS", "MPLS fields"},
    {"IP", "IP (v4/v6) fields"},       {"IPV4", "IPv4 fields"},
    {"IPV6", "IPv6 fields"},           {"TRNS", "Transport fields"},
    {"TCP", "TCP fields"},             {"UDP", "UDP fields"},
    {"ICMP_IPV4", "IPv4 ICMP fields"}, {"ICMP_IPV6", "IPv6 ICMP fields"},
    {"IGMP", "IGMP fields"},           {"INTF", "Interface fields"},
    {"MISC", "Miscellaneous fields"},  {"FLOW", "Flow identifying fields"},
    {"V9_SCOPE", "V9 scope fields"},   {"CNT", "Counters"},
    {"TIME", "Timestamps"},
};

struct abbrev {
    // Must be lower case, because the name builders lower each word before looking it up and the
    // match is exact.
    const char *word;
    // Spelled as it should appear in a long name, capitals included. The command-line form lowers
    // it and drops its spaces.
    const char *text;
};

// Shared by the command-line and long names; short names keep the abbreviated words. A new entry
// therefore changes the generated names of each field or group whose words contain it.
const abbrev abbrev_table[] = {
    {"ack", "acknowledgement"}, {"addr", "address"},   {"as", "AS"},
    {"bgp", "BGP"},             {"ce", "CE"},          {"cnt", "counter"},
    {"dirn", "direction"},      {"dst", "destination"}, {"dscp", "DSCP"},
    {"exp", "experimental-bits"}, {"fec", "FEC"},      {"frag", "fragmentation"},
    {"fwd", "forwarding"},      {"id", "ID"},          {"icmp", "ICMP"},
    {"igmp", "IGMP"},           {"ip", "IP"},          {"ipv4", "IPv4"},
    {"ipv6", "IPv6"},           {"intf", "interface"}, {"l2", "layer 2"},
    {"l3", "layer 3"},          {"l4", "layer 4"},     {"len", "length"},
    {"mac", "MAC"},             {"mpls", "MPLS"},      {"msg", "message"},
    {"pxt", "PXT"},             {"num", "number"},     {"perm", "permanent"},
    {"pkts", "packets"},        {"prec", "precedence"}, {"prot", "protocol"},
    {"ptr", "pointer"},         {"rep", "replicated"}, {"seq", "sequence"},
    {"src", "source"},          {"snmp", "SNMP"},      {"tcp", "TCP"},
    {"time", "timestamp"},      {"tos", "TOS"},        {"ttl", "TTL"},
    {"udp", "UDP"},             {"vlan", "VLAN"},      {"paksect", "packet section"},
};
// Has to be raised along with the table, which makes an accidental loss or addition of an entry
// stop the build.
static_assert(sizeof abbrev_table / sizeof abbrev_table[0] == 45);

// Indexed by display type. Several types share a text because they differ in width, sorting or
// merging rather than in what a reader is told.
const char *const display_names[] = {
    "Invalid Type", "Decimal",      "Decimal",      "Decimal",           "Decimal",
    "Decimal, 8 octet units",       "Hexadecimal",  "Hexadecimal",       "Hexadecimal",
    "MAC Address",  "Invalid Type", "IP Mask",      "IPv4 Address",      "IPv6 Address",
    "Forwarding Status",            "Interface",    "Direction",         "Invalid Type",
    "Decimal",      "Decimal",      "Invalid Type", "Invalid Type",
};

// Appends at most what fits in a 100-character name.
void put(char *out, const char *text)
{
    // Requires out to be terminated already and to have FLOW_FIELD_NAME_MAX + 1 bytes. With a full
    // buffer the remaining size is 1, so snprintf writes just the terminator and the text is
    // dropped.
    size_t n = strlen(out);
    snprintf(out + n, FLOW_FIELD_NAME_MAX + 1 - n, "%s", text);
}

// Copies up to n characters, stopping early at the end of the input, and always terminates, so out
// needs n + 1 bytes.
void lower(const char *in, size_t n, char *out)
{
    // Declared outside the loop because the final value is the place for the terminator.
    size_t i = 0;
    // The unsigned char cast is needed since tolower is undefined for negative char values.
    for (; i < n && in[i]; i++)
        out[i] = (char)tolower((unsigned char)in[i]);
    out[i] = 0;
}

// Single gate for field lookups by id. Returns null for 0, for ids above FLOW_FIELD_MAX and for
// slots that init has not filled, so callers need just one null test.
const flow_field_info *info(uint32_t id)
{
    return id >= 1 && id <= FLOW_FIELD_MAX ? flow_field_info_list[id] : nullptr;
}

// Memory comes from strdup, so it must go back through free and not through qk_nf_heap_free;
// flow_field_exit keeps the two apart.
char *dup(const char *text)
{
    return strdup(text);
}

// Loads n bytes as an unsigned number in host byte order. Sizes other than 1, 2, 4 and 8 yield 0,
// which is why three-byte fields take a different path in flow_field_sort.
uint64_t read_host(const uint8_t *p, uint32_t n)
{
    switch (n) {
    case 1:
        return *p;
    case 2: {
        uint16_t v;
        // memcpy rather than a pointer cast, as p may point anywhere inside a record and need not
        // be aligned.
        memcpy(&v, p, 2);
        return v;
    }
    case 4: {
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    case 8: {
        uint64_t v;
        memcpy(&v, p, 8);
        return v;
    }
    default:
        return 0;
    }
}

// Compares instead of subtracting, because the difference of two 32- or 64-bit values may not fit
// an int: 4000000000 minus 1 would come out negative.
int cmp_u64(uint64_t a, uint64_t b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

// The MPLS rule: the first 16-bit word, then the third byte.
int cmp_mpls(const uint8_t *a, const uint8_t *b)
{
    // Two 16-bit values always differ by an amount an int can hold, so plain subtraction keeps the
    // right sign here.
    int d = (int)read_host(a, 2) - (int)read_host(b, 2);
    // Reached with equal first words; reads offset 2, so both inputs must have at least three
    // bytes.
    return d ? d : (int)a[2] - (int)b[2];
}

// Keeps the upper six bits of the byte: 184 (0xB8) gives 46.
void tos_to_dscp(const uint8_t *src, uint8_t *dst)
{
    *dst = (uint8_t)(*src >> 2);
}

// Keeps the upper three bits of the byte: 184 (0xB8) gives 5.
void tos_to_prec(const uint8_t *src, uint8_t *dst)
{
    *dst = (uint8_t)(*src >> 5);
}

}  // namespace

// Externally visible forms of the two helpers above, and the ones init registers as conversion
// functions. Each reads one byte and writes one byte, whichever of the IP, IPv4 or IPv6 fields it
// is used for.
void flow_field_tos_to_dscp(const uint8_t *src, uint8_t *dst) { tos_to_dscp(src, dst); }
void flow_field_tos_to_prec(const uint8_t *src, uint8_t *dst) { tos_to_prec(src, dst); }

// Linear scan with an exact, case-sensitive match. Null means the word has no entry and the caller
// keeps the word as it is; the returned text is a literal that must not be freed.
const char *flow_field_resolve_abbrev(const char *word)
{
    for (const abbrev &a : abbrev_table)
        if (strcmp(a.word, word) == 0)
            return a.text;
    return nullptr;
}

// Builds a lower-case command-line word by expanding each part and joining with hyphens: "CNT"
// becomes "counter", "ICMP_IPV4" becomes "icmp-ipv4" and "L2" becomes "layer2". The out buffer
// needs FLOW_FIELD_NAME_MAX + 1 bytes, and longer results are cut.
void field_to_cli_name(const char *word, char *out)
{
    // put appends, so the buffer has to start as an empty string.
    out[0] = 0;
    const char *p = word;
    while (*p) {
        size_t n = strcspn(p, "_ ");
        char piece[FLOW_FIELD_NAME_MAX + 1];
        // Caps the copy at the size of piece, while p later advances by the full n, so an overlong
        // word is shortened rather than split in two.
        lower(p, n < (size_t)FLOW_FIELD_NAME_MAX ? n : (size_t)FLOW_FIELD_NAME_MAX, piece);
        const char *x = flow_field_resolve_abbrev(piece);
        char exp[FLOW_FIELD_NAME_MAX + 1];
        size_t k = 0;
        // Drops spaces inside an expansion, so "layer 2" stays one token. A space in the result
        // can then come only from a space in the input.
        for (const char *c = x ? x : piece; *c && k < FLOW_FIELD_NAME_MAX; c++)
            if (*c != ' ')
                exp[k++] = (char)tolower((unsigned char)*c);
        exp[k] = 0;
        put(out, exp);
        p += n;
        if (*p) {
            // An underscore joins parts of one keyword and becomes a hyphen; a space separates
            // keywords and is kept.
            put(out, *p == '_' ? "-" : " ");
            p++;
        }
    }
}

// Joins prefix and name in lower case without expanding abbreviations: "IPV4" and "SRC_ADDR" give
// "ipv4 src addr".
void field_to_short_name(const char *prefix, const char *name, char *out)
{
    out[0] = 0;
    // Sized for the worst case: two parts of FLOW_FIELD_NAME_MAX characters each, the space
    // between them and the terminator.
    char buf[2 * FLOW_FIELD_NAME_MAX + 2] = "";
    // These two prefixes are left out, so "CNT" with "BYTES_LONG" reads "bytes long".
    if (strcmp(prefix, "MISC") != 0 && strcmp(prefix, "CNT") != 0) {
        strncat(buf, prefix, FLOW_FIELD_NAME_MAX);
        strcat(buf, " ");
    }
    strncat(buf, name, FLOW_FIELD_NAME_MAX);
    for (char *c = buf; *c; c++)
        *c = *c == '_' ? ' ' : (char)tolower((unsigned char)*c);
    // The joined text can be longer than a name, and put cuts it to what the caller's buffer
    // holds.
    put(out, buf);
}

namespace {

// Appends the words of one table entry to out, expanded and separated by spaces. It differs from
// field_to_cli_name in keeping the capitals and inner spaces of an expansion, so "VLAN" stays
// upper case and "layer 2" stays two words.
void expand_word(const char *word, char *out)
{
    const char *p = word;
    bool first = true;
    while (*p) {
        size_t n = strcspn(p, "_");
        char piece[FLOW_FIELD_NAME_MAX + 1];
        // Lowered first so the lookup can match; a word without an entry is then appended in this
        // lower-case form.
        lower(p, n < (size_t)FLOW_FIELD_NAME_MAX ? n : (size_t)FLOW_FIELD_NAME_MAX, piece);
        const char *x = flow_field_resolve_abbrev(piece);
        // The separator goes before each word except the first, which avoids a trailing space.
        if (!first)
            put(out, " ");
        put(out, x ? x : piece);
        first = false;
        p += n;
        if (*p)
            p++;
    }
}

}  // namespace

// Makes the readable title: "L2" with "SRC_VLAN_ID" expands to "layer 2 source VLAN ID" and ends
// as "Layer 2 Source VLAN ID".
void field_to_long_name(const char *prefix, const char *name, char *out)
{
    out[0] = 0;
    // Only MISC is dropped here. Counters keep their prefix, so "CNT" with "BYTES" gives "Counter
    // Bytes" where the short name is just "bytes".
    if (strcmp(prefix, "MISC") != 0) {
        expand_word(prefix, out);
        put(out, " ");
    }
    expand_word(name, out);
    // Starts true so that the first letter of the name is raised too.
    bool cap = true;
    for (char *c = out; *c; c++) {
        // Separators become spaces, hyphens from an expansion included, and the character after
        // one is raised. Other characters are left alone, which preserves spellings such as
        // "IPv4".
        if (*c == ' ' || *c == '-' || *c == '_') {
            *c = ' ';
            cap = true;
        } else if (cap) {
            *c = (char)toupper((unsigned char)*c);
            cap = false;
        }
    }
}

// Fills groups, then fields, then conversions. Returns 1 when a heap allocation fails and leaves
// the entries made so far in place; a later call skips the filled slots and carries on, and
// flow_field_exit can release a partial registry.
int flow_field_init(void)
{
    // One scratch buffer reused for each generated name, which is why the names are duplicated
    // before being stored.
    char text[FLOW_FIELD_NAME_MAX + 1];
    for (uint32_t g = 1; g <= FLOW_FIELD_GROUP_MAX; g++) {
        // Keeps an existing entry, so a repeated init neither leaks it nor invalidates pointers
        // already handed out.
        if (flow_field_group_info_list[g])
            continue;
        auto *gi = static_cast<flow_field_group_info *>(
            qk_nf_heap_alloc("flow_field_init", QK_NF_MEM_CFG, sizeof(flow_field_group_info)));
        if (!gi)
            return 1;
        gi->id = g;
        field_to_cli_name(group_rows[g - 1].word, text);
        gi->cli_name = dup(text);
        // Borrowed from the static table, unlike cli_name, so exit must not free it.
        gi->desc = group_rows[g - 1].desc;
        flow_field_group_info_list[g] = gi;
    }
    for (const field_row &r : field_rows) {
        if (flow_field_info_list[r.id])
            continue;
        auto *fi = static_cast<flow_field_info *>(
            qk_nf_heap_alloc("flow_field_init", QK_NF_MEM_CFG, sizeof(flow_field_info)));
        if (!fi)
            return 1;
        fi->group = r.group;
        fi->id = r.id;
        // Points at the table's literal. For fields the generated, heap-held names are the short
        // and long ones; for groups it is cli_name.
        fi->cli_name = r.cli;
        field_to_short_name(r.prefix, r.name, text);
        fi->short_name = dup(text);
        field_to_long_name(r.prefix, r.name, text);
        fi->long_name = dup(text);
        // Without its own text, desc aliases long_name and shares its lifetime, so freeing both
        // would be a double free.
        fi->desc = r.desc ? r.desc : fi->long_name;
        fi->size = r.size;
        fi->display_type = r.display;
        fi->key_capable = r.key;
        // Each field may be collected as a non-key value, including those that can also be keys.
        fi->non_key_capable = 1;
        fi->param = r.param;
        // Stored last, so the slot never points at a half-filled entry.
        flow_field_info_list[r.id] = fi;
    }
    // Six one-way conversions: the TOS or traffic-class byte yields DSCP and precedence for IPv4,
    // IPv6 and generic IP. On a repeated init the pairs are already present, so the calls return 6
    // and leave the list unchanged.
    flow_field_add_convert(FLOW_FIELD_IPV4_TOS, FLOW_FIELD_IPV4_DSCP, flow_field_tos_to_dscp);
    flow_field_add_convert(FLOW_FIELD_IPV4_TOS, FLOW_FIELD_IPV4_PREC, flow_field_tos_to_prec);
    flow_field_add_convert(FLOW_FIELD_IPV6_TRAFFIC_CLASS, FLOW_FIELD_IPV6_DSCP, flow_field_tos_to_dscp);
    flow_field_add_convert(FLOW_FIELD_IPV6_TRAFFIC_CLASS, FLOW_FIELD_IPV6_PREC, flow_field_tos_to_prec);
    flow_field_add_convert(FLOW_FIELD_IP_TOS, FLOW_FIELD_IP_DSCP, flow_field_tos_to_dscp);
    flow_field_add_convert(FLOW_FIELD_IP_TOS, FLOW_FIELD_IP_PREC, flow_field_tos_to_prec);
    return 0;
}

// Releases what init and flow_field_add_convert built and resets the arrays and the list flag, so
// init can run again. Entry pointers and generated names obtained earlier are invalid afterwards.
void flow_field_exit(void)
{
    for (uint32_t g = 1; g < FLOW_FIELD_GROUP_SLOTS; g++) {
        // The name must be released before its entry, as the pointer to it is stored there.
        if (flow_field_group_info *gi = flow_field_group_info_list[g])
            free(const_cast<char *>(gi->cli_name));
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, flow_field_group_info_list[g]);
        // A null slot makes the getters fall back to their defaults and lets a later init fill it
        // again.
        flow_field_group_info_list[g] = nullptr;
    }
    for (uint32_t i = 1; i < FLOW_FIELD_SLOTS; i++) {
        if (flow_field_info *fi = flow_field_info_list[i]) {
            // The two names init duplicated (desc may point at the long one).
            free(const_cast<char *>(fi->short_name));
            free(const_cast<char *>(fi->long_name));
        }
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, flow_field_info_list[i]);
        flow_field_info_list[i] = nullptr;
    }
    // The list may never have been created, and its action table must not be used in that case.
    if (flow_field_convert_list_initialised) {
        // Each dequeued pointer is the entry itself with its link inside, so one free releases
        // both. Emptying the list first matters, because the entries were allocated here and not
        // by the list.
        while (void *e = flow_field_convert_list.action->dequeue(&flow_field_convert_list))
            qk_nf_heap_free(__func__, QK_NF_MEM_CFG, e);
        qk_list_destroy(&flow_field_convert_list);
        flow_field_convert_list_initialised = 0;
    }
}

// This and the getters below accept any id. An unknown one gives 0 or an empty string, so a size
// of 0 can mean either an unknown field or one without a fixed size; the group, never 0 for a
// table field, tells them apart.
uint32_t flow_field_get_group(uint32_t id) { return info(id) ? info(id)->group : 0; }
uint32_t flow_field_get_size(uint32_t id) { return info(id) ? info(id)->size : 0; }
uint32_t flow_field_get_param(uint32_t id) { return info(id) ? info(id)->param : 0; }
uint32_t flow_field_is_key(uint32_t id) { return info(id) ? info(id)->key_capable : 0; }
uint32_t flow_field_is_non_key(uint32_t id) { return info(id) ? info(id)->non_key_capable : 0; }
uint32_t flow_field_get_display_type(uint32_t id) { return info(id) ? info(id)->display_type : 0; }
const char *flow_field_get_cli_name(uint32_t id) { return info(id) ? info(id)->cli_name : ""; }
// The returned string belongs to the registry, lasts until flow_field_exit and must not be freed
// by the caller.
const char *flow_field_get_long_name(uint32_t id) { return info(id) ? info(id)->long_name : ""; }
const char *flow_field_get_short_name(uint32_t id) { return info(id) ? info(id)->short_name : ""; }
const char *flow_field_get_desc(uint32_t id) { return info(id) ? info(id)->desc : ""; }

// Checks the range before indexing and then the slot, so a bad group number or an unfilled group
// gives an empty string.
const char *flow_field_group_get_cli_name(uint32_t g)
{
    return g >= 1 && g <= FLOW_FIELD_GROUP_MAX && flow_field_group_info_list[g] ? flow_field_group_info_list[g]->cli_name
                                                                                 : "";
}

const char *flow_field_group_get_desc(uint32_t g)
{
    return g >= 1 && g <= FLOW_FIELD_GROUP_MAX && flow_field_group_info_list[g] ? flow_field_group_info_list[g]->desc
                                                                                 : "";
}

// Gives the largest of 8, 4, 2 and 1 that divides the field's size: 16 bytes give 8, a 6-byte MAC
// address gives 2 and a 3-byte flow label gives 1. Unknown ids give 0.
uint32_t flow_field_get_alignment(uint32_t id, uint32_t size)
{
    const flow_field_info *f = info(id);
    if (!f)
        return 0;
    // The table's size wins; the caller's size counts only for fields without a fixed one.
    uint32_t s = f->size ? f->size : size;
    // Needed for a size of 0, which would pass the % 8 test below and be given alignment 8.
    if (!f->size && size <= 1)
        return 1;
    if (s % 8 == 0)
        return 8;
    if (s % 4 == 0)
        return 4;
    return s % 2 == 0 ? 2 : 1;
}

// Columns needed to print a value of the given size. The caller's size is used even when the table
// has a fixed one; 0 means an unknown id, a display type without a width or a decimal size that is
// not supported.
uint32_t flow_field_get_display_width(uint32_t id, uint32_t size)
{
    const flow_field_info *f = info(id);
    if (!f)
        return 0;
    // Digits of the largest unsigned value of s bytes: 255 takes 3, 65535 takes 5, 16777215 takes
    // 8, 4294967295 takes 10 and the 64-bit maximum takes 20.
    auto dec = [](uint32_t s) -> uint32_t {
        switch (s) {
        case 1:
            return 3;
        case 2:
            return 5;
        case 3:
            return 8;
        case 4:
            return 10;
        case 8:
            return 20;
        default:
            return 0;
        }
    };
    // Two columns, plus two digits per byte, plus three for each further group of up to four
    // bytes: 4 bytes give 2 + 8 + 0 = 10 and 16 bytes give 2 + 32 + 9 = 43.
    auto hex = [](uint32_t s) -> uint32_t { return 2 + 2 * s + 3 * ((s - 1) / 4); };
    switch (f->display_type) {
    case 1: case 2: case 3: case 4: case 18: case 19:
        return dec(size);
    case 5:
        // One column more than a plain decimal, so a 2-byte offset takes 6, while an unsupported
        // size stays 0 instead of becoming 1.
        return dec(size) ? dec(size) + 1 : 0;
    case 6: case 8:
        // Eight-byte values have a fixed width here; the formula would give 21, as it still does
        // for type 7.
        return size == 8 ? 19 : hex(size);
    case 7:
        return hex(size);
    case 9:
        return 14;
    case 10:
        return 8;
    case 11:
        return 4;
    case 12:
        // Fits the longest dotted form, 255.255.255.255.
        return 15;
    case 13:
        return 75;
    case 14:
        return 40;
    case 15:
        return 20;
    case 16:
        return 7;
    case 17:
        return 3;
    case 20:
        // Text fields take one column per byte.
        return size;
    default:
        return 0;
    }
}

// Null reports an unknown id, while an empty string is a valid answer for a known field, so
// callers must tell the two apart.
const char *flow_field_get_display_justification(uint32_t id)
{
    const flow_field_info *f = info(id);
    if (!f)
        return nullptr;
    switch (f->display_type) {
    case 1: case 2: case 3: case 4: case 5: case 10: case 11: case 18: case 19:
        return "-";
    default:
        return "";
    }
}

// The choice depends only on display type and size, so two fields that agree in both get the same
// function. An unknown id gives null, which must be checked before calling.
flow_field_merge_fn flow_field_get_merge_func(uint32_t id)
{
    const flow_field_info *f = info(id);
    return f ? flow_field_get_merge_func_from_type(f->display_type, f->size) : nullptr;
}

// Names the param numbers of the field table; 0 and unlisted numbers both read "None".
const char *flow_field_param_to_string(uint32_t kind)
{
    switch (kind) {
    case 1:
        return "Size Long";
    case 2:
        return "Field Size";
    case 3:
        return "Packet Section Size";
    case 4:
        return "Minimum Mask (IPv4)";
    case 5:
        return "Minimum Mask (IPv6)";
    case 6:
        return "TCP Flags";
    default:
        return "None";
    }
}

const char *flow_field_display_type_to_string(uint32_t type)
{
    // The bound keeps the index inside the table. Types 20 and above read "Invalid Type", so text
    // fields, which use type 20, are shown that way as well.
    return type <= 19 ? display_names[type] : "Invalid Type";
}

// Compares two raw values in the manner of a qsort callback. A result of 0 means equal but also
// not comparable: unknown id, null value or a type without an order. Only types 7 and 20 use
// length; the others read a size fixed by the type or the table, so both buffers must hold that
// much.
int flow_field_sort(uint32_t id, uint32_t length, const void *a, const void *b)
{
    const flow_field_info *f = info(id);
    if (!f || !a || !b || f->display_type > 20)
        return 0;
    auto *x = static_cast<const uint8_t *>(a);
    auto *y = static_cast<const uint8_t *>(b);
    switch (f->display_type) {
    // These types, which include the TOS and TCP flags fields, have no order, so sorting by them
    // treats all values as equal.
    case 0: case 6: case 8:
        return 0;
    case 7:
        // Unsigned byte-by-byte order, decided at the first difference.
        for (uint32_t i = 0; i < length; i++)
            if (x[i] != y[i])
                return (int)x[i] - (int)y[i];
        return 0;
    case 9:
        // Takes the six bytes as three 16-bit words in host order; the first pair that differs
        // decides.
        for (uint32_t i = 0; i < 6; i += 2) {
            int d = (int)read_host(x + i, 2) - (int)read_host(y + i, 2);
            if (d)
                return d;
        }
        return 0;
    case 10:
        return cmp_mpls(x, y);
    case 13:
        // Four 32-bit words, 16 bytes in total. The comparison goes through cmp_u64 because a
        // 32-bit difference can overflow an int.
        for (uint32_t i = 0; i < 16; i += 4) {
            int d = cmp_u64(read_host(x + i, 4), read_host(y + i, 4));
            if (d)
                return d;
        }
        return 0;
    case 20:
        // Stops at a terminator or after length bytes, so the text need not be terminated if it
        // fills the field.
        return strncmp(static_cast<const char *>(a), static_cast<const char *>(b), length);
    default:
        // There is no three-byte integer load in read_host, so fields such as the IPv6 flow label
        // borrow the word-then-byte comparison.
        if (f->size == 3)
            return cmp_mpls(x, y);
        if (f->size == 1 || f->size == 2 || f->size == 4 || f->size == 8)
            return cmp_u64(read_host(x, f->size), read_host(y, f->size));
        // Reached for fields without a fixed size, for example id 130 with display type 15 and
        // size 0.
        return 0;
    }
}

void flow_field_show(uint32_t id)
{
    const flow_field_info *f = info(id);
    if (!f)
        return;
    // Passes 0 as the size, so a field without a fixed size prints size 0 and alignment 1.
    printf("flow_field_info for field \"%s\" :-\n    long name                - %s\n    short name               - %s\n"
           "    size                     - %d\n    alignment                - %d\n",
           f->cli_name, f->long_name, f->short_name, (int)f->size, (int)flow_field_get_alignment(id, 0));
}

// Prints the public description first and then adds the display type; an unknown id prints
// nothing.
void flow_field_show_internal(uint32_t id)
{
    const flow_field_info *f = info(id);
    if (!f)
        return;
    flow_field_show(id);
    printf("    display type             - %s\n", flow_field_display_type_to_string(f->display_type));
}

// Registers a conversion for one ordered pair of fields. Returns 0 on success, 1 when out of
// memory, 2 for an id out of range, 6 for a pair already present and 8 when the list cannot be
// created or refuses the entry.
int flow_field_add_convert(uint32_t src, uint32_t dst, flow_field_convert_fn fn)
{
    // Tests the numbers only and not the registry, so a conversion can be added before its fields
    // have been filled in.
    if (src < 1 || src > FLOW_FIELD_MAX || dst < 1 || dst > FLOW_FIELD_MAX)
        return 2;
    // Created on first use, so callers need no separate setup step; a failed creation leaves the
    // flag at 0 and the next call tries again.
    if (!flow_field_convert_list_initialised) {
        if (!qk_list_create(&flow_field_convert_list, 0, "Flow Field Convert List", 0))
            return 8;
        flow_field_convert_list_initialised = 1;
    }
    for (qklist_element *l = flow_field_convert_list.head; l; l = l->next) {
        auto *c = static_cast<flow_field_convert *>(l->data);
        // Both ids must match, so one source may feed several targets, as TOS does for DSCP and
        // precedence. The function is not compared: a second one for the same pair is refused and
        // the first stays.
        if (c->src_field == src && c->dst_field == dst)
            return 6;
    }
    auto *e = static_cast<flow_field_convert *>(
        qk_nf_heap_alloc("flow_field_add_convert", QK_NF_MEM_CFG, sizeof(flow_field_convert)));
    if (!e)
        return 1;
    e->src_field = src;
    e->dst_field = dst;
    e->convert = fn;
    // The link sits inside the entry, so the list needs no node of its own and the entry must stay
    // allocated while it is queued.
    if (!flow_field_convert_list.action->enqueue(&flow_field_convert_list, &e->link, e)) {
        // The list did not take the entry, so it is still owned here and would leak without this.
        qk_nf_heap_free(__func__, QK_NF_MEM_CFG, e);
        return 8;
    }
    return 0;
}

// Starts a walk over the conversions. Null means there are none, including when the list was never
// created, so head is not read before the list exists.
flow_field_convert *flow_field_get_first_convert(void)
{
    if (!flow_field_convert_list_initialised || !flow_field_convert_list.head)
        return nullptr;
    return static_cast<flow_field_convert *>(flow_field_convert_list.head->data);
}

// Steps through the link embedded in the entry, which must therefore still be on the list: fetch
// the next one before removing or freeing the current one. Null in gives null out, so a loop can
// end on it.
flow_field_convert *flow_field_get_next_convert(flow_field_convert *entry)
{
    if (!entry || !entry->link.next)
        return nullptr;
    return static_cast<flow_field_convert *>(entry->link.next->data);
}

// The three accessors accept the null that ends a walk; 0 is never a registered field id, so it
// cannot be mistaken for one.
uint32_t flow_field_convert_get_src_field(const flow_field_convert *e) { return e ? e->src_field : 0; }
uint32_t flow_field_convert_get_dst_field(const flow_field_convert *e) { return e ? e->dst_field : 0; }
flow_field_convert_fn flow_field_convert_get_function(const flow_field_convert *e) { return e ? e->convert : nullptr; }
