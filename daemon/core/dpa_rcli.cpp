/*
 * Routes command output to standard output, or appends it to one shared buffer while
 * hsw_rcli_buffer_ptr is set.
 */
#include "core/dpa_rcli.h"

#include <cstdarg>
#include <cstdio>

char hsw_rcli_buffer[HSW_RCLI_BUFFER_SIZE];
char *hsw_rcli_buffer_ptr;
int32_t hsw_rcli_print_len;
uint32_t hsw_rcli_more_output;
int32_t hsw_rcli_fromdpa;

void hsw_rcli_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    if (!hsw_rcli_buffer_ptr) {
        vfprintf(stdout, format, ap);
        fflush(stdout);
    } else {
        long room = (long)(hsw_rcli_buffer + HSW_RCLI_BUFFER_SIZE - hsw_rcli_buffer_ptr);
        if (room >= HSW_RCLI_MIN_ROOM) {
            int n = vsnprintf(hsw_rcli_buffer_ptr, (size_t)room, format, ap);
            if (n > 0) {
                // vsnprintf returns the untruncated length; clamping leaves the pointer on the
                // terminating null, where the next print continues.
                if (n > room - 1)
                    n = (int)room - 1;
                hsw_rcli_print_len = n;
                hsw_rcli_buffer_ptr += n;
            }
        }
    }
    va_end(ap);
}
