#include <vorn/utils/crc16.h>

namespace vorn::utils {

std::uint16_t crc16(const void* data, std::size_t size, Crc16Type type)
{
    Crc16 crc(type);
    crc.process(std::string_view(static_cast<const char*>(data), size));
    return crc.checksum();
}

// Crc16Type::arc is the only variant so far.
Crc16::Crc16([[maybe_unused]] Crc16Type type) noexcept {}

void Crc16::process(std::string_view bytes) noexcept
{
    if (!bytes.empty())
        m_crc.process_bytes(bytes.data(), bytes.size());
}

} // namespace vorn::utils
