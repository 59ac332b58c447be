// The AIPC transport and its packet descriptors as the program sees them
// until it links the transport's library (daemon/aipc): nothing to bring up,
// the device record kept, the control-packet device never open.
#include "aipc/aipc.h"
#include "aipc/aipc_qk.h"
#include "aipc/dpa_aipc_platform.h"
#include "aipc/qk_upacket.h"

int aipc_socket = -1;
aipc_dev_t *aipc_physical_dev;

int aipc_init(void) { return 0; }
void aipc_exit(void) {}

int aipc_qk_set_device(aipc_dev_t *dev)
{
    aipc_physical_dev = dev;
    return 0;
}

int qk_upacket_init(void) { return 0; }
void qk_upacket_exit(void) {}
int qk_platform_packet_heap_init(void) { return 0; }
void qk_platform_packet_heap_exit(void) {}
