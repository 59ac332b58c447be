// The micro-segmentation rule sets of operations 1098 (IP) and 1099 (MAC):
// host byte order but the IP addresses, which are in network order. The
// policy agent fills them, the data path stores them.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t QK_USEG_MAX_RULES = 1024;
inline constexpr uint32_t QK_USEG_EPPDN_LEN = 512;
inline constexpr uint32_t QK_USEG_IPRULE_SET_SIZE = 5644;
inline constexpr uint32_t QK_USEG_MACRULE_SET_SIZE = 6668;

#pragma pack(push, 4)
struct qk_useg_iprule_set {
    uint64_t table_id;
    uint32_t count;
    uint32_t addr[QK_USEG_MAX_RULES];  // network byte order
    uint8_t plen[QK_USEG_MAX_RULES];
    char eppdn[QK_USEG_EPPDN_LEN];
};
struct qk_useg_macrule_set {
    uint64_t table_id;
    uint32_t count;
    uint8_t mac[QK_USEG_MAX_RULES][6];
    char eppdn[QK_USEG_EPPDN_LEN];
};
#pragma pack(pop)

static_assert(sizeof(qk_useg_iprule_set) == QK_USEG_IPRULE_SET_SIZE);
static_assert(offsetof(qk_useg_iprule_set, addr) == 12 && offsetof(qk_useg_iprule_set, plen) == 4108 &&
              offsetof(qk_useg_iprule_set, eppdn) == 5132);
static_assert(sizeof(qk_useg_macrule_set) == QK_USEG_MACRULE_SET_SIZE);
static_assert(offsetof(qk_useg_macrule_set, mac) == 12 && offsetof(qk_useg_macrule_set, eppdn) == 6156);
