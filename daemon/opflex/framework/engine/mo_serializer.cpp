/*
 * Turns the JSON form of a managed object into an ObjectInstance and writes it through a
 * StoreClient. The subject selects the class, whose property table says how each JSON value is to
 * be read; a property that does not fit is skipped while the rest go on. Once stored, the object
 * is linked to its parent, children the JSON does not list are removed on request, and changes are
 * queued as notifications and passed to the listener. An object of unknown class is logged and
 * dropped whole.
 */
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

// The length is passed along so that text with an embedded zero byte is copied whole.
std::string json_string(const rapidjson::Value& v) { return std::string(v.GetString(), v.GetStringLength()); }

// A URI of a JSON string, its text copied once.
URI json_uri(const rapidjson::Value& v) {
    return URI(boost::make_shared<const std::string>(v.GetString(), v.GetStringLength()));
}

// The member name of an object, or null when absent: one walk of its members.
const rapidjson::Value* member(const rapidjson::Value& o, const char* name) {
    auto it = o.FindMember(name);
    return it == o.MemberEnd() ? nullptr : &it->value;
}

}  // namespace

// Both pointers are borrowed and never deleted here. The listener may be null; it is checked
// before use.
MOSerializer::MOSerializer(modb::ObjectStore* store_, Listener* listener_) : store(store_), listener(listener_) {}

MOSerializer::~MOSerializer() {}

// The subject gives the class of the target and has to be known to the store; the target itself is
// not looked up. The exception is caught here and not in the caller, so of three references in a
// vector with an unknown class in the second, the first and third are still added.
void MOSerializer::deserialize_ref(StoreClient&, const PropertyInfo& pinfo, const rapidjson::Value& v,
                                   ObjectInstance& oi, bool scalar) {
    if (!v.IsObject()) return;
    const rapidjson::Value* subject = member(v, "subject");
    const rapidjson::Value* ref_uri = member(v, "reference_uri");
    if (!subject || !ref_uri || !subject->IsString() || !ref_uri->IsString()) return;
    std::string subject_name = json_string(*subject);
    try {
        const ClassInfo& ci = store->getClassInfo(subject_name);
        URI uri = json_uri(*ref_uri);
        if (scalar)
            oi.setReference(pinfo.getId(), ci.getId(), uri);
        else
            oi.addReference(pinfo.getId(), ci.getId(), uri);
    } catch (const std::out_of_range&) {
        OF_LOG(8) << "Could not deserialize reference of unknown class " << subject_name;
    }
}

// The JSON carries the name of the enum value, which is stored as its 64-bit number. An unknown
// name is logged and adds nothing, leaving a scalar unset.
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
    if (!mo.IsObject()) return;
    const rapidjson::Value* uriv = member(mo, "uri");
    const rapidjson::Value* subjectv = member(mo, "subject");
    if (!uriv || !subjectv || !uriv->IsString() || !subjectv->IsString()) return;
    std::string subject = json_string(*subjectv);

    try {
        URI uri = json_uri(*uriv);
        const ClassInfo& ci = store->getClassInfo(subject);
        // Starts empty, so a property the JSON leaves out is not carried over from an earlier
        // instance.
        boost::shared_ptr<ObjectInstance> oi = boost::make_shared<ObjectInstance>(ci.getId());

        const rapidjson::Value* propsv = member(mo, "properties");
        if (propsv && propsv->IsArray()) {
            for (const auto& prop : propsv->GetArray()) {
                if (!prop.IsObject()) continue;
                const rapidjson::Value* namev = member(prop, "name");
                const rapidjson::Value* datav = member(prop, "data");
                if (!namev || !datav || !namev->IsString()) continue;
                const rapidjson::Value& data = *datav;
                std::string pname = json_string(*namev);
                // Each property has its own try, so a bad one does not cost the object its others.
                // An exception inside a vector ends that vector: elements added before it stay and
                // those after it are not read.
                try {
                    const PropertyInfo& pinfo = ci.getProperty(pname);
                    uint64_t id = pinfo.getId();
                    bool vec = pinfo.getCardinality() == PropertyInfo::VECTOR;
                    // A vector property needs an array, even for a single value; anything else is
                    // skipped without a log line.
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
                    // Values are not converted: -1, 1.5 or a number in quotes fails the check and
                    // is left out, in a vector without affecting its neighbours.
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
                    // The width makes no difference here, as deserialize_enum stores all four as
                    // 64-bit values.
                    case PropertyInfo::ENUM8:
                    case PropertyInfo::ENUM16:
                    case PropertyInfo::ENUM32:
                    case PropertyInfo::ENUM64:
                        if (vec)
                            for (const auto& e : data.GetArray()) deserialize_enum(client, pinfo, e, *oi, false);
                        else
                            deserialize_enum(client, pinfo, data, *oi, true);
                        break;
                    // Composite properties end here: children are objects of their own, and are
                    // handled after the store below.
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

        const rapidjson::Value* puriv = member(mo, "parent_uri");
        const rapidjson::Value* psubjv = member(mo, "parent_subject");
        if (puriv && psubjv) {
            const rapidjson::Value* relv = member(mo, "parent_relation");
            // Without a relation name the parent's property is taken to be named after this
            // object's class, so the subject serves as the property name.
            if (!relv) relv = subjectv;
            if (puriv->IsString() && psubjv->IsString() && relv->IsString()) {
                // A parent that cannot be resolved is only logged; the object stored above stays,
                // without the link. The parent's notification is queued only when addChild reports
                // a change.
                try {
                    const ClassInfo& pci = store->getClassInfo(json_string(*psubjv));
                    const PropertyInfo& pprop = pci.getProperty(json_string(*relv));
                    URI puri = json_uri(*puriv);
                    // addChild refuses (out_of_range) a parent not in the store.
                    if (client.addChild(pci.getId(), puri, pprop.getId(), ci.getId(), uri) && notifs)
                        client.queueNotification(pci.getId(), puri, *notifs);
                } catch (const std::out_of_range&) {
                    OF_LOG(8) << "Could not resolve parent for " << uri;
                }
            }
        }

        if (replaceChildren) {
            // An absent or malformed children member leaves this set empty, and then every child
            // is removed. With children a and b in the store and only a listed, b goes.
            boost::unordered_set<std::string> listed;
            const rapidjson::Value* childrenv = member(mo, "children");
            if (childrenv && childrenv->IsArray())
                for (const auto& c : childrenv->GetArray())
                    if (c.IsString()) listed.insert(json_string(c));
            for (const auto& p : ci.getProperties()) {
                const PropertyInfo& pinfo = p.second;
                // Only composite properties own their children; objects that are merely referenced
                // are left alone.
                if (pinfo.getType() != PropertyInfo::COMPOSITE) continue;
                std::vector<URI> children;
                client.getChildren(ci.getId(), uri, pinfo.getId(), pinfo.getClassId(), children);
                for (const URI& child : children) {
                    if (listed.count(child.toString())) continue;
                    OF_LOG(8) << "Removing missing child " << child << " from updated parent " << uri;
                    // A child that the store no longer knows is passed over, and the next one is
                    // tried.
                    try {
                        client.remove(pinfo.getClassId(), child, true, notifs);
                        // The removed child is recorded under its own class, and the parent then
                        // counts as updated. Without a notification map a removal does not set
                        // updated.
                        if (notifs) {
                            (*notifs)[child] = pinfo.getClassId();
                            updated = true;
                        }
                    } catch (const std::out_of_range&) {
                    }
                }
            }
        }

        // Comes last, so the listener is told after the parent link and the children are settled.
        // A new parent link alone does not count as an update of this object.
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
