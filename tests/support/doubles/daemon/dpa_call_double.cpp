// The data-path call channel: records each call and writes the programmed
// answer into the out-buffer.
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_doubles.h"
#include "dpa_call.h"

using namespace dpadbl;

// No device: the channel opens nothing, the calls below answer.
int qk_dpa_call_fd = -1;
int qk_platform_open(void) { return -1; }
int qk_platform_close(void) { return 0; }
int qk_dpa_api_init(void) { return 0; }
int qk_dpa_api_exit(void) { return 0; }
void qk_dpa_call_watch_start(void) {}
void qk_dpa_call_watch_stop(void) {}
int qk_dpa_call_host_ended(void) { return 0; }

uint32_t qk_dpa_call_indirect1(uint16_t opcode, uint32_t ident, uint8_t flags1, void *buf, uint32_t len,
                               uint32_t *count)
{
    // A non-zero len wins; otherwise *count is the byte size, but only with QK_DPA_FLAG_COUNT.
    // With len 0 and *count 3 the size is 3 with the flag and 0 without it.
    uint32_t size = len ? len : (count && (flags1 & QK_DPA_FLAG_COUNT) ? *count : 0);
    call c = {opcode, ident, flags1, {}, size, count ? *count : 0, len};
    // The input is copied now because the answer may overwrite the same buffer.
    if ((flags1 & QK_DPA_FLAG_IN) && buf)
        c.in.assign((uint8_t *)buf, (uint8_t *)buf + size);
    // Recorded before any answer is chosen, so failed calls are listed too.
    dp().calls.push_back(c);
    uint32_t status = QK_DPA_STATUS_OK;
    // Returning true ends the call with the status the hook set; false falls through to the
    // tables.
    if (dp().answer && dp().answer(c, buf, size, nullptr, 0, &status))
        return status;
    auto f = dp().fail.find(opcode);
    if (f != dp().fail.end())
        return f->second;
    if ((flags1 & QK_DPA_FLAG_OUT) && buf) {
        const bytes *ans = nullptr;
        // An answer for this exact opcode and ident takes precedence over the opcode-wide one.
        auto k = dp().out.find({opcode, ident});
        if (k != dp().out.end())
            ans = &k->second;
        else if (dp().out_any.count(opcode))
            ans = &dp().out_any[opcode];
        // The shorter length bounds the copy: an 8-byte answer to a 4-byte buffer is cut to 4, and
        // a 2-byte answer leaves the remaining bytes as the caller had them.
        if (ans)
            memcpy(buf, ans->data(), ans->size() < size ? ans->size() : size);
    }
    return QK_DPA_STATUS_OK;
}

uint32_t qk_dpa_call_indirect_simple(uint16_t opcode, uint32_t ident, uint8_t flags1, void *buf, uint32_t len)
{
    // The count is local, so the caller never sees it.
    uint32_t count = 1;
    return qk_dpa_call_indirect1(opcode, ident, flags1, buf, len, &count);
}

uint32_t qk_dpa_call_indirect2(uint16_t opcode, uint32_t ident, uint8_t flags1, void *buf1, uint32_t len1,
                               uint32_t *count1, void *buf2, uint32_t len2, uint32_t *)
{
    call c = {opcode, ident, flags1, {}, len1, count1 ? *count1 : 0, len1};
    if ((flags1 & QK_DPA_FLAG_IN) && buf1)
        c.in.assign((uint8_t *)buf1, (uint8_t *)buf1 + len1);
    dp().calls.push_back(c);
    uint32_t status = QK_DPA_STATUS_OK;
    // Only this hook can fill the buffers here; the out tables are not consulted, and buf2 is not
    // recorded.
    if (dp().answer && dp().answer(c, buf1, len1, buf2, len2, &status))
        return status;
    auto f = dp().fail.find(opcode);
    return f != dp().fail.end() ? f->second : QK_DPA_STATUS_OK;
}
