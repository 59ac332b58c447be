// The AIPC transport and its packet descriptors until they are built.
#include "aipc/aipc_init.h"
#include "aipc/qk_upacket.h"

int aipc_socket = -1;
aipc_dev_t *aipc_qk_device;

int aipc_init(void) { return 0; }
void aipc_exit(void) {}

int aipc_qk_set_device(aipc_dev_t *dev)
{
    aipc_qk_device = dev;
    return 0;
}

int qk_upacket_init(void) { return 0; }
void qk_upacket_exit(void) {}
int qk_platform_packet_heap_init(void) { return 0; }
void qk_platform_packet_heap_exit(void) {}
