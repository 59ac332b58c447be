// QoS: the QoS policy table. The only place its functions are declared.
#pragma once
#include <cstdint>

uint32_t qk_qos_table_init(void);
void qk_qos_table_exit(void);
