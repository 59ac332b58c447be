// The binary encoding of objects and method elements on the controller
// channel: varints, property entries, objects with their children, the
// transition and command-response elements sent, the policy and command
// request elements received, the receive release lists and the cache of
// endpoint-group names and tags. Every read stays inside the element; an
// element that runs past its length, or holds more texts or objects than the
// release lists take, is dropped whole. Every write stays inside the
// 16384-byte buffer; an element that does not fit is not sent.
#pragma once
#include <cstddef>
#include <cstdint>

#include "opflex/sdk/opflex_model.h"

namespace opflex {

constexpr uint32_t OPFLEX_SER_BUF_LEN = 16384;
constexpr uint32_t OPFLEX_GC_STRINGS = 8192;
constexpr uint32_t OPFLEX_CS_MOS = 16384;
constexpr uint32_t OPFLEX_FVEPP_CACHE = 128;
constexpr uint32_t OPFLEX_MARKER = 0xAAAAAAAAu;
constexpr uint16_t OPFLEX_PSEUDO_HDR_LEN = 4;
constexpr uint32_t OPFLEX_RX_HDR_LEN = 56;  // pseudo-header length word + 54
constexpr uint32_t MAX_VARINT32_BYTES = 5;
constexpr uint32_t MAX_VARINT_BYTES = 10;
constexpr int OPFLEX_MAX_DEPTH = 16;

// Method element property ids and their kinds.
enum : uint32_t {
    ME_PROP_SUBJECT = 498,
    ME_PROP_DATA = 499,
    ME_PROP_THIRD = 500,
    ME_PROP_CONFIG = 501,
    ME_PROP_CMD_RESP = 507,
    ME_KIND_OBJECT = 41,
    ME_KIND_SET = 40,
};

// Stimulus codes of the sent elements.
constexpr uint32_t OPFLEX_STIMULUS_TRANSITION = 4;
constexpr uint32_t OPFLEX_STIMULUS_HEARTBEAT = 32;
constexpr uint32_t OPFLEX_STIMULUS_CMD_RESP = 0;

// Varints at a cursor. Writes return false (nothing written) when the value
// does not fit before end; reads return false when they would pass end.
bool writeToStreamUInt32(uint8_t **cursor, const uint8_t *end, uint32_t value);
bool writeToStreamUInt64(uint8_t **cursor, const uint8_t *end, uint64_t value);
bool readFromStreamUInt32(const uint8_t **cursor, const uint8_t *end, uint32_t *value);
bool readFromStreamUInt64(const uint8_t **cursor, const uint8_t *end, uint64_t *value);
uint32_t varint32_size(uint32_t value);

// One property entry of an object: the bytes written, 0 for a property not
// sent, -1 when it does not fit.
int serializeProp(uint32_t gid, const uint8_t *slot, uint8_t **cursor, const uint8_t *end, uint32_t *length);
// One object at the cursor; its length word gets the object's length. The
// bytes written, or -1 when the object does not fit.
int mySerializeMo(const void *mo, uint8_t **cursor, const uint8_t *end, uint32_t *length);
// One object at the cursor (its class id first), at depth (-1 subject and
// data, -2 a command request, 0 a config-set object, parent + 1 a child).
void *myDeserializeMo(const uint8_t **cursor, const uint8_t *end, int depth);

bool setPseudoHdr(uint8_t **cursor, const uint8_t *end);
bool setStimulusHdr(uint8_t **cursor, const uint8_t *end, uint32_t code);

int mySerializeopflexFaeTransitionMe(void *me, uint8_t **buffer, uint32_t *length);
int mySerializeopflexCmdRespMe(void *me, uint8_t **buffer, uint32_t *length);
void *myDeserializeopflexPolicyMe(const uint8_t *payload, uint32_t length);
void *myDeserializeopflexCmdReqMe(const uint8_t *payload, uint32_t length);
void myDestroyopflexPolicyMe(void *me);
void myDestroyopflexCmdReqMe(void *me);

// Encodes an element into a new 16384-byte buffer (the caller's, freed with
// xfree); length grows by the bytes written. Nothing is allocated and length
// stays when the element's class has no encoder or the element does not fit.
void opflexSerialize(void *me, uint8_t **buffer, uint32_t *length);
// Decodes one received payload: the element, or null.
void *opflexDeserialize(const uint8_t *payload, uint32_t count);

// The decoders and encoders of the live classes and elements, after mosInit
// and mesInit.
void installSerDeserCallbacks(void);
// Starts the managed-object runtime: the model's tables (mosInit), the
// method elements (mesInit), then the codecs (each step needs the one
// before). The library calls it when it creates its first instance.
void opflexCbInit(void);

// The receive release lists.
void add_gc_string(char *text);
void free_gc_strings(void);
void add_cs_mo(void *mo);
void free_cs_mos(void);
uint32_t gc_string_count(void);
uint32_t cs_mo_count(void);

// The endpoint-group cache: the decoded fvEpP objects of the element being
// decoded, in decoding order, at most 128 (later ones are not cached). An
// object leaves the cache when the element release destroys it.
void addToopflexfvEpPMoSet(void *mo);
// The first cached object whose DN (property 1738) occurs inside text, or
// null; objects without a DN are passed over.
void *findInopflexfvEpPMoSet(const char *text);
uint32_t opflexFvEpPCount(void);
// Takes one object out of the cache (nothing when it is not cached).
void opflex_fvepp_forget(const void *mo);

}  // namespace opflex
