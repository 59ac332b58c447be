// The live classes of the model: the classes the agent sends and the
// received classes whose properties it reads carry their whole property
// lists (global id, type code, in local index order); the others carry
// the properties the codec converts by name, and decode as containers of
// their children. Class numbers the model gives; 0 where it gives none.
#include "opflex/sdk/opflex_model.h"

namespace opflex {

namespace {

const mo_prop_def P_fvEpP[] = {
    {1811, 37}, {1812, 13}, {1813, 37}, {1814, 13}, {1809, 8}, {1730, 13}, {5579, 22}, {1735, 13}, {1807, 37},
    {1738, 22}, {6536, 37}, {1731, 8}, {1815, 68}, {9, 13}, {7, 58}, {14268, 37}, {4991, 22}, {1737, 22}, {1734, 13},
    {15230, 22}, {15231, 22}, {1808, 8}, {1733, 13}, {1810, 8}, {1736, 22}};
const mo_prop_def P_fvEpCP[] = {
    {5579, 22}, {18451, 37}, {9, 13}, {7, 58}, {4991, 22}, {15230, 22}, {15231, 22}, {18696, 10}};
const mo_prop_def P_fvCrtrnDef[] = {
    {5614, 22}, {9, 13}, {7, 58}, {4991, 22}, {15230, 22}, {15231, 22}};
const mo_prop_def P_fvIpAttrDef[] = {
    {5614, 22}, {18438, 70}, {9, 13}, {7, 58}, {18455, 22}, {15230, 22}, {15231, 22}};
const mo_prop_def P_fvMacAttrDef[] = {
    {5614, 22}, {9, 13}, {18439, 23}, {7, 58}, {18457, 22}, {15230, 22}, {15231, 22}};
const mo_prop_def P_fvProtoAttrDef[] = {
    {5614, 22}, {9, 13}, {7, 58}, {18459, 22}, {15230, 22}, {15231, 22}, {18440, 3}, {18617, 6}};
const mo_prop_def P_fvBDDef[] = {
    {15217, 68}, {1693, 21}, {1691, 28}, {1703, 37}, {1704, 37}, {1706, 13}, {5614, 22}, {19110, 19}, {15218, 21},
    {1705, 21}, {9, 13}, {20851, 21}, {16876, 70}, {1698, 23}, {7, 58}, {14243, 37}, {1697, 8}, {18026, 13},
    {4991, 22}, {15230, 22}, {15231, 22}, {1695, 8}, {1694, 8}, {1766, 8}, {1702, 13}, {1692, 21}, {1696, 13},
    {16164, 13}};
const mo_prop_def P_opflexSubject[] = {
    {918, 13}, {919, 13}, {5586, 10}, {9, 13}, {7, 58}, {5577, 22}};
const mo_prop_def P_opflexEppDevInfo[] = {
    {951, 22}, {952, 68}, {15695, 70}, {18690, 22}, {19126, 10}, {5586, 10}, {9, 13}, {7, 58}, {5577, 22}};
const mo_prop_def P_opflexEpCPDevInfo[] = {
    {18691, 10}, {18692, 22}, {18693, 68}, {18694, 70}, {19127, 10}, {5586, 10}, {9, 13}, {7, 58}, {5577, 22}};
const mo_prop_def P_opflexIDEp[] = {
    {1772, 17}, {1773, 70}, {6945, 23}, {920, 68}, {921, 13}, {922, 22}, {923, 22}, {924, 22}, {927, 22}, {930, 8},
    {931, 8}, {932, 69}, {933, 22}, {1776, 22}, {934, 13}, {935, 13}, {936, 10}, {937, 13}, {15334, 8}, {16463, 13},
    {18683, 10}, {18684, 13}, {18685, 8}, {18686, 13}, {18687, 13}, {18688, 22}, {19941, 17}, {20372, 70},
    {20373, 22}, {20400, 8}, {926, 22}, {925, 22}, {928, 22}, {929, 22}, {5586, 10}, {9, 13}, {7, 58}, {5577, 22}};
const mo_prop_def P_opflexIDEpCntr[] = {
    {909, 23}, {910, 68}, {911, 10}, {912, 10}, {913, 10}, {914, 10}, {915, 10}, {916, 10}, {917, 13}, {15855, 8},
    {15854, 8}, {19117, 10}, {19118, 10}, {19119, 10}, {19120, 10}, {19121, 10}, {19122, 10}, {19123, 10},
    {19124, 10}, {19125, 10}, {5586, 10}, {9, 13}, {7, 58}, {5577, 22}, {8, 6}};
const mo_prop_def P_opflexODevCap[] = {
    {953, 22}, {954, 8}, {18695, 10}, {5586, 10}, {955, 22}, {9, 13}, {7, 58}, {5577, 22}};
const mo_prop_def P_opflexODev[] = {
    {938, 8}, {21518, 22}, {16465, 22}, {950, 19}, {939, 13}, {16464, 22}, {943, 68}, {20339, 10}, {20440, 8},
    {948, 13}, {945, 22}, {5586, 10}, {941, 70}, {946, 22}, {18629, 22}, {940, 22}, {18193, 58}, {15358, 8}, {9, 13},
    {942, 23}, {15213, 8}, {7, 58}, {5577, 22}, {947, 8}, {949, 13}, {15335, 8}, {16466, 8}, {16467, 13},
    {16078, 13}, {8, 6}, {944, 10}, {18689, 22}, {20368, 22}};
const mo_prop_def P_opflexODevCmdReq[] = {
    {6979, 8}, {6980, 8}, {6978, 8}, {959, 22}, {5586, 10}, {9, 13}, {7, 58}, {5577, 22}};
const mo_prop_def P_opflexODevCmdResp[] = {
    {6982, 8}, {6983, 8}, {6981, 8}, {960, 22}, {5586, 10}, {9, 13}, {7, 58}, {5577, 22}};
const mo_prop_def P_stpIfPolDef[] = {
    {748, 17}};
const mo_prop_def P_lacpLagPolDef[] = {
    {281, 13}};
const mo_prop_def P_nwsFwPolDef[] = {
    {19083, 13}};
const mo_prop_def P_spanVSrcGrpDef[] = {
    {14652, 37}, {4721, 13}, {5579, 22}, {9, 13}, {7, 58}, {7184, 22}, {15230, 22}, {15231, 22}, {8, 6}};
const mo_prop_def P_spanVDestGrpDef[] = {
    {14654, 37}, {5579, 22}, {9, 13}, {7, 58}, {7179, 22}, {15230, 22}, {15231, 22}, {8, 6}};
const mo_prop_def P_spanSpanLblDef[] = {
    {14635, 37}, {5579, 22}, {9, 13}, {7, 58}, {7170, 22}, {15230, 22}, {15231, 22}, {4992, 15}, {8, 6}};
const mo_prop_def P_spanVSrcDef[] = {
    {14649, 37}, {5579, 22}, {4706, 13}, {4720, 22}, {16253, 14}, {16811, 10}, {9, 13}, {7, 58}, {7182, 22},
    {15230, 22}, {15231, 22}, {8, 6}};
const mo_prop_def P_spanVDestDef[] = {
    {14657, 37}, {5579, 22}, {15656, 14}, {16812, 10}, {9, 13}, {7, 58}, {7177, 22}, {15230, 22}, {15231, 22},
    {8, 6}};
const mo_prop_def P_spanVEpgSummaryDef[] = {
    {14658, 37}, {1811, 37}, {1812, 13}, {1813, 37}, {1814, 13}, {1809, 8}, {5579, 22}, {4714, 3}, {4707, 70},
    {1807, 37}, {4710, 6}, {4716, 21}, {1815, 68}, {9, 13}, {7, 58}, {4715, 13}, {4713, 6}, {4991, 22}, {15230, 22},
    {15231, 22}, {1808, 8}, {4717, 70}, {1810, 8}, {4708, 70}, {4711, 3}, {4709, 13}, {4712, 22}};
const mo_prop_def P_spanCEpDef[] = {
    {1775, 68}, {16505, 10}, {5586, 10}, {1773, 70}, {1772, 17}, {9, 13}, {1774, 23}, {7, 58}, {4722, 22},
    {16504, 37}, {8, 6}, {1776, 22}};
// The uplink MTU of the switch-wide configuration.
const mo_prop_def P_l2InstPolDef[] = {
    {20401, 8}};
const mo_prop_def P_vmmDomP[] = {
    {1862, 13}};
// The VMM domain's definition: its switching mode and multicast group.
const mo_prop_def P_fvDomDef[] = {
    {1850, 8}, {1851, 70}};

}  // namespace

const mo_class_def mo_live_classes[MO_LIVE_CLASSES] = {
    {"fvEpP", 1936, 991, true, false, P_fvEpP, 25},
    {"fvEpCP", 6202, 3631, true, false, P_fvEpCP, 8},
    {"fvCrtrnDef", 6203, 3632, true, false, P_fvCrtrnDef, 6},
    {"fvIpAttrDef", 6205, 3634, true, false, P_fvIpAttrDef, 7},
    {"fvMacAttrDef", 6206, 3635, true, false, P_fvMacAttrDef, 7},
    {"fvProtoAttrDef", 6207, 3636, true, false, P_fvProtoAttrDef, 8},
    {"vzRsRFltAtt", 1383, 0, true, false, nullptr, 0},
    {"vzRFltP", 1369, 0, true, false, nullptr, 0},
    {"vzRFltE", 1372, 0, true, false, nullptr, 0},
    {"fvRtVxlanEppAtt", 3395, 0, false, false, nullptr, 0},
    {"fvRtVlanEppAtt", 3392, 0, false, false, nullptr, 0},
    {"fvLocale", 1967, 0, false, false, nullptr, 0},
    {"fvRsDyPathAtt", 1963, 0, false, false, nullptr, 0},
    {"fvDyPathAtt", 1962, 0, false, false, nullptr, 0},
    {"fvEpCont", 2027, 0, false, false, nullptr, 0},
    {"fvConnDef", 1922, 0, false, false, nullptr, 0},
    {"fvIfConn", 1949, 0, true, false, nullptr, 0},
    {"fvEpDef", 2051, 0, false, false, nullptr, 0},
    {"fvTunDef", 2062, 0, false, false, nullptr, 0},
    {"fvEpDefRef", 2056, 0, false, false, nullptr, 0},
    {"fvTunDefRef", 2063, 0, false, false, nullptr, 0},
    {"fvRsEpDefToPathEp", 2054, 0, false, false, nullptr, 0},
    {"fvRsToTunDef", 2064, 0, false, false, nullptr, 0},
    {"fvRtToTunDef", 2065, 0, false, false, nullptr, 0},
    {"fvRtToRemoteBDDef", 2087, 0, false, false, nullptr, 0},
    {"fvRsDomIfConn", 5186, 0, false, false, nullptr, 0},
    {"fvRsNic", 2036, 0, false, false, nullptr, 0},
    {"fvBDDef", 1871, 980, true, false, P_fvBDDef, 28},
    {"fvRsHyper", 2031, 0, false, false, nullptr, 0},
    {"igmpSnoopDef", 1663, 0, false, false, nullptr, 0},
    {"fvRsVm", 2038, 0, false, false, nullptr, 0},
    {"fvRsEPgDefToL2Dom", 5195, 0, false, false, nullptr, 0},
    {"fvEpRetDef", 1892, 0, true, false, nullptr, 0},
    {"fvNwIssues", 2113, 0, false, false, nullptr, 0},
    {"fvBDConfigIssues", 2118, 0, false, false, nullptr, 0},
    {"fvLEpP", 1970, 0, false, false, nullptr, 0},
    {"fvRsToEpDef", 2057, 0, false, false, nullptr, 0},
    {"fvRtToEpDef", 2058, 0, false, false, nullptr, 0},
    {"relnTaskRefDn", 83, 0, false, false, nullptr, 0},
    {"fvAEPgCont", 2081, 0, false, false, nullptr, 0},
    {"ipRouteDef", 4280, 0, false, false, nullptr, 0},
    {"ipRtRouteToRouteDef", 3808, 0, false, false, nullptr, 0},
    {"fvRsEPgDefToL3Dom", 5193, 0, false, false, nullptr, 0},
    {"fvREpPCont", 1944, 0, false, false, nullptr, 0},
    {"fvREpPCtrct", 1948, 0, false, false, nullptr, 0},
    {"fvRsEppToMonPol", 1925, 0, false, false, nullptr, 0},
    {"fvRsToCtrct", 1946, 0, false, false, nullptr, 0},
    {"fvStPathAtt", 1960, 0, false, false, nullptr, 0},
    {"fvAttEntityPathAtt", 1957, 0, false, false, nullptr, 0},
    {"opflexSubject", 1103, 561, true, true, P_opflexSubject, 6},
    {"opflexEppDevInfo", 1106, 566, true, true, P_opflexEppDevInfo, 9},
    {"opflexEpCPDevInfo", 6367, 3665, true, true, P_opflexEpCPDevInfo, 9},
    {"opflexIDEp", 1104, 562, true, true, P_opflexIDEp, 38},
    {"opflexIDEpCntr", 1102, 560, false, true, P_opflexIDEpCntr, 25},
    {"opflexODevCap", 1107, 567, true, true, P_opflexODevCap, 8},
    {"opflexODev", 1105, 564, true, true, P_opflexODev, 33},
    {"opflexODevCmdReq", 1109, 568, true, false, P_opflexODevCmdReq, 8},
    {"opflexODevCmdResp", 1110, 569, false, true, P_opflexODevCmdResp, 8},
    {"knpIfPolDef", 685, 0, true, false, nullptr, 0},
    {"stpIfPolDef", 569, 0, true, false, P_stpIfPolDef, 1},
    {"lldpIfPolDef", 692, 0, true, false, nullptr, 0},
    {"lacpLagPolDef", 153, 0, true, false, P_lacpLagPolDef, 1},
    {"nwsFwPolDef", 6380, 0, true, false, P_nwsFwPolDef, 1},
    {"l2InstPolDef", 712, 0, true, false, P_l2InstPolDef, 1},
    {"spanVSrcGrpDef", 4184, 2704, true, false, P_spanVSrcGrpDef, 9},
    {"spanVDestGrpDef", 4187, 2706, true, false, P_spanVDestGrpDef, 8},
    {"spanSpanLblDef", 4157, 2694, true, false, P_spanSpanLblDef, 9},
    {"spanVSrcDef", 4179, 2702, true, false, P_spanVSrcDef, 12},
    {"spanVDestDef", 4192, 2708, true, false, P_spanVDestDef, 10},
    {"spanVSpanProv", 4194, 0, true, false, nullptr, 0},
    {"spanVEpgSummaryDef", 4193, 2709, true, false, P_spanVEpgSummaryDef, 27},
    {"spanCEpDef", 4197, 2711, true, false, P_spanCEpDef, 12},
    {"spanRsVsrcToEpg", 4180, 0, false, false, nullptr, 0},
    {"fvDomDef", 1852, 0, true, false, P_fvDomDef, 2},
    {"fvRsDomDefNs", 1853, 0, true, false, nullptr, 0},
    {"fvRsDomDefNsLocal", 1855, 0, true, false, nullptr, 0},
    {"vmmDomP", 2136, 0, true, false, P_vmmDomP, 1},
    {"vmmRtBaseDomP", 2149, 0, false, false, nullptr, 0},
    {"vmmCtrlrP", 2150, 0, false, false, nullptr, 0},
    {"vmmRsAcc", 2151, 0, false, false, nullptr, 0},
    {"vmmRtAcc", 2152, 0, false, false, nullptr, 0},
    {"vmmUsrAccP", 2166, 0, false, false, nullptr, 0},
    {"vmmRtBaseCtrlrP", 2165, 0, false, false, nullptr, 0},
    {"compPolCont", 1274, 0, false, false, nullptr, 0},
    {"compStatsPol", 1280, 0, false, false, nullptr, 0},
    {"vmmRsDefaultStpIfPol", 2145, 0, false, false, nullptr, 0},
    {"vmmRsDefaultL2InstPol", 2143, 0, false, false, nullptr, 0},
    {"vmmRsDefaultLldpIfPol", 2139, 0, false, false, nullptr, 0},
    {"vmmRsDefaultKnpIfPol", 2141, 0, false, false, nullptr, 0},
    {"infraRsVlanNs", 4515, 0, false, false, nullptr, 0},
    {"qosCustomPolDef", 129, 0, false, false, nullptr, 0},
    {"dhcpInfraProvPDef", 1442, 0, true, false, nullptr, 0},
    {"dhcpProvAddrDef", 1465, 0, true, false, nullptr, 0},
    {"dhcpOptionDef", 1446, 0, true, false, nullptr, 0},
    {"resConsumer", 308, 0, true, false, nullptr, 0},
    {"dhcpLblDef", 1437, 0, true, false, nullptr, 0},
};

}  // namespace opflex
