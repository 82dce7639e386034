// vorn::zip::Extractor: unpacks one zip package into one target folder, with an estimate of what it takes
// on disk beforehand and a progress count that another thread may read while the extraction runs.
//
//     auto extractor = std::make_shared<vorn::zip::Extractor>(zipPath, targetDir);
//     const auto needed = extractor->estimateDiskUse();         // reserve bytes and inodes first
//     ...                                                       // meanwhile, another thread may poll
//     const auto error = extractor->extractZip();               // extractor->bytesExtracted()
//     if (error != vorn::zip::Extractor::Error::ok)
//         ...                                                   // the target may hold a part of it
//
// A package is untrusted input, and what it costs is bounded by what it holds:
// - Before the zip library reads the package, its end records are read from the file's tail: what they
//   declare (each central directory's size, and at least kMinEntrySize bytes for each of its entries),
//   added up over every end record the library may take, must fit in the file, or the package is refused
//   (Error::tooManyEntries) unread. Then each of those central directories is read once, a buffer at a
//   time, and what the library would hold of it is added up: a record for each entry, its name, comment
//   and extra fields, each of those at what the library pays for it. Past kMaxLibraryBytesPerByte times
//   the file's size the package is refused too (Error::tooManyEntries), before the library holds any of
//   it. So the library's work and memory grow with the file, however many entries or extra fields a
//   package holds.
// - Entries whose data overlap (two entries that name one local header, or data inside another entry's)
//   are no package a zip tool makes: such a package is refused (Error::overlappingEntries) before
//   anything is written, so no byte of a package is unpacked twice.
// - Entry names stay the library's text until their entry is extracted: besides the library's own, an
//   extraction holds one entry at a time, the open folders of the current one and 16 bytes for each link.
// - A name has at most kMaxEntryDepth levels (Error::tooDeep, nothing written), and one entry makes at most
//   kMaxFoldersPerEntry folders (Error::tooManyFolders). Folders are made and entered one level at a time
//   from the folders the previous entry left open, so an entry costs the levels it does not share with the
//   one before it, never a walk of its whole path.
// - estimateDiskUse() counts what the entries take on the target's file system: a block and an inode for
//   each folder an entry makes (listed or not), and for each file or link an inode and its declared size
//   rounded up to whole blocks. What is written never exceeds it: an entry that unpacks to more than its
//   declared size stops the extraction (Error::sizeMismatch) before its surplus is written.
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
// What is unpacked only its owner can change: files and folders get the package's permission bits within
// the process's umask, but never a group or other write bit, nor set-id and sticky bits (an executable
// stays executable); the target folder loses its group and other write bits too. Folders always stay
// writable by their owner, so the target can be removed again.
//
// extractZip() runs on the calling thread and is not reentrant; the estimates and bytesExtracted() are
// safe from any thread at any time, work() once extractZip() has returned.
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
        tooManyEntries = 6,        //< Its central directory costs more than the file's size allows (nothing read).
        sizeMismatch = 7,          //< An entry unpacks to more bytes than the package declares for it.
        tooDeep = 8,               //< A name of more than kMaxEntryDepth levels (nothing written).
        tooManyFolders = 9,        //< An entry would make more than kMaxFoldersPerEntry folders.
        overlappingEntries = 10,   //< Entries share their data (nothing written).
    };

    // What unpacking a package takes on the target's file system, at most.
    struct DiskUse
    {
        std::uint64_t bytes = 0;  //< Whole blocks: one for each folder, files and links rounded up.
        std::uint64_t inodes = 0; //< One for each folder made, file and link.
    };

    // What an extraction did besides writing bytes: the folders it made, and the levels it opened or
    // made on the way to its entries (its work on folders, which a deep tree must not multiply).
    struct Work
    {
        std::uint64_t foldersMade = 0;
        std::uint64_t folderSteps = 0;
    };

    // What a package's end records declare, and what the central directories they lead to hold.
    struct EndRecords
    {
        std::uint64_t entries = 0;       //< Entries, added up over every end record.
        std::uint64_t declaredBytes = 0; //< Each directory's size, or its entries' least size if more.
        std::uint64_t fileSize = 0;
        // What the zip library would hold of the directories (read only when they fit in the file).
        std::uint64_t libraryBytes = 0;
        // Two entries of a directory share bytes of the file (read only when they fit in the file).
        bool overlapping = false;
        // Whether what they declare fits in the file, as a sound package's one directory does.
        bool fitTheFile() const { return declaredBytes <= fileSize; }
        // Whether the library may read them: they fit, and hold no more than the file's size allows.
        bool affordable() const { return fitTheFile() && libraryBytes / kMaxLibraryBytesPerByte <= fileSize; }
    };

    // A limit far above any real client tree (the deepest paths are a few hundred bytes), and the
    // longest path Linux accepts: a longer name could not be written anyway.
    static constexpr std::size_t kMaxEntryNameLength = 4096;
    // A link's target is read into memory before it is checked: bounds what one entry can claim.
    static constexpr std::size_t kMaxLinkTargetLength = 4096;
    // The zip library reads the whole central directory when it opens a package, at a cost of time and
    // memory for every entry, and it reads it for every end record it finds in the package's tail. An
    // entry takes at least this much of a package, its local header (30 bytes) and its central one (46).
    static constexpr std::uint64_t kMinEntrySize = 76;
    // What the library may hold of a package's central directories, as a multiple of the file's size.
    // The library asks for some 240 bytes for each entry, about 3 times the least an entry takes of a
    // file, so any package a zip tool makes passes, whatever its names; an extra field costs it a record
    // of its own, far more than the field's 4 bytes, so a directory of little else is refused.
    static constexpr std::uint64_t kMaxLibraryBytesPerByte = 4;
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
     * What unpacking the package takes at most on the target's file system (the nearest folder of the
     * target's path that exists); nothing when it cannot be read or its directory is refused.
     */
    DiskUse estimateDiskUse() const;

    /** The bytes of estimateDiskUse(), at most the largest qint64. */
    qint64 estimateUnpackedSize() const;

    /** Unpacks the whole package into the target folder (created when missing). */
    Error extractZip();

    /**
     * What the running or last extraction took so far, counted as estimateDiskUse() counts it: a block for
     * each folder made, the bytes of each file as they are written, rounded up to a block when it is done.
     */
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
     * in the last 64 KiB, the zip64 ones they lead to included), and, when that fits in the file, what
     * their directories hold; nullopt when the file cannot be read. A sound package declares its one
     * central directory exactly once.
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
