#include <vorn/zip/extractor.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QtCore/QFile>

#include <zip.h>

namespace vorn::zip {

namespace fs = std::filesystem;

namespace {

// One read of inflated data: large enough that the per-call cost of libzip and write() vanishes beside
// the copying, small enough to stay in the cache.
constexpr std::size_t kBufferSize = 256 * 1024;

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

// The file system's block when it tells none.
constexpr std::uint64_t kDefaultBlockSize = 4096;

constexpr mode_t kDefaultFileMode = 0644;
// Set-id and sticky bits from a package are never kept: an installed client must not gain privileges.
constexpr mode_t kPermissionBits = 0777;
// Nothing unpacked is writable by its group or others: another local user must not change a client
// that the launcher's user starts.
constexpr mode_t kInstalledBits = 0755;
constexpr mode_t kGroupOtherWrite = 0022;
// Folders stay writable and searchable by their owner, so the installation can be replaced and removed.
constexpr mode_t kOwnerAll = 0700;

struct ZipDiscard
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(m_fd, -1); }
    // Closes now and tells whether the close succeeded (a write error may only show here).
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0; }

private:
    int m_fd;
};

enum class EntryKind { directory, file, symlink };

// What extraction needs of one entry. The components are views of the zip library's name, which stays
// as it is while the archive is open; the vector is the caller's, kept from entry to entry, so that
// describing an entry allocates nothing once it has grown.
struct Entry
{
    zip_uint64_t index = 0;
    EntryKind kind = EntryKind::file;
    mode_t mode = 0; //< Permission bits; 0 when the package gives none.
    std::vector<std::string_view> components;

    // The folders above the entry, the entry itself left out.
    std::size_t parentCount() const { return components.empty() ? 0 : components.size() - 1; }
};

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Calls `component` for each component of a safe entry name, "." and empty ones left out; false when
// the name is unsafe (before any call for a name that is unsafe as a whole).
template <typename OnComponent>
bool forEachComponent(std::string_view name, OnComponent&& component)
{
    if (name.empty() || name.size() > Extractor::kMaxEntryNameLength)
        return false;
    if (isSeparator(name.front()))
        return false;
    // "C:x" is relative to the current folder of drive C on Windows: as unsafe as an absolute path.
    if (name.size() >= 2 && name[1] == ':')
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        // Windows drops trailing dots and blanks of a name, so "..." and ". ." are ".." there.
        if (part.find_first_not_of(". ") == std::string_view::npos)
            return false;
        component(part);
    }
    return true;
}

// Reads the entry at `index`: its kind, mode and components; the reason when it is unusable.
Extractor::Error describeEntry(zip_t* archive, zip_uint64_t index, Entry* entry)
{
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!name)
        return Extractor::Error::brokenZip;
    const std::string_view nameView(name);
    entry->components.clear();
    const bool safe = forEachComponent(nameView, [entry](std::string_view part) {
        // Counted past the limit only to know that it was passed: the vector never grows beyond it.
        if (entry->components.size() <= Extractor::kMaxEntryDepth)
            entry->components.push_back(part);
    });
    if (!safe)
        return Extractor::Error::unsafeEntry;
    if (entry->components.size() > Extractor::kMaxEntryDepth)
        return Extractor::Error::tooDeep;

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    mode_t unixMode = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
        unixMode = static_cast<mode_t>(attributes >> 16);
    }
    entry->index = index;
    if (isSeparator(nameView.back()) || S_ISDIR(unixMode))
        entry->kind = EntryKind::directory;
    else if (S_ISLNK(unixMode))
        entry->kind = EntryKind::symlink;
    else
        entry->kind = EntryKind::file;
    entry->mode = unixMode & kPermissionBits;

    // The target folder itself can be named ("./"), but only as a folder.
    if (entry->components.empty() && entry->kind != EntryKind::directory)
        return Extractor::Error::unsafeEntry;
    return Extractor::Error::ok;
}

// The size the package declares for an entry; 0 when it declares none.
zip_uint64_t declaredSize(zip_t* archive, zip_uint64_t index)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return 0;
    return stat.size;
}

std::uint64_t littleEndian(const char* bytes, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

std::uint64_t saturatedSum(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturatedProduct(std::uint64_t a, std::uint64_t b)
{
    return a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a ? std::numeric_limits<std::uint64_t>::max()
                                                                       : a * b;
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

// The package opened for reading. Without blocking: a path that is a FIFO nobody writes (put there after
// the caller looked at it, or a mistake) would hold the opening thread until a writer came. The package's
// type is checked on the open file (endRecordsOf), and reads of a regular file do not mind the flag.
int openPackage(const QString& fileName)
{
    return ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// The end records of the regular file open as `fd`, and what their directories hold; nullopt when it is
// none or cannot be read.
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

// The package open for reading, once its end records were found to fit in it; the reason when it cannot
// be read. The records and the zip library read one file, opened once.
Extractor::Error openArchive(const QString& fileName, ZipArchive* archive)
{
    FileDescriptor file(openPackage(fileName));
    if (file.get() < 0)
        return Extractor::Error::cannotOpenZip;
    const std::optional<Extractor::EndRecords> records = endRecordsOf(file.get());
    if (!records)
        return Extractor::Error::cannotOpenZip;
    if (!records->affordable())
        return Extractor::Error::tooManyEntries;
    if (records->overlapping)
        return Extractor::Error::overlappingEntries;
    int error = 0;
    archive->reset(zip_fdopen(file.get(), 0, &error));
    if (!*archive)
        return Extractor::Error::cannotOpenZip;
    file.release(); // The archive owns it now.
    return Extractor::Error::ok;
}

std::uint64_t roundUp(std::uint64_t size, std::uint64_t block)
{
    const std::uint64_t blocks = size / block + (size % block != 0 ? 1 : 0);
    return saturatedProduct(blocks, block);
}

// The block of the file system that `path`, or the nearest folder above it that exists, lies on.
std::uint64_t blockSizeOf(fs::path path)
{
    for (int level = 0; level < 4096 && !path.empty(); ++level) {
        struct statvfs info
        {
        };
        if (::statvfs(path.c_str(), &info) == 0)
            return info.f_frsize > 0 ? info.f_frsize : (info.f_bsize > 0 ? info.f_bsize : kDefaultBlockSize);
        if (errno != ENOENT || !path.has_relative_path())
            break;
        path = path.parent_path();
    }
    return kDefaultBlockSize;
}

// Makes `target` and the folders above it that are missing, none writable by group or others.
bool makeFolders(const fs::path& target)
{
    fs::path level;
    for (const fs::path& component : target) {
        level /= component;
        if (::mkdir(level.c_str(), kInstalledBits) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// An order-dependent hash of a path given as components: a link of the package is known by the hash of
// its path. Two paths that collide only make a link check stricter.
class PathHash
{
public:
    static constexpr std::uint64_t kRoot = 0x6a09e667f3bcc908ull;

    static std::uint64_t append(std::uint64_t path, std::string_view component)
    {
        std::uint64_t value = (path ^ std::hash<std::string_view>{}(component)) + 0x9e3779b97f4a7c15ull;
        value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
        value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
        return value ^ (value >> 31);
    }

    template <typename Components>
    static std::uint64_t of(const Components& components)
    {
        std::uint64_t value = kRoot;
        for (const std::string_view component : components)
            value = append(value, component);
        return value;
    }
};

// The folders from the target down to the folder an entry goes into, each held open. Going to the next
// entry's folder closes the levels it does not share with the current one and opens (or makes) only the
// levels it adds, so an extraction's folder work is the levels its entries add to each other, however
// deep they lie. No level is opened through a symbolic link: a link where a folder belongs fails.
class FolderWalk
{
public:
    explicit FolderWalk(Extractor::Work* work)
        : m_work(work)
    {}
    ~FolderWalk() { closeAll(); }
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // Opens the target and takes its group and other write bits away: what is unpacked into it only its
    // owner can change.
    bool openTarget(const fs::path& target)
    {
        closeAll();
        m_targetFd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_targetFd < 0)
            return false;
        struct stat info
        {
        };
        if (::fstat(m_targetFd, &info) != 0)
            return false;
        return (info.st_mode & kGroupOtherWrite) == 0 ||
               ::fchmod(m_targetFd, info.st_mode & 07777 & ~kGroupOtherWrite) == 0;
    }

    // Goes to the folder of the first `count` components of `entry`. With `make`, missing levels are
    // made, at most `*madeForEntry` up to kMaxFoldersPerEntry; without, a missing level fails.
    Extractor::Error enter(const Entry& entry, std::size_t count, bool make, std::size_t* madeForEntry)
    {
        std::size_t shared = 0;
        while (shared < count && shared < m_levels.size() && m_levels[shared].name == entry.components[shared])
            ++shared;
        closeFrom(shared);
        for (std::size_t level = shared; level < count; ++level) {
            const std::string_view component = entry.components[level];
            m_name.assign(component);
            ++m_work->folderSteps;
            int opened = ::openat(fd(), m_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (opened < 0 && errno == ENOENT && make) {
                if (*madeForEntry >= Extractor::kMaxFoldersPerEntry)
                    return Extractor::Error::tooManyFolders;
                if (::mkdirat(fd(), m_name.c_str(), kInstalledBits) != 0)
                    return Extractor::Error::cannotCreateDirectory;
                ++*madeForEntry;
                ++m_work->foldersMade;
                opened = ::openat(fd(), m_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (opened < 0)
                return Extractor::Error::cannotCreateDirectory;
            m_levels.push_back({std::string(component), opened});
        }
        return Extractor::Error::ok;
    }

    // The folder entered last.
    int fd() const { return m_levels.empty() ? m_targetFd : m_levels.back().fd; }

private:
    struct Level
    {
        std::string name;
        int fd = -1;
    };

    // Closes the levels below the first `depth`.
    void closeFrom(std::size_t depth)
    {
        while (m_levels.size() > depth) {
            ::close(m_levels.back().fd);
            m_levels.pop_back();
        }
    }

    void closeAll()
    {
        closeFrom(0);
        if (m_targetFd >= 0)
            ::close(std::exchange(m_targetFd, -1));
    }

    Extractor::Work* const m_work;
    int m_targetFd = -1;
    std::vector<Level> m_levels;
    // The component being entered, as a C string; kept so that its buffer is reused.
    std::string m_name;
};

// One extraction: checks every entry, then makes folders and files, then links, then sets folder modes.
// Each pass describes the entries again from the archive, so nothing per entry is kept but the links.
class Extraction
{
public:
    Extraction(zip_t* archive, zip_uint64_t count, fs::path target, std::atomic<qint64>* bytesExtracted,
               Extractor::Work* work)
        : m_archive(archive)
        , m_count(count)
        , m_target(std::move(target))
        , m_bytesExtracted(bytesExtracted)
        , m_walk(work)
    {}

    Extractor::Error run()
    {
        // Every name and link is checked before the first byte is written: an unsafe package leaves
        // nothing behind.
        if (const auto result = check(); result != Extractor::Error::ok)
            return result;

        if (!makeFolders(m_target) || !m_walk.openTarget(m_target))
            return Extractor::Error::cannotCreateDirectory;
        m_blockSize = blockSizeOf(m_target);

        // Folders and files first, links last: no file is ever written through a link of the package.
        const auto result = forEachEntry([this](const Entry& entry) {
            if (entry.kind == EntryKind::directory)
                return makeFoldersOf(entry, entry.components.size());
            if (entry.kind == EntryKind::file)
                return writeFile(entry);
            return Extractor::Error::ok;
        });
        if (result != Extractor::Error::ok)
            return result;
        for (std::size_t i = 0; i < m_links.size(); ++i) {
            if (const auto linked = makeLink(m_links[i]); linked != Extractor::Error::ok) {
                removeLinks(i);
                return linked;
            }
        }
        // Folder modes last: a read-only folder of the package must not stop the files that go into it.
        // A folder keeps what the umask left of kInstalledBits when it was made, and the package's bits
        // can only take more away.
        return forEachEntry([this](const Entry& entry) {
            std::size_t made = 0;
            struct stat info
            {
            };
            if (entry.kind == EntryKind::directory && entry.mode != 0 &&
                m_walk.enter(entry, entry.components.size(), /*make*/ false, &made) == Extractor::Error::ok &&
                ::fstat(m_walk.fd(), &info) == 0) {
                ::fchmod(m_walk.fd(), ((entry.mode & info.st_mode) | kOwnerAll) & kInstalledBits);
            }
            return Extractor::Error::ok;
        });
    }

private:
    // Goes to the folder of the first `count` components of `entry`, making the missing ones; each
    // folder made counts a block as taken.
    Extractor::Error makeFoldersOf(const Entry& entry, std::size_t count)
    {
        std::size_t made = 0;
        const auto result = m_walk.enter(entry, count, /*make*/ true, &made);
        addTaken(saturatedProduct(made, m_blockSize));
        return result;
    }

    void addTaken(std::uint64_t bytes)
    {
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
        m_bytesExtracted->fetch_add(static_cast<qint64>(std::min(bytes, kMax)), std::memory_order_relaxed);
    }

    // Calls `action` with each entry in the package's order, until one fails.
    template <typename Action>
    Extractor::Error forEachEntry(Action&& action)
    {
        for (zip_uint64_t index = 0; index < m_count; ++index) {
            if (const auto result = describeEntry(m_archive, index, &m_entry); result != Extractor::Error::ok)
                return result;
            if (const auto result = action(m_entry); result != Extractor::Error::ok)
                return result;
        }
        return Extractor::Error::ok;
    }

    Extractor::Error describe(zip_uint64_t index) { return describeEntry(m_archive, index, &m_entry); }

    // Names, depths and the paths the target folder leaves room for; then the links, once all of them
    // are known.
    Extractor::Error check()
    {
        // Longer paths could be written through open folders, but not removed again by path.
        const std::size_t room = PATH_MAX - 1 - std::min<std::size_t>(m_target.native().size() + 1, PATH_MAX - 1);
        const auto result = forEachEntry([this, room](const Entry& entry) {
            std::size_t length = 0;
            for (const std::string_view component : entry.components)
                length += component.size() + 1;
            if (length > room + 1)
                return Extractor::Error::unsafeEntry;
            if (entry.kind == EntryKind::symlink) {
                m_links.push_back(entry.index);
                m_linkPaths.push_back(PathHash::of(entry.components));
            }
            return Extractor::Error::ok;
        });
        if (result != Extractor::Error::ok)
            return result;
        std::sort(m_linkPaths.begin(), m_linkPaths.end());
        for (const zip_uint64_t index : m_links) {
            if (const auto checked = checkLink(index); checked != Extractor::Error::ok)
                return checked;
        }
        return Extractor::Error::ok;
    }

    bool isLink(std::uint64_t pathHash) const
    {
        return std::binary_search(m_linkPaths.begin(), m_linkPaths.end(), pathHash);
    }

    // Read from the link's folder, its target stays inside: each ".." leaves a folder that is no link of
    // the package (where a link leads, ".." leads to that place's parent), and never the target itself.
    // Levels after a link only descend, into what lies inside by the same check of every other link.
    Extractor::Error checkLink(zip_uint64_t index)
    {
        if (const auto result = describe(index); result != Extractor::Error::ok)
            return result;
        if (const auto result = readLinkTarget(index, &m_linkTarget); result != Extractor::Error::ok)
            return result;
        const std::string& target = m_linkTarget;
        // Absolute targets and Windows separators are refused outright; a NUL would cut the target short.
        if (target.front() == '/' || target.find('\\') != std::string::npos || target.find('\0') != std::string::npos ||
            (target.size() >= 2 && target[1] == ':')) {
            return Extractor::Error::unsafeEntry;
        }
        m_position.assign(1, PathHash::kRoot);
        for (std::size_t level = 0; level < m_entry.parentCount(); ++level)
            m_position.push_back(PathHash::append(m_position.back(), m_entry.components[level]));
        bool throughLink = false;
        for (std::size_t start = 0; start <= target.size();) {
            const std::size_t end = std::min(target.find('/', start), target.size());
            const std::string_view part = std::string_view(target).substr(start, end - start);
            start = end + 1;
            if (part.empty() || part == ".")
                continue;
            if (part == "..") {
                if (throughLink || m_position.size() == 1)
                    return Extractor::Error::unsafeEntry;
                m_position.pop_back();
                continue;
            }
            if (!throughLink) {
                m_position.push_back(PathHash::append(m_position.back(), part));
                throughLink = isLink(m_position.back());
            }
        }
        return Extractor::Error::ok;
    }

    Extractor::Error writeFile(const Entry& entry)
    {
        if (const auto result = makeFoldersOf(entry, entry.parentCount()); result != Extractor::Error::ok)
            return result;

        // The free space was reserved for the sizes the package declares: an entry that unpacks to more
        // stops here, before its surplus is written. Each read asks for at most one byte past what is
        // left, so the surplus is not even unpacked.
        const zip_uint64_t declared = declaredSize(m_archive, entry.index);
        ZipFile source(zip_fopen_index(m_archive, entry.index, 0));
        if (!source)
            return Extractor::Error::brokenZip;
        // Made with what the umask leaves of the package's bits, none for group or others to write.
        const mode_t mode = (entry.mode != 0 ? entry.mode : kDefaultFileMode) & kInstalledBits;
        m_name.assign(entry.components.back());
        FileDescriptor file(
            ::openat(m_walk.fd(), m_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file.get() < 0)
            return Extractor::Error::cannotWriteFile;

        if (m_buffer.empty())
            m_buffer.resize(kBufferSize);
        zip_uint64_t left = declared;
        for (;;) {
            const zip_uint64_t wanted = std::min<zip_uint64_t>(m_buffer.size(), left + 1);
            const zip_int64_t read = zip_fread(source.get(), m_buffer.data(), wanted);
            if (read < 0)
                return Extractor::Error::brokenZip;
            if (read == 0)
                break;
            if (static_cast<zip_uint64_t>(read) > left)
                return Extractor::Error::sizeMismatch;
            left -= static_cast<zip_uint64_t>(read);
            if (!writeAll(file.get(), m_buffer.data(), static_cast<std::size_t>(read)))
                return Extractor::Error::cannotWriteFile;
            addTaken(static_cast<std::uint64_t>(read));
        }
        // A file of an earlier entry of the same name keeps its mode: it may only lose bits.
        struct stat info
        {
        };
        if (::fstat(file.get(), &info) != 0 ||
            ((info.st_mode & 07777 & ~mode) != 0 && ::fchmod(file.get(), info.st_mode & 07777 & mode) != 0)) {
            return Extractor::Error::cannotWriteFile;
        }
        if (!file.close())
            return Extractor::Error::cannotWriteFile;
        const std::uint64_t written = declared - left;
        addTaken(roundUp(written, m_blockSize) - written);
        return Extractor::Error::ok;
    }

    static bool writeAll(int fd, const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t written = ::write(fd, data, size);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    Extractor::Error readLinkTarget(zip_uint64_t index, std::string* target)
    {
        const zip_uint64_t size = declaredSize(m_archive, index);
        if (size == 0 || size > Extractor::kMaxLinkTargetLength)
            return Extractor::Error::unsafeEntry;
        ZipFile source(zip_fopen_index(m_archive, index, 0));
        if (!source)
            return Extractor::Error::brokenZip;
        target->resize(static_cast<std::size_t>(size));
        std::size_t filled = 0;
        while (filled < target->size()) {
            const zip_int64_t read = zip_fread(source.get(), target->data() + filled, target->size() - filled);
            if (read <= 0)
                return Extractor::Error::brokenZip;
            filled += static_cast<std::size_t>(read);
        }
        return Extractor::Error::ok;
    }

    Extractor::Error makeLink(zip_uint64_t index)
    {
        if (const auto result = describe(index); result != Extractor::Error::ok)
            return result;
        if (const auto result = readLinkTarget(index, &m_linkTarget); result != Extractor::Error::ok)
            return result;
        if (const auto result = makeFoldersOf(m_entry, m_entry.parentCount()); result != Extractor::Error::ok)
            return result;
        m_name.assign(m_entry.components.back());
        if (::symlinkat(m_linkTarget.c_str(), m_walk.fd(), m_name.c_str()) != 0)
            return Extractor::Error::cannotWriteFile;
        addTaken(roundUp(m_linkTarget.size(), m_blockSize));
        return Extractor::Error::ok;
    }

    // Removes the first `count` links, those made so far.
    void removeLinks(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t made = 0;
            if (describe(m_links[i]) == Extractor::Error::ok &&
                m_walk.enter(m_entry, m_entry.parentCount(), /*make*/ false, &made) == Extractor::Error::ok) {
                m_name.assign(m_entry.components.back());
                ::unlinkat(m_walk.fd(), m_name.c_str(), 0);
            }
        }
    }

    zip_t* const m_archive;
    const zip_uint64_t m_count;
    const fs::path m_target;
    std::atomic<qint64>* const m_bytesExtracted;
    FolderWalk m_walk;
    std::uint64_t m_blockSize = kDefaultBlockSize;
    std::vector<char> m_buffer;
    // The entry being worked on, the last component of a path as a C string, a link's target and the
    // levels of where it leads: kept so that their buffers are reused.
    Entry m_entry;
    std::string m_name;
    std::string m_linkTarget;
    std::vector<std::uint64_t> m_position;
    // The links by entry index, in the package's order, and the hashes of their paths, sorted.
    std::vector<zip_uint64_t> m_links;
    std::vector<std::uint64_t> m_linkPaths;
};

} // namespace

Extractor::Extractor(QString zipFileName, QString targetDir)
    : m_zipFileName(std::move(zipFileName))
    , m_targetDir(std::move(targetDir))
{}

Extractor::~Extractor() = default;

Extractor::DiskUse Extractor::estimateDiskUse() const
{
    ZipArchive archive;
    if (openArchive(m_zipFileName, &archive) != Error::ok)
        return {};
    const std::uint64_t block = blockSizeOf(fs::path(QFile::encodeName(m_targetDir).toStdString()));
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // The folders an entry makes are, at most, the levels it does not share with the entry before it:
    // the first entry of each folder counts it. Counts saturate rather than wrap, so that a lying
    // package asks for too much.
    DiskUse use;
    Entry entry;
    std::vector<std::string_view> previous;
    for (zip_int64_t index = 0; index < count; ++index) {
        if (describeEntry(archive.get(), static_cast<zip_uint64_t>(index), &entry) != Error::ok)
            continue; // Refuses the package before anything is written.
        const std::size_t levels = entry.kind == EntryKind::directory ? entry.components.size() : entry.parentCount();
        std::size_t shared = 0;
        while (shared < levels && shared < previous.size() && previous[shared] == entry.components[shared])
            ++shared;
        const std::uint64_t folders = std::min(levels - shared, kMaxFoldersPerEntry);
        use.inodes = saturatedSum(use.inodes, folders);
        use.bytes = saturatedSum(use.bytes, saturatedProduct(folders, block));
        previous.assign(entry.components.begin(), entry.components.begin() + static_cast<std::ptrdiff_t>(levels));
        if (entry.kind != EntryKind::directory) {
            use.inodes = saturatedSum(use.inodes, 1);
            use.bytes = saturatedSum(use.bytes, roundUp(declaredSize(archive.get(), entry.index), block));
        }
    }
    return use;
}

qint64 Extractor::estimateUnpackedSize() const
{
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
    return static_cast<qint64>(std::min(estimateDiskUse().bytes, kMax));
}

Extractor::Error Extractor::extractZip()
{
    m_bytesExtracted.store(0, std::memory_order_relaxed);
    m_work = {};
    ZipArchive archive;
    if (const Error opened = openArchive(m_zipFileName, &archive); opened != Error::ok)
        return opened;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0)
        return Error::brokenZip;
    Extraction extraction(archive.get(), static_cast<zip_uint64_t>(count),
                          fs::path(QFile::encodeName(m_targetDir).toStdString()), &m_bytesExtracted, &m_work);
    return extraction.run();
}

bool Extractor::splitEntryName(std::string_view name, std::vector<std::string>* components)
{
    components->clear();
    const bool safe =
        forEachComponent(name, [components](std::string_view component) { components->emplace_back(component); });
    if (!safe)
        components->clear();
    return safe;
}

std::optional<Extractor::EndRecords> Extractor::readEndRecords(const QString& zipFileName)
{
    const FileDescriptor file(openPackage(zipFileName));
    if (file.get() < 0)
        return std::nullopt;
    return endRecordsOf(file.get());
}

QString toString(Extractor::Error error)
{
    switch (error) {
    case Extractor::Error::ok:
        return QStringLiteral("ok");
    case Extractor::Error::cannotOpenZip:
        return QStringLiteral("cannotOpenZip");
    case Extractor::Error::brokenZip:
        return QStringLiteral("brokenZip");
    case Extractor::Error::unsafeEntry:
        return QStringLiteral("unsafeEntry");
    case Extractor::Error::cannotCreateDirectory:
        return QStringLiteral("cannotCreateDirectory");
    case Extractor::Error::cannotWriteFile:
        return QStringLiteral("cannotWriteFile");
    case Extractor::Error::tooManyEntries:
        return QStringLiteral("tooManyEntries");
    case Extractor::Error::sizeMismatch:
        return QStringLiteral("sizeMismatch");
    case Extractor::Error::tooDeep:
        return QStringLiteral("tooDeep");
    case Extractor::Error::tooManyFolders:
        return QStringLiteral("tooManyFolders");
    case Extractor::Error::overlappingEntries:
        return QStringLiteral("overlappingEntries");
    }
    return QString::number(static_cast<int>(error));
}

} // namespace vorn::zip
