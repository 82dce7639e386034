// vorn::testing::personPush: the text of a camera's dense structure push, for tests and benchmarks of what
// reading such a push costs: `persons` persons, each with a box, picture indexes and 20 attributes (those of
// the person table and a few that cameras add), pictures by URL and none in the push. Some 420 bytes a
// person.
#pragma once

#include <cstddef>
#include <string>

namespace vorn::testing {

inline std::string personPush(std::size_t persons)
{
    std::string list;
    for (std::size_t i = 0; i < persons; ++i) {
        list += (i ? "," : "") + std::string(R"({"PersonID":)") + std::to_string(1000 + i) +
                R"(,"SmallPicAttachIndex":1,"LargePicAttachIndex":2,"Position":"1200,2300;3400,6700",)"
                R"("AttributeInfo":{"Gender":1,"AgeRange":3,"SleevesLength":1,"CoatColor":2,"TrousersLength":2,)"
                R"("TrousersColor":5,"BodyToward":1,"ShoesTubeLength":1,"HairLength":2,"BagFlag":1,)"
                R"("UmbrellaFlag":0,"GlassesFlag":0,"MaskFlag":1,"HatFlag":0,"CoatTexture":3,"TrousersTexture":1,)"
                R"("ShoesColor":2,"Orientation":1,"Height":172,"Score":87}})";
    }
    return R"({"Reference":"\/LAPI\/V1.0\/System\/Event\/Notification\/Structure","TimeStamp":1700000000,)"
           R"("StructureInfo":{"ImageNum":0,"ImageInfoList":[],"ObjInfo":{"PersonNum":)" +
           std::to_string(persons) + R"(,"PersonInfoList":[)" + list + "]}}}";
}

} // namespace vorn::testing
