// vorn::vms::api::analytics::ObjectType: an object type of a manifest's type library, with its flag
// enum ObjectTypeFlag ("hiddenDerivedType" marks a type that specialises a base type without being
// shown beside it).
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <QtCore/QFlags>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <vorn/vms/api/analytics/attribute_description.h>
#include <vorn/vms/api/analytics/type_flag_names.h>

class VnJsonContext;

namespace vorn::vms::api::analytics {

enum class ObjectTypeFlag {
    noFlags = 0,
    hidden = 1 << 0,
    nonIndexable = 1 << 1,
    liveOnly = 1 << 2,
    hiddenDerivedType = 1 << 3,
};
Q_DECLARE_FLAGS(ObjectTypeFlags, ObjectTypeFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(ObjectTypeFlags)

/** The name table of the flag-text conversions: the empty name comes first for 0 (typeFlagNames). */
constexpr auto flagNames(ObjectTypeFlag)
{
    return typeFlagNames<ObjectTypeFlag>({{ObjectTypeFlag::hidden, "hidden"},
                                          {ObjectTypeFlag::nonIndexable, "nonIndexable"},
                                          {ObjectTypeFlag::liveOnly, "liveOnly"},
                                          {ObjectTypeFlag::hiddenDerivedType, "hiddenDerivedType"}});
}

struct ObjectType
{
    QString id;
    QString name;
    QString icon;
    std::optional<QString> base;
    std::vector<QString> omittedBaseAttributes;
    std::vector<AttributeDescription> attributes;
    ObjectTypeFlags flags;
    QString provider;
};

/** Keys "id", "name", "icon", "base", "omittedBaseAttributes", "attributes", "flags", "provider". */
bool deserialize(VnJsonContext* ctx, const QJsonValue& value, ObjectType* target);
void serialize(VnJsonContext* ctx, const ObjectType& value, QJsonValue* target);

} // namespace vorn::vms::api::analytics
