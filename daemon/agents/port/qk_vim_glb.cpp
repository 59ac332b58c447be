// The VIM global word (auto config purge, auto set-up, switch-wide BPDU
// guard), its "dump vim_cfg" command and two small helpers.
#include <cstdio>

#include "qk_portagent.h"
#include "qk_vim_cfg.h"

uint32_t vim_glb_cfg = QK_VIM_GLB_DEFAULT;

int is_auto_setup_enabled(void) { return (vim_glb_cfg & QK_VIM_GLB_AUTO_SETUP) ? 1 : 0; }

int qk_dump_vim_cfg(void)
{
    printf("VIM Global Config : \n");
    printf("\tauto_config_purge: %s\n", (vim_glb_cfg & QK_VIM_GLB_AUTO_PURGE) ? "true" : "false");
    printf("\tauto_setup: %s\n", (vim_glb_cfg & QK_VIM_GLB_AUTO_SETUP) ? "true" : "false");
    printf("\n");
    fflush(stdout);
    return 0;
}

int qk_is_md5_clr(const uint8_t *md5)
{
    for (int i = 0; i < 16; i++)
        if (md5[i])
            return 0;
    return 1;
}

int qkstrnlen(const char *s, int bound)
{
    if (bound <= 0 || !s || !*s)
        return 0;
    int n = 0;
    while (n < bound && s[n])
        n++;
    return n;
}
