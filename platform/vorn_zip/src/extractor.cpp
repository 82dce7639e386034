// The public Extractor (vorn/zip/extractor.h) and its extraction passes: a package is opened once its end
// records pass (end_records.h), then every entry is checked, then folders and files are written, then
// links, then folder modes. Entries are described by entry.h, folders walked by folder_walk.h and disk
// use counted by disk_use.h.
#include <vorn/zip/extractor.h>

#include "disk_use.h"
#include "end_records.h"
#include "entry.h"
#include "folder_walk.h"
#include "installed_modes.h"
#include "saturating.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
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
                m_walk.enter(entry.components, entry.components.size(), /*make*/ false, &made) ==
                    Extractor::Error::ok &&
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
        const auto result = m_walk.enter(entry.components, count, /*make*/ true, &made);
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
                m_walk.enter(m_entry.components, m_entry.parentCount(), /*make*/ false, &made) ==
                    Extractor::Error::ok) {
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
    return diskUseOf(archive.get(), block);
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
