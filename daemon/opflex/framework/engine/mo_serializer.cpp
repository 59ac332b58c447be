#include "opflex/framework/engine/mo_serializer.h"

#include <stdexcept>

#include <boost/make_shared.hpp>
#include <boost/unordered_set.hpp>

namespace opflex {
namespace engine {
namespace internal {

using modb::ClassInfo;
using modb::PropertyInfo;
using modb::URI;
using modb::mointernal::ObjectInstance;
using modb::mointernal::StoreClient;

namespace {

std::string json_string(const rapidjson::Value& v) { return std::string(v.GetString(), v.GetStringLength()); }

}  // namespace

MOSerializer::MOSerializer(modb::ObjectStore* store_, Listener* listener_) : store(store_), listener(listener_) {}

MOSerializer::~MOSerializer() {}

void MOSerializer::deserialize_ref(StoreClient&, const PropertyInfo& pinfo, const rapidjson::Value& v,
                                   ObjectInstance& oi, bool scalar) {
    if (!v.IsObject() || !v.HasMember("subject") || !v.HasMember("reference_uri")) return;
    const rapidjson::Value& subject = v["subject"];
    const rapidjson::Value& ref_uri = v["reference_uri"];
    if (!subject.IsString() || !ref_uri.IsString()) return;
    std::string subject_name = json_string(subject);
    try {
        const ClassInfo& ci = store->getClassInfo(subject_name);
        URI uri(json_string(ref_uri));
        if (scalar)
            oi.setReference(pinfo.getId(), ci.getId(), uri);
        else
            oi.addReference(pinfo.getId(), ci.getId(), uri);
    } catch (const std::out_of_range&) {
        OF_LOG(8) << "Could not deserialize reference of unknown class " << subject_name;
    }
}

void MOSerializer::deserialize_enum(StoreClient&, const PropertyInfo& pinfo, const rapidjson::Value& v,
                                    ObjectInstance& oi, bool scalar) {
    if (!v.IsString()) return;
    std::string name = json_string(v);
    try {
        uint64_t value = pinfo.getEnumInfo().getIdByName(name);
        if (scalar)
            oi.setUInt64(pinfo.getId(), value);
        else
            oi.addUInt64(pinfo.getId(), value);
    } catch (const std::out_of_range&) {
        OF_LOG(10) << "No value of type " << pinfo.getEnumInfo().getName() << " found for name " << name;
    }
}

void MOSerializer::deserialize(const rapidjson::Value& mo, StoreClient& client, bool replaceChildren,
                               modb::notification_map_t* notifs) {
    if (!mo.IsObject() || !mo.HasMember("uri") || !mo.HasMember("subject")) return;
    const rapidjson::Value& uriv = mo["uri"];
    const rapidjson::Value& subjectv = mo["subject"];
    if (!uriv.IsString() || !subjectv.IsString()) return;
    std::string subject = json_string(subjectv);

    try {
        URI uri(json_string(uriv));
        const ClassInfo& ci = store->getClassInfo(subject);
        boost::shared_ptr<ObjectInstance> oi = boost::make_shared<ObjectInstance>(ci.getId());

        if (mo.HasMember("properties") && mo["properties"].IsArray()) {
            const rapidjson::Value& props = mo["properties"];
            for (rapidjson::SizeType i = 0; i < props.Size(); ++i) {
                const rapidjson::Value& prop = props[i];
                if (!prop.IsObject() || !prop.HasMember("name") || !prop.HasMember("data")) continue;
                const rapidjson::Value& namev = prop["name"];
                if (!namev.IsString()) continue;
                const rapidjson::Value& data = prop["data"];
                std::string pname = json_string(namev);
                try {
                    const PropertyInfo& pinfo = ci.getProperty(pname);
                    uint64_t id = pinfo.getId();
                    bool vec = pinfo.getCardinality() == PropertyInfo::VECTOR;
                    if (vec && !data.IsArray()) continue;
                    switch (pinfo.getType()) {
                    case PropertyInfo::REFERENCE:
                        if (vec)
                            for (const auto& e : data.GetArray()) deserialize_ref(client, pinfo, e, *oi, false);
                        else
                            deserialize_ref(client, pinfo, data, *oi, true);
                        break;
                    case PropertyInfo::STRING:
                        if (vec) {
                            for (const auto& e : data.GetArray())
                                if (e.IsString()) oi->addString(id, json_string(e));
                        } else if (data.IsString()) {
                            oi->setString(id, json_string(data));
                        }
                        break;
                    case PropertyInfo::INT64:
                        if (vec) {
                            for (const auto& e : data.GetArray())
                                if (e.IsInt64()) oi->addInt64(id, e.GetInt64());
                        } else if (data.IsInt64()) {
                            oi->setInt64(id, data.GetInt64());
                        }
                        break;
                    case PropertyInfo::UINT64:
                        if (vec) {
                            for (const auto& e : data.GetArray())
                                if (e.IsUint64()) oi->addUInt64(id, e.GetUint64());
                        } else if (data.IsUint64()) {
                            oi->setUInt64(id, data.GetUint64());
                        }
                        break;
                    case PropertyInfo::MAC:
                        if (vec) {
                            for (const auto& e : data.GetArray())
                                if (e.IsString()) oi->addMAC(id, modb::MAC(json_string(e)));
                        } else if (data.IsString()) {
                            oi->setMAC(id, modb::MAC(json_string(data)));
                        }
                        break;
                    case PropertyInfo::ENUM8:
                    case PropertyInfo::ENUM16:
                    case PropertyInfo::ENUM32:
                    case PropertyInfo::ENUM64:
                        if (vec)
                            for (const auto& e : data.GetArray()) deserialize_enum(client, pinfo, e, *oi, false);
                        else
                            deserialize_enum(client, pinfo, data, *oi, true);
                        break;
                    default: break;
                    }
                } catch (const std::out_of_range&) {
                    OF_LOG(8) << "Unknown property " << pname << " in class " << ci.getName();
                } catch (const std::invalid_argument&) {
                    OF_LOG(8) << "Invalid property " << pname << " in class " << ci.getName();
                }
            }
        }

        bool updated = client.putIfModified(ci.getId(), uri, oi);

        if (mo.HasMember("parent_uri") && mo.HasMember("parent_subject")) {
            const rapidjson::Value& puriv = mo["parent_uri"];
            const rapidjson::Value& psubjv = mo["parent_subject"];
            const rapidjson::Value& relv = mo.HasMember("parent_relation") ? mo["parent_relation"] : subjectv;
            if (puriv.IsString() && psubjv.IsString() && relv.IsString()) {
                try {
                    const ClassInfo& pci = store->getClassInfo(json_string(psubjv));
                    const PropertyInfo& pprop = pci.getProperty(json_string(relv));
                    URI puri(json_string(puriv));
                    client.get(pci.getId(), puri);
                    if (client.addChild(pci.getId(), puri, pprop.getId(), ci.getId(), uri) && notifs)
                        client.queueNotification(pci.getId(), puri, *notifs);
                } catch (const std::out_of_range&) {
                    OF_LOG(8) << "Could not resolve parent for " << uri;
                }
            }
        }

        if (replaceChildren) {
            boost::unordered_set<std::string> listed;
            if (mo.HasMember("children") && mo["children"].IsArray())
                for (const auto& c : mo["children"].GetArray())
                    if (c.IsString()) listed.insert(json_string(c));
            for (const auto& p : ci.getProperties()) {
                const PropertyInfo& pinfo = p.second;
                if (pinfo.getType() != PropertyInfo::COMPOSITE) continue;
                std::vector<URI> children;
                client.getChildren(ci.getId(), uri, pinfo.getId(), pinfo.getClassId(), children);
                for (const URI& child : children) {
                    if (listed.count(child.toString())) continue;
                    OF_LOG(8) << "Removing missing child " << child << " from updated parent " << uri;
                    try {
                        client.remove(pinfo.getClassId(), child, true, notifs);
                        if (notifs) {
                            (*notifs)[child] = pinfo.getClassId();
                            updated = true;
                        }
                    } catch (const std::out_of_range&) {
                    }
                }
            }
        }

        if (updated) {
            OF_LOG(6) << "Updated object " << uri;
            if (notifs) client.queueNotification(ci.getId(), uri, *notifs);
            if (listener) listener->remoteObjectUpdated(ci.getId(), uri);
        }
    } catch (const std::out_of_range&) {
        OF_LOG(8) << "Could not deserialize object of unknown class " << subject;
    }
}

}  // namespace internal
}  // namespace engine
}  // namespace opflex
