// vorn::utils::crc16: 16-bit cyclic redundancy checks over a byte range.
//
//     const std::uint16_t checksum = vorn::utils::crc16(payload.data(), payload.size());
//
//     Crc16 crc;                                   // the same check over bytes that come in parts
//     crc.process(first);
//     crc.process(second);
//     const bool sound = crc.checksum() == vorn::utils::crc16(whole);
//
// Crc16Type::arc (the default) is CRC-16/ARC: polynomial 0x8005 processed bit-reflected, initial value 0,
// no final XOR; its check value, the CRC of the nine bytes "123456789", is 0xBB3D.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/crc.hpp>

namespace vorn::utils {

enum class Crc16Type {
    arc,
};

// Reads exactly `size` bytes from `data`; `data` may be null when `size` is 0.
std::uint16_t crc16(const void* data, std::size_t size, Crc16Type type = Crc16Type::arc);

inline std::uint16_t crc16(std::string_view bytes, Crc16Type type = Crc16Type::arc)
{
    return crc16(bytes.data(), bytes.size(), type);
}

// crc16() over bytes given in parts, in their order: for a reader that checks a large input a part at a time.
class Crc16
{
public:
    explicit Crc16(Crc16Type type = Crc16Type::arc) noexcept;

    void process(std::string_view bytes) noexcept;
    // What crc16() gives for all the bytes processed so far.
    std::uint16_t checksum() const noexcept { return m_crc.checksum(); }

private:
    boost::crc_16_type m_crc;
};

} // namespace vorn::utils
