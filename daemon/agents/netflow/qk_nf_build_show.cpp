// The NetFlow build and definition dumps: a monitor's build (lost flows, its
// packet-size distribution and the disassembly of each program that has
// code), a packet-size distribution and a flow definition, each line on
// stdout behind the "%s.%06d: " time stamp.
#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "agents/netflow/qk_nf_agent.h"
#include "nf_flow_def_msgs.h"
#include "agents/netflow/qk_nf_show.h"

namespace {

void stamp()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char text[32];
    strftime(text, sizeof text, "%H:%M:%S", &tm);
    printf("%s.%06d: ", text, (int)tv.tv_usec);
}

void line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void line(const char *fmt, ...)
{
    stamp();
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

const char *const DIRECTIONS[2] = {"INPUT", "OUTPUT"};
const char *const LAYERS[3] = {"2", "MPLS", "3"};
const char *const POINTS[2] = {"FIRST", "LAST"};

}  // namespace

int qk_nf_build_compiler_disassemble_program(const fnf_build_program_st *program, const char *label)
{
    if (!program || !label)
        return 3;
    line("%s: code_size[%d]\n", label, (int)program->code_size);
    uint32_t n = program->code_cnt ? program->code_cnt : program->code_size / (uint32_t)sizeof(fnf_build_cmd_st);
    for (uint32_t i = 0; program->code && i < n; i++) {
        const fnf_build_cmd_st &c = program->code[i];
        char text[256];
        snprintf(text, sizeof text, "%-40d offset: %3u size: %3u param: %3u", (int)c.op, c.offset, c.size, c.param);
        line("    %s\n", text);
    }
    return 0;
}

int qk_nf_pkt_size_distr_show(const qk_nf_pkt_size_distr_st *d)
{
    if (!d)
        return 3;
    uint64_t total = 0;
    for (uint32_t b = 0; b < QK_NF_PKT_SIZE_BUCKETS; b++)
        total += d->current[b] - d->baseline[b];
    if (total >= 1000000000ull)
        line("\nPacket size distribution (%u%s total packets):", (unsigned)(total / 1000000), "M");
    else
        line("\nPacket size distribution (%u%s total packets):", (unsigned)total, "");
    const uint64_t divisor = total ? total : 1;
    const char *const labels[2] = {" 1-32   64   96  128  160  192  224  256  288  320  352  384  416",
                                   "  448  480  512  544  576 1024 1536 2048 2560 3072 3584 4096 4608"};
    for (uint32_t row = 0; row < 2; row++) {
        line("\n  %s\n  ", labels[row]);
        for (uint32_t b = 13 * row; b < 13 * row + 13; b++) {
            uint64_t share = (d->current[b] - d->baseline[b]) * 1000 / divisor;
            if (share == 1000)
                line(" 1.00");
            else
                line(" .%03u", (unsigned)share);
        }
        line("\n");
    }
    return 0;
}

int qk_nf_build_pkt_size_distr_show_state(const fnf_build_st *build)
{
    if (!build)
        return 3;
    line("Log packet size distribution: %s\n", build->pkt_size_distr ? "ON" : "OFF");
    return 0;
}

int qk_nf_build_pkt_size_distr_show(const fnf_build_st *build)
{
    if (!build)
        return 3;
    return build->pkt_size_distr ? qk_nf_pkt_size_distr_show(build->pkt_size_distr) : 0;
}

int qk_nf_build_show(const fnf_build_st *build)
{
    if (!build)
        return 3;
    if (build->lost_flows)
        line("Lost flows: %u\n", build->lost_flows);
    qk_nf_build_pkt_size_distr_show_state(build);
    qk_nf_build_pkt_size_distr_show(build);
    for (uint32_t dir = 0; dir < 2; dir++)
        for (uint32_t layer = 0; layer < 3; layer++)
            for (uint32_t point = 0; point < 2; point++) {
                const fnf_build_program_st &p = (dir ? build->out : build->inp)[layer * 2 + point];
                if (!p.code || !p.code_size)
                    continue;
                char label[81];
                snprintf(label, sizeof label, "%s program for layer %s in %s feature point", DIRECTIONS[dir],
                         LAYERS[layer], POINTS[point]);
                if (int rc = qk_nf_build_compiler_disassemble_program(&p, label))
                    return rc;
            }
    return 0;
}

int qk_nf_print_flow_def(const flow_def_st *d)
{
    if (!d)
        return 3;
    line("Flow Definition:\n  Users:           %d\n  Key Offset:      %d\n  #Keys:           %d\n"
         "  #Non-Keys:       %d\n  #Internal:       %d\n  Key-size:        %d\n  Non-Key-size:    %d\n"
         "  Internal-size:   %d\n  Record-size:     %d\n  Table-width:     %d\n",
         (int)d->users, (int)d->key_offset, (int)d->num_key_fields, (int)d->num_nonkey_fields,
         (int)d->num_internal_fields, (int)d->key_size, (int)d->nonkey_size, (int)d->internal_size,
         (int)d->record_size, (int)d->table_width);
    for (const qklist_element *e = d->fields ? d->fields->list.head : nullptr; e; e = e->next) {
        const auto *f = static_cast<const flow_def_field_st *>(e->data);
        line("    Field: %d Type: %d size: %d offset: %d param: %d\n", (int)f->field_id, (int)f->field_type,
             (int)f->size, (int)f->offset, (int)f->param);
    }
    return 0;
}
