// NetFlow flow-definition messages: master, template, flow definition and
// build programs of a flow record, with the field lists, alternate groups and
// command arrays their converters rebuild through the flow-record library
// (agents/flowrec, from the NetFlow heap). The structures are the library's
// objects.
#pragma once
#include "qk_glist.h"
#include "qk_heap.h"
#include "tlvu_msg.h"

struct flow_def_field_list_st;
struct flow_def_alternate_group_st;
struct flow_def_st;
struct flow_def_master_st;
struct flow_def_template_st;
struct qk_nf_pkt_size_distr_st;
// A layout routine of the flow-record library: sets every field's offset and
// the record size.
typedef int (*flow_def_format_fn)(flow_def_st *def);

// The catalogue is included by the codec's engine headers: named from there.
#define TLVU_CATALOGUE "../agents/flowrec/nf_flow_def_msgs.def"
#include "tlvu_msg_declare.h"

// Encoded sizes of the fixed forms.
enum : uint32_t {
    QK_NF_FIELD_TLV_SZ = 44,
    QK_NF_CMD_TLV_SZ = 36,
    QK_NF_LIST_HDR_SZ = 14,
    QK_NF_FNF_PROGRAMS = 6,
};

// Converters (signatures of tlvu.h).
#define QK_NF_FD_CONV_DECL(prefix)                                                                        \
    int prefix##_struct_to_tlv(const void *structure, int net, void **value, uint32_t *length,             \
                               int *must_free);                                                           \
    int prefix##_tlv_to_struct(void *structure, const void *value, uint32_t length, int net);              \
    uint32_t prefix##_get_tlv_data_sz(const void *structure);
QK_NF_FD_CONV_DECL(qk_nf_flow_def_fields)
QK_NF_FD_CONV_DECL(qk_nf_flow_def_master_fields)
QK_NF_FD_CONV_DECL(qk_nf_flow_def_master_back_compatable_fields)
QK_NF_FD_CONV_DECL(qk_nf_flow_def_template_internal_fields)
QK_NF_FD_CONV_DECL(qk_nf_flow_def_template_back_compatable_internal_fields)
QK_NF_FD_CONV_DECL(qk_nf_flow_def_template_propagated_alts)
QK_NF_FD_CONV_DECL(qk_nf_flow_def_template_back_compatable_propagated_alts)
QK_NF_FD_CONV_DECL(qk_nf_flow_def_template_alts)
QK_NF_FD_CONV_DECL(qk_nf_flow_def_template_back_compatable_alts)
QK_NF_FD_CONV_DECL(qk_nf_flow_def_field_list_header)
QK_NF_FD_CONV_DECL(qk_nf_flow_def_alternate_group_alts_list)
QK_NF_FD_CONV_DECL(qk_nf_flow_def_alternate_src_fields)
QK_NF_FD_CONV_DECL(qk_nf_flow_def_alternate_dest_fields)
QK_NF_FD_CONV_DECL(qk_nf_fnf_build_inp_program)
QK_NF_FD_CONV_DECL(qk_nf_fnf_build_out_program)
QK_NF_FD_CONV_DECL(qk_nf_fnf_build_program_code)

// 73 unless size is a field list's; else the field count set to 0.
int qk_flow_def_field_list_init(void *structure, uint32_t size);

// Releases of decoded records, through the flow-record library: the fields
// of a list (clear), a group's alternates (clear), a program's commands, and
// every part a decoded master, template, flow definition or build holds.
void flow_def_field_list_clear(flow_def_field_list_st *list);
void flow_def_alternate_group_clear(flow_def_alternate_group_st *group);
void fnf_build_program_code_free(fnf_build_program_st *program);
void flow_def_master_release(flow_def_master_st *master);
void flow_def_master_back_compatable_release(flow_def_master_back_compatable_st *master);
void flow_def_template_release(flow_def_template_st *t);
void flow_def_template_back_compatable_release(flow_def_template_back_compatable_st *t);
void flow_def_release(flow_def_st *d);
void fnf_build_release(fnf_build_st *b);
