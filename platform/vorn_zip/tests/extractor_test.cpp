#include <vorn/zip/extractor.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <vorn/testing/allocation_count.h>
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

// A package of empty stored files, written byte by byte from the format (not by the zip library the
// extractor reads it with); with a zip64 end record when `zip64` is set or the count needs one.
std::string emptyEntriesPackage(std::uint64_t count, const std::function<std::string(std::uint64_t)>& name,
                                bool zip64 = false)
{
    std::string local;
    std::string central;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string entryName = name(i);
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
        putLittleEndian(&local, 0, 2); // extra field length
        local += entryName;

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
        putLittleEndian(&central, 0, 2); // extra field length
        putLittleEndian(&central, 0, 2); // comment length
        putLittleEndian(&central, 0, 2); // disk
        putLittleEndian(&central, 0, 2); // internal attributes
        putLittleEndian(&central, 0, 4); // external attributes
        putLittleEndian(&central, offset, 4);
        central += entryName;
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
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("outside"));
    }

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

    QTemporaryDir m_dir;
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
    EXPECT_EQ(extractor.estimateUnpackedSize(), builder.unpackedSize());
    ASSERT_EQ(extractor.extractZip(), Error::ok);
    // Link targets are entries' contents too, but no bytes written: the count is the files' bytes.
    const qint64 linkBytes = std::string("libclient.so.5").size() + std::string("../lib").size();
    EXPECT_EQ(extractor.bytesExtracted(), builder.unpackedSize() - linkBytes);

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

    Extractor extractor(zipPath(), target());
    EXPECT_EQ(extractor.estimateUnpackedSize(), static_cast<qint64>(first.size() + second.size()));
    Error result = Error::cannotOpenZip;
    std::thread extraction([&] { result = extractor.extractZip(); });

    const int reader = ::open(fifo.c_str(), O_RDONLY); // Returns once the extractor opened it to write.
    ASSERT_GE(reader, 0);
    EXPECT_EQ(extractor.bytesExtracted(), static_cast<qint64>(first.size()));
    // Written bytes are counted once a write returns: at most what the pipe holds is counted unread.
    const int pipeCapacity = ::fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(pipeCapacity, 0);
    std::string received;
    char buffer[65536];
    for (ssize_t read; (read = ::read(reader, buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(read));
        const qint64 seen = extractor.bytesExtracted();
        EXPECT_GE(seen, static_cast<qint64>(first.size()));
        EXPECT_LE(seen, static_cast<qint64>(first.size() + received.size()) + pipeCapacity);
    }
    ::close(reader);
    extraction.join();
    EXPECT_EQ(result, Error::ok);
    EXPECT_EQ(received, second);
    EXPECT_EQ(extractor.bytesExtracted(), static_cast<qint64>(first.size() + second.size()));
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
        EXPECT_EQ(extractor.estimateUnpackedSize(), kDeclared);
        EXPECT_EQ(extractor.extractZip(), Error::sizeMismatch);
        EXPECT_LE(extractor.bytesExtracted(), kDeclared);
        EXPECT_LE(fs::file_size(targetPath() / "big.bin"), kDeclared) << "more written than was reserved";
    }
}

} // namespace
} // namespace vorn::zip
