// The daemon's packet descriptors and the packet-buffer heap "Platform PKT".
#pragma once

int qk_upacket_init(void);
void qk_upacket_exit(void);
int qk_platform_packet_heap_init(void);
void qk_platform_packet_heap_exit(void);
