// Platform hooks that do nothing on this host.
#include "platform/qk_platform_nop.h"

#include "qk_log.h"
#include "qkdebug_flags.h"

// Defines an empty variadic function for each name in the header's two hook lists; the same lists
// produce the declarations, so a name added there gets both.
#define QK_PLATFORM_NOP_DEFINE_ZERO(name) \
    int name(...)                         \
    {                                     \
        return 0;                         \
    }
#define QK_PLATFORM_NOP_DEFINE_VOID(name) \
    void name(...) {}
QK_PLATFORM_NOP_ZERO_HOOKS(QK_PLATFORM_NOP_DEFINE_ZERO)
QK_PLATFORM_NOP_VOID_HOOKS(QK_PLATFORM_NOP_DEFINE_VOID)

void cbridge_reboot_handler(void *data)
{
    (void)data;
    QK_LOG(qk_debug_print_qssnet, QKDEBUG_NOTICE, "cbridge rebooting...\n");
}
