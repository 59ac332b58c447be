// The serialised form of a NetFlow flow definition and build that the daemon
// writes and the data path reads (operation 814): little-endian words,
// packed records, each led by its type code.
#pragma once
#include <cstdint>

enum : uint32_t {
    QK_NF_SER_FIELD = 1,
    QK_NF_SER_FIELD_LIST = 2,
    QK_NF_SER_FLOW_DEF = 7,
    QK_NF_SER_PROGRAM = 9,
    QK_NF_SER_BUILD = 10,
};

// Record sizes: a field; a field list's and a flow definition's head (the
// fields and the list follow); a build program's and a build's head; a
// build command.
enum : uint32_t {
    QK_NF_SER_FIELD_LEN = 24,
    QK_NF_SER_LIST_HDR = 22,
    QK_NF_SER_DEF_HDR = 40,
    QK_NF_SER_PROGRAM_HDR = 8,
    QK_NF_SER_BUILD_HDR = 8,
    QK_NF_SER_CMD_LEN = 16,
    QK_NF_SER_PROGRAMS = 12,
};

// The head of an operation-814 record, before the 475-byte monitor record.
struct qk_nf_mon_to_dp_hdr_t {
    uint32_t cpm_id;
    uint32_t flow_mon_size;
    uint32_t flow_def_size;
    uint32_t build_size;
    uint8_t mon_del;
    uint8_t user_delete;
} __attribute__((packed));
static_assert(sizeof(qk_nf_mon_to_dp_hdr_t) == 18);

// A monitor's cache statistics (operation 197), little-endian: the monitor
// id in, the sums over the cache's CPUs out.
struct qk_fnf_cache_stats {
    uint32_t cache_type;  // in: the monitor id; out: 1 ("normal")
    uint32_t cache_size;  // active flows x 28
    uint32_t active_flows;
    uint64_t flows_added;
    uint64_t packets_added;
    uint64_t flows_not_added;
    uint64_t unused;  // returned as the caller sent it
    uint64_t aged[11];  // by age reason 0..10
    uint64_t hash_collisions;
} __attribute__((packed));
static_assert(sizeof(qk_fnf_cache_stats) == 140);
static_assert(__builtin_offsetof(qk_fnf_cache_stats, unused) == 36);
static_assert(__builtin_offsetof(qk_fnf_cache_stats, aged) == 44);
static_assert(__builtin_offsetof(qk_fnf_cache_stats, hash_collisions) == 132);

// A page of a monitor's cached records (operation 196), little-endian; the
// records (each a copy of a cache entry from its first byte) follow the
// header, where the monitor id comes in.
struct qk_fnf_show_cache_buf {
    uint32_t unused;
    uint32_t entry_key;    // in: oldest-list position to start at; out: the next one
    uint32_t last_record;  // 1: the walk reached the end of the list
    uint32_t cnt;          // in: capacity in records; out: records written
    uint32_t record_size;
    // u32 monitor id in, the records out
} __attribute__((packed));
static_assert(sizeof(qk_fnf_show_cache_buf) == 20);

// A monitor for the show commands (operation 291), little-endian, in and out.
struct qk_nf_show_mon_t {
    uint32_t unused0;
    uint32_t monitor_id;
    char name[64];
    uint32_t use_count;
    uint32_t cache_type;  // 1 ("normal")
    uint32_t unused1;
    uint32_t cache_present;
    uint32_t cache_being_deleted;
    uint32_t inactive_timeout;  // seconds; 15 without a cache
    uint32_t active_timeout;    // seconds; 1800 without a cache
} __attribute__((packed));
static_assert(sizeof(qk_nf_show_mon_t) == 100);
static_assert(__builtin_offsetof(qk_nf_show_mon_t, use_count) == 72);
static_assert(__builtin_offsetof(qk_nf_show_mon_t, cache_present) == 84);

// A port's IPV4 monitors for the show commands (operation 292), out.
struct qk_nf_show_intf_t {
    uint32_t unused;
    uint32_t ltl;
    uint32_t found;
    uint32_t in_monitor_id;
    char in_name[64];
    uint32_t in_fwd_ref;
    uint32_t out_monitor_id;
    char out_name[64];
    uint32_t out_fwd_ref;
} __attribute__((packed));
static_assert(sizeof(qk_nf_show_intf_t) == 156);
static_assert(__builtin_offsetof(qk_nf_show_intf_t, out_monitor_id) == 84);
static_assert(__builtin_offsetof(qk_nf_show_intf_t, out_fwd_ref) == 152);
