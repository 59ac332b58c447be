// The debug print of a 4096-bit VLAN set: its set bits as ranges, in chunks
// of a 1024-character buffer.
#include "bitset.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "qk_assert.h"

namespace {

constexpr uint32_t BITSIZE = 4096;
constexpr uint32_t BITBYTES(uint32_t bits) { return bits / 8; }

}  // namespace

void qk_pixm_print_bmp4096_dbg(const char *title, const qk_bmp4096_t *bitmap)
{
    if (!(QK_LOG_FLAGS(qk_debug_print_qkpixmagent) & QKDEBUG_DEBUG))
        return;
    const bitset *b = reinterpret_cast<const bitset *>(bitmap);
    if (!bitmap || (bitmap->size == 512 && bitset_first_bit(b) < 0)) {
        PIXM_LOG(QKDEBUG_DEBUG, "%s - List <empty>\n", title);
        return;
    }
    if (QK_ASSERT(b->size == BITBYTES(BITSIZE)))
        return;
    char chunk[1024];
    int done = 0;
    bitset_snprintf(chunk, sizeof chunk, b, 1, &done);
    PIXM_LOG(QKDEBUG_DEBUG, "%s - List : %s\n", title, chunk);
    while (!done) {
        bitset_snprintf(chunk, sizeof chunk, b, 0, &done);
        PIXM_LOG(QKDEBUG_DEBUG, "%s", chunk);
    }
    PIXM_LOG(QKDEBUG_DEBUG, "\n");
}
