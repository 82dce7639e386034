#include <vorn/zip/extractor.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <vorn/testing/allocation_count.h>
#include <vorn/testing/wait_until.h>
#include <vorn/testing/zip_builder.h>

namespace vorn::zip {
namespace {

namespace fs = std::filesystem;
using vorn::testing::ZipBuilder;
using Error = Extractor::Error;
using vorn::testing::AllocationCount;

void putLittleEndian(std::string* bytes, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// What a central record holds besides its name.
struct CentralParts
{
    std::string extra;
    std::string comment;
    std::string localExtra; //< The extra fields of its local header.
};

// Extra fields of the given id and data size.
std::string extraFields(std::size_t count, std::size_t dataSize = 0, std::uint16_t id = 0x9999)
{
    std::string fields;
    for (std::size_t i = 0; i < count; ++i) {
        putLittleEndian(&fields, id, 2);
        putLittleEndian(&fields, dataSize, 2);
        fields.append(dataSize, 'x');
    }
    return fields;
}

// A package of empty stored files, written byte by byte from the format (not by the zip library the
// extractor reads it with); with a zip64 end record when `zip64` is set or the count needs one, and
// with the extra fields and comments of `parts` in its central records.
std::string emptyEntriesPackage(std::uint64_t count, const std::function<std::string(std::uint64_t)>& name,
                                bool zip64 = false, const std::function<CentralParts(std::uint64_t)>& parts = {})
{
    std::string local;
    std::string central;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string entryName = name(i);
        const CentralParts part = parts ? parts(i) : CentralParts();
        const std::uint64_t offset = local.size();
        local += "PK\x03\x04";
        putLittleEndian(&local, 20, 2); // version needed
        putLittleEndian(&local, 0, 2);  // flags
        putLittleEndian(&local, 0, 2);  // stored
        putLittleEndian(&local, 0, 4);  // time and date
        putLittleEndian(&local, 0, 4);  // CRC of nothing
        putLittleEndian(&local, 0, 4);  // compressed size
        putLittleEndian(&local, 0, 4);  // size
        putLittleEndian(&local, entryName.size(), 2);
        putLittleEndian(&local, part.localExtra.size(), 2);
        local += entryName + part.localExtra;

        central += "PK\x01\x02";
        putLittleEndian(&central, 20, 2); // version made by
        putLittleEndian(&central, 20, 2); // version needed
        putLittleEndian(&central, 0, 2);
        putLittleEndian(&central, 0, 2);
        putLittleEndian(&central, 0, 4);
        putLittleEndian(&central, 0, 4);
        putLittleEndian(&central, 0, 4);
        putLittleEndian(&central, 0, 4);
        putLittleEndian(&central, entryName.size(), 2);
        putLittleEndian(&central, part.extra.size(), 2);
        putLittleEndian(&central, part.comment.size(), 2);
        putLittleEndian(&central, 0, 2); // disk
        putLittleEndian(&central, 0, 2); // internal attributes
        putLittleEndian(&central, 0, 4); // external attributes
        putLittleEndian(&central, offset, 4);
        central += entryName + part.extra + part.comment;
    }
    std::string package = local + central;
    const bool needsZip64 = zip64 || count > 0xFFFF;
    if (needsZip64) {
        const std::uint64_t recordOffset = package.size();
        package += "PK\x06\x06";
        putLittleEndian(&package, 44, 8); // size of the rest of the record
        putLittleEndian(&package, 45, 2);
        putLittleEndian(&package, 45, 2);
        putLittleEndian(&package, 0, 4);
        putLittleEndian(&package, 0, 4);
        putLittleEndian(&package, count, 8);
        putLittleEndian(&package, count, 8);
        putLittleEndian(&package, central.size(), 8);
        putLittleEndian(&package, local.size(), 8);
        package += "PK\x06\x07";
        putLittleEndian(&package, 0, 4);
        putLittleEndian(&package, recordOffset, 8);
        putLittleEndian(&package, 1, 4);
    }
    const std::uint64_t shortCount = needsZip64 ? 0xFFFF : count;
    package += "PK\x05\x06";
    putLittleEndian(&package, 0, 2);
    putLittleEndian(&package, 0, 2);
    putLittleEndian(&package, shortCount, 2);
    putLittleEndian(&package, shortCount, 2);
    putLittleEndian(&package, needsZip64 ? 0xFFFFFFFF : central.size(), 4);
    putLittleEndian(&package, needsZip64 ? 0xFFFFFFFF : local.size(), 4);
    putLittleEndian(&package, 0, 2); // comment length
    return package;
}

// Where a central record's name starts.
constexpr std::size_t kCentralNameOffset = 46;

std::string numberedName(std::uint64_t i)
{
    return "e" + std::to_string(i);
}

std::string oneFolder(std::uint64_t /*i*/)
{
    return "d/";
}

// A scratch folder with the package, the target folder and a sibling folder "outside" that no
// extraction may ever touch.
class ExtractorTest : public ::testing::Test
{
protected:
    QString zipPath() const { return m_dir.filePath("package.zip"); }
    QString target() const { return m_dir.filePath("target"); }
    fs::path targetPath() const { return fs::path(target().toStdString()); }
    fs::path outsidePath() const { return fs::path(m_dir.filePath("outside").toStdString()); }

    void SetUp() override
    {
        // Modes are checked as they come out of the umask that most users have.
        m_umask = ::umask(022);
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("outside"));
    }

    void TearDown() override { ::umask(m_umask); }

    void write(const ZipBuilder& builder)
    {
        QString error;
        ASSERT_TRUE(builder.write(zipPath(), &error)) << error.toStdString();
    }

    Error extract()
    {
        Extractor extractor(zipPath(), target());
        return extractor.extractZip();
    }

    void writeBytes(const std::string& bytes)
    {
        QFile file(zipPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
    }

    std::string readPackage() const { return readFile(zipPath().toStdString()); }

    // Every path in the scratch folder, relative to it, links not followed.
    std::vector<std::string> everything() const
    {
        std::vector<std::string> paths;
        const fs::path root(m_dir.path().toStdString());
        for (const auto& entry : fs::recursive_directory_iterator(root))
            paths.push_back(entry.path().lexically_relative(root).string());
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    static std::string readFile(const fs::path& path)
    {
        QFile file(QString::fromStdString(path.string()));
        if (!file.open(QIODevice::ReadOnly))
            return "<unreadable>";
        return file.readAll().toStdString();
    }

    static unsigned modeOf(const fs::path& path)
    {
        struct stat info;
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    // The block of the scratch folder's file system.
    std::uint64_t blockSize() const
    {
        struct statvfs info
        {
        };
        EXPECT_EQ(::statvfs(m_dir.path().toLocal8Bit().constData(), &info), 0);
        return info.f_frsize;
    }

    std::uint64_t roundUp(std::uint64_t size) const { return (size + blockSize() - 1) / blockSize() * blockSize(); }

    // What the target holds, counted from the disk: its inodes, the blocks the file system says they
    // take, and the blocks by the extractor's count (a block for a folder, files and links rounded up).
    struct TreeUse
    {
        std::uint64_t inodes = 0;
        std::uint64_t diskBytes = 0;
        std::uint64_t countedBytes = 0;
    };
    TreeUse treeUse() const
    {
        TreeUse use;
        for (const auto& entry : fs::recursive_directory_iterator(targetPath())) {
            struct stat info;
            EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0);
            ++use.inodes;
            use.diskBytes += static_cast<std::uint64_t>(info.st_blocks) * 512;
            use.countedBytes += S_ISDIR(info.st_mode) ? blockSize() : roundUp(static_cast<std::uint64_t>(info.st_size));
        }
        return use;
    }

    QTemporaryDir m_dir;
    mode_t m_umask = 0;
};

TEST_F(ExtractorTest, ClientTreeIsUnpackedWithModesLinksAndSizes)
{
    const std::string big(300 * 1024, 'x'); // More than one read of the extractor.
    ZipBuilder builder;
    builder.addDirectory("bin/")
        .addFile("bin/velorin", "#!/bin/sh\necho client\n", 0755)
        .addFile("bin/setuid-tool", "tool", 04755)
        .addFile("lib/libclient.so.5", big, 0644)
        .addSymlink("lib/libclient.so", "libclient.so.5")
        .addSymlink("bin/lib", "../lib")
        .addDirectory("share/empty/", 0700)
        .addDirectory("readonly/", 0555)
        .addFile("readonly/inside.txt", "inside", 0444)
        .setCompression(ZipBuilder::Compression::store)
        .addFile("./build_info.txt", "version=5.1.4.100\n");
    write(builder);

    Extractor extractor(zipPath(), target());
    const Extractor::DiskUse estimate = extractor.estimateDiskUse();
    EXPECT_EQ(extractor.estimateUnpackedSize(), static_cast<qint64>(estimate.bytes));
    ASSERT_EQ(extractor.extractZip(), Error::ok);
    // The count is what the tree takes, block by block; the estimate is at least that (the link "bin/lib"
    // comes after "lib/", so it counts "bin" once more), and at least what the file system says.
    const TreeUse use = treeUse();
    EXPECT_EQ(static_cast<std::uint64_t>(extractor.bytesExtracted()), use.countedBytes);
    EXPECT_EQ(estimate.bytes, use.countedBytes + blockSize());
    EXPECT_GE(estimate.bytes, use.diskBytes);
    EXPECT_EQ(estimate.inodes, use.inodes + 1);

    const fs::path root = targetPath();
    EXPECT_EQ(readFile(root / "bin/velorin"), "#!/bin/sh\necho client\n");
    EXPECT_EQ(modeOf(root / "bin/velorin"), 0755u);
    EXPECT_EQ(modeOf(root / "bin/setuid-tool"), 0755u) << "set-id bits are dropped";
    EXPECT_EQ(readFile(root / "lib/libclient.so"), big);
    EXPECT_EQ(fs::read_symlink(root / "lib/libclient.so"), "libclient.so.5");
    EXPECT_EQ(readFile(root / "bin/lib/libclient.so.5"), big);
    EXPECT_TRUE(fs::is_directory(root / "share/empty"));
    EXPECT_EQ(modeOf(root / "share/empty"), 0700u);
    EXPECT_EQ(modeOf(root / "readonly"), 0755u) << "a folder stays writable by its owner";
    EXPECT_EQ(readFile(root / "readonly/inside.txt"), "inside");
    EXPECT_EQ(readFile(root / "build_info.txt"), "version=5.1.4.100\n");
}

TEST(ExtractorEntryNames, SplitsSafeNamesAndRefusesUnsafeOnes)
{
    struct Row
    {
        const char* name;
        std::string entry;
        bool safe;
        std::vector<std::string> components;
    };
    const std::string longest(Extractor::kMaxEntryNameLength, 'a');
    const std::vector<Row> rows = {
        {"plain", "bin/velorin", true, {"bin", "velorin"}},
        {"dot and doubled separators", "./a//b/./c", true, {"a", "b", "c"}},
        {"windows separators", "bin\\velorin.exe", true, {"bin", "velorin.exe"}},
        {"folder", "lib/", true, {"lib"}},
        {"the target itself", "./", true, {}},
        {"dots inside a name", "a..b/..c", true, {"a..b", "..c"}},
        {"longest name", longest, true, {longest}},
        {"one past the longest name", longest + "a", false, {}},
        {"empty", "", false, {}},
        {"parent", "../evil", false, {}},
        {"parent after a folder", "a/../../evil", false, {}},
        {"parent that stays inside", "a/../b", false, {}},
        {"parent with windows separators", "a\\..\\..\\evil", false, {}},
        {"absolute", "/etc/evil", false, {}},
        {"absolute with windows separator", "\\Windows\\evil", false, {}},
        {"drive letter", "C:evil", false, {}},
        {"drive letter and separator", "C:\\evil", false, {}},
        {"three dots (\"..\" on windows)", "a/.../evil", false, {}},
        {"dot and blank (\"..\" on windows)", "a/. ./evil", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> components{"stale"};
        EXPECT_EQ(Extractor::splitEntryName(row.entry, &components), row.safe);
        if (row.safe) {
            EXPECT_EQ(components, row.components);
        }
    }
}

TEST_F(ExtractorTest, UnsafeNameRefusesThePackageBeforeAnythingIsWritten)
{
    // Within the longest name, but under the target folder longer than the system takes: the tree could be
    // written through open folders, but not removed again by its path.
    std::string beyondThePathLimit(31, 'p');
    for (std::size_t level = 1; level < Extractor::kMaxEntryDepth; ++level)
        beyondThePathLimit += "/" + std::string(31, 'p');
    ASSERT_LE(beyondThePathLimit.size(), Extractor::kMaxEntryNameLength);
    for (const std::string& name :
         std::vector<std::string>{"../outside/evil", "a/../../outside/evil", "/tmp/vorn-zip-evil", "C:evil",
                                  "..\\outside\\evil", beyondThePathLimit}) {
        SCOPED_TRACE(name);
        write(ZipBuilder().addFile("bin/velorin", "client", 0755).addFile(name, "evil"));
        EXPECT_EQ(extract(), Error::unsafeEntry);
        EXPECT_EQ(everything(), (std::vector<std::string>{"outside", "package.zip"}));
        EXPECT_FALSE(fs::exists("/tmp/vorn-zip-evil"));
    }
}

TEST_F(ExtractorTest, LinksThatLeadOutFailAndLeaveNoLinkBehind)
{
    struct Row
    {
        const char* name;
        ZipBuilder package;
    };
    const std::vector<Row> rows = {
        {"to the parent", ZipBuilder().addSymlink("escape", "../outside")},
        {"absolute", ZipBuilder().addSymlink("escape", "/etc")},
        {"deep parent", ZipBuilder().addSymlink("a/b/escape", "../../../outside")},
        {"windows separators", ZipBuilder().addSymlink("escape", "..\\outside")},
        {"drive letter", ZipBuilder().addSymlink("escape", "C:outside")},
        {"too long", ZipBuilder().addSymlink("escape", std::string(Extractor::kMaxLinkTargetLength + 1, 'a'))},
        {"empty", ZipBuilder().addSymlink("escape", "")},
        {"through a link made later",
         ZipBuilder().addSymlink("a", "self/../outside").addSymlink("self", ".").addSymlink("good", "a")},
        {"file written through a link", ZipBuilder().addSymlink("dir", "../outside").addFile("dir/evil", "evil")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(targetPath());
        Row copy = row;
        copy.package.addFile("bin/velorin", "client", 0755);
        write(copy.package);
        EXPECT_NE(extract(), Error::ok);
        std::vector<std::string> links;
        std::error_code error; // A package refused before anything was written has no target.
        for (const auto& entry : fs::recursive_directory_iterator(targetPath(), error)) {
            if (entry.is_symlink())
                links.push_back(entry.path().string());
        }
        EXPECT_EQ(links, std::vector<std::string>{});
        EXPECT_TRUE(fs::is_empty(outsidePath()));
    }
}

// A link's target is read into memory before it is checked: the size its entry declares is bounded first,
// so a package of a few bytes cannot make the extractor hold gigabytes.
TEST_F(ExtractorTest, ALinkTargetIsBoundedBeforeItIsRead)
{
    struct Row
    {
        const char* name;
        std::uint64_t declared;
        Error expected;
    };
    const std::vector<Row> rows = {
        {"the longest target", Extractor::kMaxLinkTargetLength, Error::brokenZip},
        {"one byte longer", Extractor::kMaxLinkTargetLength + 1, Error::unsafeEntry},
        {"64 MiB declared", 64 << 20, Error::unsafeEntry},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(targetPath());
        // A stored link of 6 bytes whose entry declares `declared` in its local and central headers.
        write(ZipBuilder().setCompression(ZipBuilder::Compression::store).addSymlink("link", "target"));
        std::string bytes = readPackage();
        const std::size_t central = bytes.rfind("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        std::string size;
        putLittleEndian(&size, row.declared, 4);
        bytes.replace(22, 4, size);
        bytes.replace(central + 24, 4, size);
        writeBytes(bytes);

        Extractor extractor(zipPath(), target());
        const AllocationCount meter;
        EXPECT_EQ(extractor.extractZip(), row.expected);
        EXPECT_LT(meter.peakBytes(), 1024u * 1024u) << "the declared target was allocated";
        EXPECT_EQ(everything(), (std::vector<std::string>{"outside", "package.zip"}));
    }
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

TEST_F(ExtractorTest, LinksInsideTheTargetAreKept)
{
    write(ZipBuilder()
              .addFile("lib/libclient.so.5", "library")
              .addSymlink("lib/libclient.so", "libclient.so.5")
              .addSymlink("bin/lib", "../lib/")
              .addSymlink("current", "./lib/../lib")
              .addSymlink("dangling", "not-there"));
    ASSERT_EQ(extract(), Error::ok);
    EXPECT_EQ(readFile(targetPath() / "bin/lib/libclient.so"), "library");
    EXPECT_EQ(readFile(targetPath() / "current/libclient.so.5"), "library");
    EXPECT_TRUE(fs::is_symlink(targetPath() / "dangling"));
}

TEST_F(ExtractorTest, BrokenPackagesFail)
{
    Extractor missing(m_dir.filePath("missing.zip"), target());
    EXPECT_EQ(missing.estimateUnpackedSize(), 0);
    EXPECT_EQ(missing.extractZip(), Error::cannotOpenZip);

    QFile notAZip(zipPath());
    ASSERT_TRUE(notAZip.open(QIODevice::WriteOnly));
    notAZip.write(QByteArray(4096, 'Z'));
    notAZip.close();
    EXPECT_EQ(extract(), Error::cannotOpenZip);

    // Stored data changed in the middle of the file: the CRC check at the end of the entry fails.
    const std::string content(64 * 1024, 'c');
    write(ZipBuilder().setCompression(ZipBuilder::Compression::store).addFile("data.bin", content));
    QFile zip(zipPath());
    ASSERT_TRUE(zip.open(QIODevice::ReadWrite));
    QByteArray bytes = zip.readAll();
    const int middle = bytes.indexOf(QByteArray(1024, 'c')) + 1000;
    ASSERT_GT(middle, 1000);
    bytes[middle] = 'd';
    zip.seek(0);
    zip.write(bytes);
    zip.close();
    EXPECT_EQ(extract(), Error::brokenZip);

    write(ZipBuilder().addFile("a", "file").addFile("a/b", "file below a file"));
    EXPECT_EQ(extract(), Error::cannotCreateDirectory);
}

// A package path that names a FIFO nobody writes is refused at once: opening it must not wait for a
// writer, whoever checked the path before. Should it wait, the test opens the FIFO for writing itself after
// the deadline, so that the thread ends and the test fails instead of hanging.
TEST_F(ExtractorTest, AFifoIsRefusedWithoutWaitingForAWriter)
{
    const fs::path fifo = fs::path(m_dir.path().toStdString()) / "package.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const QString name = QString::fromStdString(fifo.string());
    auto refused = std::async(std::launch::async, [&] {
        Extractor extractor(name, target());
        return !Extractor::readEndRecords(name) && extractor.extractZip() == Error::cannotOpenZip;
    });
    const bool answered = refused.wait_for(vorn::testing::kWaitDeadline) == std::future_status::ready;
    if (!answered) {
        for (int i = 0; i < 2; ++i) // One writer for each open that waits.
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_TRUE(answered) << "opening the FIFO waited for a writer";
    EXPECT_TRUE(refused.get());
}

// The second file of the package is written into a pipe that this test reads: while the extractor waits
// on it, its count stands exactly at the first file's size, and it moves on only as the test reads.
TEST_F(ExtractorTest, ProgressIsReadableWhileExtractionRuns)
{
    const std::string first(3 * 1024 * 1024 + 17, 'f');
    const std::string second(2 * 1024 * 1024, 's'); // Far more than a pipe holds.
    write(ZipBuilder().addFile("first.bin", first).addFile("second.bin", second));
    ASSERT_TRUE(QDir().mkpath(target()));
    const fs::path fifo = targetPath() / "second.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // A file counts its bytes as they are written, and the rest of its last block once it is done.
    const auto firstDone = static_cast<qint64>(roundUp(first.size()));
    Extractor extractor(zipPath(), target());
    EXPECT_EQ(extractor.estimateUnpackedSize(), firstDone + static_cast<qint64>(roundUp(second.size())));
    Error result = Error::cannotOpenZip;
    std::thread extraction([&] { result = extractor.extractZip(); });

    const int reader = ::open(fifo.c_str(), O_RDONLY); // Returns once the extractor opened it to write.
    ASSERT_GE(reader, 0);
    EXPECT_EQ(extractor.bytesExtracted(), firstDone);
    // Written bytes are counted once a write returns: at most what the pipe holds is counted unread.
    const int pipeCapacity = ::fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(pipeCapacity, 0);
    std::string received;
    char buffer[65536];
    for (ssize_t read; (read = ::read(reader, buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(read));
        const qint64 seen = extractor.bytesExtracted();
        EXPECT_GE(seen, firstDone);
        EXPECT_LE(seen, firstDone + static_cast<qint64>(received.size()) + pipeCapacity);
    }
    ::close(reader);
    extraction.join();
    EXPECT_EQ(result, Error::ok);
    EXPECT_EQ(received, second);
    EXPECT_EQ(extractor.bytesExtracted(), extractor.estimateUnpackedSize());
}

// The end records are read from the package's tail before the zip library reads its central directory:
// the directories they declare, and at least kMinEntrySize bytes for each of their entries, must fit in
// the file together. Then a zip64 package of any number of entries opens, and one that claims more than it holds
// is refused at the cost of reading that tail.
TEST_F(ExtractorTest, EndRecordsMustFitTheFile)
{
    struct Row
    {
        const char* name;
        std::string package;
        std::uint64_t entries;
        bool fits;
    };
    // A package whose end record claims `entries`, as many as its size holds at `extra` 0 and one more
    // at `extra` 1.
    const auto claiming = [](std::int64_t extra) {
        std::string package = emptyEntriesPackage(1000, numberedName);
        const std::uint64_t entries = package.size() / Extractor::kMinEntrySize + extra;
        std::string count;
        putLittleEndian(&count, entries, 2);
        package.replace(package.size() - 14, 2, count);
        package.replace(package.size() - 12, 2, count);
        return std::make_pair(package, entries);
    };
    const auto endRecordInComment = [](std::uint64_t entries) {
        // A second end record, in the comment of the first, that declares entries of its own.
        std::string package = emptyEntriesPackage(1000, numberedName);
        std::string comment = "PK\x05\x06";
        putLittleEndian(&comment, 0, 4);
        putLittleEndian(&comment, entries, 2);
        putLittleEndian(&comment, entries, 2);
        comment.append(10, '\0');
        package[package.size() - 2] = static_cast<char>(comment.size());
        return package + comment;
    };
    const auto zip64Claiming = [](std::uint64_t entries) {
        // A zip64 end record with its locator and the short record, and nothing else.
        std::string package = "PK\x06\x06";
        putLittleEndian(&package, 44, 8);
        putLittleEndian(&package, 45, 4);
        package.append(8, '\0');
        putLittleEndian(&package, entries, 8);
        putLittleEndian(&package, entries, 8);
        package.append(16, '\0');
        package += "PK\x06\x07";
        putLittleEndian(&package, 0, 4);
        putLittleEndian(&package, 0, 8);
        putLittleEndian(&package, 1, 4);
        package += "PK\x05\x06";
        package.append(4, '\0');
        package.append(4, '\xFF');
        package.append(8, '\xFF');
        package.append(2, '\0');
        return package;
    };
    const auto [atTheLimit, limitEntries] = claiming(0);
    const auto [pastTheLimit, pastEntries] = claiming(1);
    const std::vector<Row> rows = {
        {"no entries", emptyEntriesPackage(0, numberedName), 0, true},
        {"the most a short end record counts", emptyEntriesPackage(65535, oneFolder), 65535, true},
        {"zip64, far more than a short record counts", emptyEntriesPackage(70000, oneFolder), 70000, true},
        {"zip64 for a few entries", emptyEntriesPackage(3, numberedName, /*zip64*/ true), 3, true},
        {"as many entries as the file holds", atTheLimit, limitEntries, true},
        {"one entry more than the file holds", pastTheLimit, pastEntries, false},
        {"a second end record that fits too", endRecordInComment(1), 1001, true},
        {"a second end record beyond the file", endRecordInComment(65535), 66535, false},
        {"zip64 claiming 2^32 entries", zip64Claiming(std::uint64_t(1) << 32), std::uint64_t(1) << 32, false},
        {"not a zip", std::string(100, 'Z'), 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeBytes(row.package);
        const auto records = Extractor::readEndRecords(zipPath());
        ASSERT_TRUE(records);
        EXPECT_EQ(records->entries, row.entries);
        EXPECT_EQ(records->fileSize, row.package.size());
        EXPECT_EQ(records->fitTheFile(), row.fits);

        // Beyond the file the package is refused before the zip library reads a central directory, which
        // costs it time and memory for every entry.
        fs::remove_all(targetPath());
        Extractor extractor(zipPath(), target());
        const AllocationCount meter;
        const Error result = extractor.extractZip();
        // Whatever it claims, reading it holds a few times its size at most.
        EXPECT_LT(meter.peakBytes(), 4 * row.package.size() + 1024 * 1024);
        if (!row.fits) {
            EXPECT_EQ(result, Error::tooManyEntries);
            EXPECT_EQ(extractor.estimateUnpackedSize(), 0);
            EXPECT_LT(meter.handedOutBytes(), 1024u * 1024u) << "a central directory was read";
        } else if (row.entries == 65535 || row.entries == 70000) {
            EXPECT_EQ(result, Error::ok);
        }
    }
    EXPECT_EQ(Extractor::readEndRecords(m_dir.filePath("missing.zip")), std::nullopt);
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

// A package of the shape "depth" (folder entries "d/", "d/d/", ... down to `folders` levels) with one
// file below, `fileDepth` levels deep, none of its own folders listed.
std::string chainWithFile(std::size_t folders, std::size_t fileDepth)
{
    std::string name;
    for (std::size_t level = 0; level + 1 < fileDepth; ++level)
        name += "d/";
    name += "f";
    return emptyEntriesPackage(folders + 1,
                               [&](std::uint64_t i) { return i < folders ? name.substr(0, 2 * (i + 1)) : name; });
}

// A name stands for at most kMaxEntryDepth levels, checked with every name before anything is written; an
// entry makes at most kMaxFoldersPerEntry folders. What a refused name costs does not grow with its depth.
TEST_F(ExtractorTest, DeepNamesAndTheFoldersOfOneEntryAreBounded)
{
    constexpr std::size_t kDepth = Extractor::kMaxEntryDepth;
    constexpr std::size_t kFolders = Extractor::kMaxFoldersPerEntry;
    struct Row
    {
        const char* name;
        std::string package;
        Error expected;
        std::uint64_t foldersMade;
    };
    const auto folderEntry = [](std::size_t levels) {
        return emptyEntriesPackage(1, [levels](std::uint64_t) {
            std::string name;
            for (std::size_t level = 0; level < levels; ++level)
                name += "e/";
            return name;
        });
    };
    const auto manyDeepFiles = [] {
        // 60 files 990 levels deep, each in folders of its own.
        return emptyEntriesPackage(60, [](std::uint64_t i) {
            std::string name = "top" + std::to_string(i);
            for (int level = 0; level < 989; ++level)
                name += "/a";
            return name + "/f";
        });
    };
    const std::vector<Row> rows = {
        {"a file at the deepest level", chainWithFile(kDepth - 1, kDepth), Error::ok, kDepth - 1},
        {"a file one level deeper", chainWithFile(kDepth, kDepth + 1), Error::tooDeep, 0},
        {"a name of 1950 levels", chainWithFile(0, 1950), Error::tooDeep, 0},
        {"60 files 990 levels deep", manyDeepFiles(), Error::tooDeep, 0},
        {"a file that makes the most folders", chainWithFile(0, kFolders + 1), Error::ok, kFolders},
        {"a file that makes one folder more", chainWithFile(0, kFolders + 2), Error::tooManyFolders, kFolders},
        {"a folder entry that makes the most folders", folderEntry(kFolders), Error::ok, kFolders},
        {"a folder entry that makes one folder more", folderEntry(kFolders + 1), Error::tooManyFolders, kFolders},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(targetPath());
        writeBytes(row.package);
        Extractor extractor(zipPath(), target());
        const AllocationCount meter;
        EXPECT_EQ(extractor.extractZip(), row.expected);
        EXPECT_EQ(extractor.work().foldersMade, row.foldersMade);
        if (row.expected == Error::tooDeep) {
            EXPECT_EQ(everything(), (std::vector<std::string>{"outside", "package.zip"})) << "something was written";
            EXPECT_LT(meter.handedOutBytes(), 2 * row.package.size() + 256 * 1024);
        }
    }
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

// Each level of a path is opened once for the entries that share it, and links are checked from their
// names: 200 links and a file at the bottom of 127 folders cost a step for each folder made, not one for
// each level of every entry (as resolving each path from the target would).
TEST_F(ExtractorTest, EntriesDeepDownCostTheLevelsTheyAdd)
{
    constexpr std::size_t kLevels = Extractor::kMaxEntryDepth - 1;
    constexpr int kLinks = 200;
    std::string bottom;
    ZipBuilder builder;
    for (std::size_t level = 0; level < kLevels; ++level) {
        bottom += "d/";
        builder.addDirectory(bottom);
    }
    builder.addFile(bottom + "data", "data");
    // Stored: a deflated entry costs the zip library some 40 KiB of inflate state each time it is read.
    builder.setCompression(ZipBuilder::Compression::store);
    for (int i = 0; i < kLinks; ++i)
        builder.addSymlink(bottom + "link" + std::to_string(i), i % 2 ? "data" : "../d/./data");
    write(builder);

    Extractor extractor(zipPath(), target());
    const AllocationCount meter;
    ASSERT_EQ(extractor.extractZip(), Error::ok);
    const std::size_t entries = kLevels + 1 + kLinks;
    EXPECT_EQ(extractor.work().foldersMade, kLevels);
    EXPECT_LE(extractor.work().folderSteps, 2 * entries) << "paths were walked from the target again";
    EXPECT_LT(meter.handedOutBytes(), 2 * QFileInfo(zipPath()).size() + 1024 * 1024);
    const fs::path deepest = targetPath() / bottom;
    EXPECT_EQ(readFile(deepest / "link1"), "data");
    EXPECT_EQ(readFile(deepest / "link0"), "data");
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

// Names stay the zip library's text until their entry is extracted: a package of long names 127 levels
// deep costs the extraction about what the library holds of them, not a path object per component.
TEST_F(ExtractorTest, LongDeepNamesCostWhatTheyWeigh)
{
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
    constexpr std::size_t kFolders = Extractor::kMaxEntryDepth - 1;
    constexpr std::uint64_t kFiles = 4000;
    // 127 folders of 28 bytes, 3683 bytes in all, and a file name of 16: within what the target leaves.
    std::string folder;
    for (std::size_t level = 0; level < kFolders; ++level)
        folder += std::string(28, static_cast<char>('a' + level % 26)) + "/";
    const std::string package = emptyEntriesPackage(kFolders + kFiles, [&](std::uint64_t i) {
        if (i < kFolders)
            return folder.substr(0, 29 * (i + 1));
        std::string name = std::to_string(i);
        return folder + std::string(16 - name.size(), 'f') + name;
    });
    writeBytes(package);
    Extractor extractor(zipPath(), target());
    const AllocationCount meter;
    ASSERT_EQ(extractor.extractZip(), Error::ok);
    // The library keeps each name of the central directory (about half of the package) and a record for
    // each entry; nothing more grows with the names.
    EXPECT_LT(meter.handedOutBytes(), 2 * package.size()) << "the names were copied many times over";
    EXPECT_EQ(extractor.work().foldersMade, kFolders);
}

// The free space is reserved for the sizes the package declares: an entry that unpacks to more stops the
// extraction before its surplus is written.
TEST_F(ExtractorTest, AnEntryLargerThanDeclaredStopsTheExtraction)
{
    struct Row
    {
        const char* name;
        ZipBuilder::Compression compression;
    };
    const Row rows[] = {{"deflated", ZipBuilder::Compression::deflate}, {"stored", ZipBuilder::Compression::store}};
    constexpr std::uint32_t kDeclared = 1000;
    const std::string content(64 * 1024, 'x');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(targetPath());
        write(ZipBuilder().setCompression(row.compression).addFile("big.bin", content));
        // The size in the local header and in the central directory, both; the CRC stays that of the
        // real content.
        std::string bytes = readPackage();
        ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
        const std::size_t central = bytes.rfind("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        std::string size;
        putLittleEndian(&size, kDeclared, 4);
        bytes.replace(22, 4, size);
        bytes.replace(central + 24, 4, size);
        writeBytes(bytes);

        Extractor extractor(zipPath(), target());
        EXPECT_EQ(extractor.estimateUnpackedSize(), static_cast<qint64>(roundUp(kDeclared)));
        EXPECT_EQ(extractor.extractZip(), Error::sizeMismatch);
        EXPECT_LE(extractor.bytesExtracted(), kDeclared);
        EXPECT_LE(fs::file_size(targetPath() / "big.bin"), kDeclared) << "more written than was reserved";
    }
}

// Every part of a central directory counts toward what the zip library may hold of it, checked before the
// library reads it: its entries, their names, comments and extra fields. A package whose directory holds
// little but extra fields (each costs the library a record far larger than its four bytes) is refused
// having cost the extractor a buffer; any package the bound admits costs the extraction no more than
// kMaxLibraryBytesPerByte times its size and a constant, and no more than its directory was counted at.
TEST_F(ExtractorTest, WhatTheCentralDirectoryHoldsIsBoundedBeforeTheLibraryReadsIt)
{
    constexpr std::uint64_t kEntries = 400;
    constexpr std::size_t kConstant = 1024 * 1024; // The extraction's buffer, inflate state, the tail read.
    const auto withFields = [](std::size_t fields) {
        return emptyEntriesPackage(kEntries, numberedName, false, [fields](std::uint64_t) {
            return CentralParts{extraFields(fields), {}, {}};
        });
    };
    // The most empty extra fields an entry may have, as the bound has it (found through the records).
    const auto affordable = [this](const std::string& package) {
        writeBytes(package);
        return Extractor::readEndRecords(zipPath())->affordable();
    };
    std::size_t low = 0;
    std::size_t high = 16383; // As many as 64 KiB of extra fields hold.
    ASSERT_TRUE(affordable(withFields(low)));
    ASSERT_FALSE(affordable(withFields(high)));
    while (high - low > 1) {
        const std::size_t middle = (low + high) / 2;
        (affordable(withFields(middle)) ? low : high) = middle;
    }

    struct Row
    {
        const char* name;
        std::string package;
        Error expected;
    };
    const std::vector<Row> rows = {
        {"64 KiB of empty extra fields on each entry", withFields(16383), Error::tooManyEntries},
        {"the most empty extra fields the bound admits", withFields(low), Error::ok},
        {"one field more on each entry", withFields(high), Error::tooManyEntries},
        {"the extra fields of zip tools (time, owner)",
         emptyEntriesPackage(kEntries, numberedName, false,
                             [](std::uint64_t) {
                                 return CentralParts{extraFields(1, 5, 0x5455) + extraFields(1, 11, 0x7875),
                                                     {},
                                                     extraFields(1, 9, 0x5455) + extraFields(1, 11, 0x7875)};
                             }),
         Error::ok},
        {"an extra field of 60000 bytes on each entry",
         emptyEntriesPackage(kEntries, numberedName, false,
                             [](std::uint64_t) {
                                 return CentralParts{extraFields(1, 60000), {}, {}};
                             }),
         Error::ok},
        {"a comment of 1000 bytes on each entry",
         emptyEntriesPackage(kEntries, numberedName, false,
                             [](std::uint64_t) {
                                 return CentralParts{{}, std::string(1000, 'c'), {}};
                             }),
         Error::ok},
        {"names that are not UTF-8 (the library converts them)",
         emptyEntriesPackage(kEntries, [](std::uint64_t i) { return numberedName(i) + std::string(80, '\xB0'); }),
         Error::ok},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(targetPath());
        writeBytes(row.package);
        const auto records = Extractor::readEndRecords(zipPath());
        ASSERT_TRUE(records);
        EXPECT_EQ(records->affordable(), row.expected == Error::ok);
        Extractor extractor(zipPath(), target());
        const AllocationCount meter;
        EXPECT_EQ(extractor.extractZip(), row.expected);
        if (row.expected == Error::ok) {
            EXPECT_LE(meter.peakBytes(), records->libraryBytes + kConstant) << "the directory was counted short";
            EXPECT_LE(meter.peakBytes(), Extractor::kMaxLibraryBytesPerByte * row.package.size() + kConstant);
        } else {
            EXPECT_LT(meter.peakBytes(), kConstant) << "the library read the directory";
            EXPECT_EQ(extractor.estimateDiskUse().inodes, 0u);
            EXPECT_EQ(everything(), (std::vector<std::string>{"outside", "package.zip"}));
        }
    }
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

// A package whose central entries share their data (in part or whole) is made by no zip tool: it could
// write the same deflated bytes many times over. It is refused before anything is written.
TEST_F(ExtractorTest, EntriesThatShareTheirDataAreRefusedBeforeAnythingIsWritten)
{
    // One deflated file of 4 MiB, its central record repeated under other names of the same length.
    const std::string content(4 << 20, '\0');
    write(ZipBuilder().addFile("f00", content).addFile("bin/velorin", "client", 0755));
    const std::string good = readPackage();
    const std::size_t central = good.find("PK\x01\x02");
    const std::size_t second = good.find("PK\x01\x02", central + 4);
    const std::size_t end = good.rfind("PK\x05\x06");
    ASSERT_TRUE(central != std::string::npos && second != std::string::npos && end != std::string::npos);
    const std::string firstRecord = good.substr(central, second - central);
    const std::string velorinRecord = good.substr(second, end - second);
    const auto withRecords = [&](const std::vector<std::string>& records) {
        std::string package = good.substr(0, central);
        std::string directory;
        for (const std::string& record : records)
            directory += record;
        package += directory;
        package += "PK\x05\x06";
        putLittleEndian(&package, 0, 4);
        putLittleEndian(&package, records.size(), 2);
        putLittleEndian(&package, records.size(), 2);
        putLittleEndian(&package, directory.size(), 4);
        putLittleEndian(&package, central, 4);
        putLittleEndian(&package, 0, 2);
        return package;
    };
    const auto renamed = [&](int i) {
        std::string record = firstRecord;
        record.replace(kCentralNameOffset, 3, "f" + std::to_string(10 + i));
        return record;
    };
    // The first record with its offset moved by `by` bytes into its own data, or written as zip64.
    const auto moved = [&](std::uint32_t by) {
        std::string record = renamed(1);
        std::string offset;
        putLittleEndian(&offset, by, 4);
        record.replace(42, 4, offset);
        return record;
    };
    const auto zip64Offset = [&]() {
        std::string record = renamed(2);
        record.replace(42, 4, std::string(4, '\xFF'));
        std::string field;
        putLittleEndian(&field, 0x0001, 2);
        putLittleEndian(&field, 8, 2);
        putLittleEndian(&field, 0, 8);
        record.insert(kCentralNameOffset + 3, field);
        record[30] = static_cast<char>(field.size());
        return record;
    };
    std::vector<std::string> fourteen;
    for (int i = 0; i < 14; ++i)
        fourteen.push_back(renamed(i));
    fourteen.push_back(velorinRecord);

    struct Row
    {
        const char* name;
        std::string package;
        Error expected;
    };
    const std::vector<Row> rows = {
        {"as a zip tool writes it", good, Error::ok},
        {"14 entries of one local file", withRecords(fourteen), Error::overlappingEntries},
        {"an entry whose header lies in another's data", withRecords({firstRecord, moved(1000), velorinRecord}),
         Error::overlappingEntries},
        {"the same, its offset in a zip64 field", withRecords({firstRecord, zip64Offset(), velorinRecord}),
         Error::overlappingEntries},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(targetPath());
        writeBytes(row.package);
        Extractor extractor(zipPath(), target());
        EXPECT_EQ(extractor.extractZip(), row.expected);
        if (row.expected == Error::ok) {
            EXPECT_EQ(readFile(targetPath() / "f00"), content);
        } else {
            EXPECT_EQ(extractor.bytesExtracted(), 0);
            EXPECT_EQ(extractor.estimateUnpackedSize(), 0);
            EXPECT_EQ(everything(), (std::vector<std::string>{"outside", "package.zip"})) << "something was written";
        }
    }
}

// The estimate counts what the entries take on disk: a block and an inode for each folder, listed or made
// for a file, and whole blocks for each file. Folder entries of a few bytes each, which would otherwise be
// free, make as many folders as their names have levels.
TEST_F(ExtractorTest, TheEstimateCountsTheBlocksAndInodesOfFoldersAndFiles)
{
    constexpr std::size_t kLevels = Extractor::kMaxFoldersPerEntry;
    const std::uint64_t block = blockSize();
    struct Row
    {
        const char* name;
        std::string package;
        std::uint64_t inodes;
        std::uint64_t bytes;
    };
    const auto folderChains = [](std::uint64_t count) {
        // Each entry names kLevels folders that no other entry has.
        return emptyEntriesPackage(count, [](std::uint64_t i) {
            std::string name = "t" + std::to_string(i) + "/";
            for (std::size_t level = 1; level < kLevels; ++level)
                name += "a/";
            return name;
        });
    };
    const auto filesInFolders = [](std::uint64_t count) {
        return emptyEntriesPackage(count, [](std::uint64_t i) { return "d" + std::to_string(i) + "/f"; });
    };
    ZipBuilder sized;
    sized.addDirectory("lib/")
        .addFile("lib/empty", "")
        .addFile("lib/one", "1")
        .addFile("lib/block", std::string(block, 'b'));
    sized.addFile("lib/block-and-one", std::string(block + 1, 'c')).addFile("share/doc/readme", "r");
    QString error;
    ASSERT_TRUE(sized.write(m_dir.filePath("sized.zip"), &error));
    QFile sizedFile(m_dir.filePath("sized.zip"));
    ASSERT_TRUE(sizedFile.open(QIODevice::ReadOnly));
    const std::vector<Row> rows = {
        {"100 folder entries of 32 levels", folderChains(100), 100 * kLevels, 100 * kLevels * block},
        {"300 files, each in a folder of its own", filesInFolders(300), 600, 300 * block},
        {"files of 0, 1, a block and a block and one bytes", sizedFile.readAll().toStdString(), 8,
         (3 + 0 + 1 + 1 + 2 + 1) * block},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(targetPath());
        writeBytes(row.package);
        Extractor extractor(zipPath(), target());
        const Extractor::DiskUse estimate = extractor.estimateDiskUse();
        EXPECT_EQ(estimate.inodes, row.inodes);
        EXPECT_EQ(estimate.bytes, row.bytes);
        ASSERT_EQ(extractor.extractZip(), Error::ok);
        const TreeUse use = treeUse();
        EXPECT_EQ(use.inodes, row.inodes);
        EXPECT_LE(use.diskBytes, row.bytes) << "the disk holds more than was counted";
        EXPECT_EQ(static_cast<std::uint64_t>(extractor.bytesExtracted()), row.bytes);
    }
}

// A package's modes are kept within the umask, but nothing unpacked is writable by group or others, and
// the target loses those bits too: another local user must not replace a client the launcher starts.
TEST_F(ExtractorTest, NothingUnpackedIsWritableByGroupOrOthers)
{
    struct Row
    {
        const char* name;
        mode_t umask;
        unsigned executable;
        unsigned folder;
        unsigned file;
    };
    const std::vector<Row> rows = {
        {"umask 022", 022, 0755, 0755, 0644},
        {"umask 002 (user private groups)", 002, 0755, 0755, 0644},
        {"umask 077", 077, 0700, 0700, 0600},
    };
    write(ZipBuilder()
              .addDirectory("bin/", 0777)
              .addFile("bin/velorin", "#!/bin/sh\n", 0777)
              .addFile("lib/libclient.so.5", "library", 0666)
              .addDirectory("share/", 01777)
              .addFile("share/data", "data", 02666));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(targetPath());
        ASSERT_EQ(::mkdir(targetPath().c_str(), 0777), 0);
        ASSERT_EQ(::chmod(targetPath().c_str(), 0777), 0);
        ::umask(row.umask);
        const Error result = extract();
        ::umask(022);
        ASSERT_EQ(result, Error::ok);
        EXPECT_EQ(modeOf(targetPath()), 0755u) << "the target was there before: only group and other write go";
        EXPECT_EQ(modeOf(targetPath() / "bin"), row.folder);
        EXPECT_EQ(modeOf(targetPath() / "bin/velorin"), row.executable);
        EXPECT_EQ(modeOf(targetPath() / "lib"), row.folder) << "a folder no entry lists";
        EXPECT_EQ(modeOf(targetPath() / "lib/libclient.so.5"), row.file);
        EXPECT_EQ(modeOf(targetPath() / "share"), row.folder);
        EXPECT_EQ(modeOf(targetPath() / "share/data"), row.file);
    }
}

} // namespace
} // namespace vorn::zip
