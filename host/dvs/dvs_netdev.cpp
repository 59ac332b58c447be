// The switch ports' calls the port backends make (netdev/netdev.h).
#include "dvs/dvs.h"
#include "netdev/netdev.h"

static_assert(HSW_NETDEV_QUEUES == DVS_PORT_QUEUES);

const hsw_netdev_port_calls hsw_netdev_port = {
    .receive = dvs_port_receive,
    .receive_queue = dvs_port_receive_queue,
    .count_backend_drops = dvs_port_count_backend_drops,
    .link_event = dvs_port_link_event,
    .headroom = dvs_port_headroom,
};
