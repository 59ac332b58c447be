// The NetFlow v9 protocol: its export types, the exporter alternates, its
// conversions, the v9 packet header, the flowset upkeep, the option layout
// and the NFM header of export mode 2.
#include <cstdio>
#include <cstring>

#include "dpa_call.h"
#include "flow_exp_common.h"
#include "flow_field.h"
#include "qk_nf_heap.h"
#include "qk_byteorder.h"

flow_def_alternate_group_st *flow_exp_common_alts_group;
flow_exp_protocol_st flow_exp_v9;

namespace {

struct type_row {
    uint32_t field;
    uint32_t type;
};

const type_row v9_types[] = {
    {4, 242},
    {5, 256},
    {8, 240},
    {9, 241},
    {12, 243},
    {13, 245},
    {14, 244},
    {15, 246},
    {16, 247},
    {17, 248},
    {22, 56},
    {23, 57},
    {24, 60},
    {25, 5},
    {26, 195},
    {27, 196},
    {28, 4},
    {29, 192},
    {30, 52},
    {31, 53},
    {32, 189},
    {33, 204},
    {34, 224},
    {35, 25},
    {36, 26},
    {37, 197},
    {38, 88},
    {39, 54},
    {40, 313},
    {41, 314},
    {42, 16},
    {43, 17},
    {44, 129},
    {45, 128},
    {46, 92},
    {47, 93},
    {48, 89},
    {49, 206},
    {50, 15},
    {51, 18},
    {52, 62},
    {53, 63},
    {55, 207},
    {64, 190},
    {74, 8},
    {75, 44},
    {76, 9},
    {77, 12},
    {78, 45},
    {79, 13},
    {80, 208},
    {87, 31},
    {88, 193},
    {98, 191},
    {99, 64},
    {100, 27},
    {101, 170},
    {102, 29},
    {103, 28},
    {104, 169},
    {105, 30},
    {111, 7},
    {112, 11},
    {113, 176},
    {114, 177},
    {115, 178},
    {116, 179},
    {117, 33},
    {118, 182},
    {119, 183},
    {120, 184},
    {121, 185},
    {122, 188},
    {123, 186},
    {124, 187},
    {125, 6},
    {127, 180},
    {128, 181},
    {129, 205},
    {135, 10},
    {136, 14},
    {137, 82},
    {138, 83},
    {139, 61},
    {140, 144},
    {141, 48},
    {143, 35},
    {144, 50},
    {145, 84},
    {146, 51},
    {149, 34000},
    {150, 34001},
    {151, 1},
    {152, 2},
    {153, 3},
    {154, 4},
    {155, 5},
    {156, 3},
    {157, 1},
    {158, 1},
    {159, 2},
    {160, 2},
    {165, 198},
    {166, 85},
    {167, 86},
    {170, 199},
    {171, 40},
    {172, 41},
    {173, 42},
    {174, 22},
    {175, 21},
    {177, 351},
};

const uint32_t flow_exp_common_alts_list[][2] = {
    {133, 135}, {134, 136}, {142, 143}, {65, 35}, {66, 36}, {67, 39}, {110, 39}, {0, 0},
};


// 135 from 133 and 136 from 134.
int flow_common_if_index_to_snmp_index_convert(uint32_t field, flow_convert_action_list_st *list,
                                               const flow_def_st *src, const flow_def_st *dst)
{
    if (field != 135 && field != 136)
        return 4;
    return flow_convert_add_simple(list, src, field == 135 ? 133 : 134, dst, field,
                                   flow_common_if_index_to_snmp_index);
}

// 35 from 59 or 65, 36 from 60 or 66.
int flow_common_copy_short_to_short_check(uint32_t field, flow_convert_action_list_st *list, const flow_def_st *src,
                                          const flow_def_st *dst)
{
    if (field != 35 && field != 36)
        return 4;
    uint32_t first = field == 35 ? 59 : 60, second = field == 35 ? 65 : 66;
    uint32_t from = flow_def_get_field(src, first) ? first : second;
    return flow_convert_add_copy(list, src, from, dst, field, 2, 0);
}

int flow_common_copy_short_to_long_check(uint32_t field, flow_convert_action_list_st *list, const flow_def_st *src,
                                         const flow_def_st *dst)
{
    if (field != 39)
        return 4;
    return flow_convert_add_simple(list, src, 67, dst, field, flow_common_copy_short_to_long);
}

int flow_common_copy_long_to_long_check(uint32_t field, flow_convert_action_list_st *list, const flow_def_st *src,
                                        const flow_def_st *dst)
{
    if (field != 39)
        return 4;
    return flow_convert_add_copy(list, src, 110, dst, field, 4, 0);
}

struct v9_convert {
    uint32_t field;
    flow_convert_check_fn check;
};

const v9_convert v9_converts[6] = {
    {135, flow_common_if_index_to_snmp_index_convert}, {136, flow_common_if_index_to_snmp_index_convert},
    {35, flow_common_copy_short_to_short_check},       {36, flow_common_copy_short_to_short_check},
    {39, flow_common_copy_short_to_long_check},        {39, flow_common_copy_long_to_long_check},
};

// The first 32-bit word of a data-path reply.
uint32_t first_word(const uint8_t *reply)
{
    uint32_t v;
    memcpy(&v, reply, 4);
    return v;
}

}  // namespace

// Records hold network order: a 16-bit value read big-endian, stored as a
// big-endian 32-bit value.
void flow_common_copy_short_to_long(const uint8_t *src, uint8_t *dst)
{
    qk_put_be32(dst, qk_get_be16(src));
}

int flow_common_create_alternates(void)
{
    if (flow_exp_common_alts_group)
        return 0;
    int rc = flow_def_alternate_group_create(&flow_exp_common_alts_group, "Flow exporter");
    for (uint32_t i = 0; !rc && flow_exp_common_alts_list[i][0]; i++) {
        flow_def_alternate_st *a = nullptr;
        rc = flow_def_alternate_create(&a);
        if (!rc)
            rc = flow_def_alternate_add_src_field(a, flow_exp_common_alts_list[i][0]);
        if (!rc)
            rc = flow_def_alternate_add_dest_field(a, flow_exp_common_alts_list[i][1]);
        if (!rc)
            rc = flow_def_alternate_group_add(flow_exp_common_alts_group, a);
        if (rc && a)
            flow_def_alternate_delete(&a);
    }
    return rc;
}

void flow_common_delete_alternates(void)
{
    if (flow_exp_common_alts_group)
        flow_def_alternate_group_delete(&flow_exp_common_alts_group);
}

int flow_exp_v9_init(void)
{
    memset(flow_common_types, 0, sizeof flow_common_types);
    for (const type_row &r : v9_types)
        flow_common_types[r.field] = r.type;
    bool bad = flow_common_create_alternates() != 0;
    for (const v9_convert &c : v9_converts)
        bad |= flow_convert_register(c.field, c.check) != 0;
    if (bad)
        QK_NF_ERR("DPANF_INTERNAL_WARN Couldn't initialise V9 support properly.");
    flow_exp_v9 = {};
    flow_exp_v9.name = "netflow-v9";
    flow_exp_v9.display_name = "NetFlow Version 9";
    flow_exp_v9.version = 9;
    flow_exp_v9.init_configuration = flow_common_init_configuration;
    flow_exp_v9.is_field_supported = flow_common_is_field_supported;
    flow_exp_v9.create_layout = flow_common_create_layout;
    flow_exp_v9.delete_layout = flow_common_delete_layout;
    flow_exp_v9.send_data = flow_common_send_data;
    flow_exp_v9.show_layout = flow_common_show_layout;
    flow_exp_v9.show_export_ids = flow_exp_v9_show_export_ids;
    flow_exp_v9.clear_stats = flow_common_clear_stats;
    flow_exp_v9.get_stats = flow_common_get_stats;
    flow_exp_v9.set_template_resend_time = flow_common_set_template_resend_time;
    int rc = flow_exp_protocol_register(&flow_exp_v9);
    if (!rc)
        flow_exp_set_default_protocol(&flow_exp_v9);
    return rc;
}

void flow_exp_v9_exit(void)
{
    bool bad = flow_exp_protocol_unregister(&flow_exp_v9) != 0;
    for (const v9_convert &c : v9_converts)
        bad |= flow_convert_unregister(c.field, c.check) != 0;
    if (bad)
        QK_NF_ERR("DPANF_INTERNAL_WARN Couldn't exit V9 properly.");
    flow_convert_exit();
    flow_common_delete_alternates();
}

void flow_exp_v9_show_export_ids(void)
{
    printf("Export IDs used by fields in NetFlow-v9 export format:\n");
    flow_common_show_export_ids();
}

void flow_exp_add_v9_header(uint8_t *h, uint32_t sequence)
{
    memset(h, 0, FLOW_EXP_V9_HEADER);
    qk_put_be16(h, 9);
    qk_put_be32(h + 12, sequence);
    qk_put_be32(h + 16, flow_common_source_id);
}

int flow_exp_timestamp_v9_header(uint8_t *h)
{
    uint8_t uptime[8] = {}, wall[16] = {};
    if (qk_dpa_call_indirect1(FLOW_EXP_OP_GET_CPM_UPTIME, 0, QK_DPA_FLAG_OUT, uptime, sizeof uptime, nullptr))
        return 8;
    uint32_t count = sizeof wall;
    if (qk_dpa_call_indirect1(FLOW_EXP_OP_GET_CPM_TIME, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, wall, 0,
                              &count) ||
        count != sizeof wall)
        return 8;
    qk_put_be32(h + 4, first_word(uptime));
    qk_put_be32(h + 8, first_word(wall));
    return 0;
}

void flow_exp_v9_adjust_length(flow_common_workspace_st *ws, uint32_t bytes, int count_record)
{
    if (count_record)
        qk_put_be16(ws->header + 2, qk_get_be16(ws->header + 2) + 1u);
    if (ws->current_flowset)
        qk_put_be16(ws->current_flowset + 2, qk_get_be16(ws->current_flowset + 2) + bytes);
}

void flow_exp_v9_set_flowset_id(flow_common_workspace_st *ws, uint16_t template_id)
{
    if (ws && ws->current_flowset)
        qk_put_be16(ws->current_flowset, template_id);
}

int flow_def_v9_opts_formatter(flow_def_st *d)
{
    if (!d)
        return 2;
    bool placed[FLOW_FIELD_SLOTS] = {};
    uint32_t offset = 0;
    for (int pass = 0; pass < 2; pass++)
        for (const qklist_element *e = d->fields ? d->fields->list.head : nullptr; e; e = e->next) {
            auto *f = static_cast<flow_def_field_st *>(e->data);
            if (f->field_id > FLOW_FIELD_MAX || placed[f->field_id] ||
                (pass == 0) != (f->field_type == FLOW_DEF_FIELD_INTERNAL))
                continue;
            f->field_type = pass == 0 ? FLOW_DEF_FIELD_KEY : FLOW_DEF_FIELD_NON_KEY;
            f->offset = offset;
            offset += f->size;
            placed[f->field_id] = true;
        }
    return flow_def_set_record_size(d, offset);
}

// NFM header ------------------------------------------------------------------------------

void flow_exp_nfm_add_header(uint8_t *h)
{
    memset(h, 0, FLOW_EXP_NFM_HEADER);
    h[8] = 9;
}

int flow_exp_nfm_set_header(uint8_t *h, const flow_exp_client_st *client)
{
    qk_put_be32(h, client && client->owner ? client->owner->mon_id : 0);
    uint8_t card[4] = {};
    if (qk_dpa_call_indirect1(FLOW_EXP_OP_GET_CARD_NUMBER, 0, QK_DPA_FLAG_OUT, card, sizeof card, nullptr))
        return 8;
    qk_put_be32(h + 13, first_word(card));
    return 0;
}

void flow_exp_nfm_adjust_length(flow_common_workspace_st *ws, uint32_t bytes, int count_record)
{
    uint8_t *h = ws->header;
    if (count_record)
        qk_put_be16(h + 11, qk_get_be16(h + 11) + 1u);
    qk_put_be16(h + 9, qk_get_be16(h + 9) + bytes);
    if (ws->current_flowset)
        qk_put_be16(ws->current_flowset + 2, qk_get_be16(ws->current_flowset + 2) + bytes);
}

void flow_exp_nfm_adjust_template_count(flow_common_workspace_st *ws)
{
    qk_put_be16(ws->header + 21, qk_get_be16(ws->header + 21) + 1u);
}

uint16_t flow_exp_nfm_get_template_id(const flow_exp_client_st *client)
{
    if (!client || !client->owner) {
        QK_NF_ERR("DPANF_INTERNAL_ERR No Client Client");
        return 0;
    }
    return client->owner->template_id;
}
