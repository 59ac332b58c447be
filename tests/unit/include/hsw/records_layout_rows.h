// The rows both layout files build: one per record, its size and its key
// fields' offsets, from whatever headers the including file took in.
#pragma once
#include "records_layout.h"

// A macro, so that the type names are looked up where it is expanded: each layout file gets the
// sizes and offsets of its own headers from the same text. Both lists therefore have the same rows
// in the same order and can be compared by index. A row is the name, the size and then the
// offsets; qk_knp_port_info, for one, gives those of mgmt_ip, port_id and capabilities. Each
// record must be a complete type with these fields in both sets of headers, or that file does not
// compile. Changing the order of offsets changes what each position means to the reader of the
// list.
#define HSW_RECORD_ROWS                                                                                          \
    {"qk_arp_entry_rec", sizeof(qk_arp_entry_rec),                                                             \
     {offsetof(qk_arp_entry_rec, ip), offsetof(qk_arp_entry_rec, mac), offsetof(qk_arp_entry_rec, app),           \
      offsetof(qk_arp_entry_rec, app_ctxt)}},                                                                    \
        {"qk_arp_entry_call", sizeof(qk_arp_entry_call),                                                       \
         {offsetof(qk_arp_entry_call, ip), offsetof(qk_arp_entry_call, mac), offsetof(qk_arp_entry_call, owner)}}, \
        {"qk_arp_resolve_req", sizeof(qk_arp_resolve_req),                                                     \
         {offsetof(qk_arp_resolve_req, ctxt_tag), offsetof(qk_arp_resolve_req, mac)}},                         \
        {"qk_qos_set_action_t", sizeof(qk_qos_set_action_t), {offsetof(qk_qos_set_action_t, value)}},          \
        {"qk_qos_action_group_t", sizeof(qk_qos_action_group_t),                                               \
         {offsetof(qk_qos_action_group_t, set_count), offsetof(qk_qos_action_group_t, set_actions)}},          \
        {"qk_qos_policer_t", sizeof(qk_qos_policer_t),                                                         \
         {offsetof(qk_qos_policer_t, flags), offsetof(qk_qos_policer_t, conform_action)}},                     \
        {"qk_qos_filter_t", sizeof(qk_qos_filter_t), {offsetof(qk_qos_filter_t, param)}},                      \
        {"qk_qos_add_policy_req", sizeof(qk_qos_add_policy_req),                                               \
         {offsetof(qk_qos_add_policy_req, pmap_name), offsetof(qk_qos_add_policy_req, pmap_type)}},            \
        {"qk_qos_add_inst_req", sizeof(qk_qos_add_inst_req),                                                   \
         {offsetof(qk_qos_add_inst_req, member_count), offsetof(qk_qos_add_inst_req, pinst)}},                 \
        {"qk_qos_pinst_event", sizeof(qk_qos_pinst_event),                                                     \
         {offsetof(qk_qos_pinst_event, use_flags), offsetof(qk_qos_pinst_event, operation)}},                  \
        {"qk_qos_pinst_event_head", sizeof(qk_qos_pinst_event_head),                                           \
         {offsetof(qk_qos_pinst_event_head, use_flags), offsetof(qk_qos_pinst_event_head, operation)}},        \
        {"qk_useg_iprule_set", sizeof(qk_useg_iprule_set),                                                     \
         {offsetof(qk_useg_iprule_set, plen), offsetof(qk_useg_iprule_set, eppdn)}},                           \
        {"qk_useg_macrule_set", sizeof(qk_useg_macrule_set), {offsetof(qk_useg_macrule_set, eppdn)}},          \
        {"qk_useg_l4rule_set", sizeof(qk_useg_l4rule_set),                                                     \
         {offsetof(qk_useg_l4rule_set, protocol), offsetof(qk_useg_l4rule_set, eppdn)}},                       \
        {"qk_useg_l4rule_spec", sizeof(qk_useg_l4rule_spec),                                                   \
         {offsetof(qk_useg_l4rule_spec, proto), offsetof(qk_useg_l4rule_spec, eppdn)}},                        \
        {"qk_useg_del_ruleset_t", sizeof(qk_useg_del_ruleset_t),                                               \
         {offsetof(qk_useg_del_ruleset_t, mask), offsetof(qk_useg_del_ruleset_t, eppdn)}},                     \
        {"qk_useg_brief_cursor", sizeof(qk_useg_brief_cursor),                                                 \
         {offsetof(qk_useg_brief_cursor, slot), offsetof(qk_useg_brief_cursor, step)}},                        \
        {"qk_useg_brief_reply", sizeof(qk_useg_brief_reply),                                                   \
         {offsetof(qk_useg_brief_reply, count), offsetof(qk_useg_brief_reply, step),                           \
          offsetof(qk_useg_brief_reply, rulesets), offsetof(qk_useg_brief_reply, rows)}},                      \
        {"qk_useg_info_cursor", sizeof(qk_useg_info_cursor), {offsetof(qk_useg_info_cursor, more)}},           \
        {"qk_useg_info_reply", sizeof(qk_useg_info_reply),                                                     \
         {offsetof(qk_useg_info_reply, nmac), offsetof(qk_useg_info_reply, ip),                                \
          offsetof(qk_useg_info_reply, bitmap_size), offsetof(qk_useg_info_reply, more)}},                     \
        {"qk_knp_port_info", sizeof(qk_knp_port_info),                                                         \
         {offsetof(qk_knp_port_info, mgmt_ip), offsetof(qk_knp_port_info, port_id),                            \
          offsetof(qk_knp_port_info, capabilities)}},                                                          \
        {"qk_bmp4096_t", sizeof(qk_bmp4096_t), {offsetof(qk_bmp4096_t, bits)}},                                \
        {"qk_l2_md_count", sizeof(qk_l2_md_count), {offsetof(qk_l2_md_count, slot)}},                          \
        {"qk_pvlan_req", sizeof(qk_pvlan_req), {offsetof(qk_pvlan_req, vlan), offsetof(qk_pvlan_req, type)}},  \
        {"qk_bd_info", sizeof(qk_bd_info),                                                                     \
         {offsetof(qk_bd_info, seg_id), offsetof(qk_bd_info, swbd), offsetof(qk_bd_info, name),                \
          offsetof(qk_bd_info, vlan_type)}},                                                                   \
        {"qk_bd_agent_info", sizeof(qk_bd_agent_info),                                                         \
         {offsetof(qk_bd_agent_info, seg_id), offsetof(qk_bd_agent_info, swbd), offsetof(qk_bd_agent_info, name), \
          offsetof(qk_bd_agent_info, pvlan_type)}},                                                            \
        {"qk_cmd_bd_info", sizeof(qk_cmd_bd_info),                                                             \
         {offsetof(qk_cmd_bd_info, seg_id), offsetof(qk_cmd_bd_info, swbd), offsetof(qk_cmd_bd_info, name),    \
          offsetof(qk_cmd_bd_info, vtep_dsn)}},
