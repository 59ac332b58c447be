// The ACL family's procfs commands: the ACL list, the trie print, a port
// ACL installed and uninstalled by hand (ingress) in the table the lookups
// read (g_pacl_table_id), and the two rows that do nothing. Output goes to the
// ACL module's log at debug level; every record is read under its read
// lock, since an agent's commit may free it meanwhile.
#include <cstdlib>
#include <cstring>

#include "acl/qk_acl.h"
#include "acl/qk_acl_table.h"
#include "qk_addr.h"

namespace {

// The ACL id and the LTL of "<acl_id> <ltl>": false when either is missing.
bool acl_ltl_args(char *text, uint32_t *acl_id, uint32_t *ltl)
{
    if (!text)
        return false;
    char *second = qk_find_next_arg(text);
    if (!second)
        return false;
    *acl_id = (uint32_t)strtoul(text, nullptr, 0);
    *ltl = (uint32_t)strtoul(second, nullptr, 0);
    return true;
}

}  // namespace

int qssnet_cmd_list_acls(char *)
{
    ACL_LOG(QKDEBUG_DEBUG, "%s: ****** Table of ACL ids ****** ", __func__);
    for (uint32_t id = 1; id < QK_ACL_MAX; id++) {
        if (!__atomic_load_n(&qk_acls[id], __ATOMIC_ACQUIRE))
            continue;
        uint32_t st = 0;
        qk_acl_t *acl = qk_read_lock_acl(id, &st);
        if (acl)
            ACL_LOG(QKDEBUG_DEBUG, "%s: ACL-ID %u  Ref-Cnt %u ", __func__, id, acl->ref_cnt);
        qk_read_unlock_acl(id, &st);
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s: ", __func__);
    return 0;
}

int qssnet_cmd_print_acl(char *text)
{
    if (!text)
        return 0;
    unsigned long v = strtoul(text, nullptr, 0);
    ACL_LOG(QKDEBUG_DEBUG, "%s: Printing Trie information for ACL id %u", __func__, (uint32_t)v);
    if (v >= QK_ACL_MAX) {
        ACL_LOG(QKDEBUG_LOG, "ACL_STRUCT_GET_ERROR Unable to print trie acl struct is null");
        return 0;
    }
    uint32_t id = (uint32_t)v, st = 0;
    qk_acl_t *acl = qk_read_lock_acl(id, &st);
    if (!acl)
        ACL_LOG(QKDEBUG_LOG, "ACL_STRUCT_GET_ERROR Unable to print trie acl struct is null");
    else if (!acl->trie)
        ACL_LOG(QKDEBUG_LOG, "ACL_TRIE_GET_ERROR Unable to print trie, trie is null");
    else
        trie_print(acl->trie);
    qk_read_unlock_acl(id, &st);
    return 0;
}

// The binding goes through the named attachment's install and removal, so
// it is recorded with the table's other instances: the table's clean-up
// (operations 212 and 367) removes it with them.
int qssnet_cmd_install_pacl(char *text)
{
    uint32_t acl_id = 0, ltl = 0;
    if (acl_ltl_args(text, &acl_id, &ltl))
        qk_acl_apply_to_port(acl_id, QK_ACL_DIR_IN, ltl);
    return 0;
}

int qssnet_cmd_uninstall_pacl(char *text)
{
    uint32_t acl_id = 0, ltl = 0;
    if (acl_ltl_args(text, &acl_id, &ltl))
        qk_acl_remove_from_port(acl_id, QK_ACL_DIR_IN, ltl);
    return 0;
}

int qssnet_cmd_list_pacls(char *)
{
    return 0;
}

int qssnet_cmd_acl_enable_stats(char *)
{
    return 0;
}
