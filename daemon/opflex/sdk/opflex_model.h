// The managed-object model runtime: the object header and child sets, the
// table of the live classes (ids, numbers, property lists and slot offsets),
// the per-class factory, destroy, property lookups and codec slots, the
// property type table, the four method elements and their callbacks.
// Objects are plain zeroed records; property slots
// are packed (read and written with memcpy). Pointer slots are 8 bytes wide.
#pragma once
#include <cstddef>
#include <cstdint>

namespace opflex {

constexpr uint32_t MO_CLASS_SLOTS = 7477;     // class ids 0 .. 7476
constexpr uint32_t MO_FIRST_CLASS_ID = 2;     // the model's classes: 2 .. 7476
constexpr uint32_t MO_PROP_TYPE_SLOTS = 22088;  // global property ids 0 .. 22087
constexpr uint32_t MO_LOCAL_SLOTS = 64;       // local indexes 1 .. 63
constexpr uint32_t MO_TYPE_CODES = 106;
constexpr uint32_t MO_TAIL = 256;             // zeroed bytes after the last slot
constexpr uint32_t MO_HDR_LEN = 64;        // the header below: the first slot follows it
constexpr uint32_t MO_LIVE_CLASSES = 96;
constexpr uint32_t ME_SLOTS = 178;            // method element ids 0 .. 177
constexpr uint32_t ME_PROP_SLOTS = 508;

// Method element class ids and sizes.
constexpr uint32_t ME_FAE_TRANSITION = 174;
constexpr uint32_t ME_POLICY = 175;
constexpr uint32_t ME_CMD_REQ = 176;
constexpr uint32_t ME_CMD_RESP = 177;
// The element sizes with 8-byte pointers (the config set is 32 bytes).
constexpr uint32_t ME_FAE_SIZE = 160;
constexpr uint32_t ME_CMD_SIZE = 112;

// Control bit 3 marks an object that leaves scope.
constexpr uint32_t MO_CTRL_OUT_OF_SCOPE = 8;

// Class ids the library and the agent name.
enum : uint32_t {
    MO_CLASS_OPFLEX_ID_EP_CNTR = 1102,
    MO_CLASS_OPFLEX_SUBJECT = 1103,
    MO_CLASS_OPFLEX_ID_EP = 1104,
    MO_CLASS_OPFLEX_ODEV = 1105,
    MO_CLASS_OPFLEX_EPP_DEV_INFO = 1106,
    MO_CLASS_OPFLEX_ODEV_CAP = 1107,
    MO_CLASS_OPFLEX_ODEV_CMD_REQ = 1109,
    MO_CLASS_OPFLEX_ODEV_CMD_RESP = 1110,
    MO_CLASS_FV_EPP = 1936,
    MO_CLASS_OPFLEX_EPCP_DEV_INFO = 6367,
};

// Property type codes the live classes carry.
enum opflexPropType : uint32_t {
    MO_T_BYTE = 3,
    MO_T_U16 = 6,
    MO_T_U32_VAR = 8,
    MO_T_U64_VAR = 10,
    MO_T_ENUM = 13,
    MO_T_U16_RAW = 14,
    MO_T_U32_RAW = 15,
    MO_T_FLAGS = 17,
    MO_T_TEXT_SHORT = 19,
    MO_T_RAW8 = 20,
    MO_T_BOOL = 21,
    MO_T_TEXT = 22,
    MO_T_MAC = 23,
    MO_T_U32_VAR2 = 28,
    MO_T_TEXT36 = 36,
    MO_T_NONE = 37,
    MO_T_MODTS = 58,
    MO_T_ENCAP = 68,
    MO_T_U32_VAR3 = 69,
    MO_T_ADDR = 70,
};

// The child set of an object, or the config set of a method element.
struct config_node {
    void *mo;
    config_node *next;
};
struct configSet {
    uint32_t count;
    config_node *first;
    uintptr_t reserved;
    config_node *last;
};

// The first bytes of every object (host order).
struct opflexMoHdr {
    uint32_t class_id;
    uint32_t end_of_props;  // object size less 256
    uint32_t ctrl_bits;
    uint32_t class_number;
    uint64_t presence;      // bit (local index - 1): set by the setters
    configSet children;
    uint32_t zero;
};
static_assert(offsetof(opflexMoHdr, presence) == 16);
static_assert(offsetof(opflexMoHdr, children) == 24);
// The child set's pointers must not share bytes with the first slots.
static_assert(sizeof(opflexMoHdr) <= MO_HDR_LEN);

// The 19-byte address slot: kind, prefix length, IPv4 (u32, first octet most
// significant), zeros.
constexpr uint32_t MO_ADDR_LEN = 19;
struct mo_addr {
    uint8_t kind;
    uint8_t prefix;
    uint32_t ip;
};

// The encapsulation slot: kind and value.
struct mo_encap {
    uint32_t kind;
    uint32_t value;
};

// A method element: class id and size, then fixed fields.
struct opflexMeHdr {
    uint32_t class_id;
    uint32_t size;
};
// OpflexFaeTransitionMe and OpflexPolicyMe.
struct OpflexFaeTransitionMe {
    opflexMeHdr hdr;
    uint8_t pad[96];
    void *subject;  // 104
    void *data;     // 112
    void *third;    // 120
    configSet config;  // 128
};
typedef OpflexFaeTransitionMe OpflexPolicyMe;
static_assert(offsetof(OpflexFaeTransitionMe, subject) == 104);
static_assert(offsetof(OpflexFaeTransitionMe, data) == 112);
static_assert(offsetof(OpflexFaeTransitionMe, third) == 120);
static_assert(offsetof(OpflexFaeTransitionMe, config) == 128);
static_assert(sizeof(OpflexFaeTransitionMe) == ME_FAE_SIZE);
// OpflexCmdReqMe and OpflexCmdRespMe.
struct OpflexCmdReqMe {
    opflexMeHdr hdr;
    uint8_t pad[96];
    void *mo;  // 104
};
typedef OpflexCmdReqMe OpflexCmdRespMe;
static_assert(offsetof(OpflexCmdReqMe, mo) == 104);
static_assert(sizeof(OpflexCmdReqMe) == ME_CMD_SIZE);

// One property of a class: its global id and type code.
struct mo_prop_def {
    uint32_t gid;
    uint32_t type;
};
// One live class.
struct mo_class_def {
    const char *name;
    uint32_t id;
    uint32_t number;  // 0 where the model gives none
    bool decoder;     // the object decoder is installed
    bool encoder;     // the object encoder is installed
    const mo_prop_def *props;
    uint32_t n_props;
};
// The live classes in their set-up order.
extern const mo_class_def mo_live_classes[MO_LIVE_CLASSES];

typedef void *(*mo_deser_fn)(const uint8_t **cursor, const uint8_t *end, int depth);
typedef int (*mo_ser_fn)(const void *mo, uint8_t **cursor, const uint8_t *end, uint32_t *length);
typedef void *(*me_factory_fn)(void);
typedef void (*me_trigger_fn)(void *me);
typedef void (*me_destroy_fn)(void *me);
typedef void *(*me_deser_fn)(const uint8_t *payload, uint32_t length);
typedef int (*me_ser_fn)(void *me, uint8_t **buffer, uint32_t *length);
typedef void (*me_callback_fn)(void *me);

// The live classes, (index in mo_live_classes, name), in their set-up order.
#define MO_LIVE_CLASS_LIST(X) \
    X(0, fvEpP) \
    X(1, fvEpCP) \
    X(2, fvCrtrnDef) \
    X(3, fvIpAttrDef) \
    X(4, fvMacAttrDef) \
    X(5, fvProtoAttrDef) \
    X(6, vzRsRFltAtt) \
    X(7, vzRFltP) \
    X(8, vzRFltE) \
    X(9, fvRtVxlanEppAtt) \
    X(10, fvRtVlanEppAtt) \
    X(11, fvLocale) \
    X(12, fvRsDyPathAtt) \
    X(13, fvDyPathAtt) \
    X(14, fvEpCont) \
    X(15, fvConnDef) \
    X(16, fvIfConn) \
    X(17, fvEpDef) \
    X(18, fvTunDef) \
    X(19, fvEpDefRef) \
    X(20, fvTunDefRef) \
    X(21, fvRsEpDefToPathEp) \
    X(22, fvRsToTunDef) \
    X(23, fvRtToTunDef) \
    X(24, fvRtToRemoteBDDef) \
    X(25, fvRsDomIfConn) \
    X(26, fvRsNic) \
    X(27, fvBDDef) \
    X(28, fvRsHyper) \
    X(29, igmpSnoopDef) \
    X(30, fvRsVm) \
    X(31, fvRsEPgDefToL2Dom) \
    X(32, fvEpRetDef) \
    X(33, fvNwIssues) \
    X(34, fvBDConfigIssues) \
    X(35, fvLEpP) \
    X(36, fvRsToEpDef) \
    X(37, fvRtToEpDef) \
    X(38, relnTaskRefDn) \
    X(39, fvAEPgCont) \
    X(40, ipRouteDef) \
    X(41, ipRtRouteToRouteDef) \
    X(42, fvRsEPgDefToL3Dom) \
    X(43, fvREpPCont) \
    X(44, fvREpPCtrct) \
    X(45, fvRsEppToMonPol) \
    X(46, fvRsToCtrct) \
    X(47, fvStPathAtt) \
    X(48, fvAttEntityPathAtt) \
    X(49, opflexSubject) \
    X(50, opflexEppDevInfo) \
    X(51, opflexEpCPDevInfo) \
    X(52, opflexIDEp) \
    X(53, opflexIDEpCntr) \
    X(54, opflexODevCap) \
    X(55, opflexODev) \
    X(56, opflexODevCmdReq) \
    X(57, opflexODevCmdResp) \
    X(58, knpIfPolDef) \
    X(59, stpIfPolDef) \
    X(60, lldpIfPolDef) \
    X(61, lacpLagPolDef) \
    X(62, nwsFwPolDef) \
    X(63, l2InstPolDef) \
    X(64, spanVSrcGrpDef) \
    X(65, spanVDestGrpDef) \
    X(66, spanSpanLblDef) \
    X(67, spanVSrcDef) \
    X(68, spanVDestDef) \
    X(69, spanVSpanProv) \
    X(70, spanVEpgSummaryDef) \
    X(71, spanCEpDef) \
    X(72, spanRsVsrcToEpg) \
    X(73, fvDomDef) \
    X(74, fvRsDomDefNs) \
    X(75, fvRsDomDefNsLocal) \
    X(76, vmmDomP) \
    X(77, vmmRtBaseDomP) \
    X(78, vmmCtrlrP) \
    X(79, vmmRsAcc) \
    X(80, vmmRtAcc) \
    X(81, vmmUsrAccP) \
    X(82, vmmRtBaseCtrlrP) \
    X(83, compPolCont) \
    X(84, compStatsPol) \
    X(85, vmmRsDefaultStpIfPol) \
    X(86, vmmRsDefaultL2InstPol) \
    X(87, vmmRsDefaultLldpIfPol) \
    X(88, vmmRsDefaultKnpIfPol) \
    X(89, infraRsVlanNs) \
    X(90, qosCustomPolDef) \
    X(91, dhcpInfraProvPDef) \
    X(92, dhcpProvAddrDef) \
    X(93, dhcpOptionDef) \
    X(94, resConsumer) \
    X(95, dhcpLblDef)

// Each live class's members: its index map (global id -> local index, built
// by its IndexInit) and global-id array (local index -> global id, by its
// GlobalIdInit), its lookups, factory and destroy.
#define MO_DECLARE_FAMILY(I, N)                  \
    extern uint32_t *Opflex##N##Index;           \
    extern uint32_t Opflex##N##GlobalId[MO_LOCAL_SLOTS]; \
    void Opflex##N##IndexInit(void);             \
    void Opflex##N##GlobalIdInit(void);          \
    uint32_t propIndexOpflex##N(uint32_t gid);   \
    uint32_t propGlobalIdOpflex##N(uint32_t local); \
    void *factoryOpflex##N(void);                \
    void destroyOpflex##N(void *mo);
MO_LIVE_CLASS_LIST(MO_DECLARE_FAMILY)

// The slot width of a type code (pointer slots 8 bytes), 0 for none.
uint32_t mo_slot_width(uint32_t type);
// The raw wire width of a type code.
uint32_t moPropertyTypeSizeOf(uint32_t type);
// The type code of a global property id, 0 when none.
uint32_t moPropertyType(uint32_t gid);

// The start-up steps, in this order.
void mosInit(void);
void mesInit(void);
// Every table back to its state before mosInit (the index maps freed).
void opflex_model_exit(void);

// Object dispatch by class id.
void *factoryMo(uint32_t class_id);
void destroyMo(void *mo);
void callbackMo(void *mo);
uint32_t moPropIndex(uint32_t class_id, uint32_t gid);
uint32_t moPropGlobalId(uint32_t class_id, uint32_t local);
uint32_t getMoPropertyOffset(uint32_t class_id, uint32_t local);
// The object size of a class (a class that is not live: the header and the
// tail), 0 for an id without a class.
uint32_t moClassSize(uint32_t class_id);
// The definition of a live class, null for any other id.
const mo_class_def *moClassDef(uint32_t class_id);
void setMoControlBits(void *mo, uint32_t bits);
uint32_t getMoControlBits(const void *mo);
// Builds the index map, then the global-id array, of one live class
// (idempotent).
void moBuildIndexMaps(const mo_class_def *c);

void installDeserializeCb(uint32_t class_id, mo_deser_fn fn);
void installSerializeCb(uint32_t class_id, mo_ser_fn fn);
void *deserializeMo(uint32_t class_id, const uint8_t **cursor, const uint8_t *end, int depth);
int serializeMo(const void *mo, uint8_t **cursor, const uint8_t *end, uint32_t *length);
bool moHasDeserializer(uint32_t class_id);

// Property access (slot by global id); false when the class lacks it.
bool moSetU8(void *mo, uint32_t gid, uint8_t v);
bool moSetU32(void *mo, uint32_t gid, uint32_t v);
bool moSetU64(void *mo, uint32_t gid, uint64_t v);
bool moSetText(void *mo, uint32_t gid, const char *text);
bool moSetEncap(void *mo, uint32_t gid, uint32_t kind, uint32_t value);
bool moSetAddr(void *mo, uint32_t gid, uint32_t ip, uint8_t prefix);
uint8_t moGetU8(const void *mo, uint32_t gid);
uint16_t moGetU16(const void *mo, uint32_t gid);
uint32_t moGetU32(const void *mo, uint32_t gid);
uint64_t moGetU64(const void *mo, uint32_t gid);
const char *moGetText(const void *mo, uint32_t gid);
mo_encap moGetEncap(const void *mo, uint32_t gid);
mo_addr moGetAddr(const void *mo, uint32_t gid);
// The slot of a property, null when the class lacks it.
uint8_t *moSlot(const void *mo, uint32_t gid);

// Child and config sets.
void configSetAddMo(configSet *set, void *mo);
config_node *configSetNext(const configSet *set, config_node *cursor);
void destroyConfigSet(configSet *set);

// Method elements.
void *factoryMe(uint32_t id);
void *factoryOpflexFaeTransitionMe(void);
void *factoryOpflexPolicyMe(void);
void *factoryOpflexCmdReqMe(void);
void *factoryOpflexCmdRespMe(void);
void destroyOpflexFaeTransitionMe(void *me);
void destroyOpflexPolicyMe(void *me);
void destroyOpflexCmdReqMe(void *me);
void destroyOpflexCmdRespMe(void *me);
void destroyMe(void *me);
void callbackMe(void *me);
void *deserializeMe(uint32_t id, const uint8_t *payload, uint32_t length);
int serializeMe(void *me, uint8_t **buffer, uint32_t *length);
void installDeserializeMeCb(uint32_t id, me_deser_fn fn);
void installSerializeMeCb(uint32_t id, me_ser_fn fn);
void installDestroyMeCb(uint32_t id, me_destroy_fn fn);
uint32_t getMePropertyOffset(uint32_t method_prop_id);

void installOpflexPolicyMeCallback(me_callback_fn fn);
void installOpflexCmdReqMeCallback(me_callback_fn fn);
void installOpflexFaeTransitionMeCallback(me_callback_fn fn);
void installOpflexCmdRespMeCallback(me_callback_fn fn);
void triggerCbOpflexPolicyMe(void *me);
void triggerCbOpflexCmdReqMe(void *me);
void triggerCbOpflexFaeTransitionMe(void *me);
void triggerCbOpflexCmdRespMe(void *me);

uint32_t getOpflexSubjectClassId(void);
uint32_t getOpflexfvEpPClassId(void);

void opflexSerDeserLogLevelSet(int level);
int opflexSerDeserLogLevelGet(void);

}  // namespace opflex
