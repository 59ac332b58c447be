// Input: the 48-byte call request, a kind byte, the lengths of the caller's
// buffers 1 and 2 (u16 each, little-endian), then the buffers' bytes (what
// the input lacks is zero). The request's ptr1/ptr2 point into the buffers
// when the input's flag byte says so, else they stay as given. The handlers
// (one per calling form) touch exactly their record sizes and, for the
// counted forms, the count in bytes; AddressSanitizer reports any byte a
// handler is handed beyond the buffer.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include <hsw/uw_token.h>

#include "fuzz_dpa.h"
#include "agent/qk_dpa_ops.h"

namespace {

uint8_t sink;
uint32_t count_answer;  // the count a counted handler returns

// Handlers check for the null buffers of an in-kernel call, as every
// handler does.
void touch(void *buf, uint32_t n, bool write)
{
    if (!buf)
        return;
    auto *p = static_cast<uint8_t *>(buf);
    for (uint32_t i = 0; i < n; i++) {
        if (write)
            p[i] = (uint8_t)i;
        else
            sink ^= p[i];
    }
}

uint32_t h_out(uint32_t, void *b)
{
    touch(b, 16, true);
    return 0;
}
uint32_t h_in(uint32_t, void *b)
{
    touch(b, 8, false);
    return 1;
}
uint32_t h_inout(uint32_t, void *b)
{
    touch(b, 24, false);
    touch(b, 24, true);
    return 0;
}
uint32_t h_count_out(uint32_t, void *b, uint32_t *count)
{
    touch(b, *count, true);
    *count = count_answer;
    return 0;
}
uint32_t h_count_in(uint32_t, void *b, uint32_t *count)
{
    touch(b, *count, false);
    return 0;
}
uint32_t h_count_inout(uint32_t, void *b, uint32_t *count)
{
    touch(b, *count, false);
    touch(b, *count, true);
    *count = count_answer;
    return 3;
}
uint32_t h_two(uint32_t, void *b1, void *b2)
{
    touch(b1, 8, false);
    touch(b2, 24, true);
    return 0;
}
uint32_t h_key(uint32_t)
{
    return 0;
}

const qk_dpa_op_impl rows[] = {
    {1, "qk_get_port_mtu", nullptr, h_out, nullptr, nullptr, 16, 0},
    {5, "qk_destroy_hwbd", nullptr, h_in, nullptr, nullptr, 8, 0},
    {4, "qk_create_bd", nullptr, h_inout, nullptr, nullptr, 24, 0},
    {49, "qk_get_card_uuid", nullptr, nullptr, h_count_out, nullptr, 0, 0},
    {51, "qk_set_card_uuid", nullptr, nullptr, h_count_in, nullptr, 0, 0},
    {195, "qk_nf_cache_age", nullptr, nullptr, h_count_inout, nullptr, 0, 0},
    {15, "qk_get_next_bd_ft_entry", nullptr, nullptr, nullptr, h_two, 8, 24},
    {100, "qk_remove_span_data", h_key, nullptr, nullptr, nullptr, 0, 0},
};

bool registered = qk_dpa_op_register(rows, std::size(rows)) == 0;

// Opcodes the input picks from (the low byte of its opcode), so that most
// inputs reach a handler; the high byte keeps the rest reachable.
const uint16_t opcodes[] = {1, 5, 4, 49, 51, 195, 15, 100, 844, 845, 846, 0, 1133};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!registered)
        abort();
    if (size < 48 + 1 + 4 + 1)
        return 0;
    qk_dpa_indirect_req req;
    memcpy(&req, data, 48);
    uint8_t kind = data[48];
    uint32_t len1 = data[49] | (uint32_t)data[50] << 8;
    uint32_t len2 = data[51] | (uint32_t)data[52] << 8;
    uint8_t control = data[53];
    data += 54;
    size -= 54;
    if (control & 0x01)
        req.opcode = opcodes[(req.opcode & 0xFF) % std::size(opcodes)];
    if (control & 0x02)
        req.version = QK_DPA_VERSION;
    if (control & 0x04)
        req.flags1 = (uint8_t)qk_dpa_op_mode(req.opcode);
    if (control & 0x08) {
        req.ptr1 = HSW_UW_TOKEN(1);
        req.ptr2 = HSW_UW_TOKEN(2);
    }
    count_answer = control >> 4;

    std::vector<uint8_t> r0(48);
    memcpy(r0.data(), &req, 48);
    // Exactly sized heap buffers, so that reads and writes past them are seen.
    uint8_t *m1 = static_cast<uint8_t *>(calloc(len1 ? len1 : 1, 1));
    uint8_t *m2 = static_cast<uint8_t *>(calloc(len2 ? len2 : 1, 1));
    size_t n1 = size < len1 ? size : len1;
    if (n1)
        memcpy(m1, data, n1);
    size_t n2 = size - n1 < len2 ? size - n1 : len2;
    if (n2)
        memcpy(m2, data + n1, n2);
    fuzz_regions[0] = {r0.data(), 48};
    fuzz_regions[1] = {len1 ? m1 : nullptr, len1};
    fuzz_regions[2] = {len2 ? m2 : nullptr, len2};
    uint32_t status = qk_handle_dpa_call(HSW_UW_TOKEN(0), kind % 4);
    qk_dpa_indirect_req back;
    memcpy(&back, r0.data(), 48);
    if (back.status != status)
        abort();
    free(m1);
    free(m2);
    return 0;
}
