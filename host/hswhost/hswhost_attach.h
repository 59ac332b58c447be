// Virtual NICs attached without a port group, as a KVM or Hyper-V host
// attaches them: the host names the port by a port UUID and describes it
// (MAC, VM, DV port) to the data path's port attach table (operation 765)
// with alias type 0, so that the supervisor binds it to a port profile and a
// network by their GUIDs. The port is first connected as any virtual NIC;
// the attach uses the LTL the data path gave it, so both directions of its
// frames keep that LTL. Detach is by the same UUID (operation 766), before
// the port is removed.
#pragma once
#include <cstdint>
#include <string>

struct hswhost_attach_desc {
    std::string port_uuid;       // the port's key in the attach table (at most 47 characters)
    std::string vm_uuid;
    std::string vm_name;
    uint8_t mac[6] = {};
    uint32_t ds_port = 0xFFFFFFFF;
};

// Attaches host port port_id: finds its LTL (operation 428), then attaches it
// there. 0 with the LTL in *ltl, or -1 with the reason in *why.
int hswhost_attach_port(uint32_t port_id, const hswhost_attach_desc &d, uint32_t *ltl, std::string *why);
// Detaches the port attached under port_id, when it is one; 0 when it is not.
int hswhost_detach_port(uint32_t port_id, std::string *why);
// The port UUID a host port was attached under, empty when none.
std::string hswhost_attached_uuid(uint32_t port_id);
// Forgets every attached port (the modules are unloaded after).
void hswhost_attach_forget(void);
