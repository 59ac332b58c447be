/*
 * Sends formatted command output to standard output, flushed after each print, or appends it at
 * the current position in one global buffer. That position is plain shared state without a lock,
 * so prints into the buffer must not overlap.
 */
#include "hsw_rcli.h"

#include <cstdarg>
#include <cstdio>

char hsw_rcli_buffer[HSW_RCLI_BUFFER_SIZE];
char *hsw_rcli_buffer_ptr;
int32_t hsw_rcli_print_len;
uint32_t hsw_rcli_more_output;
int32_t hsw_rcli_fromdpa;
int32_t hsw_rcli_dpa_loga_log;
int32_t hsw_rcli_entry_start_ptr;

void hsw_rcli_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    if (!hsw_rcli_buffer_ptr) {
        vfprintf(stdout, format, ap);
        fflush(stdout);
    } else {
        char *end = hsw_rcli_buffer + HSW_RCLI_BUFFER_SIZE;
        long room = (long)(end - hsw_rcli_buffer_ptr);
        if (room >= HSW_RCLI_MIN_ROOM) {
            int n = vsnprintf(hsw_rcli_buffer_ptr, (size_t)room, format, ap);
            if (n >= 0) {
                // vsnprintf reports the length the whole text needs, so after a cut this exceeds
                // what was stored.
                hsw_rcli_print_len = n;
                // A cut print leaves the position on the terminator at the
                // buffer's last byte: the buffer is full.
                hsw_rcli_buffer_ptr += n < room ? n : room - 1;
            }
        }
    }
    va_end(ap);
}
