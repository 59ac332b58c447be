// Flow record layouts: the default, packed and in-order formatters, which
// give every field of a new flow definition its offset and set the record
// size.
#include <cstring>

#include "flow_def.h"
#include "flow_field.h"

namespace {

struct layout {
    flow_def_st *def;
    uint16_t offset;
    bool placed[FLOW_FIELD_SLOTS];
};

uint16_t round_up(uint32_t o, uint32_t a)
{
    return (uint16_t)(a ? (o + a - 1) / a * a : o);
}

uint32_t align_of(const flow_def_field_st *f)
{
    return flow_field_get_alignment(f->field_id, f->size);
}

template <class Fn>
void each(const flow_def_st *d, uint32_t kind, Fn fn)
{
    for (const qklist_element *e = d->fields ? d->fields->list.head : nullptr; e; e = e->next) {
        auto *f = static_cast<flow_def_field_st *>(e->data);
        if (f->field_type == kind)
            fn(f);
    }
}

bool valid(const flow_def_field_st *f)
{
    return f->field_id >= 1 && f->field_id <= FLOW_FIELD_MAX;
}

void reserved_space(layout &l)
{
    each(l.def, FLOW_DEF_FIELD_INTERNAL, [&](flow_def_field_st *f) {
        if (f->field_id != FLOW_FIELD_MISC_RESERVED)
            return;
        f->offset = 0;
        l.offset = (uint16_t)(l.offset + f->size);
        l.placed[f->field_id] = true;
    });
}

// Places the fields of a kind in order of the given alignments, each at the
// running offset rounded to its alignment when pad is set.
void place_by_alignment(layout &l, uint32_t kind, const uint32_t (&order)[4], bool pad, uint32_t *record_align,
                        bool skip_placed)
{
    for (uint32_t a : order)
        each(l.def, kind, [&](flow_def_field_st *f) {
            if (!valid(f) || align_of(f) != a || (skip_placed && l.placed[f->field_id]))
                return;
            if (pad)
                l.offset = round_up(l.offset, a);
            f->offset = l.offset;
            l.offset = (uint16_t)(l.offset + f->size);
            l.placed[f->field_id] = true;
            if (record_align && a > *record_align)
                *record_align = a;
        });
}

constexpr uint32_t LARGEST_FIRST[4] = {8, 4, 2, 1};
constexpr uint32_t SMALLEST_FIRST[4] = {1, 2, 4, 8};

}  // namespace

int flow_def_default_formatter(flow_def_st *d)
{
    if (!d)
        return 2;
    layout l = {};
    l.def = d;
    reserved_space(l);
    l.offset = round_up(l.offset, 4);
    uint32_t record_align = 4;
    place_by_alignment(l, FLOW_DEF_FIELD_KEY, LARGEST_FIRST, true, &record_align, false);
    uint16_t key_end = round_up(l.offset, 4);
    uint32_t gap = 0;
    uint16_t end = key_end;
    if (d->num_nonkey_fields) {
        uint32_t g = 1, s = 0;
        each(d, FLOW_DEF_FIELD_NON_KEY, [&](flow_def_field_st *f) {
            if (align_of(f) > g)
                g = align_of(f);
            s += f->size;
        });
        if (g > record_align)
            record_align = g;
        gap = (g - key_end - s) % g;
        l.offset = (uint16_t)(key_end + gap);
        place_by_alignment(l, FLOW_DEF_FIELD_NON_KEY, SMALLEST_FIRST, false, nullptr, false);
        end = l.offset;
    }
    uint32_t start = key_end % 8 == 0 ? 8 : key_end % 4 == 0 ? 4 : key_end % 2 == 0 ? 2 : 1;
    uint16_t cursor = key_end;
    for (uint32_t a = start; a >= 1; a /= 2)
        each(d, FLOW_DEF_FIELD_INTERNAL, [&](flow_def_field_st *f) {
            if (!valid(f) || l.placed[f->field_id] || align_of(f) != a || f->size >= gap)
                return;
            f->offset = cursor;
            cursor = (uint16_t)(cursor + f->size);
            gap -= f->size;
            l.placed[f->field_id] = true;
        });
    l.offset = end;
    place_by_alignment(l, FLOW_DEF_FIELD_INTERNAL, SMALLEST_FIRST, true, &record_align, true);
    return flow_def_set_record_size(d, round_up(l.offset, record_align));
}

int flow_def_packed_formatter(flow_def_st *d)
{
    if (!d)
        return 2;
    layout l = {};
    l.def = d;
    reserved_space(l);
    place_by_alignment(l, FLOW_DEF_FIELD_KEY, LARGEST_FIRST, false, nullptr, false);
    place_by_alignment(l, FLOW_DEF_FIELD_NON_KEY, SMALLEST_FIRST, false, nullptr, false);
    place_by_alignment(l, FLOW_DEF_FIELD_INTERNAL, SMALLEST_FIRST, false, nullptr, true);
    return flow_def_set_record_size(d, l.offset);
}

int flow_def_in_order_formatter(flow_def_st *d)
{
    if (!d)
        return 2;
    uint16_t offset = 0;
    auto place = [&](flow_def_field_st *f) {
        offset = round_up(offset, align_of(f));
        f->offset = offset;
        offset = (uint16_t)(offset + f->size);
    };
    each(d, FLOW_DEF_FIELD_INTERNAL, place);
    for (const qklist_element *e = d->fields ? d->fields->list.head : nullptr; e; e = e->next)
        place(static_cast<flow_def_field_st *>(e->data));
    return flow_def_set_record_size(d, offset);
}
