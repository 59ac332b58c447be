// Micro-segmentation: the controller's endpoint criterion profiles (EPCP) of
// an EPG become IP and MAC rule sets in the data path's tables; the
// attach-time EPCP and EPP requests of a micro-segmented port; the
// RULESET-VERIFY request of an idle EPG and its answer; the dump of the
// attached ports' groups. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_useg_rec.h>

#include "opflex/sdk/opflex_model.h"

struct qk_attach_info;

// Classes and properties (global ids) of an EPCP update.
enum : uint32_t {
    QK_QWPA_CLASS_FV_EPCP = 6202,
    QK_QWPA_CLASS_FV_CRTRN_DEF = 6203,
    QK_QWPA_CLASS_FV_IP_ATTR_DEF = 6205,
    QK_QWPA_CLASS_FV_MAC_ATTR_DEF = 6206,
    QK_QWPA_CLASS_FV_PROTO_ATTR_DEF = 6207,
    QK_QWPA_GID_EPCP_TIMESTAMP = 18696,     // fvEpCP
    QK_QWPA_GID_EPCPDEV_SCOPE_ID = 18691,   // opflexEpCPDevInfo: the table id
    QK_QWPA_GID_EPCPDEV_EPPDN = 18692,
    QK_QWPA_GID_EPCPDEV_HANDLE = 19127,
    QK_QWPA_GID_IP_ATTR_ADDR = 18438,       // rule type (0 IPv4), prefix length, address
    QK_QWPA_GID_MAC_ATTR_MAC = 18439,
    QK_QWPA_GID_PROTO_ATTR_PROTO = 18440,
    QK_QWPA_GID_PROTO_ATTR_PORT = 18617,
};

// Data-path operations of the rule sets (the deletion, 1103: agents/port/qk_port_policy_profile.h).
enum : uint16_t {
    QK_OP_USEG_IPRULE = 1098,
    QK_OP_USEG_MACRULE = 1099,
    QK_OP_USEG_GET_PORT_INFO = 44,
};

inline constexpr uint32_t QK_USEG_RULES_MAX = 1024;
inline constexpr uint32_t QK_USEG_L4_RULES_MAX = 16;
inline constexpr uint32_t QK_USEG_DN_SIZE = 512;
inline constexpr uint32_t QK_USEG_TABLE_NAME_SIZE = 80;

// The rule tables: data-path buffers, host byte order but the IP addresses
// (the IP and MAC rule sets: <hsw/qk_useg_rec.h>).
// (the L4 rules' spec view: qk_useg_l4rule_spec, <hsw/qk_useg_rec.h>)

// The flat form of one EPCP update.
struct qk_qwpa_epcp_spec {
    char eppdn[QK_USEG_DN_SIZE];
    uint64_t scope_id;
    uint64_t handle;
    uint64_t timestamp;
    qk_useg_iprule_set *ip;
    qk_useg_macrule_set *mac;
    qk_useg_l4rule_spec *l4;
};

// The handler of an EPCP update (scope "epcp") of channel chan.
// (quill_moss_epcp_update: agents/qwpa/qk_qwpa_dispatch.h.)
// 0, or 2 when the spec or the DN is missing; tables without rules are left out.
int qk_qwpa_build_epcp_prof(const char *eppdn, uint64_t scope_id, uint64_t handle, uint64_t timestamp,
                            qk_useg_iprule_set *ip, qk_useg_macrule_set *mac, qk_useg_l4rule_spec *l4,
                            qk_qwpa_epcp_spec *spec);
void qk_qwpa_print_epcp_spec(const qk_qwpa_epcp_spec *spec);
// Rule sets to the data path, the EPG entry's table id and its EPP request,
// the EPG record once its profile exists. delete: the EPCP was deleted.
int qk_qwpa_process_epcp_prof_cb(qk_qwpa_epcp_spec *spec, int del, uint32_t chan);
// 1 when the entry's outstanding request of that sequence number was completed.
int qk_qwpa_clear_epcp_request(uint32_t ppid, uint32_t seq);
// "t#T#" and the table id in hexadecimal into a zeroed buffer: its length.
int qk_get_useg_table_name(uint64_t table_id, char *buf, size_t size);
// The last size-1 characters of text (all of a shorter one), terminated.
void qk_get_trailing(char *buf, const char *text, size_t size);
// The answer to a RULESET-VERIFY request (an EPP update of its first object
// alone) of the request handle: the profile and its whole rule set removed.
// The two halves of the answer's handle: 0.
int qk_qwpa_process_ruleset_verify_response(uint32_t ppid, uint32_t seq);
// One port's line (table form) or lines of the micro-segmentation dump.
void qk_print_useg(const qk_attach_info *info, int table_form, uint32_t ltl);
// The "dump useg" command.
int qk_useg_dump_cmd(char *args);
