// Every table of the vocabulary is defined in this one unit, in the order in which they use each other
// (type ids, value maps, attribute tables, object types): C++ initialises the globals of one unit in the
// order of their definitions, so no table is ever read before it is built.
#include "object_types.h"

#include <array>
#include <charconv>
#include <utility>

#include <vorn/vms_server_plugins/utils/metadata_text.h>

#include "json_to_int.h"
#include "object.h"

namespace vorn::vms_server_plugins::analytics::uniview {

using vorn::kit::detail::json11::Json;

namespace {

// These are the SDK attribute types of the tables' third column, as AttributeDescriptor::type
// lists them.
constexpr int kNumber = 1;
constexpr int kBoolean = 2;
constexpr int kString = 3;

// Wraps its own copy of a code map. A value that jsonToInt() cannot read as an integer, or a code
// not in the map, gives no attribute: with kSpeedNames, 3 gives "Medium Speed" and 7 gives none.
AttributeConverter mapToString(std::map<int, std::string> codes)
{
    return [codes = std::move(codes)](const Json& value) -> std::optional<std::string> {
        const std::optional<int> code = jsonToInt(value);
        if (!code)
            return std::nullopt;
        const auto it = codes.find(*code);
        if (it == codes.end())
            return std::nullopt;
        return it->second;
    };
}

} // namespace

// number_value() yields 0 for a value that is not a JSON number, so a text, a missing value and a
// real 0 all give no attribute. For example, 36.5 becomes "36.500000".
std::optional<std::string> NumberToText::operator()(const Json& value) const
{
    const double number = value.number_value();
    if (number == 0)
        return std::nullopt;
    // Six decimals like printf's "%f", but never with the decimal comma of a process locale. The
    // largest double takes 309 digits before the point.
    std::array<char, 400> text;
    // std::to_chars with chars_format::fixed fails only when the text does not fit, and 400 bytes
    // hold the 309 integer digits, a sign, the point and six decimals.
    const auto [end, error] =
        std::to_chars(text.data(), text.data() + text.size(), number, std::chars_format::fixed, 6);
    if (error != std::errc())
        return std::nullopt;
    return std::string(text.data(), end);
}

// A value that is no JSON text reads as an empty view here, so it gives no attribute just like an
// empty text. Any other text goes through metadataText() with Object's type.
std::optional<std::string> NonEmptyText::operator()(const Json& value) const
{
    const std::string_view text = value.string_value();
    if (text.empty())
        return std::nullopt;
    return utils::metadataText(typeid(Object), text);
}

// Keeps every key and spells its flag: {{1, false}, {2, true}} becomes {1: "false", 2: "true"}.
std::map<int, std::string> boolMapToText(const std::map<int, bool>& values)
{
    std::map<int, std::string> result;
    for (const auto& [code, value] : values)
        result.emplace(code, value ? "true" : "false");
    return result;
}

// These are the server's type ids for three of the four types; the bike's id is written only in
// kObjectTypes.
const std::string kFaceTypeId = "vorn.uniview.Face";
const std::string kPersonTypeId = "vorn.uniview.Person";
const std::string kVehicleTypeId = "vorn.uniview.Vehicle";

// Code 18 is a second code for green; 10 to 17 have no name.
const std::map<int, std::string> kColorNames = {
    {0, "Black"},  {1, "White"}, {2, "Gray"},  {3, "Red"},    {4, "Blue"},   {5, "Yellow"},
    {6, "Orange"}, {7, "Brown"}, {8, "Green"}, {9, "Violet"}, {18, "Green"},
};

// Codes 1 to 9 are "Static" and the eight directions of movement.
const std::map<int, std::string> kDirectionNames = {
    {1, "Static"},  {2, "Up"},        {3, "Down"},     {4, "Left"},       {5, "Right"},
    {6, "Up Left"}, {7, "Down Left"}, {8, "Up Right"}, {9, "Down Right"},
};

// There are four speed classes; any other code gives no attribute.
const std::map<int, std::string> kSpeedNames = {{1, "Static"}, {2, "Slow"}, {3, "Medium Speed"}, {4, "Fast"}};

// The camera encodes flags in two ways: faces use 1 for false and 2 for true, while vehicles use 0
// and 1.
const std::map<int, std::string> kBoolFromOneTwo = boolMapToText({{1, false}, {2, true}});
const std::map<int, std::string> kBoolFromZeroOne = boolMapToText({{0, false}, {1, true}});

// Face codes start at 1, unlike the person table, and "Temperature" is a JSON number rather than a
// code.
const std::vector<AttributeDescriptor> kFaceAttributes = {
    {"Gender", "Gender", kString, mapToString({{1, "Man"}, {2, "Woman"}})},
    {"AgeRange", "Age", kString,
     mapToString({{1, "Child"}, {2, "Teenager"}, {3, "Adult"}, {4, "Middle-aged"}, {5, "Senior"}})},
    {"GlassFlag", "Glasses", kBoolean, mapToString(kBoolFromOneTwo)},
    {"GlassesStyle", "Glasses.Type", kString, mapToString({{1, "Transparent"}, {2, "Sunglasses"}, {99, "Other"}})},
    {"HairColor", "Hair Color", kString, mapToString(kColorNames)},
    {"MaskFlag", "Mask", kBoolean, mapToString(kBoolFromOneTwo)},
    {"HatFlag", "Hat", kBoolean, mapToString(kBoolFromOneTwo)},
    {"HatColor", "Hat.Color", kString, mapToString(kColorNames)},
    {"Temperature", "Temperature", kNumber, numberToText},
};

// "BagFlag" feeds two attributes: whether there is a bag (1 and 2 both mean one) and which kind.
const std::vector<AttributeDescriptor> kPersonAttributes = {
    {"Gender", "Gender", kString, mapToString({{0, "Woman"}, {1, "Man"}})},
    {"AgeRange", "Age", kString,
     mapToString({{0, "Child"}, {1, "Teenager"}, {2, "Adult"}, {3, "Middle-aged"}, {4, "Senior"}})},
    {"SleevesLength", "Top Clothing Length", kString, mapToString({{1, "Short"}, {2, "Long"}})},
    {"CoatColor", "Top Clothing Color", kString, mapToString(kColorNames)},
    {"TrousersLength", "Bottom Clothing Length", kString, mapToString({{1, "Short"}, {2, "Long"}})},
    {"TrousersColor", "Bottom Clothing Color", kString, mapToString(kColorNames)},
    {"BodyToward", "Body Direction", kString, mapToString({{1, "Front"}, {2, "Side"}, {3, "Back"}})},
    {"ShoesTubeLength", "Shoes Type", kString, mapToString({{1, "Boots"}, {2, "Short Boots"}})},
    {"HairLength", "Hair Length", kString, mapToString({{1, "Long"}, {2, "Short"}})},
    {"BagFlag", "Bag", kBoolean, mapToString(boolMapToText({{0, false}, {1, true}, {2, true}}))},
    {"BagFlag", "Bag.Type", kString, mapToString({{1, "Single Shoulder Bag"}, {2, "Backpack"}})},
};

// Vehicle flags are 0 or 1 and the brand is the camera's own text; a code outside a map adds no
// attribute.
const std::vector<AttributeDescriptor> kVehicleAttributes = {
    {"Color", "Color", kString, mapToString(kColorNames)},
    {"SpeedType", "Speed Type", kString, mapToString(kSpeedNames)},
    {"VehicleBrand", "Brand", kString, nonEmptyText},
    {"AimStatus", "Inspection Sticker", kBoolean, mapToString(kBoolFromZeroOne)},
    {"DriverSunVisorStatus", "Driver Sun Visor", kBoolean, mapToString(kBoolFromZeroOne)},
    {"CodriverSunVisorStatus", "Passenger Sun Visor", kBoolean, mapToString(kBoolFromZeroOne)},
    {"DriverSeatBeltStatus", "Driver Seat Belt", kBoolean, mapToString(kBoolFromZeroOne)},
    {"PassengerSeatBeltStatus", "Passenger Seat Belt", kBoolean, mapToString(kBoolFromZeroOne)},
    {"DriverMobileStatus", "Driver Using Mobile Phone", kBoolean, mapToString(kBoolFromZeroOne)},
    {"Pendant", "Pendant", kBoolean, mapToString(kBoolFromZeroOne)},
    {"ImageDirection", "Movement Direction", kString, mapToString(kDirectionNames)},
};

// Non-motor vehicle type 4 is a second code for a bicycle.
const std::vector<AttributeDescriptor> kBikeAttributes = {
    {"SpeedType", "Speed Type", kString, mapToString(kSpeedNames)},
    {"ImageDirection", "Movement Direction", kString, mapToString(kDirectionNames)},
    {"NonVehicleType", "Type", kString,
     mapToString({{1, "Bicycle"}, {2, "Tricycle"}, {3, "Motorcycle"}, {4, "Bicycle"}, {5, "Other"}})},
};

// The fields are listKey, countKey, typeId, attributeGroupKey, idKey and attributes, in that
// order. Vehicles keep their attributes under "VehicleAttributeInfo" and their id under "ID",
// faces keep their id under "FaceID", and the non-motor type's id is given here as text.
const std::vector<ObjectTypeDescriptor> kObjectTypes = {
    {"FaceInfoList", "FaceNum", kFaceTypeId, "AttributeInfo", "FaceID", &kFaceAttributes},
    {"PersonInfoList", "PersonNum", kPersonTypeId, "AttributeInfo", "PersonID", &kPersonAttributes},
    {"VehicleInfoList", "VehicleNum", kVehicleTypeId, "VehicleAttributeInfo", "ID", &kVehicleAttributes},
    {"NonMotorVehicleInfoList", "NonMotorVehicleNum", "vorn.uniview.Bike", "AttributeInfo", "ID", &kBikeAttributes},
};

} // namespace vorn::vms_server_plugins::analytics::uniview
