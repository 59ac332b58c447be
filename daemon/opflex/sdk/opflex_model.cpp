// The managed-object model runtime: class slots by id, slot offsets laid out
// from the property types, index maps, object and method-element dispatch.
#include "opflex/sdk/opflex_model.h"

#include <array>
#include <cstring>
#include <utility>

#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/logging.h"

namespace opflex {

vlog_module opflex_serdeser_module = {"opflexSerDeser", -1};

namespace {

struct class_rt {
    const mo_class_def *def;
    uint32_t offsets[MO_LOCAL_SLOTS];
    uint32_t end;
};

struct me_functions {
    me_factory_fn factory;
    me_trigger_fn trigger;
    me_destroy_fn destroy;
};

class_rt classes[MO_LIVE_CLASSES];
// Every class id of the model that is not live: an object of the header
// and the tail, without properties (none of them is decoded).
const mo_class_def bare_def = {"", 0, 0, false, false, nullptr, 0};
class_rt bare_rt;
class_rt *class_slot[MO_CLASS_SLOTS];
const uint32_t bare_offsets[MO_LOCAL_SLOTS] = {};

typedef uint32_t (*mo_prop_index_fn)(uint32_t gid);
typedef uint32_t (*mo_prop_gid_fn)(uint32_t local);
typedef void *(*mo_factory_fn)(void);
typedef void (*mo_destroy_fn)(void *mo);
typedef void (*mo_callback_fn)(void *mo);

// The per-class tables, by class id.
mo_prop_index_fn moPropIndexFn[MO_CLASS_SLOTS];
mo_prop_gid_fn moPropGlobalIdFn[MO_CLASS_SLOTS];
mo_factory_fn moFunctionsFactory[MO_CLASS_SLOTS];
mo_destroy_fn moFunctionsDestroy[MO_CLASS_SLOTS];
mo_callback_fn moFunctionsCallback[MO_CLASS_SLOTS];
const uint32_t *moPropertyOffsets[MO_CLASS_SLOTS];
uint32_t moPropertyTypes[MO_PROP_TYPE_SLOTS];
mo_deser_fn opflexMoDeserCb[MO_CLASS_SLOTS];
mo_ser_fn opflexMoSerCb[MO_CLASS_SLOTS];
bool mos_ready;

me_functions methodFunctions[ME_SLOTS];
me_deser_fn opflexMeDeserCb[ME_SLOTS];
me_ser_fn opflexMeSerCb[ME_SLOTS];
me_destroy_fn opflexMeDestroyCb[ME_SLOTS];
uint32_t methodPropertyOffsets[ME_PROP_SLOTS];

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

// The default object codecs: no object, nothing written.
void *deserializeopflexDefaultMo(const uint8_t **, const uint8_t *, int) { return nullptr; }
int serializeopflexDefaultMo(const void *, uint8_t **, const uint8_t *, uint32_t *) { return 0; }

const class_rt *rt_of_mo(const void *mo)
{
    if (!mo)
        return nullptr;
    uint32_t id;
    memcpy(&id, mo, sizeof id);
    return rt_of(id);
}

// A zeroed object of a class: id, end of properties, number.
void *make_mo(const class_rt *c, uint32_t class_id)
{
    auto *h = static_cast<opflexMoHdr *>(xzalloc(c->end + MO_TAIL));
    h->class_id = class_id;
    h->end_of_props = c->end;
    h->class_number = c->def->number;
    return h;
}

}  // namespace

// The families of the live classes.
#define MO_DEFINE_FAMILY(I, N)                                                                     \
    uint32_t *Opflex##N##Index;                                                                    \
    uint32_t Opflex##N##GlobalId[MO_LOCAL_SLOTS];                                                  \
    static uint32_t Opflex##N##IndexLen;                                                           \
    void Opflex##N##IndexInit(void)                                                                \
    {                                                                                              \
        if (!Opflex##N##Index)                                                                     \
            Opflex##N##Index = build_index(&mo_live_classes[I], &Opflex##N##IndexLen);             \
    }                                                                                              \
    void Opflex##N##GlobalIdInit(void) { build_gids(&mo_live_classes[I], Opflex##N##GlobalId); }   \
    uint32_t propIndexOpflex##N(uint32_t gid)                                                      \
    {                                                                                              \
        return Opflex##N##Index && gid < Opflex##N##IndexLen ? Opflex##N##Index[gid] : 0;          \
    }                                                                                              \
    uint32_t propGlobalIdOpflex##N(uint32_t local)                                                 \
    {                                                                                              \
        return local && local < MO_LOCAL_SLOTS && local <= mo_live_classes[I].n_props              \
                   ? Opflex##N##GlobalId[local]                                                    \
                   : 0;                                                                            \
    }                                                                                              \
    void *factoryOpflex##N(void) { return make_mo(&classes[I], mo_live_classes[I].id); }           \
    void destroyOpflex##N(void *mo) { xfree(mo); }

namespace {

// An index map: (largest global id + 1) zeroed words, index[gid] = local index.
uint32_t *build_index(const mo_class_def *def, uint32_t *len)
{
    uint32_t largest = 0;
    for (uint32_t i = 0; i < def->n_props; i++)
        if (def->props[i].gid > largest)
            largest = def->props[i].gid;
    *len = largest + 1;
    auto *index = static_cast<uint32_t *>(xcalloc(*len, sizeof(uint32_t)));
    for (uint32_t i = 0; i < def->n_props; i++)
        index[def->props[i].gid] = i + 1;
    return index;
}

void build_gids(const mo_class_def *def, uint32_t *gids)
{
    memset(gids, 0, MO_LOCAL_SLOTS * sizeof *gids);
    for (uint32_t l = 0; l < def->n_props && l + 1 < MO_LOCAL_SLOTS; l++)
        gids[l + 1] = def->props[l].gid;
}

}  // namespace

MO_LIVE_CLASS_LIST(MO_DEFINE_FAMILY)
#undef MO_DEFINE_FAMILY

namespace {

#define MO_INDEX_FN(I, N) propIndexOpflex##N,
#define MO_GID_FN(I, N) propGlobalIdOpflex##N,
#define MO_FACTORY(I, N) factoryOpflex##N,
#define MO_DESTROY(I, N) destroyOpflex##N,
#define MO_INDEX_INIT(I, N) Opflex##N##IndexInit,
#define MO_GID_INIT(I, N) Opflex##N##GlobalIdInit,
const mo_prop_index_fn LIVE_INDEX_FNS[] = {MO_LIVE_CLASS_LIST(MO_INDEX_FN)};
const mo_prop_gid_fn LIVE_GID_FNS[] = {MO_LIVE_CLASS_LIST(MO_GID_FN)};
const mo_factory_fn LIVE_FACTORIES[] = {MO_LIVE_CLASS_LIST(MO_FACTORY)};
const mo_destroy_fn LIVE_DESTROYS[] = {MO_LIVE_CLASS_LIST(MO_DESTROY)};
void (*const LIVE_INDEX_INITS[])(void) = {MO_LIVE_CLASS_LIST(MO_INDEX_INIT)};
void (*const LIVE_GID_INITS[])(void) = {MO_LIVE_CLASS_LIST(MO_GID_INIT)};
static_assert(sizeof LIVE_FACTORIES / sizeof LIVE_FACTORIES[0] == MO_LIVE_CLASSES);

// Frees every live class's index map and clears its global-id array.
void free_live_maps(void)
{
#define MO_FREE_MAPS(I, N)                                            \
    xfree(Opflex##N##Index);                                          \
    Opflex##N##Index = nullptr;                                       \
    memset(Opflex##N##GlobalId, 0, sizeof Opflex##N##GlobalId);
    MO_LIVE_CLASS_LIST(MO_FREE_MAPS)
#undef MO_FREE_MAPS
}

// The members of every other class: no index map, the bare object.
uint32_t bare_prop_index(uint32_t) { return 0; }
uint32_t bare_prop_gid(uint32_t) { return 0; }
template <size_t ID> void *bare_factory(void) { return make_mo(&bare_rt, (uint32_t)ID); }
template <size_t... ID> constexpr std::array<mo_factory_fn, sizeof...(ID)> bare_factories(std::index_sequence<ID...>)
{
    return {&bare_factory<ID>...};
}
constexpr auto BARE_FACTORIES = bare_factories(std::make_index_sequence<MO_CLASS_SLOTS>());

// The destroy of every other class: the record (texts and child sets are
// not touched).
void destroy_record(void *mo) { xfree(mo); }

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
    return gid < MO_PROP_TYPE_SLOTS ? moPropertyTypes[gid] : 0;
}

namespace {

bool is_class_id(uint32_t id)
{
    return id >= MO_FIRST_CLASS_ID && id < MO_CLASS_SLOTS;
}

void moPropIndexFnInit(void)
{
    for (uint32_t id = 0; id < MO_CLASS_SLOTS; id++)
        moPropIndexFn[id] = is_class_id(id) ? bare_prop_index : nullptr;
    for (uint32_t i = 0; i < MO_LIVE_CLASSES; i++)
        moPropIndexFn[mo_live_classes[i].id] = LIVE_INDEX_FNS[i];
}

void moPropGlobalIdFnInit(void)
{
    for (uint32_t id = 0; id < MO_CLASS_SLOTS; id++)
        moPropGlobalIdFn[id] = is_class_id(id) ? bare_prop_gid : nullptr;
    for (uint32_t i = 0; i < MO_LIVE_CLASSES; i++)
        moPropGlobalIdFn[mo_live_classes[i].id] = LIVE_GID_FNS[i];
}

// Every class id 2 .. 7476 gets its factory: the live classes their
// layouts, the others the bare object.
void moFunctionsFactoryInit(void)
{
    for (uint32_t id = 0; id < MO_CLASS_SLOTS; id++)
        moFunctionsFactory[id] = is_class_id(id) ? BARE_FACTORIES[id] : nullptr;
    for (uint32_t i = 0; i < MO_LIVE_CLASSES; i++)
        moFunctionsFactory[mo_live_classes[i].id] = LIVE_FACTORIES[i];
}

void moFunctionsCallbackInit(void)
{
    for (mo_callback_fn &f : moFunctionsCallback)
        f = nullptr;
}

void moFunctionsDestroyInit(void)
{
    for (uint32_t id = 0; id < MO_CLASS_SLOTS; id++)
        moFunctionsDestroy[id] = is_class_id(id) ? destroy_record : nullptr;
    for (uint32_t i = 0; i < MO_LIVE_CLASSES; i++)
        moFunctionsDestroy[mo_live_classes[i].id] = LIVE_DESTROYS[i];
}

void moPropertyTypesInit(void)
{
    memset(moPropertyTypes, 0, sizeof moPropertyTypes);
    for (const mo_class_def &d : mo_live_classes)
        for (uint32_t l = 0; l < d.n_props; l++)
            if (d.props[l].gid < MO_PROP_TYPE_SLOTS)
                moPropertyTypes[d.props[l].gid] = d.props[l].type;
}

// The live classes' slot offsets (packed from the header on); every other
// class an offset array of zeros.
void moPropertyOffsetsInit(void)
{
    memset(class_slot, 0, sizeof class_slot);
    memset(&bare_rt, 0, sizeof bare_rt);
    bare_rt.def = &bare_def;
    bare_rt.end = MO_HDR_LEN;
    for (uint32_t id = 0; id < MO_CLASS_SLOTS; id++) {
        class_slot[id] = is_class_id(id) ? &bare_rt : nullptr;
        moPropertyOffsets[id] = is_class_id(id) ? bare_offsets : nullptr;
    }
    for (uint32_t i = 0; i < MO_LIVE_CLASSES; i++) {
        class_rt *c = &classes[i];
        memset(c, 0, sizeof *c);
        c->def = &mo_live_classes[i];
        uint32_t ofs = MO_HDR_LEN;
        for (uint32_t l = 0; l < c->def->n_props && l + 1 < MO_LOCAL_SLOTS; l++) {
            c->offsets[l + 1] = ofs;
            ofs += mo_slot_width(c->def->props[l].type);
        }
        c->end = ofs;
        class_slot[c->def->id] = c;
        moPropertyOffsets[c->def->id] = c->offsets;
    }
}

void opflexMoDeserCbInit(void)
{
    for (mo_deser_fn &f : opflexMoDeserCb)
        f = deserializeopflexDefaultMo;
}

void opflexMoSerCbInit(void)
{
    for (mo_ser_fn &f : opflexMoSerCb)
        f = serializeopflexDefaultMo;
}

}  // namespace

void mosInit(void)
{
    if (mos_ready)
        return;
    moPropIndexFnInit();
    moPropGlobalIdFnInit();
    moFunctionsFactoryInit();
    moFunctionsCallbackInit();
    moFunctionsDestroyInit();
    moPropertyTypesInit();
    moPropertyOffsetsInit();
    opflexMoDeserCbInit();
    opflexMoSerCbInit();
    mos_ready = true;
}

void moBuildIndexMaps(const mo_class_def *def)
{
    for (uint32_t i = 0; def && i < MO_LIVE_CLASSES; i++) {
        if (mo_live_classes[i].id != def->id)
            continue;
        LIVE_INDEX_INITS[i]();
        LIVE_GID_INITS[i]();
        return;
    }
}

namespace {

// The element defaults: no element decoded, nothing written.
void *deserializeopflexDefaultMe(const uint8_t *, uint32_t) { return nullptr; }
int serializeopflexDefaultMe(void *, uint8_t **, uint32_t *) { return 0; }

void methodFunctionsInit(void)
{
    memset(methodFunctions, 0, sizeof methodFunctions);
    methodFunctions[ME_FAE_TRANSITION] = {factoryOpflexFaeTransitionMe, triggerCbOpflexFaeTransitionMe,
                                          destroyOpflexFaeTransitionMe};
    methodFunctions[ME_POLICY] = {factoryOpflexPolicyMe, triggerCbOpflexPolicyMe, destroyOpflexPolicyMe};
    methodFunctions[ME_CMD_REQ] = {factoryOpflexCmdReqMe, triggerCbOpflexCmdReqMe, destroyOpflexCmdReqMe};
    methodFunctions[ME_CMD_RESP] = {factoryOpflexCmdRespMe, triggerCbOpflexCmdRespMe, destroyOpflexCmdRespMe};
}

void opflexMeDeserCbInit(void)
{
    memset(opflexMeDeserCb, 0, sizeof opflexMeDeserCb);
    for (uint32_t id = ME_FAE_TRANSITION; id <= ME_CMD_RESP; id++)
        opflexMeDeserCb[id] = deserializeopflexDefaultMe;
}

void opflexMeSerCbInit(void)
{
    memset(opflexMeSerCb, 0, sizeof opflexMeSerCb);
    for (uint32_t id = ME_FAE_TRANSITION; id <= ME_CMD_RESP; id++)
        opflexMeSerCb[id] = serializeopflexDefaultMe;
}

void methodPropertyOffsetsInit(void)
{
    memset(methodPropertyOffsets, 0, sizeof methodPropertyOffsets);
    const uint32_t ofs[] = {8, 16, 24, 32, 8, 16, 24, 32, 8, 8};
    for (uint32_t i = 0; i < 10; i++)
        methodPropertyOffsets[498 + i] = ofs[i];
}

}  // namespace

void mesInit(void)
{
    methodFunctionsInit();
    opflexMeDeserCbInit();
    opflexMeSerCbInit();
    methodPropertyOffsetsInit();
    // Element releases start empty.
    memset(opflexMeDestroyCb, 0, sizeof opflexMeDestroyCb);
}

void opflex_model_exit(void)
{
    free_live_maps();
    memset(opflexMoDeserCb, 0, sizeof opflexMoDeserCb);
    memset(opflexMoSerCb, 0, sizeof opflexMoSerCb);
    memset(class_slot, 0, sizeof class_slot);
    memset(moPropIndexFn, 0, sizeof moPropIndexFn);
    memset(moPropGlobalIdFn, 0, sizeof moPropGlobalIdFn);
    memset(moFunctionsFactory, 0, sizeof moFunctionsFactory);
    memset(moFunctionsDestroy, 0, sizeof moFunctionsDestroy);
    memset(moFunctionsCallback, 0, sizeof moFunctionsCallback);
    memset(moPropertyOffsets, 0, sizeof moPropertyOffsets);
    memset(moPropertyTypes, 0, sizeof moPropertyTypes);
    mos_ready = false;
    memset(methodFunctions, 0, sizeof methodFunctions);
    memset(opflexMeDeserCb, 0, sizeof opflexMeDeserCb);
    memset(opflexMeSerCb, 0, sizeof opflexMeSerCb);
    memset(opflexMeDestroyCb, 0, sizeof opflexMeDestroyCb);
    policy_cb = cmd_req_cb = fae_cb = cmd_resp_cb = nullptr;
}

const mo_class_def *moClassDef(uint32_t class_id)
{
    const class_rt *c = rt_of(class_id);
    return c && c != &bare_rt ? c->def : nullptr;
}

uint32_t moClassSize(uint32_t class_id)
{
    const class_rt *c = rt_of(class_id);
    return c ? c->end + MO_TAIL : 0;
}

void *factoryMo(uint32_t class_id)
{
    return class_id < MO_CLASS_SLOTS && moFunctionsFactory[class_id] ? moFunctionsFactory[class_id]() : nullptr;
}

namespace {

uint32_t class_of(const void *mo)
{
    uint32_t id;
    memcpy(&id, mo, sizeof id);
    return id;
}

}  // namespace

void destroyMo(void *mo)
{
    if (!mo)
        return;
    uint32_t id = class_of(mo);
    if (id < MO_CLASS_SLOTS && moFunctionsDestroy[id])
        moFunctionsDestroy[id](mo);
}

void callbackMo(void *mo)
{
    if (!mo)
        return;
    uint32_t id = class_of(mo);
    if (id < MO_CLASS_SLOTS && moFunctionsCallback[id])
        moFunctionsCallback[id](mo);
}

uint32_t moPropIndex(uint32_t class_id, uint32_t gid)
{
    return class_id < MO_CLASS_SLOTS && moPropIndexFn[class_id] ? moPropIndexFn[class_id](gid) : 0;
}

uint32_t moPropGlobalId(uint32_t class_id, uint32_t local)
{
    return class_id < MO_CLASS_SLOTS && moPropGlobalIdFn[class_id] ? moPropGlobalIdFn[class_id](local) : 0;
}

uint32_t getMoPropertyOffset(uint32_t class_id, uint32_t local)
{
    if (class_id >= MO_CLASS_SLOTS || !moPropertyOffsets[class_id] || local >= MO_LOCAL_SLOTS)
        return 0;
    return moPropertyOffsets[class_id][local];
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
    if ((class_id & 0xFFFF) < MO_CLASS_SLOTS)
        opflexMoDeserCb[class_id & 0xFFFF] = fn;
}

void installSerializeCb(uint32_t class_id, mo_ser_fn fn)
{
    if ((class_id & 0xFFFF) < MO_CLASS_SLOTS)
        opflexMoSerCb[class_id & 0xFFFF] = fn;
}

bool moHasDeserializer(uint32_t class_id)
{
    return class_id < MO_CLASS_SLOTS && opflexMoDeserCb[class_id] &&
           opflexMoDeserCb[class_id] != deserializeopflexDefaultMo;
}

void *deserializeMo(uint32_t class_id, const uint8_t **cursor, const uint8_t *end, int depth)
{
    if (class_id >= MO_CLASS_SLOTS || !opflexMoDeserCb[class_id])
        return nullptr;
    return opflexMoDeserCb[class_id](cursor, end, depth);
}

int serializeMo(const void *mo, uint8_t **cursor, const uint8_t *end, uint32_t *length)
{
    if (!rt_of_mo(mo))
        return 0;
    uint32_t id = static_cast<const opflexMoHdr *>(mo)->class_id;
    return opflexMoSerCb[id] ? opflexMoSerCb[id](mo, cursor, end, length) : 0;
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
    return id < ME_SLOTS && methodFunctions[id].factory ? methodFunctions[id].factory() : nullptr;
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
    if (id < ME_SLOTS && opflexMeDestroyCb[id])
        opflexMeDestroyCb[id](me);
}

void callbackMe(void *me)
{
    if (!me)
        return;
    uint32_t id = me_id(me);
    if (id < ME_SLOTS && methodFunctions[id].trigger)
        methodFunctions[id].trigger(me);
}

void *deserializeMe(uint32_t id, const uint8_t *payload, uint32_t length)
{
    return id < ME_SLOTS && opflexMeDeserCb[id] ? opflexMeDeserCb[id](payload, length) : nullptr;
}

int serializeMe(void *me, uint8_t **buffer, uint32_t *length)
{
    if (!me)
        return 0;
    uint32_t id = me_id(me);
    return id < ME_SLOTS && opflexMeSerCb[id] ? opflexMeSerCb[id](me, buffer, length) : 0;
}

void installDeserializeMeCb(uint32_t id, me_deser_fn fn)
{
    if (id < ME_SLOTS)
        opflexMeDeserCb[id] = fn;
}

void installSerializeMeCb(uint32_t id, me_ser_fn fn)
{
    if (id < ME_SLOTS)
        opflexMeSerCb[id] = fn;
}

void installDestroyMeCb(uint32_t id, me_destroy_fn fn)
{
    if (id < ME_SLOTS)
        opflexMeDestroyCb[id] = fn;
}

uint32_t getMePropertyOffset(uint32_t method_prop_id)
{
    return method_prop_id < ME_PROP_SLOTS ? methodPropertyOffsets[method_prop_id] : 0;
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
