// Distributed-firewall flow commands: two handlers of the main command table
// (show dfw globals, show dfw entry) and the library's handlers without a
// row, each with its usage line. 0 after success, 1 after a failure (the
// enables and the bucket shows answer 0 after a usage error).
#pragma once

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
