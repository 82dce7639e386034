#include <vorn/kit/json.h>

#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <vorn/kit/json_parser.h>
#include <vorn/testing/memory_count.h>
#include <vorn/testing/person_push.h>
#include <vorn/utils/mapped_block.h>

namespace vorn::kit::detail::json11 {
namespace {

using vorn::testing::MemoryCount;
using vorn::utils::InputBudget;
using vorn::utils::MappedBlock;

// The largest push or camera reply that the plugins read.
constexpr std::size_t kLargestInput = 16 * 1024 * 1024;

std::string nested(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(Json, ParsesValidTexts)
{
    struct Row
    {
        const char* name;
        std::string text;
        Json::Type type;
        std::string dump; // the value printed back
    };
    const Row rows[] = {
        {"null", "null", Json::NUL, "null"},
        {"integer", "42", Json::NUMBER, "42"},
        {"negative fraction", " -7.25 ", Json::NUMBER, "-7.25"},
        {"exponent", "1e3", Json::NUMBER, "1000"},
        {"large integer", "9007199254740993", Json::NUMBER, "9007199254740992"},
        {"true", "true", Json::BOOL, "true"},
        {"string with escapes", R"("a\"b\\c\n\u00e9\u0001")", Json::STRING, "\"a\\\"b\\\\c\\n\xC3\xA9\\u0001\""},
        {"invalid UTF-8 kept byte for byte", "\"\xFF\xFE\"", Json::STRING, "\"\xFF\xFE\""},
        {"empty array", "[]", Json::ARRAY, "[]"},
        {"array", "[1, \"x\", null, [false]]", Json::ARRAY, "[1,\"x\",null,[false]]"},
        {"object keys come sorted", R"({"b": 1, "a": {"d": [], "c": ""}})", Json::OBJECT,
         R"({"a":{"c":"","d":[]},"b":1})"},
        {"duplicate key, last wins", R"({"a": 1, "a": 2})", Json::OBJECT, R"({"a":2})"},
        {"nesting at the limit", nested(Json::kMaxNestingDepth), Json::ARRAY, nested(Json::kMaxNestingDepth)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error = "stale";
        const Json value = Json::parse(row.text, error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(value.type(), row.type);
        EXPECT_EQ(value.dump(), row.dump);
    }
}

TEST(Json, RefusesInvalidTextsWithAReason)
{
    struct Row
    {
        const char* name;
        std::string text;
        const char* expectedError; // a part of the error text
    };
    const Row rows[] = {
        {"empty", "", "offset 0"},
        {"blank", "   ", "offset"},
        {"bare word", "nul", "offset"},
        {"trailing comma", "[1,]", "offset 3"},
        {"comment", "{} // note", "offset 3"},
        {"second value", "{} {}", "offset 3"},
        {"unterminated string", "\"abc", "offset"},
        {"single quotes", "{'a': 1}", "offset 1"},
        {"missing colon", R"({"a" 1})", "offset"},
        {"control character in string", "\"a\x01\"", "offset"},
        {"nesting one past the limit", nested(Json::kMaxNestingDepth + 1), "nesting deeper than 64 levels"},
        {"deep nesting", nested(100000), "nesting deeper than 64 levels"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        const Json value = Json::parse(row.text, error);
        EXPECT_TRUE(value.is_null());
        EXPECT_NE(error.find(row.expectedError), std::string::npos) << error;
    }
}

TEST(Json, IntValueTruncatesAndSaturates)
{
    struct Row
    {
        const char* text;
        int expected;
    };
    const Row rows[] = {
        {"7.9", 7},
        {"-7.9", -7},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"1e300", INT_MAX},
        {"-1e300", INT_MIN},
        {"1e400", INT_MAX}, // beyond double: parsed as infinity
        {"18446744073709551615", INT_MAX},
        {"\"12\"", 0},
        {"true", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::string error;
        const Json value = Json::parse(row.text, error);
        ASSERT_EQ(error, "");
        EXPECT_EQ(value.int_value(), row.expected);
    }
    EXPECT_EQ(Json(std::numeric_limits<double>::quiet_NaN()).int_value(), 0);
    EXPECT_EQ(Json(std::numeric_limits<double>::infinity()).int_value(), INT_MAX);
    EXPECT_EQ(Json(-std::numeric_limits<double>::infinity()).int_value(), INT_MIN);
}

TEST(Json, AccessorsOfTheWrongKindGiveEmptyAnswers)
{
    const Json values[] = {Json(), Json(3.5), Json(true), Json("text"), Json(Json::array{1, 2})};
    for (const Json& value : values) {
        SCOPED_TRACE(value.dump());
        EXPECT_TRUE(value["key"].is_null());
        EXPECT_TRUE(value["key"]["deeper"].is_null());
        EXPECT_TRUE(value.object_items().empty());
    }
    const Json object = Json::object{{"a", Json::array{"x"}}, {"n", nullptr}};
    EXPECT_TRUE(object["missing"].is_null());
    EXPECT_TRUE(object["n"].is_null());
    EXPECT_TRUE(object[0].is_null());
    EXPECT_EQ(object["a"][0].string_value(), "x");
    EXPECT_TRUE(object["a"][1].is_null());
    EXPECT_EQ(object["a"].string_value(), "");
    EXPECT_EQ(object["a"].number_value(), 0.0);
    EXPECT_FALSE(object["a"].bool_value());
    EXPECT_TRUE(object.array_items().empty());
}

TEST(Json, BuildsAndPrintsValues)
{
    const Json body = Json::object{
        {"Duration", 1800},
        {"Address", "10.0.0.1"},
        {"Enabled", true},
        {"Ratio", 0.1},
        {"Types", Json::array{1, 2.5, nullptr, Json::object{}}},
        {"Text", "line\nbreak \"quoted\" \xE2\x80\xA8"},
    };
    EXPECT_EQ(body.dump(), R"({"Address":"10.0.0.1","Duration":1800,"Enabled":true,"Ratio":0.1,)"
                           R"("Text":"line\nbreak \"quoted\" \u2028","Types":[1,2.5,null,{}]})");
    EXPECT_EQ(Json(std::numeric_limits<double>::infinity()).dump(), "null");
    EXPECT_EQ(Json(static_cast<const char*>(nullptr)).dump(), "\"\"");

    // What is printed parses back to the same value.
    std::string error;
    EXPECT_EQ(Json::parse(body.dump(), error), body);
}

TEST(Json, ComparesByTypeThenValue)
{
    EXPECT_EQ(Json(1), Json(1.0));
    EXPECT_NE(Json(1), Json(true));
    EXPECT_NE(Json("1"), Json(1));
    EXPECT_EQ(Json(), Json(nullptr));
    EXPECT_EQ(Json(Json::object{{"a", 1}}), Json(Json::object{{"a", 1.0}}));
    EXPECT_NE(Json(Json::object{{"a", 1}}), Json(Json::object{{"b", 1}}));
    EXPECT_LT(Json(), Json(0));
    EXPECT_LT(Json(5), Json(false));
    EXPECT_LT(Json(1), Json(2));
    EXPECT_LT(Json("a"), Json("b"));
    EXPECT_LT(Json(Json::array{1}), Json(Json::array{1, 0}));
    EXPECT_GT(Json(Json::object{}), Json(Json::array{}));
    EXPECT_LE(Json(2), Json(2));
    EXPECT_GE(Json(3), Json(2));

    // Copies share the value.
    const Json original = Json::array{"shared"};
    const Json copy = original;
    EXPECT_EQ(original.array_items().data(), copy.array_items().data());
}

// `open`, then items that appendItem(text, index) appends, separated by commas, as many as fit in `size`
// bytes with `close`, then `close`.
template <class AppendItem>
std::string filled(std::size_t size, std::string_view open, AppendItem appendItem, std::string_view close)
{
    std::string text(open);
    text.reserve(size);
    for (std::size_t index = 0;; ++index) {
        const std::size_t before = text.size();
        if (index != 0)
            text += ',';
        appendItem(text, index);
        if (text.size() + close.size() > size) {
            text.resize(before);
            break;
        }
    }
    return text.append(close);
}

std::string repeated(std::size_t size, std::string_view open, std::string_view item, std::string_view close)
{
    return filled(
        size, open, [item](std::string& text, std::size_t) { text += item; }, close);
}

// A key of its own for each index, in letters and digits.
std::string distinctKey(std::size_t index)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string key;
    do {
        key += digits[index % 62];
        index /= 62;
    } while (index != 0);
    return key;
}

void appendDistinctMember(std::string& text, std::size_t index)
{
    text += '"' + distinctKey(index) + "\":0";
}

// The parse of `text` in steps of `work`, as a caller that serves others between them runs it; the number of
// steps it took in `steps`.
Json parseInSteps(std::string_view text, std::string& error, InputBudget& budget, std::size_t work,
                  std::size_t* steps = nullptr, std::span<ArrayCap> caps = {})
{
    JsonParser parser(text, budget, caps);
    std::size_t count = 1;
    while (!parser.step(work))
        ++count;
    if (steps)
        *steps = count;
    return parser.result(error);
}

// An object of `count` members with keys in an order of their own, and every third key given again further on
// with another value: the value that a reader must keep for each key is the last.
std::string objectWithRepeatedKeys(std::size_t count, std::map<std::string, int>* expected)
{
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
        // A stride prime to the count walks every index once, far from the order of the keys.
        const std::size_t index = (i * 7919) % count;
        const std::string key = "k" + distinctKey(index);
        text += (i ? ",\"" : "\"") + key + "\":" + std::to_string(i);
        (*expected)[key] = static_cast<int>(i);
        if (index % 3 == 0) {
            text += ",\"" + key + "\":" + std::to_string(count + i);
            (*expected)[key] = static_cast<int>(count + i);
        }
    }
    return text + "}";
}

// Containers of every size a reader handles in its own way: copied at their end, sorted at once, sorted in
// slices, in a block of their own. Each is read whole and by steps of a few bytes.
TEST(Json, ContainersOfEverySizeKeepTheirItemsInOrderAndTheLastOfEqualKeys)
{
    for (const std::size_t count : {1, 2, 16, 17, 100, 1023, 1024, 1025, 5000}) {
        SCOPED_TRACE(count);
        std::string items = "[";
        for (std::size_t i = 0; i < count; ++i)
            items += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
        items += "]";
        std::map<std::string, int> members;
        const std::string object = objectWithRepeatedKeys(count, &members);
        // The same object many times in a list: the sorts of many objects wait for their turn together.
        const std::string list = "[" + object + "," + object + "," + object + "]";

        for (const std::size_t work : {std::numeric_limits<std::size_t>::max(), std::size_t{97}}) {
            SCOPED_TRACE(work);
            std::string error;
            InputBudget budget = InputBudget::forInput(list.size() + items.size());
            const Json array = parseInSteps(items, error, budget, work);
            ASSERT_EQ(error, "");
            ASSERT_EQ(array.array_items().size(), count);
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(array[i].string_value(), std::to_string(i));

            const Json objects = parseInSteps(list, error, budget, work);
            ASSERT_EQ(error, "");
            ASSERT_EQ(objects.array_items().size(), 3u);
            for (const Json& parsed : objects.array_items()) {
                ASSERT_EQ(parsed.object_items().size(), members.size());
                auto expected = members.begin();
                for (const auto& [key, value] : parsed.object_items()) {
                    ASSERT_EQ(key, expected->first);
                    ASSERT_EQ(value.int_value(), expected->second);
                    ASSERT_EQ(parsed[expected->first].int_value(), expected->second); // looked up by key
                    ++expected;
                }
                EXPECT_TRUE(parsed["missing"].is_null());
            }
        }
    }
}

// A value copied out of a document keeps the document; the last handle gives its memory back: to the system,
// but for the reader's reserve of 16 MiB for the next documents.
TEST(Json, ADocumentGoesBackWithItsLastHandle)
{
    const std::string text = R"({"list":[)" +
                             repeated(8 * 1024 * 1024, "", R"({"name":"a text of some length","n":[1,2,3]})", "") +
                             R"(],"last":{"kept":"here"}})";
    JsonParser::releaseReserve();
    MappedBlock(1).reset(); // the thread of the kept pages runs: its start is the library's, no document's
    const std::size_t before = MappedBlock::libraryBytes();
    MemoryCount count;
    {
        std::string error;
        Json kept;
        {
            Json document = Json::parse(text, error);
            ASSERT_EQ(error, "");
            kept = document["last"];
            Json copy = document;
            document = Json();
            EXPECT_EQ(copy["list"][7]["n"][2].int_value(), 3);
        }
        EXPECT_GT(MappedBlock::libraryBytes(), before); // the document lives on in `kept`
        EXPECT_EQ(kept["kept"].string_value(), "here");
    }
    EXPECT_LE(MappedBlock::libraryBytes(), before + 16 * 1024 * 1024);
    JsonParser::releaseReserve();
    count.stop();
    EXPECT_EQ(MappedBlock::libraryBytes(), before);
    EXPECT_EQ(count.heldMappedBytes(), 0);
    EXPECT_EQ(count.heldHeapBytes(), 0);
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

// Steps of the parse give what one call gives, for every kind of text, and each step stops after about its
// work: a large text takes many steps, and so do the sorts of a large object after its text is read.
TEST(JsonParser, GivesWhatParseGivesInStepsOfBoundedWork)
{
    // A million members would pass the budget: a tenth of that, with texts for values.
    const std::string bigObject = filled(
        2 * 1024 * 1024, "{",
        [](std::string& text, std::size_t index) { text += '"' + distinctKey(index) + "\":\"a text of some length\""; },
        "}");
    const std::string tinyValues = repeated(2 * 1024 * 1024, "[", "0", "]");
    std::string longString = "\"";
    for (int i = 0; i < 40000; ++i)
        longString += "a\\/b\\u00e9";
    longString += "\"";
    const std::vector<std::string> texts = {
        "",
        " ",
        "nul",
        "[1,]",
        "{} {}",
        "\"abc",
        "[1, \"x\", null, [false]]",
        R"({"a": 1, "a": 2})",
        nested(Json::kMaxNestingDepth),
        nested(Json::kMaxNestingDepth + 1),
        "1e400",
        "-0.5 ",
        longString,
        bigObject,
        tinyValues,
        bigObject.substr(0, bigObject.size() / 2),
        // Past its budget: refused alike, at the same offset.
        repeated(8 * 1024 * 1024, "[", "[]", "]"),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        std::string expectedError;
        InputBudget expectedBudget = InputBudget::forInput(text.size());
        const Json expected = Json::parse(text, expectedError, expectedBudget);
        for (const std::size_t work : {std::size_t{1}, std::size_t{300}, JsonParser::kStepWork}) {
            SCOPED_TRACE(work);
            InputBudget budget = InputBudget::forInput(text.size());
            std::string error;
            std::size_t steps = 0;
            const Json value = parseInSteps(text, error, budget, work, &steps);
            EXPECT_EQ(error, expectedError);
            EXPECT_TRUE(value == expected);
            EXPECT_EQ(budget.peakBytes(), expectedBudget.peakBytes());
            if (expectedError.empty() && work == JsonParser::kStepWork) {
                EXPECT_GE(steps, text.size() / JsonParser::kStepWork);
            }
        }
    }

    // The 60 000 members of a large object are sorted in slices after its text: dozens of steps more.
    InputBudget budget = InputBudget::forInput(bigObject.size());
    std::string error;
    std::size_t steps = 0;
    EXPECT_TRUE(parseInSteps(bigObject, error, budget, JsonParser::kStepWork, &steps).is_object()) << error;
    EXPECT_GT(steps, bigObject.size() / JsonParser::kStepWork + 32);

    // A parser given up half way gives everything back, and its budget gets back what it charged.
    JsonParser::releaseReserve();
    const std::size_t before = MappedBlock::libraryBytes();
    InputBudget halfBudget = InputBudget::forInput(bigObject.size());
    {
        JsonParser parser(bigObject, halfBudget);
        for (int i = 0; i < 100; ++i)
            ASSERT_FALSE(parser.step());
        EXPECT_GT(MappedBlock::libraryBytes(), before);
    }
    EXPECT_EQ(halfBudget.bytes(), 0u);
    JsonParser::releaseReserve();
    EXPECT_EQ(MappedBlock::libraryBytes(), before);
}

// An escape across the place where a piece of the text ends (every 16 KiB) and a long run of the string after
// it: Boost.JSON, resumed inside the escape, wrote past its buffer. No piece ends inside an escape.
TEST(JsonParser, ReadsAnEscapeAcrossTheEndOfAPieceWhole)
{
    struct Row
    {
        const char* escape;
        std::string_view value;
    };
    const Row rows[] = {
        {R"(\u00e9)", "\xC3\xA9"}, {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"}, {R"(\")", "\""}, {R"(\\)", "\\"},
        {R"(\n)", "\n"},
    };
    for (const Row& row : rows) {
        const std::string escape = row.escape;
        for (std::size_t into = 1; into < escape.size(); ++into) {
            SCOPED_TRACE(escape + " cut after " + std::to_string(into));
            const std::string before(JsonParser::kStepWork - 1 - into, 'a');
            const std::string after(8000, 'b');
            const std::string text = '"' + before + escape + after + '"';
            for (const std::size_t work : {std::size_t{1}, std::numeric_limits<std::size_t>::max()}) {
                InputBudget budget = InputBudget::forInput(text.size());
                std::string error;
                const Json value = parseInSteps(text, error, budget, work);
                ASSERT_EQ(error, "");
                EXPECT_EQ(value.string_value(), before + std::string(row.value) + after);
            }
        }
    }
}

// A reader told the caps keeps the first items of the lists they name, in the order of the text, and counts
// them all; the items past a cap must still be JSON.
TEST(Json, CapsKeepTheFirstItemsOfTheListsTheyName)
{
    struct Row
    {
        const char* name;
        std::string text;
        std::string expected; //< the value kept, or the error
        std::size_t found;
    };
    const Row rows[] = {
        {"the lists of one cap share it", R"({"a":[1,2],"b":[3,4,5],"c":[6,7,8,9],"x":{"a":[10]}})",
         R"({"a":[1,2],"b":[3],"c":[6,7,8,9],"x":{"a":[]}})", 6},
        {"items of every kind past the cap",
         R"({"a":[{"k":[1]},"t",[2],{"skipped":{"deep":["\u00e9\/",1e400,null,true]}},"a long \"text\""]})",
         R"({"a":[{"k":[1]},"t",[2]]})", 5},
        {"a list under another key is not capped", R"([[1,2,3,4],{"b":0}])", "[[1,2,3,4],{\"b\":0}]", 0},
        {"an item past the cap that is no JSON", R"({"b":[1,2,3,{"x":tru}]})", "JSON parse error at offset 17", 4},
        {"a list past the cap in a list past the cap", R"({"a":[1,2,3,{"a":[4,5]}],"b":[6]})",
         R"({"a":[1,2,3],"b":[]})", 5},
    };
    const std::string_view keys[] = {"a", "b"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const std::size_t work : {std::numeric_limits<std::size_t>::max(), std::size_t{1}}) {
            ArrayCap caps[] = {{keys, 3}};
            InputBudget budget = InputBudget::forInput(row.text.size());
            std::string error;
            const Json value = parseInSteps(row.text, error, budget, work, nullptr, caps);
            if (value.is_null())
                EXPECT_EQ(error.substr(0, row.expected.size()), row.expected);
            else
                EXPECT_EQ(value.dump(), row.expected);
            EXPECT_EQ(caps[0].found, row.found);
        }
    }
}

struct CostRow
{
    const char* name;
    std::string (*make)();
    bool refused;
};

void PrintTo(const CostRow& row, std::ostream* out)
{
    *out << row.name;
}

// The worst documents of the largest size that a plugin reads: each row a test of its own, since each
// builds a tree of millions of values before it is stopped. The budget of 16 MiB is six times it plus
// 1 MiB: 101 711 872 bytes.
class JsonCost : public ::testing::TestWithParam<CostRow>
{
};

TEST_P(JsonCost, ADocumentIsReadWithinTheBudgetOfItsInputOrRefused)
{
    std::string text = GetParam().make();
    ASSERT_LE(text.size(), kLargestInput);
    text.resize(kLargestInput, ' ');
    std::string error;
    MemoryCount count;
    const Json value = Json::parse(text, error);
    count.stop();

    if (GetParam().refused) {
        EXPECT_TRUE(value.is_null());
        EXPECT_NE(error.find(": memory beyond its budget of 101711872 bytes"), std::string::npos) << error;
    } else {
        EXPECT_EQ(error, "");
    }
    // The cost: what the parse held at its peak, never more than its budget.
    EXPECT_LE(count.peakBytes(), 101'711'872u);
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

INSTANTIATE_TEST_SUITE_P(
    WorstDocuments, JsonCost,
    ::testing::Values(
        CostRow{"TinyValues", [] { return repeated(kLargestInput, R"({"a":[)", "0", "]}"); }, true},
        CostRow{"DistinctKeys", [] { return filled(kLargestInput, "{", appendDistinctMember, "}"); }, true},
        CostRow{"OneKeyRepeated", [] { return repeated(kLargestInput, "{", R"("a":0)", "}"); }, true},
        CostRow{"EmptyLists", [] { return repeated(kLargestInput, "[", "[]", "]"); }, true},
        // Numbers of any length cost no more than a short one.
        CostRow{"NumbersBeyondDouble", [] { return repeated(kLargestInput, "[", "1e99999999", "]"); }, false},
        CostRow{"OneString", [] { return "\"" + std::string(kLargestInput - 2, 's') + "\""; }, false}),
    [](const ::testing::TestParamInfo<CostRow>& info) { return std::string(info.param.name); });

// The figures of the factor as a user meets them: a text of tiny values refused at six times its size plus
// 1 MiB, whatever size it has.
TEST(Json, ATextOfTinyValuesIsRefusedAtSixTimesItsSizePlusOneMebibyte)
{
    struct Row
    {
        std::size_t size;
        const char* error;
    };
    const Row rows[] = {
        {1024 * 1024, "memory beyond its budget of 7340032 bytes"},
        {4 * 1024 * 1024, "memory beyond its budget of 26214400 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        std::string text = repeated(row.size, "[", "0", "]");
        text.resize(row.size, ' ');
        std::string error;
        EXPECT_TRUE(Json::parse(text, error).is_null());
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
}

TEST(Json, ChargesItsBudgetWhatItTakes)
{
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
    // Pictures in long strings with escapes (read in parts), keys of every length, one of them longer than
    // a chunk, objects large and small, lists of numbers and names.
    std::string picture;
    for (int i = 0; i < 20000; ++i)
        picture += "QUJD\\/RA==";
    const std::string object = R"({"ObjectID":17,"Attributes":{"Gender":1,"Age":"30-40","Glasses":false},)"
                               R"("Rect":{"Left":1200,"Top":50,"Right":1800,"Bottom":900},"Confidence":0.875,)"
                               R"("a key longer than fifteen characters":1,"Tags":["x","y",null]})";
    std::string longKeys;
    for (int i = 0; i < 3000; ++i)
        longKeys += ",\"key number " + std::to_string(i) + " with more than fifteen characters\":" + std::to_string(i);
    const std::string push = R"({"TimeStamp":1700000000,"Reference":"\/LAPI\/V1.0\/System\/Event\/Notification",)"
                             R"("ImageInfoList":[{"Index":1,"Data":")" +
                             picture + R"("}],")" + std::string(100'000, 'k') + R"(":"a key of its own block")" +
                             longKeys + R"(,"ObjInfo":{"FaceInfoList":)" + repeated(256 * 1024, "[", object, "]") +
                             "}}";

    // Two lists of 300 000 numbers: each grows its block to 8 MiB, which its end cuts to 6 MiB.
    const std::string lists = R"({"a":)" + repeated(2'400'000, "[", "1234567", "]") + R"(,"b":)" +
                              repeated(2'400'000, "[", "1234567", "]") + "}";

    struct Row
    {
        const char* name;
        std::string text;
        double mostPerTextByte; //< what the parse may charge at its peak for each byte of the text
    };
    const Row rows[] = {{"a push of every kind of text", push, 3.0},
                        {"a camera's dense push", vorn::testing::personPush(400), 4.0},
                        {"a large dense push", vorn::testing::personPush(10'000), 3.5},
                        {"large lists cut at their end", lists, 3.5}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InputBudget budget = InputBudget::forInput(row.text.size());
        std::string error;
        JsonParser::releaseReserve(); // every block fresh, seen by the count
        MemoryCount count;
        const Json value = Json::parse(row.text, error, budget);
        count.stop();
        ASSERT_EQ(error, "");
        // Beside what it charges, the parse takes only Boost.JSON's state of a few hundred bytes.
        EXPECT_GE(budget.peakBytes() + 1024, count.peakBytes());
        // It charges no more than it takes, and what it takes leaves little of its chunks unused: large
        // ordinary pushes stay far within their budget.
        EXPECT_LE(budget.peakBytes(), count.peakBytes() + 1024);
        EXPECT_LE(static_cast<double>(budget.peakBytes()), row.mostPerTextByte * static_cast<double>(row.text.size()));
        EXPECT_LE(budget.peakBytes(), budget.maxBytes());
        EXPECT_FALSE(budget.exceeded());
    }

    std::string error;
    const Json value = Json::parse(push, error);
    EXPECT_EQ(value["ObjInfo"]["FaceInfoList"][3]["Rect"]["Right"].int_value(), 1800);
    EXPECT_EQ(value["ImageInfoList"][0]["Data"].string_value().size(), 20000u * 9);
    EXPECT_EQ(value[std::string(100'000, 'k')].string_value(), "a key of its own block");
    EXPECT_EQ(value["key number 2999 with more than fifteen characters"].int_value(), 2999);
}

// A camera's documents take a few bytes for each byte of their text, far within their budget of six times it.
TEST(Json, ACamerasDensePushTakesAFewBytesForEachByteOfItsText)
{
    const std::string push = vorn::testing::personPush(400);
    std::string error;
    JsonParser::releaseReserve();
    MemoryCount count;
    const Json value = Json::parse(push, error);
    count.stop();
    ASSERT_EQ(error, "");
    EXPECT_EQ(value["StructureInfo"]["ObjInfo"]["PersonInfoList"].array_items().size(), 400u);
    EXPECT_EQ(value["StructureInfo"]["ObjInfo"]["PersonInfoList"][399]["AttributeInfo"]["Score"].int_value(), 87);
    EXPECT_LE(count.peakBytes(), 4 * push.size()) << "text " << push.size();
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

// Lists read under a cap: the items past it cost nothing, however many the text holds.
TEST(Json, ItemsPastACapCostNothing)
{
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
    const std::string person = R"({"PersonID":1,"AttributeInfo":{"Gender":1,"AgeRange":3},"Note":"some text"})";
    const std::string_view keys[] = {"PersonInfoList"};
    std::size_t cost[2] = {};
    const std::size_t sizes[2] = {64 * 1024, kLargestInput};
    for (int i = 0; i < 2; ++i) {
        const std::string text = repeated(sizes[i], R"({"PersonInfoList":[)", person, "]}");
        ArrayCap caps[] = {{keys, 100}};
        InputBudget budget = InputBudget::forInput(text.size());
        std::string error;
        JsonParser::releaseReserve();
        MemoryCount count;
        const Json value = Json::parse(text, error, budget, caps);
        count.stop();
        ASSERT_EQ(error, "");
        EXPECT_EQ(value["PersonInfoList"].array_items().size(), 100u);
        EXPECT_EQ(caps[0].found, (sizes[i] - 21) / (person.size() + 1));
        cost[i] = count.peakBytes();
    }
    // The same few kilobytes for 800 items as for 200 000 (Boost.JSON keeps its state between the pieces of
    // the larger text in a few bytes of its own).
    EXPECT_LE(cost[1], cost[0] + 1024);
}

// Worst inputs one after the other leave nothing behind but the reader's reserve of 16 MiB: each gives its
// memory back when its reading ends, with no walk of the heap.
TEST(Json, WorstInputsLeaveNothingBehindButTheReserve)
{
    const std::string tinyValues = repeated(kLargestInput, "[", "0", "]");
    const std::string distinctKeys = filled(kLargestInput, "{", appendDistinctMember, "}");
    JsonParser::releaseReserve();
    MappedBlock(1).reset(); // the thread of the kept pages runs: its start is the library's, no document's
    const std::size_t before = MappedBlock::libraryBytes();
    MemoryCount count;
    for (int i = 0; i < 2; ++i) {
        for (const std::string* text : {&tinyValues, &distinctKeys}) {
            std::string error;
            EXPECT_TRUE(Json::parse(*text, error).is_null());
            EXPECT_LE(MappedBlock::libraryBytes(), before + 16 * 1024 * 1024);
        }
    }
    EXPECT_GT(count.handedOutBytes(), 4 * 50'000'000u); // each read far before it was stopped
    JsonParser::releaseReserve();
    count.stop();
    EXPECT_EQ(MappedBlock::libraryBytes(), before);
    EXPECT_EQ(count.heldBytes(), 0);
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

TEST(Json, StopsAtItsBudgetOfMemory)
{
    const std::string text = R"({"list":[1,2,3,"a string long enough to need a block"],"key":{"x":true}})";
    InputBudget measured = InputBudget::unlimited();
    std::string error;
    Json::parse(text, error, measured);
    ASSERT_EQ(error, "");

    struct Row
    {
        const char* name;
        InputBudget budget;
        const char* expectedError;
    };
    const Row rows[] = {
        {"memory at the limit", InputBudget(measured.peakBytes()), ""},
        {"memory one short", InputBudget(measured.peakBytes() - 1), "memory beyond its budget of"},
    };
    for (Row row : rows) {
        SCOPED_TRACE(row.name);
        const Json value = Json::parse(text, error, row.budget);
        if (*row.expectedError == '\0') {
            EXPECT_EQ(error, "");
            EXPECT_EQ(value.dump(), Json::parse(text, error).dump());
        } else {
            EXPECT_TRUE(value.is_null());
            EXPECT_NE(error.find(row.expectedError), std::string::npos) << error;
            EXPECT_TRUE(row.budget.exceeded());
        }
    }

    // Parses that share a budget share its limit.
    InputBudget shared(measured.peakBytes() + measured.peakBytes() / 2);
    EXPECT_TRUE(Json::parse(text, error, shared).is_object());
    EXPECT_TRUE(Json::parse(text, error, shared).is_null());
    EXPECT_NE(error.find("memory beyond its budget"), std::string::npos) << error;
}

} // namespace
} // namespace vorn::kit::detail::json11
