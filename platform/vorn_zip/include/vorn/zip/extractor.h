// vorn::zip::Extractor: unpacks one zip package into one target folder, with a size estimate beforehand
// and a progress count that another thread may read while the extraction runs.
//
//     auto extractor = std::make_shared<vorn::zip::Extractor>(zipPath, targetDir);
//     const qint64 needed = extractor->estimateUnpackedSize();  // reserve the space first
//     ...                                                       // meanwhile, another thread may poll
//     const auto error = extractor->extractZip();               // extractor->bytesExtracted()
//     if (error != vorn::zip::Extractor::Error::ok)
//         ...                                                   // the target may hold a part of it
//
// A package is untrusted input, and what it costs is bounded by what it holds:
// - Before the zip library reads the package, its end records are read from the file's tail: what they
//   declare (each central directory's size, and at least kMinEntrySize bytes for each of its entries),
//   added up over every end record the library may take, must fit in the file, or the package is refused
//   (Error::tooManyEntries) unread. So the library's work and memory grow with the file, however many
//   entries a zip64 package holds.
// - Entry names stay the library's text until their entry is extracted: besides the library's own, an
//   extraction holds one entry at a time, the open folders of the current one and 16 bytes for each link.
// - A name has at most kMaxEntryDepth levels (Error::tooDeep, nothing written), and one entry makes at most
//   kMaxFoldersPerEntry folders (Error::tooManyFolders). Folders are made and entered one level at a time
//   from the folders the previous entry left open, so an entry costs the levels it does not share with the
//   one before it, never a walk of its whole path.
// - What is written never exceeds the sizes the package declares, the sizes estimateUnpackedSize() adds
//   up: an entry that unpacks to more stops the extraction (Error::sizeMismatch) before its surplus is
//   written.
//
// Nothing is ever written outside the target folder:
// - every entry name is checked before anything is written; a name that is absolute ("/x", "\x"), starts
//   with a drive letter ("C:"), has a ".." component (with "/" or "\" as separators), is longer than
//   kMaxEntryNameLength or would make a path longer than the system takes refuses the whole package
//   (Error::unsafeEntry) and nothing at all is written;
// - every symbolic link is checked before anything is written too: its target must be relative and,
//   read from the link's folder, stay inside the target; a ".." that would leave it, or that follows a
//   link of the package (whose own target decides where ".." leads), refuses the package. Links are
//   made after every file and folder, and no level of a path is ever opened through a link, so no file is
//   written through one; when a link cannot be made, every link made so far is removed again.
// Unix permission bits of the entries are kept (without set-id and sticky bits), so an extracted client
// stays executable; folders always stay writable by their owner, so the target can be removed again.
//
// extractZip() runs on the calling thread and is not reentrant; estimateUnpackedSize() and
// bytesExtracted() are safe from any thread at any time, work() once extractZip() has returned.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace vorn::zip {

class Extractor
{
public:
    // The extraction's outcome: 0 is success, every other value a failure.
    enum class Error : int {
        ok = 0,
        cannotOpenZip = 1,         //< Missing, unreadable, or not a zip file.
        brokenZip = 2,             //< An entry could not be read (bad compressed data, CRC mismatch).
        unsafeEntry = 3,           //< A name or a symbolic link leading out of the target (nothing kept).
        cannotCreateDirectory = 4, //< A folder of the target could not be made.
        cannotWriteFile = 5,       //< A file or link could not be written (no space, a name clash).
        tooManyEntries = 6,        //< Its end records declare more directory than the file holds (nothing read).
        sizeMismatch = 7,          //< An entry unpacks to more bytes than the package declares for it.
        tooDeep = 8,               //< A name of more than kMaxEntryDepth levels (nothing written).
        tooManyFolders = 9,        //< An entry would make more than kMaxFoldersPerEntry folders.
    };

    // What an extraction did besides writing bytes: the folders it made, and the levels it opened or
    // made on the way to its entries (its work on folders, which a deep tree must not multiply).
    struct Work
    {
        std::uint64_t foldersMade = 0;
        std::uint64_t folderSteps = 0;
    };

    // What a package's end records declare.
    struct EndRecords
    {
        std::uint64_t entries = 0;       //< Entries, added up over every end record.
        std::uint64_t declaredBytes = 0; //< Each directory's size, or its entries' least size if more.
        std::uint64_t fileSize = 0;
        // Whether what they declare fits in the file, as a sound package's one directory does.
        bool fitTheFile() const { return declaredBytes <= fileSize; }
    };

    // A limit far above any real client tree (the deepest paths are a few hundred bytes), and the
    // longest path Linux accepts: a longer name could not be written anyway.
    static constexpr std::size_t kMaxEntryNameLength = 4096;
    // A link's target is read into memory before it is checked: bounds what one entry can claim.
    static constexpr std::size_t kMaxLinkTargetLength = 4096;
    // The zip library reads the whole central directory when it opens a package, at a cost of time and
    // memory for every entry (some 270 bytes), and it reads it for every end record it finds in the
    // package's tail. An entry takes at least this much of a package, its local header (30 bytes) and
    // its central one (46), so a package whose end records fit in it costs the library about 3.5 times
    // its size at most.
    static constexpr std::uint64_t kMinEntrySize = 76;
    // A client's deepest names have about a dozen levels (QML modules, icon themes). Bounds the folders
    // a name can stand for and the levels an extraction holds open at once (one descriptor each).
    static constexpr std::size_t kMaxEntryDepth = 128;
    // A package without folder entries makes a file's folders with the file, a dozen at most for a
    // client. Bounds the folders (disk blocks and inodes) that one entry of a few bytes can claim.
    static constexpr std::size_t kMaxFoldersPerEntry = 32;

    Extractor(QString zipFileName, QString targetDir);
    ~Extractor();
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    /**
     * Bytes the package unpacks to (the sum of the sizes its entries declare); 0 when it cannot be read
     * or its end records do not fit in it.
     */
    qint64 estimateUnpackedSize() const;

    /** Unpacks the whole package into the target folder (created when missing). */
    Error extractZip();

    /** Bytes written by the running or last extraction. */
    qint64 bytesExtracted() const { return m_bytesExtracted.load(std::memory_order_relaxed); }

    /** The folder work of the last extraction. */
    Work work() const { return m_work; }

    QString zipFileName() const { return m_zipFileName; }
    QString targetDir() const { return m_targetDir; }

    /**
     * The relative path that an entry name stands for, as components; false when the name is unsafe.
     * "." and empty components are dropped, so "./a//b" gives {"a", "b"} and "./" gives {}.
     */
    static bool splitEntryName(std::string_view name, std::vector<std::string>* components);

    /**
     * What the package's end records declare, summed over every end record a zip reader may take (those
     * in the last 64 KiB, the zip64 ones they lead to included); nullopt when the file cannot be read. A
     * sound package declares its one central directory exactly once.
     */
    static std::optional<EndRecords> readEndRecords(const QString& zipFileName);

private:
    const QString m_zipFileName;
    const QString m_targetDir;
    std::atomic<qint64> m_bytesExtracted{0};
    Work m_work;
};

QString toString(Extractor::Error error);

} // namespace vorn::zip
