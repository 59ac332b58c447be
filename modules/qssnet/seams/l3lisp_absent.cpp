// Stand-in for L3 LISP (its ports' settings and the map cache) until it is
// built: delete this file when it lands. No port is a LISP port and the map
// cache holds nothing.
#include "overlay/qk_overlay.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("L3 LISP");

uint32_t qk_lisp_set_ipv4_port_config(uint32_t, void *, uint32_t *)
{
    return 0;
}

void *lisp_mapcache_init(uint32_t, uint32_t, uint32_t)
{
    return nullptr;
}

void lisp_mapcache_destroy(uint32_t, void *) {}
void lisp_delete_all_mappings(void *, uint32_t) {}
void lisp_delete_local_mappings(uint32_t) {}
void lisp_notify_local_ip(const qk_ipdb_notify *) {}
