// The switch's name as the platform layer reads it: the card's switch alias.
#include <hsw/qkdebug_level.h>

#include "card/qk_card.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

int qk_platform_get_switch_name(char *buf, uint32_t size)
{
    if (!buf || size == 0)
        return -1;
    uint32_t sz = size;
    if (qk_get_card_switch_alias(0, buf, &sz) != 0) {
        QK_LOG(qk_debug_print_qssnet, QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Failed to get card switchalias\n",
               "qk_platform_get_switch_name");
        return -1;
    }
    buf[size - 1] = 0;
    return 0;
}
