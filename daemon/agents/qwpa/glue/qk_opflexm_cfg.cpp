// The configuration resolvers: the VMM domain's PlatformConfig and its
// STP, L2, firewall and LACP children read into the glue's records. A
// missing object is not configured (0, the record untouched).
#include <arpa/inet.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "agents/qwpa/glue/of_redizavu.h"
#include "agents/qwpa/glue/qk_opflexm_log.h"
#include "agents/qwpa/qk_qwpa_dom.h"
#include "opflex/framework/modb/mo.h"
#include "opflex/framework/modb/uri_builder.h"
#include "opflex/framework/ofcore/of_framework.h"

namespace {

using namespace redizavu;
using opflex::modb::PropertyInfo;
using opflex::modb::URI;
using opflex::modb::URIBuilder;
using opflex::modb::mointernal::MO;
using opflex::modb::mointernal::ObjectInstance;
typedef boost::shared_ptr<const ObjectInstance> oi_ptr;

constexpr uint32_t MCAST_TEXT_MAX = 16;

opflex::ofcore::OFFramework &fw(offramework_p f) { return *reinterpret_cast<opflex::ofcore::OFFramework *>(f); }

URI platform_uri(const char *domain)
{
    return URIBuilder().addElement("PolicyUniverse").addElement("PlatformConfig").addElement(domain).build();
}

bool set(const oi_ptr &oi, uint64_t cls, uint64_t n, PropertyInfo::property_type_t type)
{
    return oi->isSet(prop(cls, n), type, PropertyInfo::SCALAR);
}

// The platform configuration (child 0) or one of its children: 0 with the
// object in *out (null: none), 1 after logging another exception.
int resolve(offramework_p framework, const char *fn, const char *domain, uint64_t child, const char *child_name,
            const char *child_msg, oi_ptr *out)
{
    URI pc_uri = URI::ROOT;
    try {
        pc_uri = platform_uri(domain);
        *out = MO::resolveOI(fw(framework), PLATFORM_CONFIG, pc_uri);
    } catch (const std::out_of_range &) {
        out->reset();
        return 0;
    } catch (const std::exception &e) {
        OPFLEXM_MODB_LOG(QKDEBUG_ERROR, "%s:%d: exception in resolving platformconfig:%s\n", fn, __LINE__, e.what());
        return 1;
    }
    if (!child)
        return 0;
    try {
        *out = MO::resolveOI(fw(framework), child, URIBuilder(pc_uri).addElement(child_name).build());
    } catch (const std::out_of_range &) {
        out->reset();
        return 0;
    } catch (const std::exception &e) {
        OPFLEXM_MODB_LOG(QKDEBUG_ERROR, child_msg, fn, __LINE__, e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int ofstpconfig_resolve(offramework_p framework, const char *domain, qk_opflexm_bpdu_cfg *cfg)
{
    if (!framework || !cfg || !domain)
        return OF_EINVALID_ARG;
    oi_ptr oi;
    int rc = resolve(framework, "ofstpconfig_resolve", domain, STP_CONFIG, "StpConfig",
                     "%s:%d: exception in resolving stp config:%s\n", &oi);
    if (rc || !oi)
        return rc;
    if (set(oi, STP_CONFIG, STP_BPDU_FILTER, PropertyInfo::ENUM8)) {
        cfg->bpdu_filter = (uint8_t)oi->getUInt64(prop(STP_CONFIG, STP_BPDU_FILTER));
        cfg->present = 1;
    }
    if (set(oi, STP_CONFIG, STP_BPDU_GUARD, PropertyInfo::ENUM8)) {
        cfg->bpdu = (uint8_t)oi->getUInt64(prop(STP_CONFIG, STP_BPDU_GUARD));
        cfg->present = 1;
    }
    return 0;
}

int ofplatformconfig_resolve(offramework_p framework, const char *domain, qk_qwpa_domain_def_t *def)
{
    const char *fn = "ofplatformconfig_resolve";
    if (!framework || !def || !domain)
        return OF_EINVALID_ARG;
    oi_ptr oi;
    int rc = resolve(framework, fn, domain, 0, nullptr, nullptr, &oi);
    if (rc || !oi)
        return rc;
    if (set(oi, PLATFORM_CONFIG, PLATFORM_ENCAP_TYPE, PropertyInfo::ENUM8))
        def->encap_type = convert_to_lrx_encapsulation_mode(oi->getUInt64(prop(PLATFORM_CONFIG, PLATFORM_ENCAP_TYPE)));
    if (set(oi, PLATFORM_CONFIG, PLATFORM_MODE, PropertyInfo::ENUM8))
        def->switching_mode = convert_to_lrx_switching_mode(oi->getUInt64(prop(PLATFORM_CONFIG, PLATFORM_MODE)));
    if (set(oi, PLATFORM_CONFIG, PLATFORM_MCAST_IP, PropertyInfo::STRING)) {
        std::string text = oi->getString(prop(PLATFORM_CONFIG, PLATFORM_MCAST_IP)).substr(0, MCAST_TEXT_MAX);
        struct in_addr a;
        int r = inet_pton(AF_INET, text.c_str(), &a);
        if (r != 1) {
            OPFLEXM_MODB_LOG(QKDEBUG_ERROR, "%s:%d: inet_pton for mcastgroupip resulted in error %d\n", fn, __LINE__, r);
            return 1;
        }
        def->ns_gipo = a.s_addr;
    }
    return 0;
}

int ofl2config_resolve(offramework_p framework, const char *domain, qk_opflexm_uplink_cfg *cfg)
{
    if (!framework || !cfg || !domain)
        return OF_EINVALID_ARG;
    oi_ptr oi;
    int rc = resolve(framework, "ofl2config_resolve", domain, L2_CONFIG, "L2Config",
                     "%s:%d: exception in resolving L2 config:%s\n", &oi);
    if (rc || !oi)
        return rc;
    if (set(oi, L2_CONFIG, L2_STATE, PropertyInfo::UINT64)) {
        cfg->mtu = (uint32_t)oi->getUInt64(prop(L2_CONFIG, L2_STATE));
        cfg->kind = 0;
    }
    return 0;
}

int ofdfwconfig_resolve(offramework_p framework, const char *domain, uint8_t *state)
{
    if (!framework || !state || !domain)
        return OF_EINVALID_ARG;
    oi_ptr oi;
    int rc = resolve(framework, "ofdfwconfig_resolve", domain, DFW_CONFIG, "DfwConfig",
                     "%s:%d: exception in resolving dfw config:%s\n", &oi);
    if (rc || !oi)
        return rc;
    if (set(oi, DFW_CONFIG, DFW_STATE, PropertyInfo::ENUM8))
        *state = (uint8_t)oi->getUInt64(prop(DFW_CONFIG, DFW_STATE));
    return 0;
}

int oflacpconfig_resolve(offramework_p framework, const char *domain, qk_opflexm_uplink_cfg *cfg)
{
    if (!framework || !cfg || !domain)
        return OF_EINVALID_ARG;
    oi_ptr oi;
    int rc = resolve(framework, "oflacpconfig_resolve", domain, LACP_CONFIG, "LacpConfig",
                     "%s:%d: exception in resolving LACP config:%s\n", &oi);
    if (rc || !oi)
        return rc;
    if (set(oi, LACP_CONFIG, LACP_MODE, PropertyInfo::ENUM8)) {
        cfg->pc_mode = (cfg->pc_mode & ~0xffu) | (uint8_t)oi->getUInt64(prop(LACP_CONFIG, LACP_MODE));
        cfg->kind = 1;
    }
    return 0;
}
