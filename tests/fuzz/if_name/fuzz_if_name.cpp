// Interface-name parser, name printers and range operations on outside input.
// Input: 4 bytes first index, 4 bytes last index, 4 bytes current index,
// 1 byte buffer size, then the typed name (up to a NUL).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "if_name.h"

namespace {

uint32_t word(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Every printer into a buffer of exactly size bytes: always terminated,
// never more than size bytes written.
void print_all(if_index_t i, size_t size)
{
    char *b = static_cast<char *>(malloc(size ? size : 1));
    int (*const printers[])(char *, size_t, if_index_t) = {
        snprintf_if_index, snprintf_if_index_short, snprintf_if_index_internal,
    };
    for (auto p : printers) {
        int n = p(b, size, i);
        if (n < 0 || (size && strlen(b) >= size) || (size && n < static_cast<int>(size) && strlen(b) != size_t(n)))
            abort();
    }
    free(b);
}

void ranges(if_index_t first, if_index_t last, if_index_t current, size_t size)
{
    if_index_range_t r{first, last};
    char *b = static_cast<char *>(malloc(size ? size : 1));
    for (auto p : {snprintf_if_index_range, snprintf_if_index_range_short}) {
        int n = p(b, size, &r);
        if (n < 0 || (size && (strlen(b) >= size || (n && strlen(b) != size_t(n)))))
            abort();
    }
    free(b);

    uint32_t count = 0;
    if (if_index_get_num_ports_in_if_index_range(first, last, &count) != 0 && count != 0)
        abort();
    if_index_t out;
    if_index_get_if_index_in_range(first, last, &out, current & 0xFFFF);
    if_index_get_if_index_in_range(first, last, &out, current);
    if_index_get_next_if_index_in_range(first, last, current, &out);
    // A short walk from the first index must stay inside the kind.
    if_index_t cur = first;
    for (int k = 0; k < 64; k++) {
        if_index_t next = 0;
        if (if_index_get_next_if_index_in_range(first, last, cur, &next) != 0)
            break;
        if (next == cur && ((first >> 24) & 0x7F) != IF_INDEX_TYPE_APPIF && ((first >> 24) & 0x7F) != IF_INDEX_TYPE_VFC)
            abort();
        cur = next;
    }
    uint32_t fspf = current;
    convert_if_index_to_fspf_if_index(first, &fspf);
    convert_fspf_if_index_to_if_index(last, &out);
    uint16_t f16 = current & 0xFFFF;
    convert_if_index_to_fspf16_if_index(first, &f16);
    convert_fspf16_if_index_to_if_index(current & 0xFFFF, &out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 13)
        return 0;
    if_index_t first = word(data), last = word(data + 4), current = word(data + 8);
    size_t bufsize = data[12];
    std::string text(reinterpret_cast<const char *>(data + 13), size - 13);
    text.resize(strlen(text.c_str()));

    if_index_t parsed = current;
    int rc = vsh_interface_name_to_ifindex(text.c_str(), &parsed);
    if (rc != 0 && rc != 1)
        abort();
    if (rc == 0 && parsed != current)
        abort();  // a text that is not understood leaves the output alone
    print_all(parsed, bufsize);
    print_all(first, bufsize);
    ranges(first, last, current, bufsize);
    ranges(parsed, last, current, bufsize);
    return 0;
}
