// NetFlow flow-definition messages: master, template, flow definition and
// build programs of a flow record, with the field lists, alternate groups and
// command arrays their converters rebuild through the flow-record library
// (below; the NetFlow agent's, from the NetFlow heap).
#pragma once
#include "qk_glist.h"
#include "qk_heap.h"
#include "tlvu_msg.h"

struct flow_def_field_list_st;
struct flow_def_alternate_group_st;

#define TLVU_CATALOGUE "nf_flow_def_msgs.def"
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

// Flow-record library and NetFlow heap (the NetFlow agent's; until it is
// built, nf_flow_def_seam.cpp). Codes: 0, 1 no memory, 2 null argument,
// 8 the list refuses or cannot be set up.
enum : uint32_t { QK_NF_HEAP_INITIAL = 1048576, QK_NF_HEAP_MAX = 5242880 };
extern qk_heap_t *qk_nf_heap;  // "netflow_agent", made at agent start
void *qk_nf_heap_alloc(const char *caller, uint32_t category, uint32_t size);  // zeroed, or null
void qk_nf_heap_free(void *block);
int flow_def_field_create(flow_def_field_st **field);
int flow_def_field_list_create(flow_def_field_list_st **list);
// mode 1 appends, 2 inserts in field-identifier order.
int flow_def_field_list_add(flow_def_field_list_st *list, flow_def_field_st *field, int mode);
int flow_def_alternate_group_create(flow_def_alternate_group_st **group, const char *name);
int flow_def_alternate_create(flow_def_alternate_st **alternate);
int flow_def_alternate_group_add(flow_def_alternate_group_st *group, flow_def_alternate_st *alternate);
// Releases, as the agent does when it deletes a record: the fields of a list
// (clear) or the list with them (delete); an alternate with its lists; a
// group's alternates, or the group with them; a program's commands; every
// part a decoded master, template, flow definition or build holds.
void flow_def_field_list_clear(flow_def_field_list_st *list);
void flow_def_field_list_delete(flow_def_field_list_st *list);
void flow_def_alternate_delete(flow_def_alternate_st *alternate);
void flow_def_alternate_group_clear(flow_def_alternate_group_st *group);
void flow_def_alternate_group_delete(flow_def_alternate_group_st *group);
void fnf_build_program_code_free(fnf_build_program_st *program);
void flow_def_master_release(flow_def_master_st *master);
void flow_def_master_back_compatable_release(flow_def_master_back_compatable_st *master);
void flow_def_template_release(flow_def_template_st *t);
void flow_def_template_back_compatable_release(flow_def_template_back_compatable_st *t);
void flow_def_release(flow_def_st *d);
void fnf_build_release(fnf_build_st *b);
