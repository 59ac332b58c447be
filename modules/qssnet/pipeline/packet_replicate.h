// Replication of a packet context (packet_replicate.cpp).
#pragma once

#include <cstdint>

#include "pipeline/qk_packet.h"

// A new context with its own frame (a full copy when `deep`, else a clone),
// parsed and checked again, with the source's forwarding state; null when
// no context or frame is left or the frame fails the check.
qk_packet_context *qk_replicate_packet(qk_packet_context *src, uint32_t deep);

// qk_replicate_packet (a clone) of a source at its Ingress stage, before the
// stage's parse and check: a source whose marked decode stands
// (qk_packet_decode_checked) gives the clone of its bytes that decode (both
// headers), which an Ingress parse and check of both headers would make, with
// the mark: for a copy whose Ingress makes that parse.
qk_packet_context *qk_replicate_packet_at_ingress(qk_packet_context *src);

// The same with the source's frame shared (a second handle on its buffer,
// nothing copied): for a caller that reads the copy's frame, and copies
// what it keeps, before the source's frame can change.
qk_packet_context *qk_replicate_packet_shared(qk_packet_context *src);
