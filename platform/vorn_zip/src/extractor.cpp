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

constexpr mode_t kDefaultFileMode = 0644;
// Set-id and sticky bits from a package are never kept: an installed client must not gain privileges.
constexpr mode_t kPermissionBits = 0777;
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

// The end records of the regular file open as `fd`; nullopt when it is none or cannot be read.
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
    for (std::size_t at = tail.find(kEndRecordSignature); at != std::string::npos && tail.size() - at >= kEndRecordSize;
         at = tail.find(kEndRecordSignature, at + 1)) {
        const char* record = tail.data() + at;
        std::uint64_t entries = std::max(littleEndian(record + 8, 2), littleEndian(record + 10, 2));
        std::uint64_t size = littleEndian(record + 12, 4);
        if (at >= kZip64LocatorSize && tail.compare(at - kZip64LocatorSize, 4, kZip64LocatorSignature) == 0) {
            char zip64[kZip64EndRecordSize];
            const std::uint64_t offset = littleEndian(tail.data() + at - kZip64LocatorSize + 8, 8);
            if (readAt(fd, offset, zip64, sizeof zip64) && std::string_view(zip64, 4) == kZip64EndRecordSignature) {
                // The short record's all-ones fields only say "see the zip64 record"; other values are
                // meant as they are, and the larger claim counts.
                entries = std::max({entries == kShortCountMarker ? 0 : entries, littleEndian(zip64 + 24, 8),
                                    littleEndian(zip64 + 32, 8)});
                size = std::max(size == kShortSizeMarker ? 0 : size, littleEndian(zip64 + 40, 8));
            }
        }
        records.entries = saturatedSum(records.entries, entries);
        records.declaredBytes =
            saturatedSum(records.declaredBytes, std::max(size, saturatedProduct(entries, Extractor::kMinEntrySize)));
    }
    return records;
}

// The package open for reading, once its end records were found to fit in it; the reason when it cannot
// be read. The records and the zip library read one file, opened once.
Extractor::Error openArchive(const QString& fileName, ZipArchive* archive)
{
    FileDescriptor file(::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return Extractor::Error::cannotOpenZip;
    const std::optional<Extractor::EndRecords> records = endRecordsOf(file.get());
    if (!records)
        return Extractor::Error::cannotOpenZip;
    if (!records->fitTheFile())
        return Extractor::Error::tooManyEntries;
    int error = 0;
    archive->reset(zip_fdopen(file.get(), 0, &error));
    if (!*archive)
        return Extractor::Error::cannotOpenZip;
    file.release(); // The archive owns it now.
    return Extractor::Error::ok;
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

    bool openTarget(const fs::path& target)
    {
        closeAll();
        m_targetFd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return m_targetFd >= 0;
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
                if (::mkdirat(fd(), m_name.c_str(), 0777) != 0)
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

        std::error_code error;
        fs::create_directories(m_target, error);
        if (error || !m_walk.openTarget(m_target))
            return Extractor::Error::cannotCreateDirectory;

        // Folders and files first, links last: no file is ever written through a link of the package.
        const auto result = forEachEntry([this](const Entry& entry) {
            std::size_t made = 0;
            if (entry.kind == EntryKind::directory)
                return m_walk.enter(entry, entry.components.size(), /*make*/ true, &made);
            if (entry.kind == EntryKind::file)
                return writeFile(entry, &made);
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
        return forEachEntry([this](const Entry& entry) {
            std::size_t made = 0;
            if (entry.kind == EntryKind::directory && entry.mode != 0 &&
                m_walk.enter(entry, entry.components.size(), /*make*/ false, &made) == Extractor::Error::ok) {
                ::fchmod(m_walk.fd(), entry.mode | kOwnerAll);
            }
            return Extractor::Error::ok;
        });
    }

private:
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

    Extractor::Error writeFile(const Entry& entry, std::size_t* made)
    {
        if (const auto result = m_walk.enter(entry, entry.parentCount(), /*make*/ true, made);
            result != Extractor::Error::ok) {
            return result;
        }

        // The free space was reserved for the sizes the package declares: an entry that unpacks to more
        // stops here, before its surplus is written. Each read asks for at most one byte past what is
        // left, so the surplus is not even unpacked.
        const zip_uint64_t declared = declaredSize(m_archive, entry.index);
        ZipFile source(zip_fopen_index(m_archive, entry.index, 0));
        if (!source)
            return Extractor::Error::brokenZip;
        const mode_t mode = entry.mode != 0 ? entry.mode : kDefaultFileMode;
        m_name.assign(entry.components.back());
        FileDescriptor file(
            ::openat(m_walk.fd(), m_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file.get() < 0)
            return Extractor::Error::cannotWriteFile;

        if (m_buffer.empty())
            m_buffer.resize(kBufferSize);
        for (zip_uint64_t left = declared;;) {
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
            m_bytesExtracted->fetch_add(read, std::memory_order_relaxed);
        }
        // The process's umask narrowed the mode at creation; the package's bits are wanted as they are.
        if (entry.mode != 0)
            ::fchmod(file.get(), entry.mode);
        if (!file.close())
            return Extractor::Error::cannotWriteFile;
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
        std::size_t made = 0;
        if (const auto result = m_walk.enter(m_entry, m_entry.parentCount(), /*make*/ true, &made);
            result != Extractor::Error::ok) {
            return result;
        }
        m_name.assign(m_entry.components.back());
        if (::symlinkat(m_linkTarget.c_str(), m_walk.fd(), m_name.c_str()) != 0)
            return Extractor::Error::cannotWriteFile;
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

qint64 Extractor::estimateUnpackedSize() const
{
    ZipArchive archive;
    if (openArchive(m_zipFileName, &archive) != Error::ok)
        return 0;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    zip_uint64_t total = 0;
    constexpr auto kMax = static_cast<zip_uint64_t>(std::numeric_limits<qint64>::max());
    for (zip_int64_t index = 0; index < count; ++index) {
        // Sizes come from the package: saturate rather than wrap, so a lying package asks for too much.
        const zip_uint64_t size = declaredSize(archive.get(), static_cast<zip_uint64_t>(index));
        total = size > kMax - total ? kMax : total + size;
    }
    return static_cast<qint64>(total);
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
    const FileDescriptor file(::open(QFile::encodeName(zipFileName).constData(), O_RDONLY | O_CLOEXEC));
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
    }
    return QString::number(static_cast<int>(error));
}

} // namespace vorn::zip
