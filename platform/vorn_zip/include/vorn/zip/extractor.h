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
// A package is untrusted input. Its cost is bounded before the zip library reads it: a package that
// declares more than kMaxEntries entries is refused (Error::tooManyEntries) before it is opened, and entry
// names stay the library's text until their entry is extracted, so the memory an extraction takes besides
// the library's own is that of one entry at a time. What is written never exceeds the sizes the package
// declares, the sizes estimateUnpackedSize() adds up: an entry that unpacks to more stops the extraction
// (Error::sizeMismatch) before its surplus is written.
//
// Nothing is ever written outside the target folder:
// - every entry name is checked before anything is written; a name that is absolute ("/x", "\x"), starts
//   with a drive letter ("C:"), has a ".." component (with "/" or "\" as separators) or is longer than
//   kMaxEntryNameLength refuses the whole package (Error::unsafeEntry) and nothing at all is written;
// - symbolic links are made after every file and folder, so that no file is ever written through one,
//   and each link must resolve inside the target: a link whose target is absolute or leads out (also
//   through links made before it) fails the extraction, and every link made so far is removed again.
// Unix permission bits of the entries are kept (without set-id and sticky bits), so an extracted client
// stays executable; folders always stay writable by their owner, so the target can be removed again.
//
// extractZip() runs on the calling thread and is not reentrant; estimateUnpackedSize() and
// bytesExtracted() are safe from any thread at any time.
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
        tooManyEntries = 6,        //< The package declares more than kMaxEntries entries (nothing written).
        sizeMismatch = 7,          //< An entry unpacks to more bytes than the package declares for it.
    };

    // A limit far above any real client tree (the deepest paths are a few hundred bytes), and the
    // longest path Linux accepts: a longer name could not be written anyway.
    static constexpr std::size_t kMaxEntryNameLength = 4096;
    // A link's target is read into memory before it is checked: bounds what one entry can claim.
    static constexpr std::size_t kMaxLinkTargetLength = 4096;
    // The zip library reads the whole central directory when it opens a package, at a cost of time and
    // memory for every entry, and it reads it for every end record it finds in the package's tail. So
    // the entries that the end records declare, summed over all of them, are counted from the file
    // before it is opened. The most a package without the zip64 extension can hold: a client package
    // holds a few thousand entries.
    static constexpr std::uint64_t kMaxEntries = 65535;

    Extractor(QString zipFileName, QString targetDir);
    ~Extractor();
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    /**
     * Bytes the package unpacks to (the sum of the sizes its entries declare); 0 when it cannot be read
     * or declares more than kMaxEntries entries.
     */
    qint64 estimateUnpackedSize() const;

    /** Unpacks the whole package into the target folder (created when missing). */
    Error extractZip();

    /** Bytes written by the running or last extraction. */
    qint64 bytesExtracted() const { return m_bytesExtracted.load(std::memory_order_relaxed); }

    QString zipFileName() const { return m_zipFileName; }
    QString targetDir() const { return m_targetDir; }

    /**
     * The relative path that an entry name stands for, as components; false when the name is unsafe.
     * "." and empty components are dropped, so "./a//b" gives {"a", "b"} and "./" gives {}.
     */
    static bool splitEntryName(std::string_view name, std::vector<std::string>* components);

    /**
     * The entries that the package's end records declare, summed over every end record a zip reader may
     * take (those in the last 64 KiB, the zip64 ones they lead to included); nullopt when the file cannot
     * be read. A sound package declares its number of entries exactly once.
     */
    static std::optional<std::uint64_t> declaredEntries(const QString& zipFileName);

private:
    const QString m_zipFileName;
    const QString m_targetDir;
    std::atomic<qint64> m_bytesExtracted{0};
};

QString toString(Extractor::Error error);

} // namespace vorn::zip
