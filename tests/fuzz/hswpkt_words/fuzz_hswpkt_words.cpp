// hswpkt's words from outside. The first input byte chooses the parse mode
// (capture, display, cancel) or, for 3 and above, the filter compiler alone
// with a stage from the second byte; the rest is the text. A compiled
// stream never passes 256 bytes and its text is always terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hsw_pkt_capture.h"
#include "hsw_pkt_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    std::string text(reinterpret_cast<const char *>(data) + 2, size - 2);
    text = text.substr(0, strnlen(text.c_str(), text.size()));
    const qk_filter_stream *f = nullptr;
    qk_hswpkt_args a = {};
    qk_filter_stream alone;
    if (data[0] % 4 < 3) {
        a.mode = (uint16_t)(data[0] % 4 + 1);
        if (qk_hswpkt_parse_cmd(text.data(), &a) == 0 && a.filter_given)
            f = &a.filter;
    } else if (filter(data[1] % 16, ("filter " + text).c_str(), &alone) == 0) {
        f = &alone;
    }
    if (f && (f->length > QK_FILTER_STREAM_MAX || strnlen(f->text, sizeof f->text) == sizeof f->text))
        abort();
    return 0;
}
