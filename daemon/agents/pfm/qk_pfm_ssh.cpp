// The SSH key-exchange relay of the platform-manager agent: a supervisor's
// user key is stored for the sending module and authorised through the
// host's update script; the answer carries this host's SSH host key. Only
// a connected supervisor is heard; key files are written root-only, never
// through a link, by a temporary file renamed over the key file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qk_pfm_agent.h"
#include "core/dpa_hostcmd.h"
#include "framework/qk_agent.h"
#include "framework/qk_cpminfo_api.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "codec/sm_ssh_msgs.h"
#include "codec/tlvu.h"
#include "uw/host_root.h"
#include "framework/qk_framework_log.h"

namespace {

constexpr uint32_t SSH_ERR_INVALID = 0x42380003;
constexpr uint32_t SSH_ERR_SCRIPT = 0x4238000F;
constexpr uint32_t SSH_ERR_SYS = 0x82380000;
constexpr uint32_t SSH_ERR_NO_KEY = 0x82380016;
constexpr uint32_t SSH_ERR_NO_MEM = 0x8238000C;
constexpr uint32_t SSH_USER_MAX = 31;
constexpr uint32_t SSH_KEY_MAX = 511;
constexpr const char *SSH_DIR = "/tmp/sm";
constexpr const char *SSH_USER_KEY_DIR = "/tmp/sm/remote_user_keys";
constexpr const char *SSH_HOST_KEY_DIR = "/tmp/sm/remote_host_keys";
constexpr const char *SSH_USER_KEY_FMT = "/tmp/sm/remote_user_keys/mod%d_id_rsa.pub";
constexpr const char *SSH_HOST_KEY_FMT = "/tmp/sm/remote_host_keys/mod%d_host_rsa_key.pub";
constexpr const char *SSH_LOCAL_HOST_KEY = "/ulmo/etc/ssh_host_rsa_key.pub";
constexpr const char *SSH_UPDATE_SCRIPT = "/ulmo/bin/sm_ssh_update.sh";
constexpr const char *SSH_ADMIN_KEY = "/var/home/admin/.ssh/id_rsa.pub";
constexpr const char *SSH_ROOT_KEY = "/root/.ssh/id_rsa.pub";
constexpr uint32_t SSH_ERR_ROOM = 0x8238001C;
// The longest host address with its blank.
constexpr size_t SSH_ADDR_MAX = 127;

uint32_t sys_err(int e) { return SSH_ERR_SYS | ((uint32_t)e & 0xfff); }

// A root-only directory (made, or an existing real directory of ours).
uint32_t private_dir(const char *host_dir)
{
    std::string d = hsw_host_path(host_dir);
    if (mkdir(d.c_str(), 0700) != 0 && errno != EEXIST)
        return sys_err(errno);
    struct stat st;
    if (lstat(d.c_str(), &st) != 0)
        return sys_err(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return sys_err(ENOTDIR);
    if ((st.st_mode & 0777) != 0700 && chmod(d.c_str(), 0700) != 0)
        return sys_err(errno);
    return 0;
}

uint32_t key_dirs(const char *sub)
{
    if (uint32_t e = private_dir(SSH_DIR))
        return e;
    return private_dir(sub);
}

bool write_all(int fd, const void *p, size_t n)
{
    const char *c = (const char *)p;
    while (n) {
        ssize_t w = write(fd, c, n);
        if (w <= 0)
            return false;
        c += w;
        n -= (size_t)w;
    }
    return true;
}

bool valid_user(const char *u)
{
    size_t n = strlen(u);
    if (n < 1 || n > SSH_USER_MAX || u[0] == '-')
        return false;
    for (size_t i = 0; i < n; i++) {
        char c = u[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    }
    return true;
}

}  // namespace

int sm_ssh_system_cmd(const char *const argv[])
{
    std::string line;
    for (int i = 0; argv[i]; i++) {
        if (i)
            line += ' ';
        line += argv[i];
    }
    printf("%s: Running command '%s'\n", __func__, line.c_str());
    int st = dpa_hostcmd_run_status(argv);
    if (st < 0 || (WIFEXITED(st) && WEXITSTATUS(st) == 127)) {
        printf("%s: call for command '%s' failed\n", __func__, line.c_str());
        return st < 0 ? -1 : st;
    }
    if (st != 0)
        printf("%s: command %s failed with return code %d\n", __func__, line.c_str(),
               WIFEXITED(st) ? WEXITSTATUS(st) : st);
    return st;
}

// The program runs in a grandchild: the child that made it ends at once and
// is reaped here, so nothing is left to wait for (the grandchild belongs to
// init once the child is gone). Between fork and exec only calls that are
// safe in a child of a threaded process run.
int my_system(const char *const argv[], const char *out_path, const char *err_path)
{
    if (!argv || !argv[0] || !out_path || !err_path)
        return -1;
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        int out = open(out_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        int err = open(err_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        execv(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    int st = 0;
    while (waitpid(child, &st, 0) < 0 && errno == EINTR)
        ;
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : -1;
}

namespace {

uint32_t run_script(const char *word, const char *arg)
{
    std::string script = hsw_host_path(SSH_UPDATE_SCRIPT);
    const char *argv[] = {script.c_str(), word, arg, nullptr};
    return sm_ssh_system_cmd(argv) == 0 ? 0 : SSH_ERR_SCRIPT;
}

}  // namespace

uint32_t sm_ssh_update_ssh_authorized_keys(const char *user)
{
    if (!user || !valid_user(user))
        return SSH_ERR_SCRIPT;
    return run_script("authorized_keys", user);
}

uint32_t sm_ssh_update_ssh_known_host_entry(int32_t module)
{
    char n[16];
    snprintf(n, sizeof n, "%d", (int)module);
    return run_script("known_host_entry", n);
}

uint32_t sm_ssh_update_ssh_known_hosts(void) { return run_script("known_hosts", nullptr); }

const char *sm_ssh_get_host_ip(void) { return nullptr; }

uint32_t sm_ssh_write_ssh_file(const char *host_path, const char *prefix, uint32_t prefix_len, const char *key,
                               uint32_t key_len)
{
    if (!key || key_len == 0)
        return SSH_ERR_NO_KEY;
    printf("%s: Writing key to %s\n", __func__, host_path);
    std::string path = hsw_host_path(host_path);
    // A link or anything but a regular file at the key path is refused.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        printf("%s: Failed to open %s\n", __func__, host_path);
        return sys_err(errno);
    }
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular) {
        printf("%s: Failed to open %s\n", __func__, host_path);
        return sys_err(EINVAL);
    }
    std::string tmp = path + ".XXXXXX";
    fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        printf("%s: Failed to open %s\n", __func__, host_path);
        return sys_err(errno);
    }
    uint32_t rc = 0;
    if (prefix && prefix_len && !write_all(fd, prefix, prefix_len)) {
        printf("%s: Failed to write host info to %s\n", __func__, host_path);
        rc = sys_err(errno);
    } else if (!write_all(fd, key, key_len)) {
        printf("%s: Failed to write key info to %s\n", __func__, host_path);
        rc = sys_err(errno);
    } else if (!write_all(fd, "\n", 1)) {
        printf("%s: Failed to add new line to %s\n", __func__, host_path);
        rc = sys_err(errno);
    } else if (fchmod(fd, 0644) != 0 || fsync(fd) != 0) {
        rc = sys_err(errno);
    }
    close(fd);
    if (rc == 0 && rename(tmp.c_str(), path.c_str()) != 0)
        rc = sys_err(errno);
    if (rc != 0)
        unlink(tmp.c_str());
    return rc;
}

uint32_t sm_ssh_write_usr_key(int32_t module, const char *key, uint32_t len)
{
    if (uint32_t e = key_dirs(SSH_USER_KEY_DIR))
        return e;
    char p[128];
    snprintf(p, sizeof p, SSH_USER_KEY_FMT, (int)module);
    // The old key goes first (a link there is removed, not followed).
    if (unlink(hsw_host_path(p).c_str()) != 0 && errno != ENOENT)
        return SSH_ERR_SCRIPT;
    return sm_ssh_write_ssh_file(p, nullptr, 0, key, len);
}

uint32_t sm_ssh_write_host_key(int32_t module, const char *key, uint32_t len)
{
    const char *ip = sm_ssh_get_host_ip();
    std::string prefix = std::string(ip ? ip : "") + " ";
    if (prefix.size() > SSH_ADDR_MAX)
        return SSH_ERR_NO_MEM;
    if (uint32_t e = key_dirs(SSH_HOST_KEY_DIR))
        return e;
    char p[128];
    snprintf(p, sizeof p, SSH_HOST_KEY_FMT, (int)module);
    printf("%s: Slot [%d] IP: %s\n", __func__, (int)module, ip ? ip : "");
    return sm_ssh_write_ssh_file(p, prefix.c_str(), (uint32_t)prefix.size(), key, len);
}

uint32_t sm_ssh_read_ssh_key(const char *host_path, char **buf, uint32_t *len)
{
    if (!buf || !len)
        return SSH_ERR_NO_KEY;
    std::string path = hsw_host_path(host_path);
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return sys_err(errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return sys_err(EINVAL);
    }
    size_t size = (size_t)st.st_size;
    char *b = *buf;
    if (b && (uint64_t)size >= *len) {
        close(fd);
        return SSH_ERR_ROOM;
    }
    if (!b && !(b = (char *)malloc(size + 1))) {
        close(fd);
        return SSH_ERR_NO_MEM;
    }
    memset(b, 0, size + 1);
    ssize_t n = read(fd, b, size);
    close(fd);
    if (n < 0 || (size_t)n != size) {
        if (b != *buf)
            free(b);
        return sys_err(EIO);
    }
    *buf = b;
    *len = (uint32_t)size + 1;
    if (n > 0 && (b[n - 1] == '\n' || b[n - 1] == '\r'))
        b[n - 1] = 0;
    return 0;
}

uint32_t sm_ssh_read_local_admin_key(char **buf, uint32_t *len) { return sm_ssh_read_ssh_key(SSH_ADMIN_KEY, buf, len); }
uint32_t sm_ssh_read_local_root_key(char **buf, uint32_t *len) { return sm_ssh_read_ssh_key(SSH_ROOT_KEY, buf, len); }
uint32_t sm_ssh_read_local_host_key(char **buf, uint32_t *len)
{
    return sm_ssh_read_ssh_key(SSH_LOCAL_HOST_KEY, buf, len);
}

uint32_t sm_ssh_update_ssh_info(int32_t module, const char *user, const char *user_key, const char *host_key)
{
    uint32_t e;
    if (host_key) {
        if ((e = sm_ssh_write_host_key(module, host_key, (uint32_t)strlen(host_key))) != 0) {
            printf("%s: Failed to save host key for module %d. err 0x%x\n", __func__, (int)module, (unsigned)e);
            return e;
        }
        if ((e = sm_ssh_update_ssh_known_host_entry(module)) != 0) {
            printf("%s: Failed to update known_hosts for module %d. err 0x%x\n", __func__, (int)module, (unsigned)e);
            return e;
        }
    }
    if (user_key) {
        if ((e = sm_ssh_write_usr_key(module, user_key, (uint32_t)strlen(user_key))) != 0) {
            printf("%s: Failed to save root user key for module %d. err 0x%x\n", __func__, (int)module, (unsigned)e);
            return e;
        }
    }
    if (user) {
        if ((e = sm_ssh_update_ssh_authorized_keys(user)) != 0) {
            printf("%s: Failed to update authorized_keys for %s. err 0x%x\n", __func__, user, (unsigned)e);
            return e;
        }
    }
    return 0;
}

uint32_t sm_ssh_process_req_n_get_resp(int32_t module, const sm_ssh_sync_req_t *req, sm_ssh_sync_rsp_t *rsp)
{
    if (!req || !rsp) {
        printf("%s: Invalid arguments passed\n", __func__);
        return SSH_ERR_INVALID;
    }
    rsp->status = sm_ssh_update_ssh_info(module, req->user, req->key, nullptr);
    printf("%s: SSH_KEY_EXCHG status: 0x%x\n", __func__, (unsigned)rsp->status);
    char key[SSH_KEY_MAX + 1 + 1024];
    char *kp = key;
    uint32_t len = sizeof key;
    uint32_t e = sm_ssh_read_local_host_key(&kp, &len);
    if (e != 0) {
        printf("%s: Failed to read local host key: 0x%x\n", __func__, (unsigned)e);
        return e;
    }
    snprintf(rsp->host_key, sizeof rsp->host_key, "%.*s", (int)SSH_KEY_MAX, key);
    return 0;
}

char qk_ssh_privileged_user[32] = "ruvek";

uint32_t sm_ssh_init_ssh_sync_req(sm_ssh_sync_req_t *req, const char *user)
{
    if (!req) {
        printf("%s: Invalid arguments passed\n", __func__);
        return SSH_ERR_INVALID;
    }
    const char *name = user ? user : "";
    char *key = nullptr;
    uint32_t len = 0;
    uint32_t e = strcmp(name, qk_ssh_privileged_user) == 0 ? sm_ssh_read_local_root_key(&key, &len)
                                                           : sm_ssh_read_local_admin_key(&key, &len);
    if (e != 0)
        return e;
    req->req_type = 1;
    snprintf(req->user, sizeof req->user, "%.*s", (int)SSH_USER_MAX, name);
    snprintf(req->key, sizeof req->key, "%.*s", (int)SSH_KEY_MAX, key);
    free(key);
    return 0;
}

uint32_t sm_ssh_process_ssh_key_exchg_response(int32_t module, const sm_ssh_sync_rsp_t *rsp)
{
    if (!rsp) {
        printf("%s: Invalid arguments passed\n", __func__);
        return SSH_ERR_INVALID;
    }
    uint32_t status = sm_ssh_update_ssh_info(module, nullptr, nullptr, rsp->host_key);
    printf("%s: SSH_KEY_EXCHG status: 0x%x\n", __func__, (unsigned)status);
    return status;
}

uint32_t sm_ssh_update_host_ip(int32_t module, const char *ip)
{
    std::string prefix = std::string(ip ? ip : "") + " ";
    if (prefix.size() > SSH_ADDR_MAX)
        return SSH_ERR_NO_MEM;
    char p[128];
    snprintf(p, sizeof p, SSH_HOST_KEY_FMT, (int)module);
    char *line = nullptr;
    uint32_t len = 0;
    uint32_t e = sm_ssh_read_ssh_key(p, &line, &len);
    if (e != 0) {
        printf("%s: Failed to read host key for slot %d: 0x%x\n", __func__, (int)module, (unsigned)e);
        return e;
    }
    const char *blank = strchr(line, ' ');
    if (!blank) {
        printf("%s: Invalid host key entry, no IP found for slot %d\n", __func__, (int)module);
        free(line);
        return SSH_ERR_INVALID;
    }
    printf("%s: Slot [%d] IP: %s\n", __func__, (int)module, ip ? ip : "");
    const char *rest = blank + 1;
    e = sm_ssh_write_ssh_file(p, prefix.c_str(), (uint32_t)prefix.size(), rest, (uint32_t)strlen(rest));
    if (e != 0) {
        printf("%s: Failed to write to the host file for slot %d, err 0x%x\n", __func__, (int)module, (unsigned)e);
    } else if ((e = sm_ssh_update_ssh_known_hosts()) != 0) {
        printf("%s: Failed to update known hosts for module %d, err 0x%x\n", __func__, (int)module, (unsigned)e);
    }
    free(line);
    return e;
}

int qk_pfm_handle_ssh_key_exchg_msg(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (opcode != HZQ_OPC_SM_SSH_KEY_EXCHG)
        return -1;
    PFM_LOG(QKDEBUG_DEBUG, "%s", __func__);
    sm_ssh_sync_rsp_t rsp;
    memset(&rsp, 0, sizeof rsp);
    hzq_addr_t from = {0, 0};
    bool have_from = qk_dpa_hzq_saddr_get(req, &from) == 0;
    sm_ssh_sync_req_t *r = nullptr;
    int rc = qk_pfm_no_payload(payload, length) ? TLVU_ERR_TRUNCATED
                                                 : sm_ssh_sync_req_to_struct(&r, payload, (int)length, 0);
    if (rc != 0 || !r) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s Failed in TLV to struct %d", __func__, rc);
        rsp.status = (uint32_t)(rc ? rc : TLVU_ERR_NOT_FOUND);
    } else if (!have_from || (from.node & 3) != 1 || qk_is_cpm_active(req, nullptr) != 1) {
        // Only a connected supervisor may store a key for password-less login.
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s request from 0x%x refused: not a connected supervisor", __func__,
                (unsigned)from.node);
        rsp.status = SSH_ERR_INVALID;
    } else {
        int32_t module = qk_pfm_node_addr_module(from.node);
        uint32_t e = sm_ssh_process_req_n_get_resp(module, r, &rsp);
        if (e != 0) {
            PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s Failed to process req/prepare response 0x%x", __func__,
                    (unsigned)e);
            rsp.status = e;
        }
    }
    if (r)
        tlvu_free(r);
    void *out = nullptr;
    uint32_t out_len = 0, enc_len = 0;
    if (sm_ssh_sync_rsp_to_tlv(&rsp, &out, &out_len, 0, &enc_len, 0) != 0) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s Failed to TLV'ize sm_ssh_sync rsp payload", __func__);
    } else if (qk_agent_send_response(req, out, enc_len) < 0) {
        PFM_LOG(QKDEBUG_LOG, "DPA_HZQ_ERR %s: send failed", __func__);
    } else {
        PFM_LOG(QKDEBUG_DEBUG, "%s: Response successfully sent back", __func__);
    }
    if (out)
        tlvu_free(out);
    PFM_LOG(QKDEBUG_DEBUG, "%s: Finished", __func__);
    return (int)rsp.status;
}
