#include <vorn/zip/extractor.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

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
    // Closes now and tells whether the close succeeded (a write error may only show here).
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0; }

private:
    int m_fd;
};

ZipArchive openArchive(const QString& fileName)
{
    int error = 0;
    return ZipArchive(zip_open(QFile::encodeName(fileName).constData(), ZIP_RDONLY, &error));
}

enum class EntryKind { directory, file, symlink };

// What extraction needs of one entry. The relative path is built into a buffer that the caller keeps
// from entry to entry, so describing an entry allocates nothing once the buffer has grown.
struct Entry
{
    zip_uint64_t index = 0;
    EntryKind kind = EntryKind::file;
    mode_t mode = 0; //< Permission bits; 0 when the package gives none.
};

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// True when `path` is `root` or lies below it; both lexically normal and absolute.
bool isInside(const fs::path& path, const fs::path& root)
{
    const fs::path relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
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

// Reads the entry at `index`: its kind and mode, and its relative path ("a/b", "" for the target itself)
// into *relative; the reason when it is unusable.
Extractor::Error describeEntry(zip_t* archive, zip_uint64_t index, Entry* entry, std::string* relative)
{
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!name)
        return Extractor::Error::brokenZip;
    const std::string_view nameView(name);
    relative->clear();
    const bool safe = forEachComponent(nameView, [relative](std::string_view component) {
        if (!relative->empty())
            relative->push_back('/');
        relative->append(component);
    });
    if (!safe)
        return Extractor::Error::unsafeEntry;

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
    if (relative->empty() && entry->kind != EntryKind::directory)
        return Extractor::Error::unsafeEntry;
    return Extractor::Error::ok;
}

// Checks every entry's name and kind; the reason when one of them is unusable.
Extractor::Error checkEntries(zip_t* archive, zip_uint64_t count)
{
    Entry entry;
    std::string relative;
    for (zip_uint64_t index = 0; index < count; ++index) {
        if (const auto result = describeEntry(archive, index, &entry, &relative); result != Extractor::Error::ok)
            return result;
    }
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

// One extraction of an archive whose entries have all been checked. Each pass over the entries describes
// them again from the archive, so nothing per entry is kept but the indexes of the links it made.
class Extraction
{
public:
    Extraction(zip_t* archive, zip_uint64_t count, fs::path target, std::atomic<qint64>* bytesExtracted)
        : m_archive(archive)
        , m_count(count)
        , m_target(std::move(target))
        , m_bytesExtracted(bytesExtracted)
    {}

    Extractor::Error run()
    {
        std::error_code error;
        fs::create_directories(m_target, error);
        m_realTarget = fs::canonical(m_target, error);
        if (error)
            return Extractor::Error::cannotCreateDirectory;

        // Folders and files first, links last: no file is ever written through a link of the package.
        const auto result = forEachEntry([this](const Entry& entry, const fs::path& path) {
            if (entry.kind == EntryKind::directory)
                return makeDirectory(path);
            if (entry.kind == EntryKind::file)
                return writeFile(entry, path);
            return Extractor::Error::ok;
        });
        if (result != Extractor::Error::ok)
            return result;
        const auto linked = forEachEntry([this](const Entry& entry, const fs::path& path) {
            return entry.kind == EntryKind::symlink ? makeLink(entry, path) : Extractor::Error::ok;
        });
        if (linked != Extractor::Error::ok) {
            removeLinks();
            return linked;
        }
        // A link checked when it was made may lead out through a link made after it ("a" -> "b/.." first,
        // then "b" -> "."): check every link again now that all of them exist.
        for (const zip_uint64_t index : m_links) {
            if (!staysInside(pathOf(index))) {
                removeLinks();
                return Extractor::Error::unsafeEntry;
            }
        }
        // Folder modes last: a read-only folder of the package must not stop the files that go into it.
        return forEachEntry([](const Entry& entry, const fs::path& path) {
            if (entry.kind == EntryKind::directory && entry.mode != 0)
                ::chmod(path.c_str(), entry.mode | kOwnerAll);
            return Extractor::Error::ok;
        });
    }

private:
    // Calls `action` with each entry and its path in the target, in the package's order, until one fails.
    template <typename Action>
    Extractor::Error forEachEntry(Action&& action)
    {
        Entry entry;
        for (zip_uint64_t index = 0; index < m_count; ++index) {
            if (const auto result = describeEntry(m_archive, index, &entry, &m_relative);
                result != Extractor::Error::ok) {
                return result;
            }
            if (const auto result = action(entry, m_target / m_relative); result != Extractor::Error::ok)
                return result;
        }
        return Extractor::Error::ok;
    }

    fs::path pathOf(zip_uint64_t index)
    {
        Entry entry;
        describeEntry(m_archive, index, &entry, &m_relative);
        return m_target / m_relative;
    }

    static Extractor::Error makeDirectory(const fs::path& path)
    {
        std::error_code error;
        fs::create_directories(path, error);
        if (error || !fs::is_directory(fs::symlink_status(path, error)))
            return Extractor::Error::cannotCreateDirectory;
        return Extractor::Error::ok;
    }

    static Extractor::Error makeParent(const fs::path& path)
    {
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        return error ? Extractor::Error::cannotCreateDirectory : Extractor::Error::ok;
    }

    Extractor::Error writeFile(const Entry& entry, const fs::path& path)
    {
        if (const auto result = makeParent(path); result != Extractor::Error::ok)
            return result;

        // The free space was reserved for the sizes the package declares: an entry that unpacks to more
        // stops here, before its surplus is written. Each read asks for at most one byte past what is
        // left, so the surplus is not even unpacked.
        const zip_uint64_t declared = declaredSize(m_archive, entry.index);
        ZipFile source(zip_fopen_index(m_archive, entry.index, 0));
        if (!source)
            return Extractor::Error::brokenZip;
        const mode_t mode = entry.mode != 0 ? entry.mode : kDefaultFileMode;
        FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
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

    Extractor::Error readLinkTarget(const Entry& entry, std::string* target)
    {
        const zip_uint64_t size = declaredSize(m_archive, entry.index);
        if (size == 0 || size > Extractor::kMaxLinkTargetLength)
            return Extractor::Error::unsafeEntry;
        ZipFile source(zip_fopen_index(m_archive, entry.index, 0));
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

    Extractor::Error makeLink(const Entry& entry, const fs::path& path)
    {
        std::string target;
        if (const auto result = readLinkTarget(entry, &target); result != Extractor::Error::ok)
            return result;
        // Absolute targets and Windows separators are refused outright; a NUL would cut the target short.
        if (target.front() == '/' || target.find('\\') != std::string::npos || target.find('\0') != std::string::npos ||
            (target.size() >= 2 && target[1] == ':')) {
            return Extractor::Error::unsafeEntry;
        }

        if (const auto result = makeParent(path); result != Extractor::Error::ok)
            return result;
        std::error_code error;
        const fs::path realParent = fs::canonical(path.parent_path(), error);
        if (error || !isInside(realParent, m_realTarget) ||
            !isInside((realParent / target).lexically_normal(), m_realTarget)) {
            return Extractor::Error::unsafeEntry;
        }
        if (::symlink(target.c_str(), path.c_str()) != 0)
            return Extractor::Error::cannotWriteFile;
        m_links.push_back(entry.index);
        return Extractor::Error::ok;
    }

    // Where the link leads once every link on the way is followed (what does not exist yet is taken as
    // written) lies inside the target.
    bool staysInside(const fs::path& link) const
    {
        std::error_code error;
        const fs::path target = fs::read_symlink(link, error);
        if (error)
            return false;
        const fs::path realParent = fs::canonical(link.parent_path(), error);
        if (error)
            return false;
        const fs::path resolved = fs::weakly_canonical(realParent / target, error);
        return !error && isInside(resolved.lexically_normal(), m_realTarget);
    }

    void removeLinks()
    {
        for (const zip_uint64_t index : m_links)
            ::unlink(pathOf(index).c_str());
        m_links.clear();
    }

    zip_t* const m_archive;
    const zip_uint64_t m_count;
    const fs::path m_target;
    fs::path m_realTarget;
    std::atomic<qint64>* const m_bytesExtracted;
    std::vector<char> m_buffer;
    // The entry path being worked on, kept so that its buffer is reused.
    std::string m_relative;
    // The links made so far, by entry index: at most one per entry.
    std::vector<zip_uint64_t> m_links;
};

} // namespace

Extractor::Extractor(QString zipFileName, QString targetDir)
    : m_zipFileName(std::move(zipFileName))
    , m_targetDir(std::move(targetDir))
{}

Extractor::~Extractor() = default;

qint64 Extractor::estimateUnpackedSize() const
{
    const std::optional<std::uint64_t> declared = declaredEntries(m_zipFileName);
    if (!declared || *declared > kMaxEntries)
        return 0;
    const ZipArchive archive = openArchive(m_zipFileName);
    if (!archive)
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
    const std::optional<std::uint64_t> declared = declaredEntries(m_zipFileName);
    if (!declared)
        return Error::cannotOpenZip;
    if (*declared > kMaxEntries)
        return Error::tooManyEntries;
    const ZipArchive archive = openArchive(m_zipFileName);
    if (!archive)
        return Error::cannotOpenZip;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0)
        return Error::brokenZip;
    // The file may have changed since its tail was read.
    if (static_cast<zip_uint64_t>(count) > kMaxEntries)
        return Error::tooManyEntries;

    // Every name is checked before the first byte is written: an unsafe package leaves nothing behind.
    if (const Error result = checkEntries(archive.get(), static_cast<zip_uint64_t>(count)); result != Error::ok)
        return result;
    Extraction extraction(archive.get(), static_cast<zip_uint64_t>(count),
                          fs::path(QFile::encodeName(m_targetDir).toStdString()), &m_bytesExtracted);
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

std::optional<std::uint64_t> Extractor::declaredEntries(const QString& zipFileName)
{
    const FileDescriptor file(::open(QFile::encodeName(zipFileName).constData(), O_RDONLY | O_CLOEXEC));
    struct stat info
    {
    };
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kTailSize));
    std::string tail(tailSize, '\0');
    if (!readAt(file.get(), fileSize - tailSize, tail.data(), tailSize))
        return std::nullopt;

    // Every end record a reader may take counts, whether or not it is the one it keeps in the end: the
    // reader reads the central directory of each.
    std::uint64_t total = 0;
    for (std::size_t at = tail.find(kEndRecordSignature); at != std::string::npos && tail.size() - at >= kEndRecordSize;
         at = tail.find(kEndRecordSignature, at + 1)) {
        const char* record = tail.data() + at;
        std::uint64_t entries = std::max(littleEndian(record + 8, 2), littleEndian(record + 10, 2));
        if (at >= kZip64LocatorSize && tail.compare(at - kZip64LocatorSize, 4, kZip64LocatorSignature) == 0) {
            char zip64[kZip64EndRecordSize];
            const std::uint64_t offset = littleEndian(tail.data() + at - kZip64LocatorSize + 8, 8);
            if (readAt(file.get(), offset, zip64, sizeof zip64) &&
                std::string_view(zip64, 4) == kZip64EndRecordSignature) {
                entries = std::max({entries, littleEndian(zip64 + 24, 8), littleEndian(zip64 + 32, 8)});
            }
        }
        total = entries > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                            : total + entries;
    }
    return total;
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
    }
    return QString::number(static_cast<int>(error));
}

} // namespace vorn::zip
