// Reads a package's end records and scans its central directories; see end_records.h.
#include "end_records.h"

#include "saturating.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QFile>

namespace vorn::zip {

namespace {

// The records at the end of a package that tell where its central directory lies and how many entries
// it has. A reader looks for the end record in the last 64 KiB (its comment's longest length) plus the
// two fixed records' lengths, and follows a zip64 locator right before it to the zip64 end record.
constexpr std::string_view kEndRecordSignature("PK\x05\x06", 4);
constexpr std::string_view kZip64LocatorSignature("PK\x06\x07", 4);
constexpr std::string_view kZip64EndRecordSignature("PK\x06\x06", 4);
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kTailSize = 65535 + kEndRecordSize + kZip64LocatorSize;
// The short end record's fields that say "the zip64 end record holds the value".
constexpr std::uint64_t kShortCountMarker = 0xFFFF;
constexpr std::uint64_t kShortSizeMarker = 0xFFFFFFFF;

// A central directory record: its fixed part, and where its fields lie in it.
constexpr std::string_view kCentralSignature("PK\x01\x02", 4);
constexpr std::size_t kCentralRecordSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
// The zip64 extra field: the sizes and offset whose 32-bit fields are all ones, in that order.
constexpr std::uint16_t kZip64ExtraField = 0x0001;
// A central directory is read this much at a time: a record's variable part is at most 3 * 64 KiB.
constexpr std::size_t kDirectoryReadSize = 64 * 1024;

// What the zip library holds of a central directory once it has opened the package, at most: measured
// as the bytes it asks for (libzip 1.7), with room for the allocator's own overhead on each block.
// - For each entry, its records (entry, directory entry, name string, its slot): some 240 bytes are
//   asked for. Counted as kMaxLibraryBytesPerByte times the least an entry takes of a file, so that a
//   package of the least entries is just affordable.
constexpr std::uint64_t kLibraryBytesPerEntry = Extractor::kMaxLibraryBytesPerByte * Extractor::kMinEntrySize;
// - For each byte of a name, the name and, when it is not UTF-8, its conversion (up to 3 bytes each).
constexpr std::uint64_t kLibraryBytesPerNameByte = 4;
// - For a comment, a string record, its bytes and, while it is read, a copy of them.
constexpr std::uint64_t kLibraryBytesPerComment = 64;
constexpr std::uint64_t kLibraryBytesPerCommentByte = 2;
// - For each extra field, a record of its own (24 bytes asked for, a block of 32), and a copy of its
//   data (twice for the fields the library decodes, the UTF-8 names).
constexpr std::uint64_t kLibraryBytesPerExtraField = 40;
constexpr std::uint64_t kLibraryBytesPerExtraFieldByte = 2;

std::uint64_t littleEndian(const char* bytes, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

bool readAt(int fd, std::uint64_t offset, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t read = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return false;
        data += read;
        offset += static_cast<std::uint64_t>(read);
        size -= static_cast<std::size_t>(read);
    }
    return true;
}

// Reads a region of a file from its start to its end, a buffer at a time.
class RegionReader
{
public:
    RegionReader(int fd, std::uint64_t offset, std::uint64_t end, std::string* buffer)
        : m_fd(fd)
        , m_offset(offset)
        , m_end(end)
        , m_buffer(*buffer)
    {
        m_buffer.clear();
    }

    // The next `size` bytes, valid until the next call; null past the end.
    const char* next(std::size_t size)
    {
        if (m_used + size > m_buffer.size()) {
            m_buffer.erase(0, m_used);
            m_used = 0;
            const std::uint64_t left = m_end - m_offset;
            const std::size_t wanted = static_cast<std::size_t>(
                std::min<std::uint64_t>(left, std::max(size - m_buffer.size(), kDirectoryReadSize)));
            if (m_buffer.size() + wanted < size)
                return nullptr;
            const std::size_t had = m_buffer.size();
            m_buffer.resize(had + wanted);
            if (!readAt(m_fd, m_offset, m_buffer.data() + had, wanted))
                return nullptr;
            m_offset += wanted;
        }
        const char* bytes = m_buffer.data() + m_used;
        m_used += size;
        return bytes;
    }

private:
    const int m_fd;
    std::uint64_t m_offset;
    const std::uint64_t m_end;
    std::string& m_buffer;
    std::size_t m_used = 0;
};

// Where the central directory of one end record lies and how many entries it declares.
struct DirectoryPlace
{
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

// The bytes of the file that an entry's local header and data take at least, by its central record.
struct EntrySpan
{
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Reads the central directory at `place` record by record, as the zip library will, and adds what the
// library will hold of it to `records`; marks them overlapping when two entries share bytes. Stops at
// the first record that is not one, where the library stops too.
void scanDirectory(int fd, const DirectoryPlace& place, Extractor::EndRecords* records)
{
    const std::uint64_t end = std::min(records->fileSize, saturatedSum(place.offset, place.size));
    if (place.offset >= end)
        return;
    std::string buffer;
    RegionReader reader(fd, place.offset, end, &buffer);
    std::vector<EntrySpan> spans;
    spans.reserve(static_cast<std::size_t>(std::min(place.entries, (end - place.offset) / kCentralRecordSize)));
    std::uint64_t library = 0;
    for (std::uint64_t i = 0; i < place.entries; ++i) {
        const char* record = reader.next(kCentralRecordSize);
        if (!record || std::string_view(record, 4) != kCentralSignature)
            break;
        std::uint64_t compressedSize = littleEndian(record + 20, 4);
        // Read only for the zip64 extra field, where its value comes before those that are used.
        std::uint64_t size = littleEndian(record + 24, 4);
        const std::size_t nameLength = littleEndian(record + 28, 2);
        const std::size_t extraLength = littleEndian(record + 30, 2);
        const std::size_t commentLength = littleEndian(record + 32, 2);
        std::uint64_t offset = littleEndian(record + 42, 4);
        const char* variable = reader.next(nameLength + extraLength + commentLength);
        if (!variable)
            break;
        library += kLibraryBytesPerEntry + kLibraryBytesPerNameByte * nameLength;
        if (commentLength > 0)
            library += kLibraryBytesPerComment + kLibraryBytesPerCommentByte * commentLength;
        for (std::size_t at = nameLength; at + 4 <= nameLength + extraLength;) {
            const std::uint16_t id = static_cast<std::uint16_t>(littleEndian(variable + at, 2));
            const std::size_t fieldSize =
                std::min<std::size_t>(littleEndian(variable + at + 2, 2), nameLength + extraLength - at - 4);
            library += kLibraryBytesPerExtraField + kLibraryBytesPerExtraFieldByte * fieldSize;
            if (id == kZip64ExtraField) {
                const char* field = variable + at + 4;
                std::size_t used = 0;
                for (std::uint64_t* value : {&size, &compressedSize, &offset}) {
                    if (*value == kShortSizeMarker && used + 8 <= fieldSize) {
                        *value = littleEndian(field + used, 8);
                        used += 8;
                    }
                }
            }
            at += 4 + fieldSize;
        }
        // The least an entry takes: its local header with the same name, then its data.
        const std::uint64_t entryEnd =
            saturatedSum(offset, saturatedSum(kLocalHeaderSize + nameLength, compressedSize));
        spans.push_back({offset, entryEnd});
    }
    records->libraryBytes = saturatedSum(records->libraryBytes, library);
    std::sort(spans.begin(), spans.end(), [](const EntrySpan& a, const EntrySpan& b) { return a.begin < b.begin; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].begin < spans[i - 1].end)
            records->overlapping = true;
    }
}

} // namespace

int openPackage(const QString& fileName)
{
    return ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

std::optional<Extractor::EndRecords> endRecordsOf(int fd)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    Extractor::EndRecords records;
    records.fileSize = static_cast<std::uint64_t>(info.st_size);
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(records.fileSize, kTailSize));
    std::string tail(tailSize, '\0');
    if (!readAt(fd, records.fileSize - tailSize, tail.data(), tailSize))
        return std::nullopt;

    // Every end record a reader may take counts, whether or not it is the one it keeps in the end: the
    // reader reads the central directory of each.
    std::vector<DirectoryPlace> places;
    for (std::size_t at = tail.find(kEndRecordSignature); at != std::string::npos && tail.size() - at >= kEndRecordSize;
         at = tail.find(kEndRecordSignature, at + 1)) {
        const char* record = tail.data() + at;
        std::uint64_t entries = std::max(littleEndian(record + 8, 2), littleEndian(record + 10, 2));
        std::uint64_t size = littleEndian(record + 12, 4);
        std::uint64_t offset = littleEndian(record + 16, 4);
        if (at >= kZip64LocatorSize && tail.compare(at - kZip64LocatorSize, 4, kZip64LocatorSignature) == 0) {
            char zip64[kZip64EndRecordSize];
            const std::uint64_t zip64Offset = littleEndian(tail.data() + at - kZip64LocatorSize + 8, 8);
            if (readAt(fd, zip64Offset, zip64, sizeof zip64) &&
                std::string_view(zip64, 4) == kZip64EndRecordSignature) {
                // The short record's all-ones fields only say "see the zip64 record"; other values are
                // meant as they are, and the larger claim counts.
                entries = std::max({entries == kShortCountMarker ? 0 : entries, littleEndian(zip64 + 24, 8),
                                    littleEndian(zip64 + 32, 8)});
                size = std::max(size == kShortSizeMarker ? 0 : size, littleEndian(zip64 + 40, 8));
                offset = littleEndian(zip64 + 48, 8);
            }
        }
        records.entries = saturatedSum(records.entries, entries);
        records.declaredBytes =
            saturatedSum(records.declaredBytes, std::max(size, saturatedProduct(entries, Extractor::kMinEntrySize)));
        // The archive comment, which the library keeps too.
        records.libraryBytes = saturatedSum(records.libraryBytes, littleEndian(record + 20, 2));
        places.push_back({entries, size, offset});
    }
    // Directories that fit in the file together are read once each: the cost of the reading grows with
    // the file.
    if (records.fitTheFile()) {
        for (const DirectoryPlace& place : places)
            scanDirectory(fd, place, &records);
    }
    return records;
}

} // namespace vorn::zip
