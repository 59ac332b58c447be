// Multicast and IGMP commands: handlers of the main command table.
#pragma once

int qk_mcast_dump(char *args);
