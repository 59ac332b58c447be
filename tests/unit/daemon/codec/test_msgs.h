// Test catalogue for the engine tests.
#pragma once
#include "tlvu_msg.h"

#define TLVU_CATALOGUE "test_msgs.def"
#include "tlvu_msg_declare.h"

// t_conv: the value is the first n bytes of data (n = 0: an empty record).
int t_conv_to_tlv(const void *s, int net, void **value, uint32_t *length, int *must_free);
int t_conv_to_struct(void *s, const void *value, uint32_t length, int net);
uint32_t t_conv_get_sz(const void *s);
