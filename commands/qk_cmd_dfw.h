// Distributed-firewall flow commands: two handlers of the main command table
// (show dfw globals, show dfw entry) and the library's handlers without a
// row, each with its usage line. 0 after success, 1 after a failure (the
// enables and the bucket show answer -1 after a usage error).
#pragma once
#include <cstddef>
#include <cstdint>

// The firewall's globals as the global and port operations (1089, 1090)
// take and give them; the commands zero it before filling the request.
struct qk_dfw_globals_t {
    uint8_t feature_state;
    uint8_t unused0[3];
    uint32_t total_flows;
    uint32_t max_flows;
    uint32_t port_words[2];
    uint8_t action;
    uint8_t unused1[3];
    uint32_t read_threads;
    uint32_t write_threads;
    uint8_t threads[484];
    uint32_t now;
    uint32_t free_flows;
    uint32_t pod_size;
};
static_assert(sizeof(qk_dfw_globals_t) == 528);
static_assert(offsetof(qk_dfw_globals_t, max_flows) == 8 && offsetof(qk_dfw_globals_t, action) == 20);
static_assert(offsetof(qk_dfw_globals_t, read_threads) == 24 && offsetof(qk_dfw_globals_t, write_threads) == 28);
static_assert(offsetof(qk_dfw_globals_t, now) == 516);

// One flow entry as operation 1087 takes and gives it (the key fields and the
// operation in; a get gives the flow's state back in place).
struct qk_dfw_entry_rec_t {
    uint32_t ltl;
    uint8_t op;
    uint8_t unused0[27];
    uint16_t flags;
    uint8_t unused1[2];
    uint32_t seq;
    uint32_t seq2;
    uint32_t age;
    uint8_t unused2[4];
    uint32_t time_stamp;
    uint8_t unused3[4];
    uint32_t hit_counter;
    uint32_t sip, dip;
    uint16_t sp, dp;
    uint8_t proto;
    uint8_t rest[4832 - 77];
};
static_assert(sizeof(qk_dfw_entry_rec_t) == 4832);
static_assert(offsetof(qk_dfw_entry_rec_t, flags) == 32);
static_assert(offsetof(qk_dfw_entry_rec_t, seq) == 36 && offsetof(qk_dfw_entry_rec_t, time_stamp) == 52);
static_assert(offsetof(qk_dfw_entry_rec_t, hit_counter) == 60 && offsetof(qk_dfw_entry_rec_t, sip) == 64);
static_assert(offsetof(qk_dfw_entry_rec_t, proto) == 76);

// Operation 1087 with the flow entry record copied in and back: the status.
uint32_t dpa_qk_vovad_get_dfw_entry(uint32_t key, qk_dfw_entry_rec_t *rec);

int qk_show_dfwflow_globals(char *args);
int qk_show_dfwflow_entry(char *args);
int qk_set_dfwflow_entry(char *args);
int qk_delete_dfwflow_entry(char *args);
int qk_dfwflow_enable_feature(char *args);
int qk_dfwflow_enable_port(char *args);
int qk_dfw_set_max_flows(char *args);
int qk_start_dfw_threads(char *args);
int qk_show_dfwflow_bucket(char *args);
int qk_show_dfwflow_bucketwise(char *args);
// These four do nothing: 0.
int qk_show_dfwflow_all(char *args);
int qk_show_num_ltl_dfwflow(char *args);
int qk_flush_dfwflow_all(char *args);
int qk_flush_dfwflow_port(char *args);
