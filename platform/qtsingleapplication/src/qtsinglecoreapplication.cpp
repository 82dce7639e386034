#include <qtsinglecoreapplication.h>

#include <unistd.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <vorn/utils/runtime_folder.h>

QtSingleCoreApplication::QtSingleCoreApplication(int& argc, char** argv)
    : QtSingleCoreApplication(QString(), argc, argv)
{}

QtSingleCoreApplication::QtSingleCoreApplication(const QString& id, int& argc, char** argv)
    : QCoreApplication(argc, argv)
    , m_id(id.isEmpty() ? QCoreApplication::applicationFilePath() : id)
{
    isRunning();
}

QtSingleCoreApplication::~QtSingleCoreApplication() = default;

QString QtSingleCoreApplication::lockFilePath(const QString& id)
{
    const std::string folder = vorn::utils::userRuntimeFolder(vorn::utils::RuntimeFolderUse::find).path;
    if (folder.empty())
        return {};
    // Ids may be paths; a hash keeps the file name valid and short, the readable part helps people.
    QString readable = id.section(QLatin1Char('/'), -1);
    readable.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    const QByteArray hash = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return QDir(QFile::decodeName(QByteArray::fromStdString(folder)))
        .filePath(QStringLiteral("qtsingleapp-%1-%2-%3.lock")
                      .arg(readable.left(40), QString::fromLatin1(hash))
                      .arg(::geteuid()));
}

bool QtSingleCoreApplication::isRunning()
{
    if (m_lock && m_lock->isLocked())
        return false;
    if (!m_lock) {
        // Made (or checked) here rather than once at construction: a folder that was unusable may have
        // been mended since, and one that was removed is made again.
        const vorn::utils::RuntimeFolder folder = vorn::utils::userRuntimeFolder(vorn::utils::RuntimeFolderUse::make);
        if (!folder.usable()) {
            m_lockError = QString::fromStdString(folder.problem);
            return false;
        }
        m_lock = std::make_unique<QLockFile>(lockFilePath(m_id));
        // Only a lock whose process is gone counts as stale, never an old one: an instance may run for months.
        m_lock->setStaleLockTime(0);
    }
    if (m_lock->tryLock(0)) {
        m_lockError.clear();
        return false;
    }
    if (m_lock->error() == QLockFile::LockFailedError) {
        m_lockError.clear();
        return true;
    }
    m_lockError = QStringLiteral("cannot write the instance lock file %1").arg(lockFilePath(m_id));
    return false;
}
