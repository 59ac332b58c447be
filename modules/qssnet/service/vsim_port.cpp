// The service-VM role of a frame's source port, apart from the redirect
// stages so that the overlay's Ingress step can ask it without them.
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "service/qk_service.h"

bool qk_vsim_is_src_port_inside(qk_packet_context *ctx)
{
    qk_port_entry_t *e = ctx->src_ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(ctx->src_ltl) : nullptr;
    return e && qk_port_ld(e->vzone_port_type) == QK_VZONE_PORT_INSIDE;
}
