// Flow records as text: one field value by its display type, and whole
// records of a flow definition as a table (header, underline, one aligned
// line per flow), as comma-separated values or in record form (one labelled
// line per field). Values in records are big-endian. Main thread only.
#pragma once
#include <cstdint>

#include "flow_def.h"

// Formats of flow_def_show_flow and flow_def_show_header.
enum : uint32_t {
    FLOW_DEF_SHOW_AUTO = 1,
    FLOW_DEF_SHOW_RECORD = 2,
    FLOW_DEF_SHOW_TABLE = 3,
    FLOW_DEF_SHOW_CSV = 4,
};

uint32_t flow_shim_get_screen_width(void);

// A field's value as text into out (at most min(size, width + 1) bytes of a
// segment): the characters the whole text needs plus 1, 0 when nothing is
// shown or an argument is missing. Raw bytes may give several NUL-separated
// segments, all counted.
uint32_t flow_field_value_to_string(uint32_t id, char *out, uint32_t size, uint32_t width, const uint8_t *value,
                                    uint32_t field_size);
// The long name of an interface index.
int flow_field_shim_interface_number_to_string(uint32_t if_index, char *out, uint32_t size);

// The larger of the field's display width and its short name's length.
uint32_t flow_def_field_table_width(const flow_def_field_st *field);
// Header line, "\n" and underline of the table form, on the NetFlow heap
// (class 1, freed by the caller with qk_nf_heap_free): a flow status.
int flow_def_get_header_string_table(const flow_def_st *def, char **out);
// The header line's width (also kept as the definition's table width), or
// the header's failing status.
int flow_def_get_table_width(flow_def_st *def);
// Prints the header of a format to standard output: a flow status.
int flow_def_show_header(flow_def_st *def, uint32_t format);
// Appends one record in a format at *pos of out: a flow status; 8 when it
// does not fit (*pos after the last piece that did).
int flow_def_show_flow(flow_def_st *def, uint32_t format, const uint8_t *record, char *out, uint32_t size,
                       uint32_t *pos);
