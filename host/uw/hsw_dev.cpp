#include "hsw_dev.h"

#include <cerrno>

// The client lands in the next commit; the prototypes are final.

int hsw_dev_open(const char *, int) { errno = ENOSYS; return -1; }
int hsw_dev_close(int) { errno = EBADF; return -1; }
int hsw_dev_ioctl(int, uint32_t, uint32_t, const hsw_uw_buf *, unsigned) { errno = EBADF; return -1; }
ssize_t hsw_dev_read(int, void *, size_t) { errno = EBADF; return -1; }
ssize_t hsw_dev_write(int, const void *, size_t) { errno = EBADF; return -1; }
int hsw_dev_poll(int) { errno = EBADF; return -1; }
uint32_t hsw_dev_last_status(void) { return 0; }
int hsw_dev_is_device(int) { return 0; }
int hsw_dev_call_req(int, qk_dpa_indirect_req *, void *, uint32_t, void *, uint32_t) { errno = EBADF; return -1; }
