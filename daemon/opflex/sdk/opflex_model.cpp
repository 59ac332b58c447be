// The managed-object model runtime: class slots by id, slot offsets laid out
// from the property types, index maps, object and method-element dispatch.
#include "opflex/sdk/opflex_model.h"

#include <cstring>

#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/logging.h"

namespace opflex {

vlog_module opflex_serdeser_module = {"opflexSerDeser", -1};

namespace {

struct class_rt {
    const mo_class_def *def;
    uint32_t offsets[MO_LOCAL_SLOTS];
    uint32_t gids[MO_LOCAL_SLOTS];
    uint32_t end;
    uint32_t *index;  // by global id: local index; null until built
    uint32_t index_len;
    mo_deser_fn deser;
    mo_ser_fn ser;
};

struct me_functions {
    me_factory_fn factory;
    me_trigger_fn trigger;
    me_destroy_fn destroy;
};

class_rt classes[MO_LIVE_CLASSES];
class_rt *class_slot[MO_CLASS_SLOTS];
uint32_t prop_types[MO_PROP_TYPE_SLOTS];
bool mos_ready;

me_functions method_functions[ME_SLOTS];
me_deser_fn me_deser[ME_SLOTS];
me_ser_fn me_ser[ME_SLOTS];
me_destroy_fn me_destroy[ME_SLOTS];
uint32_t method_prop_offsets[ME_PROP_SLOTS];

me_callback_fn policy_cb, cmd_req_cb, fae_cb, cmd_resp_cb;

constexpr uint32_t TYPE_SIZE_OF[MO_TYPE_CODES] = {
    0, 1, 1, 1, 1, 2, 2, 4, 4, 8, 8, 16, 16, 1, 2, 4, 8, 1, 2, 4, 8, 4, 170, 8, 32, 32, 32, 32, 4, 16, 170, 32, 4,
    170, 170, 170, 170, 0, 0, 170, 170, 170, 170, 4, 4, 4, 170, 170, 170, 170, 170, 170, 170, 4, 4, 4, 4, 16, 16, 16,
    32, 170, 32, 4, 4, 170, 170, 170, 8, 4, 4, 16, 170, 170, 170, 0, 0, 0, 170, 0, 0, 170, 170, 0, 0, 170, 0, 0, 170,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 170};
static_assert(sizeof TYPE_SIZE_OF / sizeof TYPE_SIZE_OF[0] == MO_TYPE_CODES);

class_rt *rt_of(uint32_t class_id)
{
    return class_id < MO_CLASS_SLOTS ? class_slot[class_id] : nullptr;
}

const class_rt *rt_of_mo(const void *mo)
{
    if (!mo)
        return nullptr;
    uint32_t id;
    memcpy(&id, mo, sizeof id);
    return rt_of(id);
}

// The local index of a global id by the class's property list (the setters
// work before the index maps are built).
uint32_t local_of(const class_rt *c, uint32_t gid)
{
    for (uint32_t i = 0; i < c->def->n_props; i++)
        if (c->def->props[i].gid == gid)
            return i + 1;
    return 0;
}

void *fae_factory_any(uint32_t id, uint32_t size)
{
    auto *h = static_cast<opflexMeHdr *>(xzalloc(size));
    h->class_id = id;
    h->size = size;
    return h;
}

}  // namespace

uint32_t mo_slot_width(uint32_t type)
{
    switch (type) {
    case MO_T_BYTE:
    case MO_T_ENUM:
    case MO_T_FLAGS:
    case MO_T_BOOL:
        return 1;
    case MO_T_U16:
    case MO_T_U16_RAW:
        return 2;
    case MO_T_U32_VAR:
    case MO_T_U32_RAW:
    case MO_T_U32_VAR2:
    case MO_T_U32_VAR3:
        return 4;
    case MO_T_TEXT_SHORT:
    case MO_T_TEXT:
    case MO_T_TEXT36:
        static_assert(sizeof(char *) <= 8, "a text slot holds a pointer");
        return 8;
    case MO_T_U64_VAR:
    case MO_T_RAW8:
    case MO_T_MAC:
    case MO_T_MODTS:
    case MO_T_ENCAP:
        return 8;
    case MO_T_NONE:
        return 10;
    case MO_T_ADDR:
        return MO_ADDR_LEN;
    default:
        return 0;
    }
}

uint32_t moPropertyTypeSizeOf(uint32_t type)
{
    return type < MO_TYPE_CODES ? TYPE_SIZE_OF[type] : 0;
}

uint32_t moPropertyType(uint32_t gid)
{
    return gid < MO_PROP_TYPE_SLOTS ? prop_types[gid] : 0;
}

void mosInit(void)
{
    if (mos_ready)
        return;
    memset(class_slot, 0, sizeof class_slot);
    memset(prop_types, 0, sizeof prop_types);
    for (uint32_t i = 0; i < MO_LIVE_CLASSES; i++) {
        class_rt *c = &classes[i];
        memset(c, 0, sizeof *c);
        c->def = &mo_live_classes[i];
        uint32_t ofs = MO_HDR_LEN;
        for (uint32_t l = 0; l < c->def->n_props && l + 1 < MO_LOCAL_SLOTS; l++) {
            const mo_prop_def &p = c->def->props[l];
            c->offsets[l + 1] = ofs;
            c->gids[l + 1] = p.gid;
            ofs += mo_slot_width(p.type);
            if (p.gid < MO_PROP_TYPE_SLOTS)
                prop_types[p.gid] = p.type;
        }
        c->end = ofs;
        c->deser = nullptr;
        c->ser = nullptr;
        class_slot[c->def->id] = c;
    }
    mos_ready = true;
}

void moBuildIndexMaps(const mo_class_def *def)
{
    class_rt *c = rt_of(def ? def->id : 0);
    if (!c || c->index)
        return;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < def->n_props; i++)
        if (def->props[i].gid > largest)
            largest = def->props[i].gid;
    c->index_len = largest + 1;
    c->index = static_cast<uint32_t *>(xcalloc(c->index_len, sizeof(uint32_t)));
    for (uint32_t i = 0; i < def->n_props; i++)
        c->index[def->props[i].gid] = i + 1;
}

void mesInit(void)
{
    memset(method_functions, 0, sizeof method_functions);
    memset(me_deser, 0, sizeof me_deser);
    memset(me_ser, 0, sizeof me_ser);
    memset(me_destroy, 0, sizeof me_destroy);
    method_functions[ME_FAE_TRANSITION] = {factoryOpflexFaeTransitionMe, triggerCbOpflexFaeTransitionMe,
                                           destroyOpflexFaeTransitionMe};
    method_functions[ME_POLICY] = {factoryOpflexPolicyMe, triggerCbOpflexPolicyMe, destroyOpflexPolicyMe};
    method_functions[ME_CMD_REQ] = {factoryOpflexCmdReqMe, triggerCbOpflexCmdReqMe, destroyOpflexCmdReqMe};
    method_functions[ME_CMD_RESP] = {factoryOpflexCmdRespMe, triggerCbOpflexCmdRespMe, destroyOpflexCmdRespMe};
    memset(method_prop_offsets, 0, sizeof method_prop_offsets);
    const uint32_t ofs[] = {8, 16, 24, 32, 8, 16, 24, 32, 8, 8};
    for (uint32_t i = 0; i < 10; i++)
        method_prop_offsets[498 + i] = ofs[i];
}

void opflex_model_exit(void)
{
    for (class_rt &c : classes) {
        xfree(c.index);
        c.index = nullptr;
        c.index_len = 0;
        c.deser = nullptr;
        c.ser = nullptr;
    }
    memset(class_slot, 0, sizeof class_slot);
    memset(prop_types, 0, sizeof prop_types);
    mos_ready = false;
    memset(method_functions, 0, sizeof method_functions);
    memset(me_deser, 0, sizeof me_deser);
    memset(me_ser, 0, sizeof me_ser);
    memset(me_destroy, 0, sizeof me_destroy);
    policy_cb = cmd_req_cb = fae_cb = cmd_resp_cb = nullptr;
}

const mo_class_def *moClassDef(uint32_t class_id)
{
    const class_rt *c = rt_of(class_id);
    return c ? c->def : nullptr;
}

uint32_t moClassSize(uint32_t class_id)
{
    const class_rt *c = rt_of(class_id);
    return c ? c->end + MO_TAIL : 0;
}

void *factoryMo(uint32_t class_id)
{
    const class_rt *c = rt_of(class_id);
    if (!c)
        return nullptr;
    auto *h = static_cast<opflexMoHdr *>(xzalloc(c->end + MO_TAIL));
    h->class_id = class_id;
    h->end_of_props = c->end;
    h->class_number = c->def->number;
    return h;
}

void destroyMo(void *mo)
{
    if (mo && rt_of_mo(mo))
        xfree(mo);
}

void *factoryOpflexopflexIDEpCntr(void)
{
    return factoryMo(MO_CLASS_OPFLEX_ID_EP_CNTR);
}

void callbackMo(void *) {}

uint32_t moPropIndex(uint32_t class_id, uint32_t gid)
{
    const class_rt *c = rt_of(class_id);
    if (!c || !c->index || gid >= c->index_len)
        return 0;
    return c->index[gid];
}

uint32_t moPropGlobalId(uint32_t class_id, uint32_t local)
{
    const class_rt *c = rt_of(class_id);
    if (!c || local == 0 || local >= MO_LOCAL_SLOTS || local > c->def->n_props)
        return 0;
    return c->gids[local];
}

uint32_t getMoPropertyOffset(uint32_t class_id, uint32_t local)
{
    const class_rt *c = rt_of(class_id);
    return c && local < MO_LOCAL_SLOTS ? c->offsets[local] : 0;
}

void setMoControlBits(void *mo, uint32_t bits)
{
    static_cast<opflexMoHdr *>(mo)->ctrl_bits = bits;
}

uint32_t getMoControlBits(const void *mo)
{
    return static_cast<const opflexMoHdr *>(mo)->ctrl_bits;
}

void installDeserializeCb(uint32_t class_id, mo_deser_fn fn)
{
    if (class_rt *c = rt_of(class_id & 0xFFFF))
        c->deser = fn;
}

void installSerializeCb(uint32_t class_id, mo_ser_fn fn)
{
    if (class_rt *c = rt_of(class_id & 0xFFFF))
        c->ser = fn;
}

bool moHasDeserializer(uint32_t class_id)
{
    const class_rt *c = rt_of(class_id);
    return c && c->deser;
}

void *deserializeMo(uint32_t class_id, const uint8_t **cursor, const uint8_t *end, int depth)
{
    const class_rt *c = rt_of(class_id);
    return c && c->deser ? c->deser(cursor, end, depth) : nullptr;
}

int serializeMo(const void *mo, uint8_t **cursor, const uint8_t *end, uint32_t *length)
{
    const class_rt *c = rt_of_mo(mo);
    return c && c->ser ? c->ser(mo, cursor, end, length) : 0;
}

uint8_t *moSlot(const void *mo, uint32_t gid)
{
    const class_rt *c = rt_of_mo(mo);
    uint32_t l = c ? local_of(c, gid) : 0;
    if (!l || l >= MO_LOCAL_SLOTS)
        return nullptr;
    return const_cast<uint8_t *>(static_cast<const uint8_t *>(mo)) + c->offsets[l];
}

namespace {

uint8_t *set_slot(void *mo, uint32_t gid)
{
    uint8_t *s = moSlot(mo, gid);
    if (s) {
        const class_rt *c = rt_of_mo(mo);
        uint32_t l = local_of(c, gid);
        static_cast<opflexMoHdr *>(mo)->presence |= 1ull << (l - 1);
    }
    return s;
}

}  // namespace

bool moSetU8(void *mo, uint32_t gid, uint8_t v)
{
    uint8_t *s = set_slot(mo, gid);
    if (s)
        *s = v;
    return s;
}

bool moSetU32(void *mo, uint32_t gid, uint32_t v)
{
    uint8_t *s = set_slot(mo, gid);
    if (s)
        memcpy(s, &v, sizeof v);
    return s;
}

bool moSetU64(void *mo, uint32_t gid, uint64_t v)
{
    uint8_t *s = set_slot(mo, gid);
    if (s)
        memcpy(s, &v, sizeof v);
    return s;
}

bool moSetText(void *mo, uint32_t gid, const char *text)
{
    uint8_t *s = set_slot(mo, gid);
    if (s)
        memcpy(s, &text, sizeof text);
    return s;
}

bool moSetEncap(void *mo, uint32_t gid, uint32_t kind, uint32_t value)
{
    uint8_t *s = set_slot(mo, gid);
    if (s) {
        mo_encap e = {kind, value};
        memcpy(s, &e, sizeof e);
    }
    return s;
}

bool moSetAddr(void *mo, uint32_t gid, uint32_t ip, uint8_t prefix)
{
    uint8_t *s = set_slot(mo, gid);
    if (s) {
        memset(s, 0, MO_ADDR_LEN);
        s[1] = prefix;
        memcpy(s + 2, &ip, sizeof ip);
    }
    return s;
}

uint8_t moGetU8(const void *mo, uint32_t gid)
{
    const uint8_t *s = moSlot(mo, gid);
    return s ? *s : 0;
}

uint16_t moGetU16(const void *mo, uint32_t gid)
{
    uint16_t v = 0;
    if (const uint8_t *s = moSlot(mo, gid))
        memcpy(&v, s, sizeof v);
    return v;
}

uint32_t moGetU32(const void *mo, uint32_t gid)
{
    uint32_t v = 0;
    if (const uint8_t *s = moSlot(mo, gid))
        memcpy(&v, s, sizeof v);
    return v;
}

uint64_t moGetU64(const void *mo, uint32_t gid)
{
    uint64_t v = 0;
    if (const uint8_t *s = moSlot(mo, gid))
        memcpy(&v, s, sizeof v);
    return v;
}

const char *moGetText(const void *mo, uint32_t gid)
{
    const char *t = nullptr;
    if (const uint8_t *s = moSlot(mo, gid))
        memcpy(&t, s, sizeof t);
    return t;
}

mo_encap moGetEncap(const void *mo, uint32_t gid)
{
    mo_encap e = {0, 0};
    if (const uint8_t *s = moSlot(mo, gid))
        memcpy(&e, s, sizeof e);
    return e;
}

mo_addr moGetAddr(const void *mo, uint32_t gid)
{
    mo_addr a = {0, 0, 0};
    if (const uint8_t *s = moSlot(mo, gid)) {
        a.kind = s[0];
        a.prefix = s[1];
        memcpy(&a.ip, s + 2, sizeof a.ip);
    }
    return a;
}

void configSetAddMo(configSet *set, void *mo)
{
    auto *n = static_cast<config_node *>(xzalloc(sizeof(config_node)));
    n->mo = mo;
    if (set->count == 0 || !set->last)
        set->first = n;
    else
        set->last->next = n;
    set->last = n;
    set->count++;
}

config_node *configSetNext(const configSet *set, config_node *cursor)
{
    return cursor ? cursor->next : set->first;
}

void destroyConfigSet(configSet *set)
{
    for (config_node *n = set->first; n;) {
        config_node *next = n->next;
        xfree(n);
        n = next;
    }
    memset(set, 0, sizeof *set);
}

void *factoryOpflexFaeTransitionMe(void) { return fae_factory_any(ME_FAE_TRANSITION, ME_FAE_SIZE); }
void *factoryOpflexPolicyMe(void) { return fae_factory_any(ME_POLICY, ME_FAE_SIZE); }
void *factoryOpflexCmdReqMe(void) { return fae_factory_any(ME_CMD_REQ, ME_CMD_SIZE); }
void *factoryOpflexCmdRespMe(void) { return fae_factory_any(ME_CMD_RESP, ME_CMD_SIZE); }
void destroyOpflexFaeTransitionMe(void *me) { xfree(me); }
void destroyOpflexPolicyMe(void *me) { xfree(me); }
void destroyOpflexCmdReqMe(void *me) { xfree(me); }
void destroyOpflexCmdRespMe(void *me) { xfree(me); }

void *factoryMe(uint32_t id)
{
    return id < ME_SLOTS && method_functions[id].factory ? method_functions[id].factory() : nullptr;
}

namespace {

uint32_t me_id(const void *me)
{
    uint32_t id;
    memcpy(&id, me, sizeof id);
    return id;
}

}  // namespace

void destroyMe(void *me)
{
    if (!me)
        return;
    uint32_t id = me_id(me);
    if (id < ME_SLOTS && me_destroy[id])
        me_destroy[id](me);
}

void callbackMe(void *me)
{
    if (!me)
        return;
    uint32_t id = me_id(me);
    if (id < ME_SLOTS && method_functions[id].trigger)
        method_functions[id].trigger(me);
}

void *deserializeMe(uint32_t id, const uint8_t *payload, uint32_t length)
{
    return id < ME_SLOTS && me_deser[id] ? me_deser[id](payload, length) : nullptr;
}

int serializeMe(void *me, uint8_t **buffer, uint32_t *length)
{
    if (!me)
        return 0;
    uint32_t id = me_id(me);
    return id < ME_SLOTS && me_ser[id] ? me_ser[id](me, buffer, length) : 0;
}

void installDeserializeMeCb(uint32_t id, me_deser_fn fn)
{
    if (id < ME_SLOTS)
        me_deser[id] = fn;
}

void installSerializeMeCb(uint32_t id, me_ser_fn fn)
{
    if (id < ME_SLOTS)
        me_ser[id] = fn;
}

void installDestroyMeCb(uint32_t id, me_destroy_fn fn)
{
    if (id < ME_SLOTS)
        me_destroy[id] = fn;
}

uint32_t getMePropertyOffset(uint32_t method_prop_id)
{
    return method_prop_id < ME_PROP_SLOTS ? method_prop_offsets[method_prop_id] : 0;
}

void installOpflexPolicyMeCallback(me_callback_fn fn) { policy_cb = fn; }
void installOpflexCmdReqMeCallback(me_callback_fn fn) { cmd_req_cb = fn; }
void installOpflexFaeTransitionMeCallback(me_callback_fn fn) { fae_cb = fn; }
void installOpflexCmdRespMeCallback(me_callback_fn fn) { cmd_resp_cb = fn; }

namespace {

void trigger(me_callback_fn cb, void *me, uint32_t id)
{
    if (cb && me && me_id(me) == id)
        cb(me);
}

}  // namespace

void triggerCbOpflexPolicyMe(void *me) { trigger(policy_cb, me, ME_POLICY); }
void triggerCbOpflexCmdReqMe(void *me) { trigger(cmd_req_cb, me, ME_CMD_REQ); }
void triggerCbOpflexFaeTransitionMe(void *me) { trigger(fae_cb, me, ME_FAE_TRANSITION); }
void triggerCbOpflexCmdRespMe(void *me) { trigger(cmd_resp_cb, me, ME_CMD_RESP); }

uint32_t getOpflexSubjectClassId(void) { return MO_CLASS_OPFLEX_SUBJECT; }
uint32_t getOpflexfvEpPClassId(void) { return MO_CLASS_FV_EPP; }

void opflexSerDeserLogLevelSet(int level) { opflex_serdeser_module.level = level; }
int opflexSerDeserLogLevelGet(void) { return opflex_serdeser_module.level; }

}  // namespace opflex
